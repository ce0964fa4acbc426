// Writing one member: local header, data in blocks (CRC-32, deflate), and
// the header rewritten with the real values.
#include <cerrno>
#include <climits>
#include <cstring>
#include <future>
#include <vector>

#include "platform/contract.h"
#include "platform/scope_guard.h"
#include "zip/ZipArchiver.h"
#include "zip/crc32.h"
#include "zip/dir_manager.h"
#include "zip/za_bytes.h"
#include "zip/za_deflate.h"
#include "zip/za_extra.h"
#include "zip/za_names.h"
#include "zip/za_stream.h"

namespace {

using za::Put16;
using za::Put32;
using za::Put64;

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

// The helper thread of a member's block loop.  Each job first writes the
// previous block's output to the archive, then reads the next block of the
// source and folds it into the CRC-32, while the caller deflates the block
// in between.  Jobs run one at a time and in order, and the caller touches
// the archive stream only between Wait() and the next Start(), so the
// archive and the source see the same sequence of calls as without the
// thread.
class BlockPipe {
  public:
    struct Result {
        const uint8_t* data = nullptr;  // the block read
        size_t got = 0;                 // bytes read; fewer than asked when the file shrank
        uint32_t crc = 0;               // the CRC register after this block
        size_t written = 0;             // bytes of the write the archive accepted
    };

    BlockPipe(TZAFileSource& source, TZAStream& archive, size_t bufferSize)
        : source_(source), archive_(archive) {
        buffers_[0].resize(bufferSize);
        buffers_[1].resize(bufferSize);
    }
    ~BlockPipe() {
        if (pending_.valid()) pending_.wait();
    }
    BlockPipe(const BlockPipe&) = delete;
    BlockPipe& operator=(const BlockPipe&) = delete;

    bool Pending() const { return pending_.valid(); }

    // Writes `length` bytes of `data` (none when null), then reads the next
    // `n` bytes (none when 0).  REQUIRES: no job pending.
    void Start(const uint8_t* data, size_t length, size_t n) {
        DBV_CHECK(!pending_.valid());
        uint8_t* buffer = n ? buffers_[next_].data() : nullptr;
        if (n) next_ ^= 1;
        TZAFileSource* source = &source_;
        TZAStream* archive = &archive_;
        const uint32_t crc = crc_;
        // async|deferred: without a thread to spare the job runs at Wait().
        pending_ = std::async(std::launch::async | std::launch::deferred,
                              [source, archive, data, length, buffer, n, crc] {
                                  Result r;
                                  if (data) r.written = archive->Write(data, length);
                                  r.crc = crc;
                                  if (n) {
                                      r.data = buffer;
                                      r.got = source->Read(buffer, n);
                                      if (r.got == n) r.crc = za::Crc32Update(crc, buffer, n);
                                  }
                                  return r;
                              });
    }
    // The result of the job started last.  REQUIRES: a job pending.
    Result Wait() {
        DBV_CHECK(pending_.valid());
        Result r = pending_.get();
        crc_ = r.crc;
        return r;
    }

