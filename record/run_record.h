// record/run_record.h
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
namespace record {
struct TArchiveInfo {
    std::string name;
    uint64_t bytes = 0;
    std::string sha256;
};
// One target of the upload: "bulut" (the FTP folder of bulut.ini) or "s3"
// (its [s3] store).
struct TUploadResult {
    std::string target;
    bool ok = false;
    std::string message;
    // Where the archive went, without any login: "ftp://<host>:<port>/dbler/
    // <plate>/" or "s3://<bucket>/<prefix>"; "" when not known (a record of
    // an older version, or a target whose address could not be made).
    std::string location;
    // The name it is stored under there ("<archive>.age" when encrypted);
    // "" when not known.
    std::string name;
};
struct TDrillResult {
    bool ok = false;
    int exit_code = 0;
    double seconds = 0;
    std::string archive;
    std::string message;
};
struct TRunRecord {
    std::string kind = "backup";  // "backup" or "drill"
    std::string program;          // "dbvault-run", "dbvault", "dbvault-restore"
    std::string version;          // the program's version
    std::string site;             // the database name
    std::chrono::system_clock::time_point started, ended;
    std::string outcome;  // "success", "failure", "stopped"
    int exit_code = 0;
    std::string message;  // the failure's text (passwords masked), or ""
    std::optional<TArchiveInfo> archive;
    uint64_t tables = 0, rows = 0;
    std::vector<TUploadResult> uploads;
    std::vector<std::string> removed;  // archives retention removed, here and remote
    std::optional<TDrillResult> drill;
};
// A time as the records write it: UTC, "YYYY-MM-DDThh:mm:ssZ".
std::string TimeText(std::chrono::system_clock::time_point t);

// Writes `r` into `folder` (the site's archive folder): replaces atomically
// "dbvault-last-<kind>.json", and "dbvault-good-<kind>.json" when it
// succeeded, and appends one line to "dbvault-history.jsonl" (the last 500
// records kept).  Throws std::runtime_error naming the file.
void WriteRecord(const std::string& folder, const TRunRecord& r);
// The records of `folder`: the last and the last good of each kind, and
// the history, oldest first.  A file that is missing is no record; one that
// cannot be read or parsed throws std::runtime_error naming it.
struct TSiteRecords {
    std::optional<TRunRecord> last_backup, good_backup, last_drill, good_drill;
    std::vector<TRunRecord> history;
};
TSiteRecords ReadRecords(const std::string& folder);
// The same with only the last `historyLast` records of the history parsed
// (the older lines are skipped unread): for a reader of many folders.
TSiteRecords ReadRecords(const std::string& folder, size_t historyLast);
}  // namespace record
