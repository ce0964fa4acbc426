// Finding the files to add and queueing them as pending entries.
#include <mutex>

#include "base/scope_guard.h"
#include "zip/ZipArchiver.h"
#include "zip/dir_manager.h"
#include "zip/za_paths.h"
#include "zip/za_records.h"

namespace {

// Serialises the search phase of all archivers in the process; re-entrant,
// because event handlers may start another search on the same thread.
std::recursive_mutex& AddLock() {
    // Built on the first call, which C++ makes thread-safe, so the lock exists before any search
    // can need it.
    static std::recursive_mutex lock;
    return lock;
}

za::StorePath ToStorePath(TZAStorePathMode mode) {
    switch (mode) {
        case spNoPath:
            return za::StorePath::NoPath;
        case spRelativePath:
            return za::StorePath::RelativePath;
        case spFullPath:
            return za::StorePath::FullPath;
        default:
            return za::StorePath::FullPathWithDrive;
    }
}

}  // namespace

// Adds nothing to za::FoundFile. A FoundFile cannot be assigned to it directly, so the callbacks
// below fill it through a reference to its base.
struct TZABaseArchiver::FoundEntry : za::FoundFile {};

// What stays the same during one search, handed by reference through the recursion. The exclusion
// list is borrowed: the caller's vector must outlive the search, and the pointer must be set,
// since the search code dereferences it without a test.
struct TZABaseArchiver::SearchContext {
    int32_t searchAttr = 0;
    const std::vector<std::string>* exclusions = nullptr;
    bool move = false;
};

void TZABaseArchiver::AddFilesByMasks(const std::vector<std::string>& masks, int32_t searchAttr,
                                      const std::vector<std::string>& exclusions, bool move,
                                      bool recurse) {
    std::lock_guard<std::recursive_mutex> guard(AddLock());
    // The old folder is captured before the next line changes it, and comes back on an exception
    // too. Being declared after the lock, this guard runs first, so work_dir_ is restored while
    // the lock is still held.
    ScopeGuard restoreWorkDir([this, saved = work_dir_] { work_dir_ = saved; });
    work_dir_ = za::AddSlash(za::ExpandPath(base_dir_, "", work_dir_));
    SearchContext ctx;
    ctx.searchAttr = searchAttr;
    ctx.exclusions = &exclusions;
    ctx.move = move;
    for (const std::string& mask : masks) {
        // A copy, because SearchMask keeps its folders by reference during the whole recursion,
        // while a search nested in a handler reassigns work_dir_.
        const std::string root = work_dir_;
        SearchMask(ctx, root, root, mask, root, recurse);
    }
}

// Queues one file or folder by its exact name, with no masks, exclusions or descent into a folder.
// If FindLiteral finds nothing, the call ends quietly with nothing queued.
void TZABaseArchiver::AddLiteralFile(const std::string& fileName) {
    std::lock_guard<std::recursive_mutex> guard(AddLock());
    ScopeGuard restoreWorkDir([this, saved = work_dir_] { work_dir_ = saved; });
    work_dir_ = za::AddSlash(za::ExpandPath(base_dir_, "", work_dir_));
    const std::string full = za::ExpandPath(work_dir_, fileName, work_dir_);
    // The archive never takes in its own file; compared as a path, not as
    // a mask, since the archive's name may hold '*' or '?' too.
    for (const std::string& own : {file_name_, current_volume_name_}) {
        if (!own.empty() && za::FullPathForm(za::ExpandPath("", own, "")) == za::FullPathForm(full))
            return;
    }
    FoundEntry found;
    if (!za::FindLiteral(full, found)) return;
    const std::vector<std::string> noExclusions;
    SearchContext ctx;
    // QueueFile reads only the move flag of the context, so neither these attributes nor the empty
    // exclusion list filter anything here.
    ctx.searchAttr = kDefaultSearchAttr;
    ctx.exclusions = &noExclusions;
    std::string fullName = full;
    // The same trailing slash that TakeFoundEntry gives a folder, so QueueFile gets folder names
    // in one form from both callers.
    if ((found.attr & za::kAttrDirectory) && fullName.back() != '/') fullName += '/';
    QueueFile(ctx, fullName, work_dir_, found);
}

