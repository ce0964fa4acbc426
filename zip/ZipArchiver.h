// The ZIP archive writer: a component that creates ZIP archives from files on
// disk.  Typical use (what the backup tool does):
//
//     TZipArchiver zip("ZipArchiver1");
//     zip.Options().FlushBuffers = true;     // both are the defaults
//     zip.Options().OEMFileNames = true;
//     zip.SetCompressionLevel(clFastest);    // the default
//     zip.SetFileName("/srv/app/db-yedek-2024-05-01-13.zip");
//     zip.OpenArchive(kOpenModeCreate);      // creates or truncates the file
//     zip.SetBaseDir("");
//     zip.AddFiles("/srv/app/db-yedek-2024-05-01.sql", kDefaultSearchAttr, "");
//     zip.CloseArchive();                    // never throws
//
// When these three calls have returned, the archive is complete on disk and no
// longer held open.
//
// Strings.  Every path, mask and member name is UTF-8 text (Linux file names
// are taken as UTF-8).  The path separator is '/' only; a '\' is an ordinary
// character of a file name.  Member names are stored with '/' and folders end
// in '/'.  Inside the archive a name is written in CP857 (with
// Options().OEMFileNames, the default; in Windows-1254 without it) when that
// code page holds it exactly, otherwise as UTF-8 with bit 11 set.
//
// Errors.  Failures are exceptions.  Archiver errors are EZAException (with a
// native error code 0-67 and a message number 0-40, see za_exception.h);
// zlib failures are ECompressionError; a file that cannot be created is
// EFCreateError; a write to the archive that fails for another reason than
// a full disk, a quota or a file size limit (EIO, EBADF, ...) is
// std::runtime_error with the system's text.  A member that fails during a commit is not an
// exception: it goes to OnProcessFileFailure, whose answer (Retry, Ignore, Abort) decides.
//
// Questions to a person.  Where a decision needs a person and no event handler
// is assigned, the archiver asks the TZADialogs the owner supplies with
// SetDialogs().  Without one it takes the non-interactive answer: Abort for a
// failed member, No for an overwrite.
//
// Threads.  One archiver is used from one thread at a time.  The search phase
// of AddFiles of all archivers in the process is serialised by one lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zip/za_exception.h"

// ---------------------------------------------------------------------------
// Enumerations

enum TZACompressionLevel : uint8_t { clNone, clFastest, clNormal, clMax };
enum TZASpanningMode : uint8_t { smNone, smSpanning, smSplitting };
enum TZAStorePathMode : uint8_t { spNoPath, spRelativePath, spFullPath, spFullPathWithDrive };
// Linux has no share modes: the value is kept but has no effect.
enum TZAFileShareMode : uint8_t {
    smShareCompat,
    smShareExclusive,
    smShareDenyWrite,
    smShareDenyRead,
    smShareDenyNone
};
enum TZAOverwriteMode : uint8_t { omPrompt, omAlways, omNever, omIfNewer, omIfOlder };
enum TZAVolumeSize : uint8_t {
    vsAutoDetect,
    vsCustom,
    vs1_44MB,
    vs100MB,
    vs200MB,
    vs250MB,
    vs600MB,
    vs650MB,
    vs700MB,
    vs4700MB
};
enum TZip64Mode : uint8_t { zmDisabled, zmAuto, zmAlways };
enum TZACryptoAlgorithm : uint8_t { caPkzipClassic, caAES_128, caAES_192, caAES_256 };
enum TZAProcessOperation : uint8_t {
    poAdd,
    poMove,
    poDelete,
    poUpdate,
    poExtract,
    poTest,
    poRename,
    poChangeAttr,
    poChangeComment,
    poMakeSFX,
    poMerge
};
enum TZAProgressPhase : uint8_t { ppStart, ppProcess, ppEnd };
enum TZAAction : uint8_t { fxaRetry, fxaIgnore, fxaAbort };

