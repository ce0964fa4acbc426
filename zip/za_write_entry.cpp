// Writing one member: local header, data in blocks (CRC-32, deflate), and
// the header rewritten with the real values.
#include <climits>
#include <cstring>
#include <future>
#include <vector>

#include "zip/ZipArchiver.h"
#include "zip/crc32.h"
#include "zip/dir_manager.h"
#include "zip/za_deflate.h"
#include "zip/za_names.h"
#include "zip/za_stream.h"

namespace {

void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (8 * k));
}
void Put64(uint8_t* p, uint64_t v) {
    for (int k = 0; k < 8; ++k) p[k] = uint8_t(v >> (8 * k));
}

struct LocalHeader {
    uint16_t version = 20;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc = 0;
    uint32_t packed = 0;
    uint32_t unpacked = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;

    void Put(uint8_t* p) const {
        Put32(p, 0x04034B50);
        Put16(p + 4, version);
        Put16(p + 6, flags);
        Put16(p + 8, method);
        Put16(p + 10, time);
        Put16(p + 12, date);
        Put32(p + 14, crc);
        Put32(p + 18, packed);
        Put32(p + 22, unpacked);
        Put16(p + 26, nameLength);
        Put16(p + 28, extraLength);
    }
};

// Block sizes by compression mode: larger blocks where deflate works harder.
size_t BlockSizeFor(uint8_t level) {
    if (level == 0) return 0x100000;
    if (level <= 3) return 0x80000;
    if (level <= 6) return 0x100000;
    return 0x180000;
}

constexpr int64_t kMax32 = 0xFFFFFFFFll;

// Reads a source block by block, one block ahead on a helper thread, and
// folds each block into the CRC-32 there: reading and checksumming block k+1
// overlap with deflating block k.  Blocks are read strictly in order, each
// started only after the one before was collected, into two buffers used in
// turn.
class BlockReader {
  public:
    struct Block {
        const uint8_t* data = nullptr;
        size_t got = 0;    // bytes read; fewer than asked when the file shrank
        uint32_t crc = 0;  // the CRC register after this block
    };

    BlockReader(TZAFileSource& source, size_t bufferSize) : source_(source) {
        buffers_[0].resize(bufferSize);
        buffers_[1].resize(bufferSize);
    }
    ~BlockReader() {
        if (pending_.valid()) pending_.wait();
    }
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // Starts reading the next `n` bytes.  REQUIRES: no block is pending.
    void Start(size_t n) {
        uint8_t* buffer = buffers_[next_].data();
        next_ ^= 1;
        TZAFileSource* source = &source_;
        const uint32_t crc = crc_;
        // async|deferred: without a thread to spare the read runs at Wait().
        pending_ = std::async(std::launch::async | std::launch::deferred, [source, buffer, n, crc] {
            Block b;
            b.data = buffer;
            b.got = source->Read(buffer, n);
            b.crc = b.got == n ? za::Crc32Update(crc, buffer, n) : crc;
            return b;
        });
    }
    // The block started last.
    Block Wait() {
        Block b = pending_.get();
        crc_ = b.crc;
        return b;
    }

  private:
    TZAFileSource& source_;
    std::vector<uint8_t> buffers_[2];
    int next_ = 0;
    uint32_t crc_ = za::kCrc32Init;
    std::future<Block> pending_;
};

int64_t LocalOffsetOfEntry(const TDirItem& e) {
    return e.LocalHeaderOffset == 0xFFFFFFFFu ? static_cast<int64_t>(e.BigLocalHeaderOffset)
                                              : e.LocalHeaderOffset;
}

}  // namespace

bool TZABaseArchiver::WriteToArchive(const void* data, size_t length) {
    TZAStream& target = *archive_stream_;
    const int64_t position = target.Position();
    for (;;) {
        if (target.Write(data, length) == length) return true;
        bool cancel = false;
        DoDiskFull(0, file_name_, cancel);
        if (cancel) {
            cancelled_ = true;
            return false;
        }
        target.Seek(position);
    }
}

