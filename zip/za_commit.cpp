// The commit of an update and its rollback.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "base/scope_guard.h"
#include "zip/ZipArchiver.h"
#include "zip/dir_manager.h"
#include "zip/za_stream.h"

namespace {

int64_t LocalOffsetOf(const TDirItem& e) {
    return e.LocalHeaderOffset == 0xFFFFFFFFu ? static_cast<int64_t>(e.BigLocalHeaderOffset)
                                              : e.LocalHeaderOffset;
}

// Copies `length` bytes (all that remain when negative) from `from` to `to`
// at their positions.  A short write is a failure of the archive file.
void CopyBytes(TZAStream& from, TZAStream& to, int64_t length) {
    std::vector<char> buffer(1 << 20);
    while (length != 0) {
        const size_t want = length < 0
                                ? buffer.size()
                                : static_cast<size_t>(std::min<int64_t>(length, buffer.size()));
        const size_t got = from.Read(buffer.data(), want);
        if (got == 0) {
            if (length < 0) return;
            throw EZAException(35);  // the tail copy ended early
        }
        if (to.Write(buffer.data(), got) != got) throw EZAException(46);
        if (length > 0) length -= static_cast<int64_t>(got);
    }
}

bool WritesData(TZAProcessOperation op) {
    return op != poRename && op != poChangeAttr && op != poChangeComment;
}

}  // namespace

void TZABaseArchiver::CommitUpdate() {
    if (update_depth_ <= 0) return;
    update_depth_ = 0;
    files_done_ = files_total_ = 0;
    bytes_total_ = bytes_done_ = 0;
    cancelled_ = false;
    progress_enabled_ = true;

    TZADirArray& current = directory_->CurrentDir;
    TZADirArray& saved = directory_->SavedDir;
    int firstPending = -1;
    for (int i = 0; i < current.EntryCount(); ++i) {
        const TDirItem& e = current.EntryAt(i);
        if (!e.IsPending) continue;
        bytes_total_ += e.NeedsZip64 ? static_cast<int64_t>(e.BigUnpackedSize) : e.UnpackedSize;
        ++files_total_;
        if (firstPending < 0) firstPending = i;
    }
    // Members in front of the first change stay where they are.
    const int common = std::min(saved.EntryCount(), current.EntryCount());
    int start = common;
    for (int i = 0; i < common; ++i) {
        if (saved.EntryAt(i).StoredName != current.EntryAt(i).StoredName ||
            current.EntryAt(i).IsPending) {
            start = i;
            break;
        }
    }
    const TZAProcessOperation operation =
        firstPending >= 0 ? current.EntryAt(firstPending).PendingOperation : poDelete;

    bool cancel = false;
    TZAStream& archive = *archive_stream_;
    {
        // Until the rewrite starts, the archive file is still as it was at
        // BeginUpdate.  When the start phase is cancelled or fails, the
        // directory must say so too, or a later close would list members
        // that were never written.
        ScopeGuard restoreDirectory([&] {
            DropTailCopy();
            current.AssignFrom(saved);
        });
        DoOverallProgress(0, operation, ppStart, cancel);
        if (cancel) {
            cancelled_ = true;
            return;
        }
        if (start < saved.EntryCount()) {
            tail_copy_ = TZAFileStream::CreateTemp(temp_dir_, tail_copy_name_);
            archive.Seek(LocalOffsetOf(saved.EntryAt(start)));
            CopyBytes(archive, *tail_copy_, -1);
        }
        if (start < saved.EntryCount())
            write_start_ = LocalOffsetOf(saved.EntryAt(start));
        else if (saved.EntryCount() > 0)
            write_start_ = directory_->CentralDirectoryOffset();
        else
            write_start_ = directory_->PrefixSize;
        archive.Seek(write_start_);
        archive.Truncate();
        volume_number_ = 0;
        restoreDirectory.Dismiss();
    }

    TZAAction action = fxaIgnore;
    // A failure while members are written puts the archive and the
    // directory back as they were at BeginUpdate.  Not a ScopeGuard: the
    // rollback writes to the archive and can fail itself, and that failure
    // must reach the caller instead of ending the process.
    try {
        int i = start;
        while (i < current.EntryCount() && !cancelled_) {
            bool written = false;
            do {
                action = fxaIgnore;
                const TDirItem& e = current.EntryAt(i);
                if (e.IsPending && WritesData(e.PendingOperation)) {
                    written = WriteEntry(i, action);
                } else {
                    CopyEntry(i);
                    written = true;
                }
            } while (action == fxaRetry);
            if (action == fxaAbort || cancelled_) break;
            if (written) {
                ++files_done_;
                ++i;
            } else if (current.EntryAt(i).PendingOperation == poAdd) {
                current.DeleteEntry(i);  // Ignore: the new member is left out
            } else {
                CopyEntry(i);  // Ignore: the replaced member keeps its old data
                ++i;
            }
        }
        if (!cancelled_ && action != fxaAbort) {
            // The tail copy stays until the end phase is through: a cancel
            // there still rolls back, and needs it.
            directory_->WriteCentralDirectory(archive_stream_.get());
        }
    } catch (...) {
        RollBackUpdate();
        throw;
    }

    if (!cancelled_ && action != fxaAbort) {
        {
            ScopeGuard dropTailCopy([this] { DropTailCopy(); });
            DeleteMovedSources();
            dropTailCopy.Dismiss();
        }
        DoOverallProgress(100, operation, ppEnd, cancel);
        if (cancel) cancelled_ = true;
    }
    if (cancelled_ || action == fxaAbort) {
        RollBackUpdate();
        return;
    }
    DropTailCopy();
    for (int i = 0; i < current.EntryCount(); ++i) current.EntryAt(i).IsPending = false;
    if (options_.FlushBuffers && archive.IsFile()) archive.Flush();
}