// OpenArchive mode that creates a new archive (an existing file is truncated).
constexpr uint16_t kOpenModeCreate = 0xFFFF;
// The default search attribute word: read-only, hidden, system, volume label,
// directory, archive, normal, compressed and not-content-indexed (0x28BF).
constexpr int32_t kDefaultSearchAttr = 10431;

// ---------------------------------------------------------------------------
// Option groups

struct TZAOptions {
    bool Recurse = true;                           // search subfolders
    TZAStorePathMode StorePath = spRelativePath;   // how stored names are derived
    TZAFileShareMode ShareMode = smShareDenyNone;  // no effect on Linux
    TZAOverwriteMode OverwriteMode = omAlways;     // a member of the same name exists
    bool CreateDirs = true;                        // extraction only
    bool ReplaceReadOnly = true;                   // extraction only
    bool SetAttributes = true;                     // extraction only
    int32_t SearchAttr = kDefaultSearchAttr;
    bool FlushBuffers = true;  // fsync the archive at the end of every commit
    bool OEMFileNames = true;  // names in CP857 (version 20) instead of 1254 (0x0B14)
    // Every deflated block of a stream member is inflated again on the helper
    // thread as it is written; EndStreamMember throws when the data does not
    // give back exactly what was given.
    bool VerifyStreamMembers = false;
    // Threads that deflate (and check) a stream member.  1: one helper
    // thread beside the caller, and the member is the very bytes AddFiles
    // writes.  More: the data is cut into blocks deflated independently on
    // that many threads and joined into one deflate stream (a little larger,
    // other bytes, read by every inflater), at most twice that many blocks
    // held.  Stored members (CompressionMode 0) use one thread whatever it
    // says.  Values below 1 count as 1, above 64 as 64.
    int StreamThreads = 1;
};

// Multi-volume archives are not written by this component; the options are
// kept for completeness.
class TZASpanningOptions {
  public:
    bool AdvancedNaming = false;
    int64_t FirstVolumeSize = 0;
    TZAVolumeSize VolumeSize = vsAutoDetect;

    int64_t CustomVolumeSize() const { return custom_volume_size_; }
    // Values below 65536 are raised to 65536.
    void SetCustomVolumeSize(int64_t size) { custom_volume_size_ = size < 65536 ? 65536 : size; }

  private:
    int64_t custom_volume_size_ = 0;
};

// ---------------------------------------------------------------------------
// Questions to a person

// Supplied by the owner of an archiver (the dbvault program shows Qt dialogs).
// The archiver asks only when no event handler for the decision is assigned.
// The object must outlive its use by the archiver (or be unset first).
class TZADialogs {
  public:
    virtual ~TZADialogs() = default;

    // A member could not be written.  `text` is the complete message to show.
    // With `canRetry` the buttons are Abort, Retry and Ignore, otherwise Abort
    // and Ignore.  Retry gives fxaRetry, Ignore fxaIgnore, anything else
    // (Abort, closing the dialog) fxaAbort.
    virtual TZAAction AskProcessFileFailure(const std::string& text, bool canRetry) = 0;

    enum TOverwriteAnswer : uint8_t { oaYes, oaNo, oaNoToAll, oaYesToAll, oaClosed };
    // A file is about to replace a member of the same name.  `text` is the
    // complete question ("Overwrite file "<member>" with "<source>"").  The
    // buttons are Yes, No, No to All and Yes to All; closing gives oaClosed.
    virtual TOverwriteAnswer AskOverwrite(const std::string& text) = 0;
};

// ---------------------------------------------------------------------------
// Events.  `var` parameters of the original component are references here.

class TZABaseArchiver;
class TZADirManager;
class TZAStream;
class TZAFileSource;
struct TDirItem;
namespace za {
class TZAWorker;
struct PathInfo;
}  // namespace za

using TZANotifyEvent = std::function<void(TZABaseArchiver& sender)>;
using TZAOverallProgressEvent =
    std::function<void(TZABaseArchiver& sender, double progress, TZAProcessOperation operation,
                       TZAProgressPhase progressPhase, bool& cancel)>;