  private:
    TZAFileSource& source_;
    TZAStream& archive_;
    std::vector<uint8_t> buffers_[2];
    int next_ = 0;
    uint32_t crc_ = za::kCrc32Init;
    std::future<Result> pending_;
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
        // The UTF-8 name and the UTC time, for readers on other platforms;
        // the same blocks go to the local and the central header.
        std::erase_if(e.ExtraBlocks, [](const ExtraBlock& b) {
            return b.BlockId == za::kUnicodePathId || b.BlockId == za::kExtendedTimeId;
        });
        if (auto b = za::UnicodePathBlock(e.StoredName, name)) e.ExtraBlocks.push_back(*b);
        if (e.HasModTime) {
            if (auto b = za::ExtendedTimeBlock(e.ModTime)) e.ExtraBlocks.push_back(*b);
        }
        e.NeedsZip64 = false;
        int64_t size = 0;
        const bool hasSource = !e.IsFolder();
        if (hasSource) {
            if (e.SourcePath.size() >= PATH_MAX) throw EZAException(61, {e.SourcePath}, this);
            source = TZAFileSource::Open(e.SourcePath);
            if (!source) throw EZAException(33, {e.SourcePath}, this, errno);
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
        // Deflate can make incompressible data a little larger than the
        // source: where the output could reach 4 GiB (each block's output is
        // at most OutputCapacity of it), the local header gets room for the
        // Zip64 sizes too, unless Zip64 is disabled.
        const bool deflated = e.ChosenMethod != 0;
        const int64_t packedBound = deflated ? size + size / 10 + 1048576 : size;
        const bool packedMayBeBig = zip64_mode_ == zmAuto && packedBound >= kMax32;
        if (hasSource && (size >= kMax32 || zip64_mode_ == zmAlways || packedMayBeBig)) {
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
        // The local header in one write: the fixed part, the name, the
        // Zip64 block (its values filled in once the sizes are known) and the
        // other blocks.
        std::vector<uint8_t> local(30 + name.bytes.size() + (zip64Field ? 20 : 0));
        std::memcpy(local.data() + 30, name.bytes.data(), name.bytes.size());
        za::AppendBlocks(e.ExtraBlocks, local);
        header.extraLength = static_cast<uint16_t>(local.size() - 30 - name.bytes.size());

        header.Put(local.data());
        bool ok = WriteToArchive(local.data(), local.size());

        if (ok && hasSource && CompressEntryData(*source, size, e)) {
            header.crc = e.Crc;
            const bool bigPacked = e.PackedSize == 0xFFFFFFFFu;
            // With a Zip64 block in the local header both sizes are in it.
            header.packed = bigPacked || zip64Field ? 0xFFFFFFFFu : e.PackedSize;
            if (size == 0) header.method = 0;
            uint8_t bytes[30];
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
        // Two output buffers: one is written by the helper thread while the
        // next block is deflated into the other.  With the two input buffers
        // and zlib's state that is all the memory a member takes.
        std::vector<uint8_t> outputs[2];
        if (deflated) {
            outputs[0].resize(za::TZADeflater::OutputCapacity(inputSize));
            outputs[1].resize(outputs[0].size());
        }
        // Raw deflate gives the member's data directly: the same bytes as a
        // zlib-format stream without its 2-byte header and Adler-32 trailer,
        // and zlib does not spend time on a sum that is thrown away.
        za::TZADeflater deflater(entry.ChosenLevel, za::TZADeflater::Format::Raw);
        TZAStream& archive = *archive_stream_;
        BlockPipe pipe(source, archive, inputSize);
        entry_bytes_total_ = size;
        // A block's output waits in `held` until the next job writes it; a
        // write handed to the helper is `inFlight` until its result is seen.
        struct Output {
            const uint8_t* data = nullptr;
            size_t length = 0;
            size_t n = 0;  // source bytes behind it
            int64_t position = 0;
        } held, inFlight;
        bool haveHeld = false, haveInFlight = false;
        int64_t lastWriteback = 0;
        // The result of a write done by the helper; a short one is retried
        // here as WriteToArchive does (OnDiskFull, error 65 without a handler).
        auto settle = [&](size_t accepted) {
            DBV_CHECK(!pipe.Pending());  // the archive is ours between jobs
            if (!haveInFlight) return true;
            haveInFlight = false;
            bool ok = accepted == inFlight.length;
            if (!ok) {
                archive.Seek(inFlight.position);
                ok = WriteToArchive(inFlight.data, inFlight.length);
            }
            if (!ok) {
                bytesRead -= static_cast<int64_t>(inFlight.n);
                return false;
            }
            bytesWritten += static_cast<int64_t>(inFlight.length);
            // The commit will fsync the archive: let the disk work while the
            // next blocks are compressed rather than all at the end.
            if (options_.FlushBuffers && bytesWritten - lastWriteback >= (8 << 20)) {
                archive.StartWriteback();
                lastWriteback = bytesWritten;
            }
            return true;
        };
        // The member's bytes count as done however the loop ends.
        ScopeGuard countDone([this, size] { bytes_done_ += size; });
        {
            int block = 0;
            bool writeFailed = false;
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
                if (!pipe.Pending()) pipe.Start(nullptr, 0, n);
                const BlockPipe::Result r = pipe.Wait();
                if (!settle(r.written)) {
                    writeFailed = true;
                    break;
                }
                if (r.got < n) break;  // the file shrank or could not be read
                crc = r.crc;
                const int64_t after = bytesRead + static_cast<int64_t>(n);
                const size_t next =
                    after < size ? static_cast<size_t>(std::min<int64_t>(blockSize, size - after))
                                 : 0;
                if (haveHeld || next) {
                    if (haveHeld) {
                        DBV_CHECK(!pipe.Pending());
                        held.position = archive.Position();
                        inFlight = held;
                        haveInFlight = true;
                        haveHeld = false;
                    }
                    pipe.Start(haveInFlight ? inFlight.data : nullptr, inFlight.length, next);
                }
                held = Output{r.data, n, n, 0};
                if (deflated) {
                    uint8_t* out = outputs[block & 1].data();
                    held.length = deflater.Deflate(r.data, n, out,
                                                   za::TZADeflater::OutputCapacity(n), next == 0);
                    held.data = out;
                }
                haveHeld = true;
                bytesRead = after;
                ++block;
            }
            // The last write handed over, then the last block's output.
            if (pipe.Pending()) {
                const BlockPipe::Result r = pipe.Wait();
                if (!settle(r.written)) writeFailed = true;
            }
            if (haveHeld && !writeFailed && !cancelled_ && bytesRead == size) {
                DBV_CHECK(!pipe.Pending());
                if (WriteToArchive(held.data, held.length))
                    bytesWritten += static_cast<int64_t>(held.length);
                else
                    bytesRead -= static_cast<int64_t>(held.n);
            }
        }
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
