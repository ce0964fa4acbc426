/*
 * Keeps run records as JSON files in a site's folder. WriteRecord turns a record into one line,
 * puts it in the file of the last run, on success also in that of the last good one, and then adds
 * it to the history; ReadRecords parses them back. Reading goes through ReadIfThere, which tells a
 * missing file from a failing one, and writing through Replace; both put the path in their errors.
 * The history is read, changed and written back without a lock here, so writers to one folder must
 * take turns.
 */
#include "record/run_record.h"

#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/files.h"
#include "base/replace_file.h"

namespace record {
namespace {

// Ordered: the fields stay in the documented order for a reader by eye.
using json = nlohmann::ordered_json;

// Counted in lines, one for each run; backups and drills share it.
constexpr size_t kHistoryKept = 500;
// A record is well under a kilobyte; a history of 500 well under a
// megabyte.  A file far larger is not ours and is refused unread.
constexpr size_t kRecordFileLimit = 1024 * 1024;
constexpr size_t kHistoryFileLimit = 64 * 1024 * 1024;

std::chrono::system_clock::time_point ParseTime(const std::string& text) {
    struct tm tm {};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    // strptime gives null on a mismatch and otherwise the first character it did not use, so text
    // after the 'Z' is refused too.
    if (!end || *end) throw std::runtime_error("zaman okunamadı: \"" + text + "\"");
    // timegm takes the fields as UTC; mktime would shift them by the machine's time zone.
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

json ToJson(const TRunRecord& r) {
    json j;
    j["format"] = 1;
    j["kind"] = r.kind;
    j["program"] = r.program;
    j["version"] = r.version;
    j["site"] = r.site;
    j["started"] = TimeText(r.started);
    j["ended"] = TimeText(r.ended);
    // Taken from the full times, so it can keep the fraction of a second that "started" and
    // "ended" lose. FromJson does not read it back.
    j["duration_seconds"] = std::chrono::duration<double>(r.ended - r.started).count();
    j["outcome"] = r.outcome;
    j["exit_code"] = r.exit_code;
    j["message"] = r.message;
    // The key is written even without an archive, as null, because FromJson looks it up with at(),
    // which throws on a missing key. The drill below follows the same rule.
    if (r.archive)
        j["archive"] = {
            {"name", r.archive->name}, {"bytes", r.archive->bytes}, {"sha256", r.archive->sha256}};
    else
        j["archive"] = nullptr;
    j["tables"] = r.tables;
    j["rows"] = r.rows;
    // Set before the loop so that a run without uploads still writes the key, as [].
    j["uploads"] = json::array();
    for (const TUploadResult& u : r.uploads)
        j["uploads"].push_back({{"target", u.target},
                                {"ok", u.ok},
                                {"message", u.message},
                                {"location", u.location},
                                {"name", u.name}});
    j["removed"] = r.removed;
    if (r.drill)
        j["drill"] = {{"ok", r.drill->ok},
                      {"exit_code", r.drill->exit_code},
                      {"seconds", r.drill->seconds},
                      {"archive", r.drill->archive},
                      {"message", r.drill->message}};
    else
        j["drill"] = nullptr;
    return j;
}

TRunRecord FromJson(const json& j) {
    // value() throws on anything but an object, hence the order of the two tests. A missing
    // "format" counts as 0 and is refused.
    if (!j.is_object() || j.value("format", 0) != 1)
        throw std::runtime_error("kayıt biçimi tanınmıyor");
    TRunRecord r;
    // at() throws on a missing field and get() on a wrong type; ParseRecord catches both and adds
    // the path.
    r.kind = j.at("kind").get<std::string>();
    r.program = j.at("program").get<std::string>();
    r.version = j.at("version").get<std::string>();
    r.site = j.at("site").get<std::string>();
    r.started = ParseTime(j.at("started").get<std::string>());
    r.ended = ParseTime(j.at("ended").get<std::string>());
    r.outcome = j.at("outcome").get<std::string>();
    r.exit_code = j.at("exit_code").get<int>();
    r.message = j.at("message").get<std::string>();
    if (const json& a = j.at("archive"); !a.is_null())
        r.archive = TArchiveInfo{a.at("name").get<std::string>(), a.at("bytes").get<uint64_t>(),
                                 a.at("sha256").get<std::string>()};
    r.tables = j.at("tables").get<uint64_t>();
    r.rows = j.at("rows").get<uint64_t>();
    // "location" and "name" are missing from the records of older versions.
    for (const json& u : j.at("uploads"))
        r.uploads.push_back({u.at("target").get<std::string>(), u.at("ok").get<bool>(),
                             u.at("message").get<std::string>(), u.value("location", std::string()),
                             u.value("name", std::string())});
    r.removed = j.at("removed").get<std::vector<std::string>>();
    if (const json& d = j.at("drill"); !d.is_null())
        r.drill = TDrillResult{d.at("ok").get<bool>(), d.at("exit_code").get<int>(),
                               d.at("seconds").get<double>(), d.at("archive").get<std::string>(),
                               d.at("message").get<std::string>()};
    return r;
}

std::string PathIn(const std::string& folder, const std::string& name) {
    // An empty folder gives the bare name, which is a path in the current directory.
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// The whole of `path`, or nothing when it does not exist.
std::optional<std::string> ReadIfThere(const std::string& path, size_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // Only a file that is not there counts as no record. If a denied open did too, WriteRecord
        // would take the history for empty and replace it with a single line.
        if (errno == ENOENT) return std::nullopt;
        throw std::runtime_error("\"" + path + "\" okunamadı: " + std::strerror(errno));
    }
    std::string text;
    if (int err = files::ReadLimited(fd.get(), text, limit))
        throw std::runtime_error("\"" + path + "\" okunamadı: " + files::ReadErrorText(err));
    return text;
}

TRunRecord ParseRecord(const std::string& path, const std::string& text) {
    try {
        // Syntax errors and refused fields leave here alike, as a runtime_error with the path in
        // front.
        return FromJson(json::parse(text));
    } catch (const std::exception& e) {
        throw std::runtime_error("\"" + path + "\" okunamadı: " + e.what());
    }
}

std::optional<TRunRecord> ReadOne(const std::string& path) {
    std::optional<std::string> text = ReadIfThere(path, kRecordFileLimit);
    if (!text) return std::nullopt;
    return ParseRecord(path, *text);
}

void Replace(const std::string& path, const std::string& bytes) {
    if (int err = files::ReplaceFile(path, bytes, 0644))
        throw std::runtime_error("\"" + path + "\" yazılamadı: " + std::strerror(err));
}

}  // namespace

std::string TimeText(std::chrono::system_clock::time_point t) {
    const time_t secs = std::chrono::system_clock::to_time_t(t);
    struct tm tm {};
    gmtime_r(&secs, &tm);
    char buf[32];
    // The text is 20 characters and a NUL, well inside the buffer.
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

void WriteRecord(const std::string& folder, const TRunRecord& r) {
    // dump() without an indent stays on one line and escapes line breaks inside strings, which the
    // history needs with its one record per line. It runs before any file is touched, so a record
    // that cannot be turned into JSON changes nothing.
    const std::string line = ToJson(r).dump();
    // Each file is replaced on its own: if a later step throws, the earlier files already hold the
    // new record.
    Replace(PathIn(folder, "dbvault-last-" + r.kind + ".json"), line + "\n");
    if (r.outcome == "success")
        Replace(PathIn(folder, "dbvault-good-" + r.kind + ".json"), line + "\n");

    // The history is rewritten whole, not appended to, so that a reader
    // never meets a line half written and the oldest lines can be dropped.
    const std::string historyPath = PathIn(folder, "dbvault-history.jsonl");
    // Old lines are carried over as text and not parsed, so a damaged one does not stop a new
    // record from being written.
    std::vector<std::string> lines;
    if (std::optional<std::string> old = ReadIfThere(historyPath, kHistoryFileLimit)) {
        size_t pos = 0;
        while (pos < old->size()) {
            size_t nl = old->find('\n', pos);
            // A last line without its newline is still taken whole; empty lines are dropped.
            if (nl == std::string::npos) nl = old->size();
            if (nl > pos) lines.push_back(old->substr(pos, nl - pos));
            pos = nl + 1;
        }
    }
    lines.push_back(line);
    // With 501 lines the first one goes. The comparison comes first because the unsigned
    // difference would wrap for a short history.
    const size_t first = lines.size() > kHistoryKept ? lines.size() - kHistoryKept : 0;
    std::string text;
    for (size_t i = first; i < lines.size(); ++i) text += lines[i] + "\n";
    Replace(historyPath, text);
}

// No file has that many lines, so the whole history is parsed.
TSiteRecords ReadRecords(const std::string& folder) { return ReadRecords(folder, SIZE_MAX); }

TSiteRecords ReadRecords(const std::string& folder, size_t historyLast) {
    TSiteRecords s;
    s.last_backup = ReadOne(PathIn(folder, "dbvault-last-backup.json"));
    s.good_backup = ReadOne(PathIn(folder, "dbvault-good-backup.json"));
    s.last_drill = ReadOne(PathIn(folder, "dbvault-last-drill.json"));
    s.good_drill = ReadOne(PathIn(folder, "dbvault-good-drill.json"));
    const std::string historyPath = PathIn(folder, "dbvault-history.jsonl");
    if (std::optional<std::string> text = ReadIfThere(historyPath, kHistoryFileLimit)) {
        // The start of the last `historyLast` lines, found from the end.
        size_t begin = text->size(), lines = 0;
        // begin is the start of a line, or the end of the text. Searching from begin - 2 steps
        // over the newline that closes the line before: in "a\nb\n" begin goes from 4 to 2, then
        // to 0. Below 2 the subtraction would wrap and search from the end again. A historyLast of
        // 0 leaves begin at the end, and nothing is parsed.
        while (begin > 0 && lines < historyLast) {
            size_t nl = begin >= 2 ? text->rfind('\n', begin - 2) : std::string::npos;
            begin = nl == std::string::npos ? 0 : nl + 1;
            ++lines;
        }
        size_t pos = begin;
        while (pos < text->size()) {
            size_t nl = text->find('\n', pos);
            if (nl == std::string::npos) nl = text->size();
            // One line that does not parse ends the whole read with an exception naming the
            // history file.
            if (nl > pos)
                s.history.push_back(ParseRecord(historyPath, text->substr(pos, nl - pos)));
            pos = nl + 1;
        }
    }
    return s;
}

}  // namespace record