using TZAFileProgressEvent = std::function<void(
    TZABaseArchiver& sender, const std::string& fileName, double progress,
    TZAProcessOperation operation, TZAProgressPhase progressPhase, bool& cancel)>;
using TZAStoreFileEvent =
    std::function<void(TZABaseArchiver& sender, std::string& fileName, int32_t& fileAttr,
                       std::string& comment, const std::string& originalFileName)>;
using TZAConfirmOverwriteEvent =
    std::function<void(TZABaseArchiver& sender, const std::string& sourceFileName,
                       std::string& destFileName, bool& confirm)>;
using TZAConfirmProcessFileEvent =
    std::function<void(TZABaseArchiver& sender, const std::string& fileName,
                       TZAProcessOperation operation, bool& confirm)>;
using TZAProcessFileFailureEvent = std::function<void(
    TZABaseArchiver& sender, const std::string& fileName, TZAProcessOperation operation,
    int nativeError, int errorCode, const std::string& errorMessage, TZAAction& action)>;
using TZADiskFullEvent = std::function<void(TZABaseArchiver& sender, int volumeNumber,
                                            const std::string& volumeFileName, bool& cancel)>;
// Events of features this writer does not have (reading, encryption,
// multi-volume archives).  They are never fired.
using TZAPasswordEvent = std::function<void(TZABaseArchiver& sender, const std::string& fileName,
                                            std::string& newPassword, bool& skipFile)>;
using TZARequestVolumeEvent = std::function<void(TZABaseArchiver& sender, int volumeNumber,
                                                 std::string& volumeFileName, bool& cancel)>;
using TZACopyTempFileProgressEvent = std::function<void(
    TZABaseArchiver& sender, double progress, TZAProgressPhase progressPhase, bool& cancel)>;
using TZAExtractFileEvent = std::function<void(TZABaseArchiver& sender, const std::string& fileName,
                                               int32_t& fileAttr, const std::string& comment)>;

// ---------------------------------------------------------------------------
// The archiver

class TZABaseArchiver {
  public:
    explicit TZABaseArchiver(std::string name = {});
    // Closes an open archive (committing pending work; never throws).
    virtual ~TZABaseArchiver();
    TZABaseArchiver(const TZABaseArchiver&) = delete;
    TZABaseArchiver& operator=(const TZABaseArchiver&) = delete;

    // --- Lifecycle -------------------------------------------------------

    // Opens the archive named by FileName.  kOpenModeCreate (0xFFFF) creates
    // it: an existing file is truncated to 0 bytes at once, and the file is
    // held open with an exclusive flock until CloseArchive.  An archive that
    // is still open is committed and closed first.  Fires AfterOpen.
    // Throws EZAException 10 when FileName has no file-name part (nothing is
    // closed then), EFCreateError when the file cannot be created (the
    // component is closed then).  Opening existing archives (any other mode)
    // is not supported: EZAException 12 when the file is missing, otherwise
    // EZAException 44.
    void OpenArchive(uint16_t mode);
    // Chooses the mode: create when the file does not exist or InMemory.
    void OpenArchive();
    // Commits pending work and closes; a new archive without members becomes
    // the 22-byte empty archive.  Never throws; failures are swallowed.
    void CloseArchive() noexcept;
    // Opens (OpenArchive()) or closes the archive when its state differs.
    void SetOpen(bool open);
    bool IsOpen() const { return is_open_; }

    // Bracket an update.  Entries queued between them are written by the
    // outermost EndUpdate (the commit); a failed or cancelled commit leaves
    // the archive file and the directory as they were at BeginUpdate.
    void BeginUpdate();
    void EndUpdate();
    // Ends the update without writing; queued entries stay queued.
    void AbandonUpdate();

