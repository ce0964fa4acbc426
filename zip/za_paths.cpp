/*
 * Handles names and paths as text, and reads from the file system what the archive needs to know
 * about a file. Case-insensitive matching goes through ToUtf32 and LowerChar or UpperChar, so it
 * works on characters, not bytes. ExpandPath and ResolveMask anchor relative names; MakeStoredName
 * and MatchesMask build on them and on RelativePath. FindFiles and FindLiteral stat entries
 * through StatFollow, which follows links, and return attributes, size and times from that one
 * call, with a further lstat to tell whether the entry is a link.
 */
#include "zip/za_paths.h"

#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

namespace za {

// --- Text ---------------------------------------------------------------

std::u32string ToUtf32(const std::string& s) {
    // Never fails: a byte that does not start a complete sequence becomes U+FFFD. Overlong forms
    // and surrogates pass, so this is no substitute for IsValidUtf8.
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Stays 0 for a stray continuation byte and for F8 to FF, which marks the byte as bad
        // below.
        int len = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            len = 1;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        }
        // The length is tested before the loop, so the loop never reads past the end of the
        // string.
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out += U'\uFFFD';
            // Skips one byte only, so a good character after a broken sequence survives: E2 41
            // gives U+FFFD and then "A".
            ++i;
            continue;
        }
        out += cp;
        i += len;
    }
    return out;
}

// Does not check its input; each value is written in the shortest form for its range. U+20AC, for
// example, takes the three-byte branch and becomes E2 82 AC.
std::string FromUtf32(const std::u32string& text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

namespace {

// C.UTF-8 carries the full Unicode case tables whatever locale the process
// runs in, so matching does not change with the user's settings.
locale_t CaseLocale() {
    // Made once, on first use, and kept for the life of the process. Plain "C" is the fallback
    // where the system has no C.UTF-8.
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}

}  // namespace

char32_t UpperChar(char32_t c) {
    // ASCII is handled without the locale, so these letters fold the same whichever locale was
    // obtained.
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), CaseLocale()));
}

char32_t LowerChar(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), CaseLocale()));
}

namespace {
std::u32string Lower32(std::u32string t) {
    for (char32_t& c : t) c = LowerChar(c);
    return t;
}
}  // namespace

// Bytes that are not UTF-8 come back as U+FFFD, so two different broken names can give the same
// result.
std::string LowerCase(const std::string& utf8) { return FromUtf32(Lower32(ToUtf32(utf8))); }

