// Paths, masks and stored names of the archiver, and the few answers of the
// file system they need.  Paths are UTF-8 with '/' as the only separator; an
// absolute path (starting with '/') plays the part of a path with a drive.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace za {

// --- Text ---------------------------------------------------------------

std::u32string ToUtf32(const std::string& utf8);
std::string FromUtf32(const std::u32string& text);
// Simple (one-to-one) Unicode case mapping, independent of the process locale.
char32_t UpperChar(char32_t c);
char32_t LowerChar(char32_t c);
std::string LowerCase(const std::string& utf8);
// UTF-16 of the lower-cased text (the key of the member-name index).
std::u16string LowerCaseKey(const std::string& utf8);

// --- Path pieces -----------------------------------------------------------

// The text after the last '/'.
std::string FileNamePart(const std::string& path);
// The text up to and including the last '/'.
std::string FolderPart(const std::string& path);
// `path` with a '/' added unless it ends in one; an empty path gives
// `substitute` with a '/' added.
std::string AddSlash(const std::string& path, const std::string& substitute = {});
bool HasWildcards(const std::string& mask);
// Whether a '/'-separated path has a ".." segment (a folder named "ver2.."
// is not one).
bool HasParentSegment(const std::string& path);

// The process's current directory (no trailing '/').
std::string CurrentDir();
// The full-path form: relative paths are taken from the current directory,
// "." and ".." segments and doubled separators are resolved lexically, and a
// trailing '/' is kept.
std::string FullPathForm(const std::string& path);

// --- The archiver's path functions --------------------------------------------

// A full path for `name` in `dir` (or for `dir` itself when `name` is
// empty); `curDir` stands in for an empty `dir` (empty: the current
// directory).
std::string ExpandPath(const std::string& dir, const std::string& name, const std::string& curDir);

struct ResolvedMask {
    std::string fullMask;
    bool bareName = false;  // no '/' in the mask: it matches at any depth
};
// Turns a mask into a full search pattern in `dir`.
ResolvedMask ResolveMask(const std::string& mask, const std::string& dir,
                         const std::string& workDir);

enum class StorePath : uint8_t { NoPath, RelativePath, FullPath, FullPathWithDrive };
// The name under which `fileName` is stored: '/' separators, no leading '/'.
std::string MakeStoredName(const std::string& fileName, const std::string& rootDir,
                           StorePath storePath, const std::string& curDir);

// `destName` relative to the folder of `baseName` ("../" where needed).
std::string RelativePath(const std::string& baseName, const std::string& destName);

// Whether `name` (a full path) matches `mask` (exclusions, no-compression
// masks).  `workDir` is the search root with a trailing '/'.
bool MatchesMask(const std::string& name, const std::string& mask, bool isFolder,
                 const std::string& workDir, const std::string& baseDir);

// '*' and '?' matching; "*.*" as the whole mask matches everything.
bool WildcardMatch(const std::string& text, const std::string& mask, bool ignoreCase);

// --- File system ----------------------------------------------------------

constexpr int32_t kAttrReadOnly = 0x01;
constexpr int32_t kAttrHidden = 0x02;
constexpr int32_t kAttrSystem = 0x04;
constexpr int32_t kAttrVolume = 0x08;
constexpr int32_t kAttrDirectory = 0x10;
constexpr int32_t kAttrArchive = 0x20;

bool FolderExists(const std::string& path);
// The attribute word of an existing file or folder (links followed), or -1.
int32_t FileAttributes(const std::string& path);
// MS-DOS date (high 16 bits) and time (low 16 bits) of a local time.
int32_t PackDosDateTime(std::time_t utc);
// The packed last-write time of a regular file, or -1.
int32_t PackedFileTime(const std::string& path);
int32_t PackedNow();
// The Unix mode of an existing file or folder (links followed) as stored in
// the high 16 bits of a member's external attributes: the type bits and the
// nine permission bits (no set-user-ID, set-group-ID or sticky bit), and its
// last-write time in seconds since 1970.  False when it cannot be read.
bool UnixModeAndTime(const std::string& path, uint32_t& mode, int64_t& mtime);

// What one stat() of a path (links followed) tells, in the forms above.
// FindFiles and FindLiteral give it with what they found.
struct PathInfo {
    bool isFolder = false;    // FolderExists
    int32_t attr = -1;        // FileAttributes
    int32_t packedTime = -1;  // PackedFileTime
    bool haveMode = false;    // UnixModeAndTime succeeded
    uint32_t mode = 0;
    int64_t mtime = 0;
};

struct FoundFile {
    std::string name;  // no folder
    int32_t attr = 0;
    int64_t size = 0;
    int32_t time = 0;     // packed MS-DOS date-time of the last write
    bool isLink = false;  // reached through a symbolic link
    PathInfo info;        // from the same look at the file
};
// The entry a literal path names (a regular file or a folder, links
// followed), without any wildcard matching; false when there is none.
bool FindLiteral(const std::string& path, FoundFile& found);

// Calls `found` for every regular file or folder that `pattern` (a folder
// part and a file-name part with '*' and '?', matched without regard to
// case) names, in name order, skipping entries that carry hidden, system,
// volume or directory bits `attr` lacks.
// With `foldersOnly` entries the folder listing shows to be neither a
// folder nor a link are passed over without a look at them.
void FindFiles(const std::string& pattern, int32_t attr,
               const std::function<void(const FoundFile&)>& found, bool foldersOnly = false);

}  // namespace za
