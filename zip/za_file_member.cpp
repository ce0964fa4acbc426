// Writing a member from a file (AddFiles): the local header, the data in
// blocks (read and folded into the CRC-32 on the helper thread, deflated on
// the caller's, written on the helper thread while the next block is
// deflated), and the header rewritten with the real values.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/contract.h"
#include "base/scope_guard.h"
#include "zip/ZipArchiver.h"
#include "zip/crc32.h"
#include "zip/dir_manager.h"
#include "zip/za_bytes.h"
#include "zip/za_deflate.h"
#include "zip/za_double_buffer.h"
#include "zip/za_extra.h"
#include "zip/za_member.h"
#include "zip/za_names.h"
#include "zip/za_paths.h"
#include "zip/za_records.h"
#include "zip/za_stream.h"
#include "zip/za_worker.h"

namespace {

using za::BlockSizeFor;
using za::kMax32;
using za::kWritebackEvery;
using za::LocalHeader;
using za::Put16;
using za::Put64;

// A block of the member's loop.  The job handed a block first writes the
// output the caller left in it (the deflated form of its input, or the
// input itself when stored), then reads the next block of the source into
// it and folds that into the CRC-32; meanwhile the caller deflates the other
// block.  After a short write the job reads nothing: a stored block's
// bytes must stay for the caller to write them again, and the caller reads
// the next block once they are written.  The caller touches the archive stream only while no job is
// pending, so the archive and the source see the same sequence of calls as
// without the thread.
struct Block {
    std::vector<uint8_t> input;
    std::vector<uint8_t> output;  // deflated members only
    size_t got = 0;               // bytes read; fewer than asked when the file shrank
    size_t written = 0;           // bytes of the write the archive accepted
    bool read = false;            // the job read (it did not stop at a short write)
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
            if (WriteToArchive(bytes, sizeof bytes) && zip64Field) {
                archive.Seek(archive.Position() + static_cast<int64_t>(name.bytes.size()));
                uint8_t field[20];
                Put16(field, za::kZip64ExtraId);
                Put16(field + 2, 16);
                Put64(field + 4, static_cast<uint64_t>(size));
                Put64(field + 12, bigPacked ? e.BigPackedSize : e.PackedSize);
                WriteToArchive(field, sizeof field);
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
        // Raw deflate gives the member's data directly: the same bytes as a
        // zlib-format stream without its 2-byte header and Adler-32 trailer,
        // and zlib does not spend time on a sum that is thrown away.
        za::TZADeflater deflater(entry.ChosenLevel, za::TZADeflater::Format::Raw);
        TZAStream& archive = *archive_stream_;
        // The CRC register after the blocks read so far: the jobs update it
        // in turn, the caller reads it between them.
        uint32_t readCrc = za::kCrc32Init;
        // Reads the next `n` bytes (none when 0) into `b`.
        auto read = [&source, &readCrc](Block& b, size_t n) {
            b.read = true;
            b.got = 0;
            if (n) {
                b.got = source.Read(b.input.data(), n);
                if (b.got == n) readCrc = za::Crc32Update(readCrc, b.input.data(), n);
            }
        };
        // Writes `length` bytes of `data` (none when null), then, when all
        // of them were written, reads the next `n` bytes.
        auto job = [&archive, &read](const uint8_t* data, size_t length, size_t n) {
            return [&archive, &read, data, length, n](Block& b) {
                b.written = data ? archive.Write(data, length) : 0;
                b.read = false;
                if (!data || b.written == length) read(b, n);
            };
        };
        // Without a worker the jobs run at Wait(): a member of one block has
        // nothing to overlap.
        za::TZADoubleBuffer<Block> pipe(size > static_cast<int64_t>(blockSize) ? &Worker()
                                                                               : nullptr);
        // Two input and two output buffers (one of each with the helper
        // thread, the other with the caller): with zlib's state that is all
        // the memory a member takes.
        for (int i = 0; i < 2; ++i) {
            Block& b = pipe.At(i);
            b.input.resize(inputSize);
            if (deflated) b.output.resize(za::TZADeflater::OutputCapacity(inputSize));
        }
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
            if (options_.FlushBuffers && bytesWritten - lastWriteback >= kWritebackEvery) {
                archive.StartWriteback();
                lastWriteback = bytesWritten;
            }
            return true;
        };
        // The member's bytes count as done however the loop ends.
        ScopeGuard countDone([this, size] { bytes_done_ += size; });
        {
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
                if (!pipe.Pending()) pipe.HandOver(job(nullptr, 0, n));
                Block& r = pipe.Wait();
                if (!settle(r.written)) {
                    writeFailed = true;
                    break;
                }
                if (!r.read) read(r, n);  // written again just now
                if (r.got < n) break;     // the file shrank or could not be read
                crc = readCrc;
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
                    // The block written last goes back to the helper, `r`
                    // becomes the caller's.
                    pipe.HandOver(
                        job(haveInFlight ? inFlight.data : nullptr, inFlight.length, next));
                }
                held = Output{r.input.data(), n, n, 0};
                if (deflated) {
                    uint8_t* out = r.output.data();
                    held.length = deflater.Deflate(r.input.data(), n, out,
                                                   za::TZADeflater::OutputCapacity(n), next == 0);
                    held.data = out;
                }
                haveHeld = true;
                bytesRead = after;
            }
            // The last write handed over, then the last block's output.
            if (pipe.Pending()) {
                const Block& r = pipe.Wait();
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
        // error; a member cut short (cancelled, or its file shrank) is
        // reported as such, not as the stream's state.
        deflater.End(!cancelled_ && bytesRead == size);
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
    throw EZAException(34, {entry.SourcePath, size, bytesRead}, this);
}
