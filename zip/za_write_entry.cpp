// Writing one member: local header, data in blocks (CRC-32, deflate), and
// the header rewritten with the real values.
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
#include "zip/za_extra.h"
#include "zip/za_names.h"
#include "zip/za_paths.h"
#include "zip/za_records.h"
#include "zip/za_stream.h"
#include "zip/za_stream_member.h"
#include "zip/za_worker.h"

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
        Put32(p, za::kLocalHeaderSig);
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

// Archive bytes between two write-back requests (a data sync in the
// background, one at a time): small enough that the final fsync finds
// almost nothing left to make durable.
constexpr int64_t kWritebackEvery = 2 << 20;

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

    // Without a `worker` every job runs on the caller's thread at Wait():
    // a member of one block has nothing to overlap.
    BlockPipe(TZAFileSource& source, TZAStream& archive, size_t bufferSize, za::TZAWorker* worker)
        : source_(source), archive_(archive), worker_(worker) {
        buffers_[0].resize(bufferSize);
        buffers_[1].resize(bufferSize);
    }
    ~BlockPipe() {
        if (worker_) worker_->WaitQuietly();
    }
    BlockPipe(const BlockPipe&) = delete;
    BlockPipe& operator=(const BlockPipe&) = delete;

    bool Pending() const { return pending_; }

    // Writes `length` bytes of `data` (none when null), then reads the next
    // `n` bytes (none when 0).  REQUIRES: no job pending.
    void Start(const uint8_t* data, size_t length, size_t n) {
        DBV_CHECK(!pending_);
        job_ = Job{data, length, n ? buffers_[next_].data() : nullptr, n, crc_};
        if (n) next_ ^= 1;
        pending_ = true;
        if (worker_) worker_->Start([this] { Run(); });
    }
    // The result of the job started last.  REQUIRES: a job pending.
    Result Wait() {
        DBV_CHECK(pending_);
        pending_ = false;
        if (worker_)
            worker_->Wait();
        else
            Run();
        crc_ = result_.crc;
        return result_;
    }

  private:
    struct Job {
        const uint8_t* data;
        size_t length;
        uint8_t* buffer;
        size_t n;
        uint32_t crc;
    };
    // The job itself; on the worker between Start() and Wait().
    void Run() {
        Result r;
        if (job_.data) r.written = archive_.Write(job_.data, job_.length);
        r.crc = job_.crc;
        if (job_.n) {
            r.data = job_.buffer;
            r.got = source_.Read(job_.buffer, job_.n);
            if (r.got == job_.n) r.crc = za::Crc32Update(job_.crc, job_.buffer, job_.n);
        }
        result_ = r;
    }

    TZAFileSource& source_;
    TZAStream& archive_;
    za::TZAWorker* worker_;
    std::vector<uint8_t> buffers_[2];
    int next_ = 0;
    uint32_t crc_ = za::kCrc32Init;
    bool pending_ = false;
    Job job_{};
    Result result_;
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
        BlockPipe pipe(source, archive, inputSize,
                       size > static_cast<int64_t>(blockSize) ? &Worker() : nullptr);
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

// --- A member written from a stream of blocks ---------------------------------

void TZABaseArchiver::PutStream(const void* data, size_t length) {
    TZAStream& archive = *archive_stream_;
    // Any failure, a full disk included, ends the member: there is no file
    // to retry or to leave out.
    if (archive.Write(data, length) != length) {
        const int err = errno != 0 ? errno : ENOSPC;
        throw std::runtime_error("Cannot write to \"" + za::FullPathForm(current_volume_name_) +
                                 "\": " + std::strerror(err));
    }
}