    // Adds the files that match `fileMask` (a full or relative path, or a
    // pattern with '*' and '?', matched without regard to case) and commits
    // them.  `searchAttr` selects what the search finds (kDefaultSearchAttr:
    // everything, folders included); `exclusionMask` (may be empty) names
    // files to leave out.  The archive's own file is never added.
    // REQUIRES: an open archive (else EZAException 13); no stream member
    // being written.
    // Members that fail go to OnProcessFileFailure; other failures of the
    // commit roll it back and propagate.
    void AddFiles(const std::string& fileMask, int32_t searchAttr = kDefaultSearchAttr,
                  const std::string& exclusionMask = {});
    // Adds the one file (or folder entry) that `fileName` names, taken
    // literally: '*' and '?' are ordinary characters here, so a file named
    // "sh?p.sql" adds that file and no other.  A relative name is taken from
    // BaseDir (empty: the current directory); the stored name, the events
    // and the commit are those of AddFiles.  A name that does not exist, or
    // names the archive itself, adds nothing.
    // REQUIRES: an open archive (else EZAException 13).
    void AddFile(const std::string& fileName);

    // --- A member written from a stream of blocks --------------------------
    //
    // For data whose size is not known up front (the backup run's script as
    // it is dumped): BeginStreamMember, any number of WriteStreamMember, then
    // EndStreamMember, or AbandonStreamMember to give up.  The local header
    // is written at once; the CRC-32 and the sizes are patched into it when
    // the member ends (the archive file is seekable).  The archive then holds
    // exactly the bytes that AddFiles gives for a file of the same stored
    // name, content, modification time and mode, at the same compression
    // mode and Zip64Mode: the same blocks, the same headers and extra
    // fields, Zip64 records only when the sizes need them (should a member
    // grow past that point, its data is moved 20 bytes on at the end to make
    // room for them).  A full block is compressed and written by a helper
    // thread while the caller fills the next one (at most one block in
    // flight), so memory is bounded by two blocks and one block's output,
    // whatever the length.  With Options().StreamThreads above 1 the blocks
    // are deflated independently on that many threads instead (other bytes
    // than AddFiles', the same content; memory bounded by twice as many
    // blocks as threads, their output and each thread's engines), and with
    // VerifyStreamMembers each block is inflated again on its thread; a
    // block that does not give itself back fails as the check at the end
    // does, thrown by the next call.
    //
    // Failures are exceptions, never OnProcessFileFailure (there is no file
    // to retry or leave out): a write that fails, a full disk included, is a
    // std::runtime_error "Cannot write to "<archive>": <system text>".  A
    // failure of the helper thread is thrown by the next WriteStreamMember
    // or EndStreamMember, and again by every later one.
    // After an exception the member is still begun: call
    // AbandonStreamMember (CloseArchive and the destructor do it too).
    //
    // `storedName`: the member name ('/' separators, UTF-8).  `modTime`: the
    // last-write time in seconds since 1970 (UTC), stored as MS-DOS local time
    // and in the extended timestamp.  `unixMode`: type and permission bits as
    // in st_mode (e.g. 0100600); the DOS attribute word is derived from it as
    // for a file (archive, plus read-only without owner write, plus hidden
    // for a name starting with '.').
    // REQUIRES: an open archive (else EZAException 13); no update bracket
    // and no other stream member in progress.
    void BeginStreamMember(const std::string& storedName, int64_t modTime, uint32_t unixMode);
    // Adds `length` bytes to the member.  REQUIRES: a stream member begun.
    void WriteStreamMember(const void* data, size_t length);
    // Finishes the member, writes the central directory and the end record
    // (the archive is complete on disk, flushed with FlushBuffers) and
    // returns the member's CRC-32.  REQUIRES: a stream member begun.
    uint32_t EndStreamMember();
    // Gives the member up: the archive is again as it was before
    // BeginStreamMember (a block in flight is waited for first).  Does
    // nothing without a member begun; never throws.
    void AbandonStreamMember() noexcept;
    // The CRC-32 of the last stream member's data as written to the archive
    // (its compressed bytes), for a check of the archive read back from disk.
    uint32_t LastStreamMemberPackedCrc() const { return last_stream_packed_crc_; }
    bool StreamMemberActive() const { return stream_member_ != nullptr; }

