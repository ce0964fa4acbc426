// The archiver component: properties, opening and closing, update brackets,
// the entry steps of AddFiles and the event dispatchers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "base/contract.h"
#include "base/scope_guard.h"
#include "zip/ZipArchiver.h"
#include "zip/dir_manager.h"
#include "zip/za_paths.h"
#include "zip/za_stream.h"
#include "zip/za_stream_member.h"
#include "zip/za_worker.h"

namespace {

// True for regular files only, so a folder of that name counts as not existing. A symbolic link is
// judged by its target.
bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// During construction this runs the base version, whichever class is being built; TZipArchiver's
// constructor therefore calls its own again.
TZABaseArchiver::TZABaseArchiver(std::string name) : name_(std::move(name)) {
    UpdateNewEntryMethod();
}

TZABaseArchiver::~TZABaseArchiver() {
    CloseArchive();
    // A member's block in flight ends while the helper thread is still there.
    stream_member_.reset();
}

// The worker is made on first use and then kept, so an archiver that never asks for it never
// creates one.
za::TZAWorker& TZABaseArchiver::Worker() {
    if (!worker_) worker_ = std::make_unique<za::TZAWorker>();
    return *worker_;
}

TZipArchiver::TZipArchiver(std::string name) : TZABaseArchiver(std::move(name)) {
    is_zip_format_ = true;
    zip64_mode_ = zmDisabled;
    encryption_method_ = caPkzipClassic;
    UpdateNewEntryMethod();
}

// Closes while the derived part still exists, since closing can commit an open update. The base
// destructor's own call then finds the archive closed and has only the streams to clear.
TZipArchiver::~TZipArchiver() { CloseArchive(); }

void TZABaseArchiver::UpdateNewEntryMethod() { new_entry_method_ = 0xFFFF; }

// Gives the ZIP method numbers, 8 for deflate and 0 for stored. The result depends on the
// compression mode, so both setters below call it after changing the mode.
void TZipArchiver::UpdateNewEntryMethod() { new_entry_method_ = CompressionMode() != 0 ? 8 : 0; }

void TZABaseArchiver::SetPassword(const std::string& password) { password_ = password; }

void TZipArchiver::SetPassword(const std::string& password) {
    TZABaseArchiver::SetPassword(password);
}

// --- Properties ---------------------------------------------------------

void TZABaseArchiver::SetCompressionLevel(TZACompressionLevel level) {
    // Indexed by the level, so it relies on the order of the enum: none, fastest, normal, max.
    static const uint8_t kModes[] = {0, 1, 6, 9};
    compression_level_ = level;
    compression_mode_ = kModes[level];
    UpdateNewEntryMethod();
}

// Keeps the exact mode and derives the nearest level from it: 4 stays 4 but reports clNormal,
// whereas choosing clNormal itself sets 6. A mode outside 0 to 9 throws before anything changes.
void TZABaseArchiver::SetCompressionMode(int mode) {
    if (mode > 9 || mode < 0) throw EZAException(5);
    compression_mode_ = static_cast<uint8_t>(mode);
    compression_level_ = mode == 0 ? clNone : mode <= 3 ? clFastest : mode <= 6 ? clNormal : clMax;
    UpdateNewEntryMethod();
}

std::string TZABaseArchiver::CurrentVersion() const { return "1.00 "; }

void TZABaseArchiver::SetSpanningMode(TZASpanningMode mode) {
    if (is_open_) throw std::runtime_error("Cannot set spanning mode on open archive");
    spanning_mode_ = mode;
}

// On a closed archive this only sets the flag. On an open one the archive is closed under the old
// setting before it is opened under the new one.
void TZABaseArchiver::SetInMemory(bool value) {
    if (value == in_memory_) return;
    if (!is_open_) {
        in_memory_ = value;
        return;
    }
    if (in_memory_) {
        // Leaving memory: the finished archive goes to a new file FileName.
        if (file_name_.empty()) throw EZAException(29, this);
        try {
            CommitUpdate();
            // A stream no longer than the prefix has had nothing written to it; the empty
            // directory makes it a valid ZIP file before its bytes are taken.
            if (archive_stream_->Size() == directory_->PrefixSize)
                directory_->WriteCentralDirectory();
        } catch (...) {
        }
        // The bytes have to be taken out before CloseStreams destroys the stream that holds them.
        std::vector<unsigned char> bytes;
        if (auto* memory = dynamic_cast<TZAMemoryStream*>(archive_stream_.get()))
            bytes = memory->Bytes();
        // Both are reset by hand because the update has been dealt with above; otherwise the
        // CloseArchive inside OpenArchive would commit and close a second time.
        update_depth_ = 0;
        is_open_ = false;
        CloseStreams();
        auto file = TZAFileStream::Create(file_name_);
        if (file->Write(bytes.data(), bytes.size()) != bytes.size()) throw EZAException(65);
    } else {
        // Going the other way, the file is finished and closed, and the archive in memory starts
        // empty: no members are carried over.
        CloseArchive();
    }
    in_memory_ = value;
    OpenArchive();
}

// --- Lifecycle -------------------------------------------------------------

void TZABaseArchiver::CreateArchiveFile() {
    archive_stream_ = TZAFileStream::Create(file_name_);
    // AddFiles and AddLiteralFile compare with this name too, to keep the archive out of itself.
    current_volume_name_ = file_name_;
}

void TZABaseArchiver::OpenArchive(uint16_t mode) {
    committed_ = false;
    // These name and mode checks come before CloseArchive, so a call that they reject leaves an
    // archive that is already open as it is.
    if (!in_memory_ && za::FileNamePart(file_name_).empty()) throw EZAException(10, this);
    if (mode != kOpenModeCreate && !FileExists(file_name_) && spanning_mode_ != smSpanning)
        throw EZAException(12, {file_name_});
    if (mode != kOpenModeCreate && in_memory_) throw EZAException(28, {file_name_});
    CloseArchive();
    stream_is_foreign_ = false;
    open_mode_ = mode;
    if (mode != kOpenModeCreate && !in_memory_) {
        // Reading an existing archive's directory is not part of this writer.
        throw EZAException(44, this);
    }
    volume_number_ = 0;
    if (in_memory_)
        archive_stream_ = std::make_unique<TZAMemoryStream>();
    else
        CreateArchiveFile();
    // The directory manager gets a bare pointer to the stream, so the stream must exist first and
    // be freed last. The open flag follows once both are there, and AfterOpen comes at the very
    // end, when a handler can use the archive.
    directory_ = std::make_unique<TZADirManager>(archive_stream_.get(), *this, true);
    is_open_ = true;
    if (AfterOpen) AfterOpen(*this);
}

// Picks the mode: create in memory or when there is no file; otherwise 0x22 if the file can be
// opened for reading and writing, else 0x40. The descriptor only serves this test and is closed at
// once.
void TZABaseArchiver::OpenArchive() {
    if (!in_memory_ && za::FileNamePart(file_name_).empty()) throw EZAException(9, this);
    uint16_t mode = kOpenModeCreate;
    if (!in_memory_ && FileExists(file_name_)) {
        const int fd = ::open(file_name_.c_str(), O_RDWR | O_CLOEXEC);
        mode = fd >= 0 ? 0x22 : 0x40;
        if (fd >= 0) ::close(fd);
    }
    OpenArchive(mode);
}

void TZABaseArchiver::DropTailCopy() noexcept {
    // Makes repeated calls harmless: the commit, the rollback and CloseStreams may each come here
    // for the same copy.
    if (!tail_copy_) return;
    tail_copy_.reset();
    ::unlink(tail_copy_name_.c_str());
    tail_copy_name_.clear();
}

void TZABaseArchiver::CloseStreams() noexcept {
    DropTailCopy();
    // The directory goes before the stream it points to.
    directory_.reset();
    if (stream_is_foreign_)
        (void)archive_stream_.release();  // the caller's stream stays alive
    else
        archive_stream_.reset();
    stream_is_foreign_ = false;
}

// Finishes the work in order: the stream member, the open update, an empty directory if needed,
// then the streams. It runs in destructors, so no exception may leave it.
void TZABaseArchiver::CloseArchive() noexcept {
    if (!is_open_) {
        // Streams can be left over even when the archive does not count as open, for instance if
        // OpenArchive threw after creating one.
        CloseStreams();
        return;
    }
    AbandonStreamMember();
    try {
        // An update still open is written, not dropped. Without one, CommitUpdate returns at once.
        CommitUpdate();
    } catch (...) {
    }
    // Also after a failed commit: a new archive that never got a member
    // still becomes a valid, empty ZIP file rather than a file of 0 bytes.
    try {
        if (archive_stream_ && directory_ && archive_stream_->Size() == directory_->PrefixSize)
            directory_->WriteCentralDirectory();
    } catch (...) {
    }
    update_depth_ = 0;
    is_open_ = false;
    CloseStreams();
}

void TZABaseArchiver::SetOpen(bool open) {
    if (open == is_open_) return;
    if (open)
        OpenArchive();
    else
        CloseArchive();
}

// Updates nest, and only the outermost call does any work: it opens the archive if necessary and
// copies the directory to SavedDir, the state that CommitUpdate compares with and rolls back to.
void TZABaseArchiver::BeginUpdate() {
    if (spanning_mode_ != smNone && committed_) throw EZAException(62);
    if (update_depth_ == 0) {
        SetOpen(true);
        if (open_mode_ == 0 && !stream_is_foreign_) throw EZAException(32, this);
        TZADirArray& current = directory_->CurrentDir;
        // The marks are cleared before the copy is made, so SavedDir never holds a pending entry.
        for (int i = 0; i < current.EntryCount(); ++i) current.EntryAt(i).IsPending = false;
        directory_->SavedDir.AssignFrom(current);
    }
    // Raised last, so a call that throws above leaves the depth as it was.
    ++update_depth_;
}

void TZABaseArchiver::EndUpdate() {
    if (update_depth_ <= 0) return;
    // Inner levels just count down. The last one is not counted down here, because CommitUpdate
    // does nothing at depth 0 and resets the depth itself.
    if (update_depth_ >= 2) {
        --update_depth_;
        return;
    }
    committed_ = true;
    CommitUpdate();
    if (spanning_mode_ != smNone && open_mode_ == kOpenModeCreate) open_mode_ = 0x22;
}

// Ends every level at once, so a depth of 3 becomes 0. The queued entries stay in CurrentDir;
// UpdateWith takes them out where that is wanted.
void TZABaseArchiver::AbandonUpdate() {
    if (update_depth_ > 0) update_depth_ = 0;
}

// Runs a search inside an update of its own. Called alone, the depth goes from 0 to 1 and
// EndUpdate writes the members; inside a caller's BeginUpdate it goes from 1 to 2 and back, and
// writing waits for the caller's EndUpdate.
template <class Search>
void TZABaseArchiver::UpdateWith(const Search& search) {
    // Has to be read before BeginUpdate raises the depth.
    const bool outermost = update_depth_ == 0;
    BeginUpdate();
    // A search cut short (a handler's exception) ends the update; when this
    // call began it, the entries it queued go too, as after a failed commit,
    // so that closing the archive lists no member that was never written.
    ScopeGuard abandon([this, outermost] {
        AbandonUpdate();
        // In a nested call SavedDir is older than this search, and restoring it would also remove
        // what the caller queued before. The directory can be gone if a handler closed the
        // archive.
        if (outermost && directory_) directory_->CurrentDir.AssignFrom(directory_->SavedDir);
    });
    search();
    // From here on CommitUpdate does its own rollback, so the guard must not act on a failure in
    // EndUpdate.
    abandon.Dismiss();
    EndUpdate();
}

void TZABaseArchiver::AddFiles(const std::string& fileMask, int32_t searchAttr,
                               const std::string& exclusionMask) {
    if (!is_open_) throw EZAException(13, this);
    DBV_CHECK(!stream_member_);
    // With spanning, members can be added only while the directory is empty or within an update
    // already begun.
    if (update_depth_ == 0 && directory_->CurrentDir.EntryCount() > 0 && spanning_mode_ != smNone)
        throw EZAException(52, this);
    const std::vector<std::string> masks{fileMask};
    std::vector<std::string> exclusions;
    if (!exclusionMask.empty()) exclusions.push_back(exclusionMask);
    // The archive never takes in its own file.
    exclusions.push_back(za::ExpandPath("", file_name_, work_dir_));
    // Needed only when the current volume has a name of its own; otherwise the line above covers
    // it.
    if (!current_volume_name_.empty() && current_volume_name_ != file_name_)
        exclusions.push_back(za::ExpandPath("", current_volume_name_, work_dir_));
    UpdateWith([&] { AddFilesByMasks(masks, searchAttr, exclusions, false, options_.Recurse); });
}

// Unlike AddFiles, takes '*' and '?' as plain characters and ignores options_.Recurse, so a folder
// adds just its own entry.
void TZABaseArchiver::AddFile(const std::string& fileName) {
    if (!is_open_) throw EZAException(13, this);
    DBV_CHECK(!stream_member_);
    if (update_depth_ == 0 && directory_->CurrentDir.EntryCount() > 0 && spanning_mode_ != smNone)
        throw EZAException(52, this);
    UpdateWith([&] { AddLiteralFile(fileName); });
}

// --- Event dispatchers --------------------------------------------------------

void TZABaseArchiver::DoOverallProgress(double progress, TZAProcessOperation operation,
                                        TZAProgressPhase phase, bool& cancel) {
    // Cleared first, so the operation goes on unless a handler asks to stop.
    cancel = false;
    if (OnOverallProgress) OnOverallProgress(*this, progress, operation, phase, cancel);
}

void TZABaseArchiver::DoFileProgress(const std::string& fileName, double progress,
                                     TZAProcessOperation operation, TZAProgressPhase phase,
                                     bool& cancel) {
    cancel = false;
    if (OnFileProgress) OnFileProgress(*this, fileName, progress, operation, phase, cancel);
}

// A handler decides alone, starting from the value the caller put in confirm; AddEntry passes
// false. The dialogs are asked only when there is no handler.
void TZABaseArchiver::DoConfirmOverwrite(const std::string& sourceFileName,
                                         std::string& destFileName, bool& confirm) {
    if (OnConfirmOverwrite) {
        OnConfirmOverwrite(*this, sourceFileName, destFileName, confirm);
        return;
    }
    confirm = false;
    if (!dialogs_) return;  // non-interactive: keep the member
    const std::string text =
        ZAFormat("Overwrite file \"%s\" with \"%s\"", {destFileName, sourceFileName});
    switch (dialogs_->AskOverwrite(text)) {
        case TZADialogs::oaYes:
            confirm = true;
            break;
        case TZADialogs::oaYesToAll:
            confirm = true;
            // Changes the option itself, so AddEntry stops asking for the files that follow, and
            // the choice outlasts this update.
            options_.OverwriteMode = omAlways;
            break;
        case TZADialogs::oaNoToAll:
            options_.OverwriteMode = omNever;
            break;
        default:
            break;
    }
}

void TZABaseArchiver::DoConfirmProcessFile(const std::string& fileName,
                                           TZAProcessOperation operation, bool& confirm) {
    // The opposite default to overwriting: with no handler, each file found is processed.
    confirm = true;
    if (OnConfirmProcessFile) OnConfirmProcessFile(*this, fileName, operation, confirm);
}

void TZABaseArchiver::DoProcessFileFailure(const std::string& fileName,
                                           TZAProcessOperation operation, int nativeError,
                                           int errorCode, const std::string& errorMessage,
                                           TZAAction& action) {
    if (OnProcessFileFailure) {
        OnProcessFileFailure(*this, fileName, operation, nativeError, errorCode, errorMessage,
                             action);
        return;
    }
    // With neither handler nor dialogs the answer is to abort, on which CommitUpdate rolls the
    // update back. Retry makes it write the same entry again; Ignore leaves out a new member or
    // keeps the old data of a replaced one.
    action = fxaAbort;
    if (nativeError == 45 || !dialogs_) return;
    TZAAction answer;
    if (nativeError == 61) {
        answer = dialogs_->AskProcessFileFailure(errorMessage, false);
        if (answer == fxaRetry) answer = fxaAbort;  // no Retry button
    } else {
        answer = dialogs_->AskProcessFileFailure(
            errorMessage + ". File processing error, possibly disk is full", true);
    }
    // Any answer other than Retry or Ignore counts as Abort.
    action = answer == fxaRetry || answer == fxaIgnore ? answer : fxaAbort;
}

void TZABaseArchiver::DoDiskFull(int volumeNumber, const std::string& volumeFileName,
                                 bool& cancel) {
    // The handler alone sets cancel; its value on entry is the caller's.
    if (OnDiskFull) {
        OnDiskFull(*this, volumeNumber, volumeFileName, cancel);
        return;
    }
    // A single-file archive cannot continue on another volume.
    throw EZAException(65);
}

void TZABaseArchiver::DoStoreFile(std::string& fileName, int32_t& fileAttr, std::string& comment,
                                  const std::string& originalFileName) {
    // Name, attributes and comment are references, so a handler's changes go straight into the
    // entry; without one they stay as AddEntry worked them out.
    if (OnStoreFile) OnStoreFile(*this, fileName, fileAttr, comment, originalFileName);
}