bool TZABaseArchiver::WriteEntry(int index, TZAAction& action) {
    UpdateNewEntryMethod();
    TDirItem& e = directory_->CurrentDir.EntryAt(index);
    const TZAProcessOperation operation = e.PendingOperation;
    const std::string shownName =
        operation == poAdd || operation == poMove ? e.SourcePath : e.StoredName;
    bool cancel = false;
    DoFileProgress(shownName, 0, operation, ppStart, cancel);
    if (cancel) cancelled_ = true;
    if (cancelled_) return false;

    std::unique_ptr<TZAFileSource> source;
    try {
        const za::EncodedName name = za::EncodeStoredName(e.StoredName, options_.OEMFileNames);
        // The whole name is stored: a shortened name would be another file.
        if (name.bytes.size() > 0xFFFF) throw EZAException(61, {e.StoredName}, this);
        if (name.utf8)
            e.BitFlags |= 0x0800;
        else
            e.BitFlags &= ~0x0800;
        e.NeedsZip64 = false;
        int64_t size = 0;
        const bool hasSource = !e.IsFolder();
        if (hasSource) {
            if (e.SourcePath.size() >= PATH_MAX) throw EZAException(61, {e.SourcePath}, this);
            source = TZAFileSource::Open(e.SourcePath);
            if (!source) throw EZAException(33, {e.SourcePath}, this);
            size = source->Size();
        }

        TZAStream& archive = *archive_stream_;
        const int64_t position = archive.Position();
        if (position >= kMax32 || zip64_mode_ == zmAlways) {
            e.NeedsZip64 = true;
            e.LocalHeaderOffset = 0xFFFFFFFFu;
            e.BigLocalHeaderOffset = static_cast<uint64_t>(position);
        } else {
            e.LocalHeaderOffset = static_cast<uint32_t>(position);
        }
        LocalHeader header;
        if (hasSource && (size >= kMax32 || zip64_mode_ == zmAlways)) {
            e.NeedsZip64 = true;
            header.unpacked = 0xFFFFFFFFu;
        } else {
            header.unpacked = static_cast<uint32_t>(size);
        }
        header.version = e.NeedsZip64 ? 45 : options_.OEMFileNames ? 20 : 0x0B14;
        e.NeededVersion = e.MadeByVersion = header.version;
        if (zip64_mode_ == zmDisabled && e.NeedsZip64) {
            source.reset();
            throw EZAException(43, {e.SourcePath}, this);
        }
        header.flags = e.BitFlags;
        header.method = e.Method;
        header.time = e.DosTime;
        header.date = e.DosDate;
        header.crc = e.Crc;  // 0xFFFFFFFF until the data is known; 0 for a folder
        header.nameLength = static_cast<uint16_t>(name.bytes.size());
        const bool zip64Field = header.unpacked == 0xFFFFFFFFu;
        header.extraLength = zip64Field ? 20 : 0;

        uint8_t bytes[30];
        header.Put(bytes);
        bool ok = WriteToArchive(bytes, sizeof bytes) &&
                  WriteToArchive(name.bytes.data(), name.bytes.size());
        if (ok && zip64Field) archive.Seek(archive.Position() + 20);

        if (ok && hasSource && CompressEntryData(*source, size, e)) {
            header.crc = e.Crc;
            const bool bigPacked = e.PackedSize == 0xFFFFFFFFu || zip64_mode_ == zmAlways;
            header.packed = bigPacked ? 0xFFFFFFFFu : e.PackedSize;
            if (size == 0) header.method = 0;
            header.Put(bytes);
            archive.Seek(LocalOffsetOfEntry(e));
            if (WriteToArchive(bytes, sizeof bytes)) {
                archive.Seek(archive.Position() + static_cast<int64_t>(name.bytes.size()));
                if (zip64Field) {
                    uint8_t field[20];
                    Put16(field, 0x0001);
                    Put16(field + 2, 16);
                    Put64(field + 4, static_cast<uint64_t>(size));
                    Put64(field + 12, bigPacked ? e.BigPackedSize : e.PackedSize);
                    WriteToArchive(field, sizeof field);
                }
            }
        }
        if (cancelled_) return false;
        archive.SeekToEnd();
        source.reset();
        DoFileProgress(shownName, 100, operation, ppEnd, cancel);
        if (cancel) cancelled_ = true;
        return true;
    } catch (const EZAException& ex) {
        source.reset();
        if (!archive_stream_) {
            action = fxaAbort;
            return false;
        }
        DoProcessFileFailure(operation == poUpdate ? e.StoredName : e.SourcePath, operation,
                             ex.NativeError(), ex.ErrorCode(), ex.what(), action);
        return false;
    }
}