    // --- Properties ------------------------------------------------------

    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    intptr_t Tag = 0;

    bool ExtractCorruptedFiles() const { return extract_corrupted_files_; }
    void SetExtractCorruptedFiles(bool value) { extract_corrupted_files_ = value; }

    // clNone, clFastest, clNormal, clMax set CompressionMode to 0, 1, 6, 9.
    TZACompressionLevel CompressionLevel() const { return compression_level_; }
    void SetCompressionLevel(TZACompressionLevel level);
    // 0 stores, 1-9 deflate with that zlib level.  Above 9: EZAException 5.
    uint8_t CompressionMode() const { return compression_mode_; }
    void SetCompressionMode(int mode);

    // "1.00 "; setting it has no effect.
    std::string CurrentVersion() const;
    void SetCurrentVersion(const std::string&) {}

    // Passwords are kept but encryption is not implemented.
    const std::string& Password() const { return password_; }
    virtual void SetPassword(const std::string& password);

    const std::string& FileName() const { return file_name_; }
    void SetFileName(std::string name) { file_name_ = std::move(name); }
    // Root of relative masks and stored names; empty: the current directory.
    const std::string& BaseDir() const { return base_dir_; }
    void SetBaseDir(std::string dir) { base_dir_ = std::move(dir); }
    // Folder of temporary files; empty: $TMPDIR or /tmp.
    const std::string& TempDir() const { return temp_dir_; }
    void SetTempDir(std::string dir) { temp_dir_ = std::move(dir); }

    TZASpanningMode SpanningMode() const { return spanning_mode_; }
    // While an archive is open: std::runtime_error "Cannot set spanning mode
    // on open archive", the mode stays.
    void SetSpanningMode(TZASpanningMode mode);
    TZASpanningOptions& SpanningOptions() { return spanning_options_; }
    const std::string& SFXStub() const { return sfx_stub_; }
    void SetSFXStub(std::string stub) { sfx_stub_ = std::move(stub); }

    TZAOptions& Options() { return options_; }
    const TZAOptions& Options() const { return options_; }

    // Kept for completeness; AddFiles uses its own arguments, except that
    // NoCompressionMasks selects files to store without compression.
    std::vector<std::string>& FileMasks() { return file_masks_; }
    void SetFileMasks(const std::vector<std::string>& masks) { file_masks_ = masks; }
    std::vector<std::string>& ExclusionMasks() { return exclusion_masks_; }
    void SetExclusionMasks(const std::vector<std::string>& masks) { exclusion_masks_ = masks; }
    std::vector<std::string>& NoCompressionMasks() { return no_compression_masks_; }
    void SetNoCompressionMasks(const std::vector<std::string>& masks) {
        no_compression_masks_ = masks;
    }

    // An archive kept in memory instead of a file.  Switching while an
    // archive is open writes an in-memory archive to FileName (EZAException
    // 29 when it is empty) or closes a file archive, then reopens.
    bool InMemory() const { return in_memory_; }
    void SetInMemory(bool value);

    // Who answers questions when no handler is assigned; may be null (the
    // default): non-interactive answers.  Not owned.
    TZADialogs* Dialogs() const { return dialogs_; }
    void SetDialogs(TZADialogs* dialogs) { dialogs_ = dialogs; }

    // --- Events (all unassigned after construction) ------------------------

    TZAFileProgressEvent OnFileProgress;
    TZAOverallProgressEvent OnOverallProgress;
    TZACopyTempFileProgressEvent OnCopyTempFileProgress;
    TZAConfirmOverwriteEvent OnConfirmOverwrite;
    TZAConfirmProcessFileEvent OnConfirmProcessFile;
    TZANotifyEvent AfterOpen;
    TZAPasswordEvent OnPassword;
    TZAProcessFileFailureEvent OnProcessFileFailure;
    TZARequestVolumeEvent OnRequestBlankVolume;
    TZARequestVolumeEvent OnRequestFirstVolume;
    TZARequestVolumeEvent OnRequestLastVolume;
    TZARequestVolumeEvent OnRequestMiddleVolume;
    TZADiskFullEvent OnDiskFull;
    TZAStoreFileEvent OnStoreFile;
    TZAExtractFileEvent OnExtractFile;

