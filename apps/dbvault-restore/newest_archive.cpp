/*
 * Picks the newest backup archive from a list of names and finds out which database the working
 * folder belongs to. WorkingFolderSite supplies the database, FolderFileNames can supply the
 * names, and NewestArchive compares the time stamps inside the names without opening a file or
 * asking for its date. All slicing counts back from the end of the name, after a trailing ".age"
 * is removed, so a database name may itself contain dashes. The slicing relies on IsArchiveKey
 * having accepted the name first.
 */
#include "apps/dbvault-restore/newest_archive.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "apps/dbvault-restore/store_archive.h"
#include "base/codepage.h"
#include "base/text.h"
#include "base/text_lines.h"
#include "restore/restore.h"

namespace restoreapp {
namespace {

// sizeof counts the terminating zero, hence the - 1: the tail is 24 characters and the stamp 13.
constexpr size_t kTail = sizeof "-yedek-YYYY-MM-DD-hh.zip" - 1;
constexpr size_t kStamp = sizeof "YYYY-MM-DD-hh" - 1;

// Without a '/' rfind gives npos, npos + 1 wraps to 0, and the whole name is returned.
std::string LastPart(const std::string& key) { return key.substr(key.rfind('/') + 1); }

bool Encrypted(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".age") == 0;
}

// The name without its ".age".
std::string PlainName(const std::string& name) {
    return Encrypted(name) ? name.substr(0, name.size() - 4) : name;
}

}  // namespace

std::string ArchiveSite(const std::string& name) {
    // "shop-yedek-2024-01-31-05.zip.age" loses ".age", leaving 28 characters; the first 28 - 24 =
    // 4 are "shop".
    const std::string plain = PlainName(LastPart(name));
    return plain.substr(0, plain.size() - kTail);
}

std::optional<std::string> NewestArchive(const std::vector<std::string>& names,
                                         const std::string& site) {
    std::optional<std::string> newest;
    std::string newestStamp;
    for (const std::string& key : names) {
        // Has to come first: on a shorter name the subtractions below would wrap around.
        if (!IsArchiveKey(key)) continue;
        const std::string plain = PlainName(LastPart(key));
        if (!site.empty() && ArchiveSite(key) != site) continue;
        // "YYYY-MM-DD-hh" orders as text as it orders in time.
        const std::string stamp = plain.substr(plain.size() - kStamp - 4, kStamp);
        const bool later = !newest || stamp > newestStamp;
        // Within one hour a plain archive displaces an encrypted one; in any other tie the one
        // found first stays.
        const bool plainOfSameHour =
            newest && stamp == newestStamp && Encrypted(*newest) && !Encrypted(LastPart(key));
        if (later || plainOfSameHour) {
            newest = key;
            newestStamp = stamp;
        }
    }
    return newest;
}

std::string WorkingFolderSite() {
    constexpr const char kFile[] = "yedekleme.ini";
    if (::access(kFile, F_OK) != 0) return "";
    const std::string line =
        settings::LineOrEmpty(text::SplitLines(settings::ReadWholeFile(kFile)), 0);
    // Text that comes back unchanged from UTF-16 is valid UTF-8; anything else is converted from
    // Windows-1254.
    if (codepage::Utf16ToUtf8(codepage::Utf8ToUtf16(line)) == line) return line;
    return codepage::Cp1254ToUtf8(line);
}

std::vector<std::string> FolderFileNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // The forms taking an error_code do not throw. A failure to open the folder or to step through
    // it ends the loop and is reported once, below it.
    std::filesystem::directory_iterator it(folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code kind;  // a link to nothing is no archive, not a fault
        if (it->is_regular_file(kind)) names.push_back(it->path().filename().string());
    }
    if (error)
        throw restore::ERestoreFailed("Arşiv klasörü \"" + folder +
                                      "\" okunamıyor: " + error.message());
    return names;
}

}  // namespace restoreapp