// Works in two passes: first the files matching the mask, then the subfolders, each searched by a
// nested call. Only searchDir and the mask change on the way down; rootDir stays put because
// stored names are built relative to it. The mask is taken by value since the folder loop shortens
// it.
void TZABaseArchiver::SearchMask(SearchContext& ctx, const std::string& searchDir,
                                 const std::string& rootDir, std::string mask,
                                 const std::string& curDir, bool recurse) {
    const za::ResolvedMask resolved = za::ResolveMask(mask, searchDir, work_dir_);
    const std::string& fullMask = resolved.fullMask;
    // The callback is used after take has returned, so it holds its own copy of dir. What it holds
    // by reference belongs to SearchMask's frame, which lasts until FindFiles is done.
    auto take = [&](const std::string& dir) {
        return [&, dir](const za::FoundFile& f) {
            FoundEntry found;
            static_cast<za::FoundFile&>(found) = f;
            TakeFoundEntry(ctx, found, dir, rootDir, curDir);
        };
    };

    // A path without wildcards, given in full: that one file or folder.
    if (fullMask == mask && !za::HasWildcards(mask)) {
        // Uses the full attribute set, so a folder can be found here too. The return skips the
        // folder pass, so the contents of a folder named this way are not searched, even with
        // recurse set.
        za::FindFiles(fullMask, ctx.searchAttr, take(za::FolderPart(fullMask)));
        return;
    }

    // The folder bit is taken out so that this pass yields files; folders are matched in the loop
    // further down, where exclusions can also stop the descent.
    const int32_t attr = ctx.searchAttr & ~za::kAttrDirectory;
    const int32_t allFileBits =
        za::kAttrArchive | za::kAttrReadOnly | za::kAttrHidden | za::kAttrSystem;
    za::FindFiles(fullMask, attr, [&](const za::FoundFile& f) {
        // One shared attribute bit is enough: with archive and read-only wanted, an archive and
        // hidden file passes, a merely hidden one does not. A file with no bits at all shares
        // none, so it passes only when all four file bits are wanted.
        if ((f.attr & attr) != 0 || (f.attr == 0 && (attr & allFileBits) == allFileBits)) {
            FoundEntry found;
            static_cast<za::FoundFile&>(found) = f;
            TakeFoundEntry(ctx, found, za::FolderPart(fullMask), rootDir, curDir);
        }
    });

    if (!(ctx.searchAttr & za::kAttrDirectory) && !recurse) return;
    std::string dir = za::FolderPart(fullMask);
    // For a bare mask whose folder does not lead through searchDir, the subfolders of searchDir
    // itself are listed. The slash is needed because the names are appended to dir as they are.
    if (za::ExpandPath(dir, "", curDir).find(searchDir) == std::string::npos && resolved.bareName)
        dir = za::AddSlash(searchDir);
    // The list is completed before any folder is taken, so handlers and nested searches run only
    // after this listing has ended.
    std::vector<za::FoundFile> folders;
    za::FindFiles(
        dir + "*", za::kAttrHidden | za::kAttrSystem | za::kAttrDirectory,
        [&](const za::FoundFile& f) {
            // A folder reached through a symbolic link is not searched: a
            // link to its own folder, or two links to each other's, would
            // never end.
            if ((f.attr & za::kAttrDirectory) && !f.isLink) folders.push_back(f);
        },
        true);
    for (const za::FoundFile& folder : folders) {
        const std::string path = dir + folder.name;
        bool excluded = false;
        // An excluded folder is skipped before both the match and the descent, so nothing below it
        // is found either.
        for (const std::string& exclusion : *ctx.exclusions) {
            if (za::MatchesMask(path, exclusion, true, work_dir_, base_dir_)) {
                excluded = true;
                break;
            }
        }
        if (excluded) continue;
        if (ctx.searchAttr & za::kAttrDirectory) {
            if (za::WildcardMatch(path, fullMask, true) ||
                za::WildcardMatch(path + ".", fullMask, true)) {
                FoundEntry found;
                static_cast<za::FoundFile&>(found) = folder;
                // A matching folder brings its contents along even when recurse is false, as the
                // nested call always gets true. The continue below keeps the recurse branch from
                // searching the same folder again.
                if (TakeFoundEntry(ctx, found, dir, rootDir, curDir)) {
                    // Only the last part goes down, "/w/src*" becoming "src*", so that the nested
                    // search applies it inside path.
                    mask = za::FileNamePart(mask);
                    SearchMask(ctx, path, rootDir, mask, curDir, true);
                }
                continue;
            }
        }
        if (recurse) {
            if (mask.find('/') != std::string::npos) {
                if (za::HasWildcards(mask))
                    SearchMask(ctx, path, rootDir, za::FileNamePart(fullMask), curDir, true);
            } else {
                SearchMask(ctx, path, rootDir, mask, curDir, true);
            }
        }
    }
}