    // --- Inspection ------------------------------------------------------

    // The directory of the open archive (null when closed).
    TZADirManager* Directory() const { return directory_.get(); }
    int UpdateDepth() const { return update_depth_; }
    uint16_t OpenMode() const { return open_mode_; }
    uint16_t NewEntryMethod() const { return new_entry_method_; }
    const std::string& CurrentVolumeName() const { return current_volume_name_; }

  protected:
    // Sets NewEntryMethod from the compression settings; 0xFFFF here.
    virtual void UpdateNewEntryMethod();

    // Dispatchers: call the handler, or take the default without one.
    virtual void DoOverallProgress(double progress, TZAProcessOperation operation,
                                   TZAProgressPhase phase, bool& cancel);
    virtual void DoFileProgress(const std::string& fileName, double progress,
                                TZAProcessOperation operation, TZAProgressPhase phase,
                                bool& cancel);
    virtual void DoConfirmOverwrite(const std::string& sourceFileName, std::string& destFileName,
                                    bool& confirm);
    virtual void DoConfirmProcessFile(const std::string& fileName, TZAProcessOperation operation,
                                      bool& confirm);
    virtual void DoProcessFileFailure(const std::string& fileName, TZAProcessOperation operation,
                                      int nativeError, int errorCode,
                                      const std::string& errorMessage, TZAAction& action);
    virtual void DoDiskFull(int volumeNumber, const std::string& volumeFileName, bool& cancel);
    virtual void DoStoreFile(std::string& fileName, int32_t& fileAttr, std::string& comment,
                             const std::string& originalFileName);

    bool is_zip_format_ = false;
    TZip64Mode zip64_mode_ = zmAuto;
    bool unicode_filenames_ = false;
    TZACryptoAlgorithm encryption_method_ = caPkzipClassic;
    uint16_t new_entry_method_ = 0xFFFF;

  private:
    friend class TZADirManager;
    struct StreamMember;
    struct SearchContext;
    struct FoundEntry;

    // Commit (za_commit.cpp).
    void CommitUpdate();
    void CopyEntry(int index);
    void RollBackUpdate();
    // Member writing: files in za_file_member.cpp, streams in
    // za_stream_member.cpp.
    bool WriteEntry(int index, TZAAction& action);
    bool CompressEntryData(TZAFileSource& source, int64_t size, TDirItem& entry);
    bool WriteToArchive(const void* data, size_t length);
    // Adding (za_add_files.cpp).
    void AddFilesByMasks(const std::vector<std::string>& masks, int32_t searchAttr,
                         const std::vector<std::string>& exclusions, bool move, bool recurse);
    void AddLiteralFile(const std::string& fileName);
    // Runs `search` inside an update bracket, as AddFiles does.
    template <class Search>
    void UpdateWith(const Search& search);
    void SearchMask(SearchContext& ctx, const std::string& searchDir, const std::string& rootDir,
                    std::string mask, const std::string& curDir, bool recurse);
    bool TakeFoundEntry(SearchContext& ctx, const FoundEntry& found, const std::string& dir,
                        const std::string& rootDir, const std::string& curDir);
    void QueueFile(SearchContext& ctx, const std::string& fullName, const std::string& rootDir,
                   const FoundEntry& found);
    // `info`: what the search saw of the file.
    int AddEntry(const std::string& fileName, const std::string& rootDir, const za::PathInfo& info);
    void FillEntry(int index, const std::string& fileName, const za::PathInfo& info);
    void CreateArchiveFile();
    void CloseStreams() noexcept;
    void DropTailCopy() noexcept;
    void DeleteMovedSources();