void TZABaseArchiver::BeginStreamMember(const std::string& storedName, int64_t modTime,
                                        uint32_t unixMode) {
    if (!is_open_) throw EZAException(13, this);
    DBV_CHECK(update_depth_ == 0 && !stream_member_);
    UpdateNewEntryMethod();
    BeginUpdate();
    ScopeGuard abandon([this] {
        if (!stream_member_) {
            directory_->CurrentDir.AssignFrom(directory_->SavedDir);
            update_depth_ = 0;
        }
    });
    TZADirArray& current = directory_->CurrentDir;
    const int index = current.EntryCount();
    current.ResizeTo(index + 1);
    TDirItem& e = current.EntryAt(index);
    e = TDirItem();
    const int32_t t = za::PackDosDateTime(static_cast<std::time_t>(modTime));
    e.HeaderSignature = za::kCentralHeaderSig;
    e.NeededVersion = e.MadeByVersion = options_.OEMFileNames ? 20 : 0x0B14;
    e.Method = e.ChosenMethod = new_entry_method_;
    e.ChosenLevel = compression_mode_;
    e.DosTime = static_cast<uint16_t>(uint32_t(t) & 0xFFFF);
    e.DosDate = static_cast<uint16_t>(uint32_t(t) >> 16);
    e.Crc = 0xFFFFFFFFu;
    int32_t attr = za::kAttrArchive;
    if (!(unixMode & 0200)) attr |= za::kAttrReadOnly;
    if (za::FileNamePart(storedName).rfind('.', 0) == 0) attr |= za::kAttrHidden;
    e.ExternalAttributes = static_cast<uint32_t>(attr) | (unixMode & 0170777) << 16;
    e.HasModTime = true;
    e.ModTime = modTime;
    e.IsPending = true;
    e.PendingOperation = poAdd;
    e.EntryPassword = password_;
    if (!password_.empty()) e.BitFlags |= 1;
    current.RenameEntry(index, storedName);
    e.NameLength = static_cast<uint16_t>(std::min<size_t>(storedName.size(), 0xFFFF));

    const za::EncodedName name = za::EncodeStoredName(storedName, options_.OEMFileNames);
    if (name.bytes.size() > 0xFFFF) throw EZAException(61, {storedName}, this);
    if (name.utf8) e.BitFlags |= 0x0800;
    if (auto b = za::UnicodePathBlock(storedName, name)) e.ExtraBlocks.push_back(*b);
    if (auto b = za::ExtendedTimeBlock(modTime)) e.ExtraBlocks.push_back(*b);

    // Where AddFiles would write: after the members, over the old directory.
    write_start_ = directory_->SavedDir.EntryCount() > 0 ? directory_->CentralDirectoryOffset()
                                                         : directory_->PrefixSize;
    TZAStream& archive = *archive_stream_;
    archive.Seek(write_start_);
    archive.Truncate();
    auto member = std::make_unique<StreamMember>();
    member->index = index;
    member->headerOffset = write_start_;
    if (write_start_ >= kMax32 || zip64_mode_ == zmAlways) {
        if (zip64_mode_ == zmDisabled) throw EZAException(43, {storedName}, this);
        e.NeedsZip64 = true;
        e.LocalHeaderOffset = 0xFFFFFFFFu;
        e.BigLocalHeaderOffset = static_cast<uint64_t>(write_start_);
    } else {
        e.LocalHeaderOffset = static_cast<uint32_t>(write_start_);
    }
    member->zip64Room = zip64_mode_ == zmAlways;
    member->nameLength = name.bytes.size();
    member->header.resize(30 + name.bytes.size() + (member->zip64Room ? 20 : 0));
    std::memcpy(member->header.data() + 30, name.bytes.data(), name.bytes.size());
    za::AppendBlocks(e.ExtraBlocks, member->header);
    LocalHeader header;
    header.version = e.NeedsZip64 ? 45 : e.NeededVersion;
    header.flags = e.BitFlags;
    header.method = e.Method;
    header.time = e.DosTime;
    header.date = e.DosDate;
    header.crc = e.Crc;
    header.unpacked = member->zip64Room ? 0xFFFFFFFFu : 0;
    header.nameLength = static_cast<uint16_t>(name.bytes.size());
    header.extraLength = static_cast<uint16_t>(member->header.size() - 30 - name.bytes.size());
    header.Put(member->header.data());
    PutStream(member->header.data(), member->header.size());

    member->blockSize = BlockSizeFor(e.ChosenLevel);
    member->blocks[0].reserve(member->blockSize);
    member->blocks[1].reserve(member->blockSize);
    member->writeback = options_.FlushBuffers && archive.IsFile();
    member->crc = za::kCrc32Init;
    member->packedCrc = za::kCrc32Init;
    if (e.ChosenMethod != 0) {
        member->deflater =
            std::make_unique<za::TZADeflater>(e.ChosenLevel, za::TZADeflater::Format::Raw);
        member->out.resize(za::TZADeflater::OutputCapacity(member->blockSize));
        if (options_.VerifyStreamMembers) member->check = std::make_unique<za::TZAInflater>();
    }
    stream_member_ = std::move(member);
    abandon.Dismiss();
}