// False means excluded, nothing else. A file refused by a handler or by AddEntry still gives true,
// so SearchMask goes on into a folder whose own entry was declined.
bool TZABaseArchiver::TakeFoundEntry(SearchContext& ctx, const FoundEntry& found,
                                     const std::string& dir, const std::string& rootDir,
                                     const std::string& curDir) {
    const std::string base = za::ExpandPath(dir, "", curDir);
    const bool isFolder = found.attr & za::kAttrDirectory;
    std::string fullName = za::AddSlash(base, curDir) + found.name;
    if (isFolder) fullName = za::AddSlash(fullName);
    for (const std::string& exclusion : *ctx.exclusions)
        if (za::MatchesMask(fullName, exclusion, isFolder, work_dir_, base_dir_)) return false;
    QueueFile(ctx, fullName, rootDir, found);
    return true;
}

// Asks the handler first, then lets AddEntry make the entry, and last sets what depends on the
// move flag, the no-compression masks and the size.
void TZABaseArchiver::QueueFile(SearchContext& ctx, const std::string& fullName,
                                const std::string& rootDir, const FoundEntry& found) {
    bool confirm = true;
    DoConfirmProcessFile(fullName, ctx.move ? poMove : poAdd, confirm);
    if (!confirm) return;
    const int index = AddEntry(fullName, rootDir, found.info);
    if (index < 0) return;
    TDirItem& e = directory_->CurrentDir.EntryAt(index);
    // Replaces the poAdd or poUpdate set by AddEntry. DeleteMovedSources picks the sources to
    // delete by this value, once the members are written.
    if (ctx.move) e.PendingOperation = poMove;
    const bool isFolder = found.attr & za::kAttrDirectory;
    for (const std::string& mask : no_compression_masks_) {
        if (za::MatchesMask(fullName, mask, isFolder, work_dir_, base_dir_)) {
            e.ChosenLevel = 0;
            // Both fields get the same value: 0, stored, if new entries are stored or deflated,
            // and 0xFF for any other method, such as the 0xFFFF of the base class.
            e.Method = e.ChosenMethod = new_entry_method_ == 0 || new_entry_method_ == 8 ? 0 : 0xFF;
            break;
        }
    }
    const int64_t size = found.size;
    // In ZIP, 0xFFFFFFFF in the 32-bit field means that the real size is in the Zip64 field, so a
    // file of exactly 4294967295 bytes needs Zip64 while one byte less does not. With zmAlways a
    // 10-byte file gets the marker as well and 10 in BigUnpackedSize, which CommitUpdate reads for
    // its total.
    if (size >= 0xFFFFFFFFll || zip64_mode_ == zmAlways) {
        e.NeedsZip64 = true;
        e.UnpackedSize = 0xFFFFFFFFu;
        e.BigUnpackedSize = static_cast<uint64_t>(size);
    } else {
        e.UnpackedSize = static_cast<uint32_t>(size);
    }
}