    std::string name_;
    bool extract_corrupted_files_ = false;
    TZACompressionLevel compression_level_ = clFastest;
    uint8_t compression_mode_ = 1;
    std::string password_;
    std::string file_name_;
    std::string base_dir_;
    std::string temp_dir_;
    TZASpanningMode spanning_mode_ = smNone;
    TZASpanningOptions spanning_options_;
    std::string sfx_stub_;
    TZAOptions options_;
    std::vector<std::string> file_masks_;
    std::vector<std::string> exclusion_masks_;
    std::vector<std::string> no_compression_masks_;
    bool in_memory_ = false;
    TZADialogs* dialogs_ = nullptr;

    // State of an open archive.
    bool is_open_ = false;
    bool stream_is_foreign_ = false;
    uint16_t open_mode_ = 0;
    int update_depth_ = 0;
    bool committed_ = false;
    bool cancelled_ = false;
    std::unique_ptr<TZAStream> archive_stream_;
    std::string current_volume_name_;
    std::unique_ptr<TZADirManager> directory_;
    int volume_number_ = 0;
    std::string work_dir_;
    int files_total_ = 0;
    int files_done_ = 0;
    int64_t bytes_total_ = 0;
    int64_t bytes_done_ = 0;
    int64_t entry_bytes_total_ = 0;
    int64_t entry_bytes_done_ = 0;
    bool progress_enabled_ = false;
    // The commit's tail copy and where the rewrite started.
    std::unique_ptr<TZAStream> tail_copy_;
    std::string tail_copy_name_;
    int64_t write_start_ = 0;
    // The member being written by Begin/Write/EndStreamMember.
    std::unique_ptr<StreamMember> stream_member_;
    uint32_t last_stream_packed_crc_ = 0;
    uint32_t FinishStreamMember();
    void HandOverStreamBlock();
    void WaitForStreamBlock();
    void WriteStreamBlock(StreamMember& m, std::vector<uint8_t>& block, bool last);
    void PutStreamData(StreamMember& m, const uint8_t* data, size_t length);
    void PutStream(const void* data, size_t length);
    // The helper thread of the block loops, started on first use; declared
    // last so that it ends (and any job with it) before the state it uses.
    za::TZAWorker& Worker();
    std::unique_ptr<za::TZAWorker> worker_;
};

class TZipArchiver : public TZABaseArchiver {
  public:
    explicit TZipArchiver(std::string name = {});
    // Closes an open archive while this class's overrides are still in effect.
    ~TZipArchiver() override;

    // zmDisabled (the default) refuses a member that would need Zip64
    // fields (a source of 0xFFFFFFFF bytes or more, or a member starting
    // beyond 4 GiB): EZAException 43, or 41 when only the compressed data
    // grows that large.  zmAlways gives every member Zip64 extended
    // information.  zmAuto gives Zip64 extended information only to the
    // members that need it (a source of 0xFFFFFFFF bytes or more, a member
    // starting beyond 4 GiB, or deflated data that could reach 4 GiB: a
    // source from about 3.9 GB on); an archive without such a member is the
    // same bytes as under zmDisabled.  The Zip64 end records are written
    // whenever the archive needs them, whatever the mode.
    TZip64Mode Zip64Mode() const { return zip64_mode_; }
    void SetZip64Mode(TZip64Mode mode) { zip64_mode_ = mode; }
    // The UTF-16 name extra field is not implemented; the value is kept.
    bool UnicodeFilenames() const { return unicode_filenames_; }
    void SetUnicodeFilenames(bool value) { unicode_filenames_ = value; }
    TZACryptoAlgorithm EncryptionMethod() const { return encryption_method_; }
    void SetEncryptionMethod(TZACryptoAlgorithm method) { encryption_method_ = method; }

    void SetPassword(const std::string& password) override;

  protected:
    // 8 (deflate) when CompressionMode is not 0, else 0 (stored).
    void UpdateNewEntryMethod() override;
};