std::u16string LowerCaseKey(const std::string& utf8) {
    std::u16string out;
    for (char32_t c : ToUtf32(utf8)) {
        c = LowerChar(c);
        // Beyond the BMP a character becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600,
        // which gives D83D and DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// --- Path pieces -----------------------------------------------------------

std::string FileNamePart(const std::string& path) {
    // A path that ends in a slash gives an empty name; callers that may hold a folder strip the
    // slash first.
    const size_t p = path.rfind('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

// Keeps the slash, so FolderPart and FileNamePart joined give the path again.
std::string FolderPart(const std::string& path) {
    const size_t p = path.rfind('/');
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string AddSlash(const std::string& path, const std::string& substitute) {
    // `substitute` counts only when `path` is empty. When both are empty the result is "/".
    const std::string& base = path.empty() ? substitute : path;
    if (base.empty() || base.back() != '/') return base + '/';
    return base;
}

bool HasParentSegment(const std::string& path) {
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        // Only a whole segment counts: "a/../b" does, "a..b/c" does not.
        if (path.compare(i, j - i, "..") == 0 && j - i == 2) return true;
        i = j + 1;
    }
    return false;
}

bool HasWildcards(const std::string& mask) { return mask.find_first_of("*?") != std::string::npos; }

std::string CurrentDir() {
    std::vector<char> buf(PATH_MAX);
    while (!::getcwd(buf.data(), buf.size())) {
        // ERANGE means the buffer is too small, so it is doubled and the call repeated. Any other
        // failure, such as a current folder that was deleted, gives the root.
        if (errno != ERANGE) return "/";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

// Works on the text alone and does not touch the file system beyond asking for the current folder:
// links are not resolved and the path need not exist. "/a/b/../c/" becomes "/a/c/".
std::string FullPathForm(const std::string& path) {
    std::string p = path;
    if (p.empty() || p[0] != '/') p = AddSlash(CurrentDir()) + p;
    std::vector<std::string> parts;
    bool trailing = false;
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        const std::string seg = p.substr(i, j - i);
        // Overwritten for each segment, so after the loop it tells whether the last one was empty,
        // that is, whether the path ended in a slash. The loop's `<=` is needed to see that empty
        // segment.
        trailing = seg.empty();
        if (seg == "..") {
            // At the root there is nothing to go up from, so "/../x" becomes "/x".
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& seg : parts) out += '/' + seg;
    if (out.empty()) return "/";
    if (trailing) out += '/';
    return out;
}

// --- The archiver's path functions --------------------------------------------

std::string ExpandPath(const std::string& dir, const std::string& name,
                       const std::string& curDirArg) {
    const std::string curDir = curDirArg.empty() ? CurrentDir() : curDirArg;
    const std::string d = AddSlash(dir, curDir);
    // An absolute name is returned as given, with any "." or ".." still in it; only relative names
    // go through FullPathForm.
    if (!name.empty() && name[0] == '/') return name;
    if (!name.empty()) return FullPathForm(d + name);
    if (!dir.empty() && dir[0] == '/') return dir;
    // A relative folder that does not exist also comes back as given, so the result is not always
    // an absolute path.
    if (!dir.empty() && !FolderExists(d)) return dir;
    return FullPathForm(d);
}

ResolvedMask ResolveMask(const std::string& mask, const std::string& dir,
                         const std::string& workDir) {
    ResolvedMask r;
    if (mask.empty()) {
        r.bareName = true;
        return r;
    }
    if (mask.rfind("./", 0) == 0) {
        r.fullMask = AddSlash(ExpandPath(dir, "", workDir)) + mask.substr(2);
    } else if (mask[0] == '/' || HasParentSegment(mask)) {
        // Left untouched, so a mask with ".." is not anchored at `dir`.
        r.fullMask = mask;
    } else {
        r.bareName = mask.find('/') == std::string::npos;
        r.fullMask = AddSlash(ExpandPath(dir, "", workDir)) + mask;
    }
    return r;
}

std::string MakeStoredName(const std::string& fileName, const std::string& rootDir,
                           StorePath storePath, const std::string& curDir) {
    const std::string root = ExpandPath(rootDir, "", curDir);
    std::string full = ExpandPath(root, fileName, curDir);
    // A trailing '.' belongs to the name on Linux ("notes." is not "notes").
    if (!full.empty() && full.back() == '/') full.pop_back();
    switch (storePath) {
        case StorePath::NoPath:
            full = FileNamePart(full);
            break;
        case StorePath::RelativePath: {
            // The slash matters: RelativePath looks at the folder part only and would otherwise
            // leave out the last segment of the root.
            const std::string r = RelativePath(AddSlash(root), full);
            // A file outside the root keeps its full path: with root /a/b, the file /a/c/x would
            // be "../c/x" and is stored as "a/c/x" instead.
            if (!HasParentSegment(r)) full = r;
            break;
        }
        case StorePath::FullPath:
        case StorePath::FullPathWithDrive:  // no drives: the same name
            break;
    }
    size_t pos = 0;
    if (pos >= full.size()) return {};
    // Stored names are relative, so the leading slash goes.
    if (full[pos] == '/') ++pos;
    return full.substr(pos);
}

namespace {
std::vector<std::string> Segments(const std::string& folder) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < folder.size()) {
        size_t j = folder.find('/', i);
        if (j == std::string::npos) j = folder.size();
        // Empty segments are dropped, so doubled slashes and the leading one do not affect the
        // comparison.
        if (j > i) out.push_back(folder.substr(i, j - i));
        i = j + 1;
    }
    return out;
}
}  // namespace

// Compares folder parts only; a file name at the end of `baseName` is ignored. From "/a/b/c/" to
// "/a/d/x" one segment is common, two are left in the base and one in the target, which gives
// "../../d/x".
std::string RelativePath(const std::string& baseName, const std::string& destName) {
    const std::vector<std::string> base = Segments(FolderPart(baseName));
    const std::vector<std::string> dest = Segments(FolderPart(destName));
    size_t common = 0;
    // Whether two paths are the same place is decided exactly: Linux names
    // are case-sensitive.
    while (common < base.size() && common < dest.size() && base[common] == dest[common]) ++common;
    std::string out;
    for (size_t k = common; k < base.size(); ++k) out += "../";
    for (size_t k = common; k < dest.size(); ++k) out += dest[k] + '/';
    return out + FileNamePart(destName);
}

bool MatchesMask(const std::string& nameArg, const std::string& maskArg, bool isFolder,
                 const std::string& workDir, const std::string& baseDir) {
    if (maskArg == "*.*") return true;
    std::string name = nameArg;
    std::string mask = maskArg;
    if (isFolder) {
        // With the slash, the folder part of a folder's name is the folder itself. The mask gets
        // one too, unless it ends in '*', so that both sides have the same form.
        name = AddSlash(name, workDir);
        if (!mask.empty() && mask.back() != '*') mask = AddSlash(mask);
    }
    ResolvedMask r;
    if (!mask.empty() && mask[0] == '/')
        r.fullMask = mask;
    else
        r = ResolveMask(mask, workDir, workDir);
    if (r.bareName) {
        std::string n = RelativePath(AddSlash(workDir), name);
        // Leaves only the last part of the name, so a bare mask such as "*.sql" matches at any
        // depth.
        if (mask.find('/') == std::string::npos) n = FileNamePart(n);
        const std::string m = FileNamePart(r.fullMask);
        // A folder's name ends in a slash and so has no last part; its own name is taken instead:
        // "/w/sub/" is matched as "sub".
        if (n.empty()) {
            std::string bare = name;
            if (!bare.empty() && bare.back() == '/') bare.pop_back();
            n = FileNamePart(bare);
        }
        if (WildcardMatch(n, m, true)) return true;
        const std::string root = baseDir.empty() ? workDir : AddSlash(baseDir);
        return WildcardMatch(n, RelativePath(root, m), true);
    }
    const std::string& m = r.fullMask;
    // Folders are compared as plain text without regard to case, so a wildcard in the folder part
    // of a mask stands for itself here.
    const std::u32string nameFolder = Lower32(ToUtf32(FolderPart(name)));
    const std::u32string maskFolder = Lower32(ToUtf32(FolderPart(m)));
    if (nameFolder == maskFolder) return WildcardMatch(name, m, true);
    // A mask <dir>/*.* also takes everything below <dir>.
    if (FileNamePart(m) != "*.*") return false;
    // Both folder parts end in a slash, so this prefix test cannot stop in the middle of a name: a
    // mask below "/a/b/" does not take "/a/bc/".
    return nameFolder.size() >= maskFolder.size() &&
           nameFolder.compare(0, maskFolder.size(), maskFolder) == 0;
}

namespace {

// Matches the text from `i` against the mask from `j`. Plain characters and '?' advance in the
// loop; each '*' tries the rest of the mask at every later position by recursion, so many stars in
// one mask can cost much time. A slash is a character like any other, so '*' crosses folders.
bool MatchFrom(const std::u32string& t, size_t i, const std::u32string& m, size_t j,
               bool ignoreCase) {
    for (;;) {
        // A final '*' takes whatever is left, even nothing, so it must be tested before the end of
        // the text.
        if (m.size() - j == 1 && m[j] == U'*') return true;
        if (i == t.size()) return j == m.size();
        if (j == m.size()) return false;
        if (m[j] == U'*') {
            // '*' may match nothing, but more pattern after it never matches
            // at the very end of the text.
            for (size_t off = i; off < t.size(); ++off)
                if (MatchFrom(t, off, m, j + 1, ignoreCase)) return true;
            return false;
        }
        if (m[j] != U'?') {
            const char32_t a = ignoreCase ? UpperChar(t[i]) : t[i];
            const char32_t b = ignoreCase ? UpperChar(m[j]) : m[j];
            if (a != b) return false;
        }
        ++i;
        ++j;
    }
}

}  // namespace

bool WildcardMatch(const std::string& text, const std::string& mask, bool ignoreCase) {
    // As a whole mask this takes names without a dot as well; within a longer mask the dot is
    // real, so "a*.*" does not match "abc".
    if (mask == "*.*") return true;
    return MatchFrom(ToUtf32(text), 0, ToUtf32(mask), 0, ignoreCase);
}

// --- File system ----------------------------------------------------------

namespace {

bool StatFollow(const std::string& path, struct stat& st) {
    // Follows links, so a dangling link counts as missing. Sockets, pipes and devices are refused.
    return ::stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

int32_t AttributesOf(const struct stat& st, const std::string& name) {
    int32_t a = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
    // Looks at the owner's write bit, not at whether this process may write the file.
    if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
    if (!name.empty() && name[0] == '.') a |= kAttrHidden;
    return a;
}

std::string LastName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return FileNamePart(path);
}

}  // namespace

bool FolderExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int32_t FileAttributes(const std::string& path) {
    struct stat st;
    if (!StatFollow(path, st)) return -1;
    return AttributesOf(st, LastName(path));
}

int32_t PackDosDateTime(std::time_t utc) {
    struct tm t;
    if (!localtime_r(&utc, &t)) return 0;
    int year = t.tm_year + 1900;
    // MS-DOS dates cover 1980-2107; clamp rather than wrap.
    if (year < 1980) return (0 << 9 | 1 << 5 | 1) << 16;
    // The latest value: 31 December 2107, 23:59:58, with the seconds stored halved as 29.
    if (year > 2107)
        return static_cast<int32_t>((127u << 9 | 12 << 5 | 31) << 16 | (23u << 11 | 59 << 5 | 29));
    // For 2024-03-15 12:30:40 local time the date is 44, 3, 15, packed as 0x586F, and the time 12,
    // 30, 20, packed as 0x63D4. An odd second is rounded down. From 2044 on the top bit is set and
    // the result is negative.
    const uint32_t date = uint32_t(year - 1980) << 9 | uint32_t(t.tm_mon + 1) << 5 | t.tm_mday;
    const uint32_t time = uint32_t(t.tm_hour) << 11 | uint32_t(t.tm_min) << 5 | t.tm_sec / 2;
    return static_cast<int32_t>(date << 16 | time);
}

int32_t PackedFileTime(const std::string& path) {
    struct stat st;
    // Folders give -1 like missing files. No real date packs to -1, since that would need month
    // 15.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return PackDosDateTime(st.st_mtime);
}

int32_t PackedNow() { return PackDosDateTime(std::time(nullptr)); }

bool UnixModeAndTime(const std::string& path, uint32_t& mode, int64_t& mtime) {
    struct stat st;
    if (!StatFollow(path, st)) return false;
    // Keeps the file type and the permission bits; set-user-ID, set-group-ID and sticky are
    // dropped.
    mode = static_cast<uint32_t>(st.st_mode & (S_IFMT | 0777));
    mtime = static_cast<int64_t>(st.st_mtime);
    return true;
}

namespace {

PathInfo InfoOf(const struct stat& st, const std::string& name) {
    PathInfo info;
    info.isFolder = S_ISDIR(st.st_mode);
    // Only regular files get a packed time here; a folder still gets its mode and mtime below.
    if (S_ISREG(st.st_mode)) info.packedTime = PackDosDateTime(st.st_mtime);
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        info.attr = AttributesOf(st, name);
        info.haveMode = true;
        info.mode = static_cast<uint32_t>(st.st_mode & (S_IFMT | 0777));
        info.mtime = static_cast<int64_t>(st.st_mtime);
    }
    return info;
}

}  // namespace

bool FindLiteral(const std::string& path, FoundFile& found) {
    // A trailing slash would leave an empty name and would make lstat follow a link, so it is
    // removed first; "/" itself stays.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st;
    if (!StatFollow(p, st)) return false;
    found.name = FileNamePart(p);
    found.attr = AttributesOf(st, found.name);
    found.size = S_ISREG(st.st_mode) ? st.st_size : 0;
    found.time = PackDosDateTime(st.st_mtime);
    found.info = InfoOf(st, found.name);
    struct stat lst;
    // The stat above described the link's target; only lstat sees the link itself.
    found.isLink = ::lstat(p.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    return true;
}

void FindFiles(const std::string& pattern, int32_t attr,
               const std::function<void(const FoundFile&)>& found, bool foldersOnly) {
    // The attributes that rule an entry out because the caller did not ask for them. Read-only and
    // archive are not in the set, so they never exclude an entry.
    const int32_t excluded = ~attr & (kAttrHidden | kAttrSystem | kAttrVolume | kAttrDirectory);
    const std::string folder = FolderPart(pattern);
    const std::string namePattern = FileNamePart(pattern);
    if (namePattern.empty()) return;
    // Hits are collected first and reported at the end, so what `found` does to the folder cannot
    // disturb the search.
    std::vector<FoundFile> hits;
    // `type`: the entry's type as the folder listing gives it (DT_UNKNOWN
    // where the file system does not say); a link needs a second look.
    auto consider = [&](const std::string& name, unsigned char type) {
        const std::string path = folder + name;
        struct stat st;
        if (!StatFollow(path, st)) return;
        FoundFile f;
        f.name = name;
        f.attr = AttributesOf(st, name);
        if (f.attr & excluded) return;
        f.size = S_ISREG(st.st_mode) ? st.st_size : 0;
        f.time = PackDosDateTime(st.st_mtime);
        f.info = InfoOf(st, name);
        // For other types the listing has already shown that the entry is no link, which saves a
        // system call for each file.
        if (type == DT_UNKNOWN || type == DT_LNK) {
            struct stat lst;
            f.isLink = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
        }
        hits.push_back(std::move(f));
    };
    if (!HasWildcards(namePattern)) {
        consider(namePattern, DT_UNKNOWN);
    } else {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()),
                                                ::closedir);
        // A folder that cannot be opened gives no hits and no error.
        if (!dir) return;
        std::vector<std::pair<std::string, unsigned char>> names;
        while (const dirent* e = ::readdir(dir.get())) {
            const unsigned char type = e->d_type;
            // Saves the stat of entries that surely are no folders. Links and unknown types pass,
            // since they may lead to one, so `found` can still receive a file and must look at its
            // attributes.
            if (foldersOnly && type != DT_UNKNOWN && type != DT_DIR && type != DT_LNK) continue;
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            if (WildcardMatch(n, namePattern, true)) names.emplace_back(n, type);
        }
        dir.reset();
        // readdir gives no fixed order; sorting by the bytes of the name makes the result
        // repeatable.
        std::sort(names.begin(), names.end());
        for (const auto& [n, type] : names) consider(n, type);
    }
    for (const FoundFile& f : hits) found(f);
}

}  // namespace za