za::TZAWorker& TZABaseArchiver::Worker() {
    if (!worker_) worker_ = std::make_unique<za::TZAWorker>();
    return *worker_;
}

// CRC-32, deflate and write of one block of the member.  Runs on the helper
// thread for a block handed over, on the caller's for the last one.
void TZABaseArchiver::WriteStreamBlock(StreamMember& m, std::vector<uint8_t>& block, bool last) {
    if (block.empty()) return;
    m.crc = za::Crc32Update(m.crc, block.data(), block.size());
    if (m.deflater) {
        const size_t n =
            m.deflater->Deflate(block.data(), block.size(), m.out.data(), m.out.size(), last);
        if (m.check) m.check->Feed(m.out.data(), n);
        m.packedCrc = za::Crc32Update(m.packedCrc, m.out.data(), n);
        PutStream(m.out.data(), n);
        m.packed += static_cast<int64_t>(n);
    } else {
        m.packedCrc = za::Crc32Update(m.packedCrc, block.data(), block.size());
        PutStream(block.data(), block.size());
        m.packed += static_cast<int64_t>(block.size());
    }
    // EndStreamMember will fsync the archive: let the disk work while the
    // next blocks come rather than all at the end.
    if (m.writeback && m.packed - m.lastWriteback >= kWritebackEvery) {
        archive_stream_->StartWriteback();
        m.lastWriteback = m.packed;
    }
}

// Waits for the block in flight; its failure ends the member.
void TZABaseArchiver::WaitForStreamBlock() {
    if (!worker_ || !worker_->Pending()) return;
    try {
        worker_->Wait();
    } catch (...) {
        stream_member_->failure = std::current_exception();
        throw;
    }
}

// The full block goes to the helper thread once the one before it is
// written; the caller goes on filling the other buffer.
void TZABaseArchiver::HandOverStreamBlock() {
    StreamMember& m = *stream_member_;
    WaitForStreamBlock();
    std::vector<uint8_t>& block = m.blocks[m.filling];
    m.filling ^= 1;
    m.Filling().clear();
    Worker().Start([this, &m, &block] { WriteStreamBlock(m, block, false); });
}

void TZABaseArchiver::WriteStreamMember(const void* data, size_t length) {
    DBV_CHECK(stream_member_ != nullptr);
    StreamMember& m = *stream_member_;
    if (m.failure) std::rethrow_exception(m.failure);
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        // A full block is compressed only when more data comes: the last
        // block of the member is finished differently (as AddFiles does).
        if (m.Filling().size() == m.blockSize) HandOverStreamBlock();
        std::vector<uint8_t>& block = m.Filling();
        const size_t n = std::min(length, m.blockSize - block.size());
        block.insert(block.end(), p, p + n);
        p += n;
        length -= n;
        m.size += static_cast<int64_t>(n);
    }
}

uint32_t TZABaseArchiver::EndStreamMember() {
    DBV_CHECK(stream_member_ != nullptr);
    StreamMember& m = *stream_member_;
    if (m.failure) std::rethrow_exception(m.failure);
    try {
        return FinishStreamMember();
    } catch (...) {
        if (stream_member_) stream_member_->failure = std::current_exception();
        throw;
    }
}