bool TZABaseArchiver::CompressEntryData(TZAFileSource& source, int64_t size, TDirItem& entry) {
    source.Rewind();
    int64_t bytesRead = 0;
    int64_t bytesWritten = 0;
    uint32_t crc = za::kCrc32Init;
    const bool deflated = entry.ChosenMethod != 0;
    const size_t blockSize = BlockSizeFor(entry.ChosenLevel);

    if (is_zip_format_) {
        const size_t inputSize = static_cast<size_t>(std::min<int64_t>(blockSize, size));
        BlockReader reader(source, inputSize);
        // Deflate output of one block; kept for the whole member, so the
        // memory in use is the two input buffers, this one and zlib's state.
        std::vector<uint8_t> output(deflated ? za::TZADeflater::OutputCapacity(inputSize) : 0);
        // Raw deflate gives the member's data directly: the same bytes as a
        // zlib-format stream without its 2-byte header and Adler-32 trailer,
        // and zlib does not spend time on a sum that is thrown away.
        za::TZADeflater deflater(entry.ChosenLevel, za::TZADeflater::Format::Raw);
        entry_bytes_total_ = size;
        bool prefetched = false;
        int64_t lastWriteback = 0;
        try {
            while (bytesRead < size) {
                entry_bytes_done_ = bytesRead;
                if (progress_enabled_) {
                    bool cancel = false;
                    DoFileProgress(entry.SourcePath, double(bytesRead) / double(size) * 100,
                                   entry.PendingOperation, ppProcess, cancel);
                    if (cancel) cancelled_ = true;
                    if (cancelled_) break;
                    const double overall =
                        bytes_total_ == 0
                            ? 50.0
                            : double(bytes_done_ + entry_bytes_done_) / double(bytes_total_) * 100;
                    DoOverallProgress(overall, entry.PendingOperation, ppProcess, cancel);
                    if (cancel) cancelled_ = true;
                    if (cancelled_) break;
                }
                const size_t n =
                    static_cast<size_t>(std::min<int64_t>(blockSize, size - bytesRead));
                if (!prefetched) reader.Start(n);
                const BlockReader::Block block = reader.Wait();
                prefetched = false;
                if (block.got < n) break;  // the file shrank or could not be read
                crc = block.crc;
                const int64_t after = bytesRead + static_cast<int64_t>(n);
                if (after < size) {
                    reader.Start(static_cast<size_t>(std::min<int64_t>(blockSize, size - after)));
                    prefetched = true;
                }
                const uint8_t* out = block.data;
                size_t length = n;
                if (deflated) {
                    length = deflater.Deflate(block.data, n, output.data(),
                                              za::TZADeflater::OutputCapacity(n), after >= size);
                    out = output.data();
                }
                bytesRead = after;
                if (!WriteToArchive(out, length)) {
                    bytesRead -= static_cast<int64_t>(n);
                    break;
                }
                bytesWritten += static_cast<int64_t>(length);
                // The commit will fsync the archive: let the disk work while
                // the next blocks are compressed rather than all at the end.
                if (options_.FlushBuffers && (bytesWritten - lastWriteback) >= (8 << 20)) {
                    archive_stream_->StartWriteback();
                    lastWriteback = bytesWritten;
                }
            }
        } catch (...) {
            bytes_done_ += size;
            deflater.End(false);
            throw;
        }
        bytes_done_ += size;
        // zlib reports a stream that got data but no Z_FINISH as a data
        // error: a member cut short after a deflated block fails here.
        deflater.End(!cancelled_);
    }

    if (bytesRead == size) {
        uint32_t packed;
        uint32_t unpacked;
        if (bytesWritten >= kMax32 || zip64_mode_ == zmAlways) {
            entry.NeedsZip64 = true;
            packed = 0xFFFFFFFFu;
            entry.BigPackedSize = static_cast<uint64_t>(bytesWritten);
        } else {
            packed = static_cast<uint32_t>(bytesWritten);
        }
        if (size >= kMax32 || zip64_mode_ == zmAlways) {
            entry.NeedsZip64 = true;
            unpacked = 0xFFFFFFFFu;
            entry.BigUnpackedSize = static_cast<uint64_t>(size);
        } else {
            unpacked = static_cast<uint32_t>(size);
        }
        if (entry.NeedsZip64 && zip64_mode_ == zmDisabled)
            throw EZAException(41, {entry.SourcePath}, this);
        entry.PackedSize = packed;
        entry.UnpackedSize = unpacked;
        entry.Crc = ~crc;
        if (size == 0) {
            entry.ChosenMethod = 0;
            entry.Method = 0;
        }
        return true;
    }
    if (cancelled_) return false;
    throw EZAException(34, {size, bytesRead}, this);
}