void TZABaseArchiver::DeleteMovedSources() {
    TZADirArray& current = directory_->CurrentDir;
    for (int i = 0; i < current.EntryCount(); ++i) {
        const TDirItem& e = current.EntryAt(i);
        if (!e.IsPending || e.PendingOperation != poMove || e.IsFolder()) continue;
        if (::unlink(e.SourcePath.c_str()) != 0) {
            ::chmod(e.SourcePath.c_str(), 0600);
            if (::unlink(e.SourcePath.c_str()) != 0) throw EZAException(27, {e.SourcePath}, this);
        }
    }
    for (int i = current.EntryCount() - 1; i >= 0; --i) {
        const TDirItem& e = current.EntryAt(i);
        if (!e.IsPending || e.PendingOperation != poMove || !e.IsFolder()) continue;
        if (::rmdir(e.SourcePath.c_str()) != 0) throw EZAException(60, {e.SourcePath}, this);
    }
}

void TZABaseArchiver::CopyEntry(int index) {
    TZADirArray& current = directory_->CurrentDir;
    TZADirArray& saved = directory_->SavedDir;
    TDirItem& entry = current.EntryAt(index);
    const std::string& key = !entry.PriorName.empty() ? entry.PriorName : entry.StoredName;
    int found = -1;
    for (int k = 0; k < saved.EntryCount(); ++k) {
        if (saved.EntryAt(k).StoredName == key) {
            found = k;
            break;
        }
    }
    if (found < 0) throw EZAException(7);
    const TDirItem& old = saved.EntryAt(found);
    if (entry.PendingOperation == poUpdate && entry.IsPending) {
        current.StoreEntry(index, old);  // its new data was not written
    }
    TDirItem& e = current.EntryAt(index);
    TZAStream& archive = *archive_stream_;
    if (!tail_copy_) throw EZAException(7);
    // The member's bytes: local header, name, local extra field, data.
    const int64_t from = LocalOffsetOf(old) - write_start_;
    uint8_t header[30];
    tail_copy_->Seek(from);
    if (tail_copy_->Read(header, sizeof header) != sizeof header) throw EZAException(35);
    const int64_t nameLength = header[26] | header[27] << 8;
    const int64_t extraLength = header[28] | header[29] << 8;
    const int64_t packed =
        old.PackedSize == 0xFFFFFFFFu ? static_cast<int64_t>(old.BigPackedSize) : old.PackedSize;
    const int64_t position = archive.Position();
    tail_copy_->Seek(from);
    CopyBytes(*tail_copy_, archive, 30 + nameLength + extraLength + packed);
    if (position >= 0xFFFFFFFFll) {
        e.NeedsZip64 = true;
        e.LocalHeaderOffset = 0xFFFFFFFFu;
        e.BigLocalHeaderOffset = static_cast<uint64_t>(position);
    } else {
        e.LocalHeaderOffset = static_cast<uint32_t>(position);
    }
}

void TZABaseArchiver::RollBackUpdate() {
    directory_->CurrentDir.AssignFrom(directory_->SavedDir);
    if (!archive_stream_) return;
    TZAStream& archive = *archive_stream_;
    archive.Seek(write_start_);
    archive.Truncate();
    if (tail_copy_) {
        tail_copy_->Seek(0);
        CopyBytes(*tail_copy_, archive, -1);
        DropTailCopy();
    } else {
        directory_->WriteCentralDirectory();
    }
}