uint32_t TZABaseArchiver::FinishStreamMember() {
    StreamMember& m = *stream_member_;
    TDirItem& e = directory_->CurrentDir.EntryAt(m.index);
    // The last block on this thread: there is nothing left to overlap.
    WaitForStreamBlock();
    WriteStreamBlock(m, m.Filling(), true);
    m.Filling().clear();
    if (m.deflater) m.deflater->End(m.size > 0);
    const int64_t size = m.size;
    if (m.check && size > 0 &&
        (!m.check->Finished() || m.check->Size() != static_cast<uint64_t>(size) ||
         m.check->Crc32() != ~m.crc))
        throw std::runtime_error("The data written to \"" + za::FullPathForm(current_volume_name_) +
                                 "\" does not inflate to what was given");
    // The same decisions as for a file of this size (WriteEntry).
    const int64_t packedBound = e.ChosenMethod != 0 ? size + size / 10 + 1048576 : size;
    const bool zip64Field = size >= kMax32 || zip64_mode_ == zmAlways ||
                            (zip64_mode_ == zmAuto && packedBound >= kMax32);
    if (zip64Field || m.packed >= kMax32) {
        if (zip64_mode_ == zmDisabled)
            throw EZAException(size >= kMax32 ? 43 : 41, {e.StoredName}, this);
        e.NeedsZip64 = true;
    }
    TZAStream& archive = *archive_stream_;
    const int64_t dataStart = m.headerOffset + static_cast<int64_t>(m.header.size());
    if (zip64Field && !m.zip64Room) {
        // Room for the Zip64 block after the name: the other extra blocks
        // and the data move 20 bytes on, from the end backwards.
        const int64_t from = m.headerOffset + 30 + static_cast<int64_t>(m.nameLength);
        int64_t end = dataStart + m.packed;
        std::vector<uint8_t> buffer(1 << 20);
        while (end > from) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(end - from, buffer.size()));
            archive.Seek(end - static_cast<int64_t>(n));
            if (archive.Read(buffer.data(), n) != n) throw EZAException(35, this);
            archive.Seek(end - static_cast<int64_t>(n) + 20);
            PutStream(buffer.data(), n);
            end -= static_cast<int64_t>(n);
        }
        m.header.insert(m.header.begin() + 30 + static_cast<std::ptrdiff_t>(m.nameLength), 20, 0);
        m.zip64Room = true;
    }
    e.Crc = ~m.crc;
    if (size == 0) e.Method = e.ChosenMethod = 0;
    const bool bigPacked = m.packed >= kMax32 || zip64_mode_ == zmAlways;
    e.PackedSize = bigPacked ? 0xFFFFFFFFu : static_cast<uint32_t>(m.packed);
    e.BigPackedSize = static_cast<uint64_t>(m.packed);
    const bool bigSize = size >= kMax32 || zip64_mode_ == zmAlways;
    e.UnpackedSize = bigSize ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    e.BigUnpackedSize = static_cast<uint64_t>(size);
    e.NeededVersion = e.MadeByVersion = e.NeedsZip64 ? 45 : e.NeededVersion;

    LocalHeader header;
    header.version = e.NeededVersion;
    header.flags = e.BitFlags;
    header.method = e.Method;
    header.time = e.DosTime;
    header.date = e.DosDate;
    header.crc = e.Crc;
    header.packed = m.zip64Room ? 0xFFFFFFFFu : e.PackedSize;
    header.unpacked = m.zip64Room ? 0xFFFFFFFFu : e.UnpackedSize;
    header.nameLength = static_cast<uint16_t>(m.nameLength);
    header.extraLength = static_cast<uint16_t>(m.header.size() - 30 - m.nameLength);
    header.Put(m.header.data());
    if (m.zip64Room) {
        uint8_t* field = m.header.data() + 30 + m.nameLength;
        Put16(field, za::kZip64ExtraId);
        Put16(field + 2, 16);
        Put64(field + 4, static_cast<uint64_t>(size));
        Put64(field + 12, static_cast<uint64_t>(m.packed));
    }
    archive.Seek(m.headerOffset);
    PutStream(m.header.data(), m.header.size());
    archive.SeekToEnd();
    directory_->WriteCentralDirectory(archive_stream_.get());
    e.IsPending = false;
    const uint32_t crc = e.Crc;
    last_stream_packed_crc_ = ~m.packedCrc;
    stream_member_.reset();
    update_depth_ = 0;
    committed_ = true;
    if (options_.FlushBuffers && archive.IsFile()) archive.Flush();
    return crc;
}

void TZABaseArchiver::AbandonStreamMember() noexcept {
    if (!stream_member_) return;
    if (worker_) worker_->WaitQuietly();
    stream_member_.reset();
    update_depth_ = 0;
    try {
        directory_->CurrentDir.AssignFrom(directory_->SavedDir);
        TZAStream& archive = *archive_stream_;
        archive.Seek(write_start_);
        archive.Truncate();
        directory_->WriteCentralDirectory();
    } catch (...) {
        // The archive cannot be written any more; closing reports nothing
        // either (CloseArchive never throws).
    }
}
