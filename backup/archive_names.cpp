/*
 * Composes a run's file names by plain concatenation and settles the encoding of the database name
 * they are built on. The name goes in unchanged, so CheckDatabaseNameForFiles has to pass before
 * the other results are used as paths.
 */
#include "backup/archive_names.h"

#include <climits>
#include <cstdio>
#include <stdexcept>

#include "base/codepage.h"
#include "base/text.h"

namespace backup {
namespace {

// tm_year counts from 1900 and tm_mon from 0: 124 and 0 give "2024-01".
std::string DatePart(const std::tm& local) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return buf;
}

}  // namespace

std::tm LocalTime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

std::string SqlFileName(const std::string& name, const std::tm& local) {
    return name + "-yedek-" + DatePart(local) + ".sql";
}

std::string ArchiveFileName(const std::string& name, const std::tm& local) {
    char hour[8];
    // Runs within the same local hour get the same archive name.
    std::snprintf(hour, sizeof hour, "%02d", local.tm_hour);
    return name + "-yedek-" + DatePart(local) + "-" + hour + ".zip";
}

std::string TempArchiveTemplate(const std::string& archiveName) {
    return "." + archiveName + ".XXXXXX";
}

std::string RunLockFileName(const std::string& name) { return "." + name + "-yedek.lock"; }

std::string DatabaseNameText(const std::string& line) {
    // Bytes that are not valid UTF-8 do not survive the trip through UTF-16 unchanged, so equality
    // marks the line as UTF-8.
    if (codepage::Utf16ToUtf8(codepage::Utf8ToUtf16(line)) == line) return line;
    return codepage::Cp1254ToUtf8(line);
}

void CheckDatabaseNameForFiles(const std::string& name) {
    // 32 bytes, the terminating NUL left out; with a NAME_MAX of 255 the name may take 223 bytes,
    // not characters.
    constexpr size_t kLongestAddition = sizeof(".-yedek-YYYY-MM-DD-hh.zip.XXXXXX") - 1;
    if (name.find('/') == std::string::npos && name.find('\0') == std::string::npos &&
        name.size() + kLongestAddition <= NAME_MAX)
        return;
    std::string shown;
    // A raw NUL would end the message early where it is read as a C string.
    for (char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    throw std::runtime_error("Veritabanı adı dosya adında kullanılamaz: " +
                             text::QuotedForMessage(shown));
}

}  // namespace backup