// Returns the index of the pending entry in CurrentDir, or -1 if the file is left out. The handler
// sees the name before the search for a duplicate, so the name it chose is the one compared.
int TZABaseArchiver::AddEntry(const std::string& fileName, const std::string& rootDir,
                              const za::PathInfo& info) {
    std::string storedName =
        za::MakeStoredName(fileName, rootDir, ToStorePath(options_.StorePath), work_dir_);
    if (info.isFolder && !storedName.empty() && storedName.back() != '/') storedName += '/';
    int32_t attr = info.attr;
    // Must come before the mode is merged in: the mode of a regular file sets the top bit, so a
    // valid merged word is negative too.
    if (attr < 0) attr = za::kAttrArchive;
    std::string comment;
    DoStoreFile(storedName, attr, comment, fileName);
    // The Unix mode goes to the high 16 bits of the attribute word, where
    // Info-ZIP's unzip reads it even from an MS-DOS host; the DOS bits in the
    // low 16 bits stay what Windows readers see.  A handler that set high
    // bits of its own keeps them.
    const bool haveStat = info.haveMode;
    // For example, mode 0100644 is 0x81A4; with low bits 0x20 the word becomes 0x81A40020.
    if (haveStat && (static_cast<uint32_t>(attr) >> 16) == 0)
        attr = static_cast<int32_t>(static_cast<uint32_t>(attr) | info.mode << 16);
    // A member without a name cannot be extracted or told apart: leave the
    // file out (the root folder, or a handler that cleared the name).
    if (storedName.empty()) return -1;

    TZADirArray& current = directory_->CurrentDir;
    int index = -1;
    if (current.FindExactEntry(storedName, index)) {
        bool confirm = false;
        switch (options_.OverwriteMode) {
            case omPrompt:
                // The name is passed by reference, so a handler can change it here as well;
                // RenameEntry below uses the result.
                DoConfirmOverwrite(fileName, storedName, confirm);
                break;
            case omAlways:
                confirm = true;
                break;
            case omNever:
                confirm = false;
                break;
            case omIfNewer:
            case omIfOlder: {
                const TDirItem& old = current.EntryAt(index);
                // With the date in the high half, a plain integer comparison orders by date, then
                // time: 1 May 2024, 12:00 is 0x58A16000. Equal times fail both comparisons, so the
                // old member stays in either mode.
                const int32_t oldTime =
                    static_cast<int32_t>(uint32_t(old.DosDate) << 16 | old.DosTime);
                const int32_t newTime = info.packedTime;
                confirm =
                    options_.OverwriteMode == omIfNewer ? oldTime < newTime : oldTime > newTime;
                break;
            }
        }
        if (!confirm) return -1;
        // The entry keeps its place in the directory. Its old state remains in SavedDir, from
        // which CopyEntry restores it if the new data is not written.
        TDirItem& e = current.EntryAt(index);
        e.IsPending = true;
        e.SourcePath = fileName;
        e.PendingOperation = poUpdate;
    } else {
        current.ResizeTo(current.EntryCount() + 1);
        index = current.EntryCount() - 1;
        current.EntryAt(index) = TDirItem();
        current.EntryAt(index).PendingOperation = poAdd;
    }
    // Has to run before the lines below, which replace its name and attributes with those the
    // handler has seen.
    FillEntry(index, fileName, info);
    current.RenameEntry(index, storedName);
    TDirItem& e = current.EntryAt(index);
    // The field has 16 bits; without the limit, a length of 65536 would be stored as 0.
    e.NameLength =
        static_cast<uint16_t>(std::min<size_t>(za::LowerCaseKey(storedName).size(), 0xFFFF));
    e.ExternalAttributes = static_cast<uint32_t>(attr);
    e.EntryComment = comment;
    e.CommentLength = static_cast<uint16_t>(std::min<size_t>(comment.size(), 0xFFFF));
    // A replaced entry still holds the extra blocks of the old member, and FillEntry does not
    // touch them.
    e.ExtraBlocks.clear();
    e.HasModTime = haveStat;
    e.ModTime = info.mtime;
    return index;
}

// Sets the header fields that new and replaced entries share. The operation, size and comment are
// left to AddEntry and QueueFile.
void TZABaseArchiver::FillEntry(int index, const std::string& fileName, const za::PathInfo& info) {
    TDirItem& e = directory_->CurrentDir.EntryAt(index);
    std::string name =
        za::MakeStoredName(fileName, work_dir_, ToStorePath(options_.StorePath), work_dir_);
    const bool isFolder = info.isFolder;
    int32_t t = info.packedTime;
    // -1 stands for no known time; the entry then gets the current one.
    if (t == -1) t = za::PackedNow();
    int32_t attr = info.attr;
    if (attr < 0) attr = za::kAttrArchive;
    if (isFolder && (name.empty() || name.back() != '/')) name += '/';
    e.StoredName = name;
    e.IsPending = true;
    e.EntryPassword = password_;
    e.SourcePath = fileName;
    e.ChosenLevel = isFolder ? 0 : compression_mode_;
    e.ClearHeaderImage();
    e.Method = e.ChosenMethod = new_entry_method_;
    e.HeaderSignature = za::kCentralHeaderSig;
    e.NeededVersion = e.MadeByVersion = options_.OEMFileNames ? 20 : 0x0B14;
    if (!password_.empty()) e.BitFlags |= 1;
    // Splits the packed time as AddEntry joins it: 0x58A16000 gives time 0x6000 and date 0x58A1.
    e.DosTime = static_cast<uint16_t>(uint32_t(t) & 0xFFFF);
    e.DosDate = static_cast<uint16_t>(uint32_t(t) >> 16);
    e.Crc = 0xFFFFFFFFu;
    e.NameLength = static_cast<uint16_t>(std::min<size_t>(za::LowerCaseKey(name).size(), 0xFFFF));
    e.ExternalAttributes = static_cast<uint32_t>(attr);
    if (isFolder) {
        e.Method = 0;
        e.Crc = 0;
        // An assignment, not an OR: it also drops the encryption bit set above for a password. A
        // folder has no data to encrypt, and 0 is the CRC of no bytes.
        e.BitFlags = 2;
    }
}
