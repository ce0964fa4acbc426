// The state of each site, as dbvault-status shows it, from the records its
// runs left in the site's folder (record/run_record.h) and the deadlines in
// the site's saklama.ini; and the forms it is shown in: a text table, JSON
// for scripts, node_exporter's textfile format.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "record/run_record.h"

namespace status {

using TClock = std::chrono::system_clock;

// When saklama.ini names none: twice the hourly timer, and two days for the
// nightly drill.
inline constexpr unsigned kDefaultDeadlineHours = 2;
inline constexpr unsigned kDefaultDrillDeadlineHours = 48;
// The records of each site's history shown (its trend): a week of hourly
// runs.  Older ones stay in the file and are not read.
inline constexpr size_t kHistoryShown = 168;

// Worst first: the order of the rows, and of the exit codes' precedence.
enum class TState { kFailing, kLate, kNeverRan, kDrillFailed, kDrillLate, kNeverDrilled, kOk };

// "failing", "late", ... as in the JSON.
const char* StateName(TState state);

// One target the last good backup was uploaded to, as --remote found it.
struct TRemoteTarget {
    std::string target;    // "bulut" or "s3", as in the record
    std::string location;  // as in the record; "" in an older version's record
    std::string name;      // the stored name looked for
    // none: the listing failed or did not end in time, or the record does
    // not say where the archive went.
    std::optional<bool> has_newest;
    std::string message;  // Turkish, naming the location and what was found
};

// Whether the newest good archive is on the remote targets it was uploaded
// to.  `checked` when --remote looked for it (the last good backup was
// uploaded somewhere); `has_newest` false when one target lacks it, else
// none when one could not be listed, else true.  `message` is the targets'
// messages joined with "; ".
struct TRemote {
    bool checked = false;
    std::optional<bool> has_newest;  // none: not checked, or the listing failed
    std::string message;
    std::vector<TRemoteTarget> targets;
};

// One run of a site's history, as much of it as the trend shows.
struct THistoryPoint {
    TClock::time_point started, ended;
    bool backup = true;             // else a drill
    bool ok = false;                // a backup that succeeded, a drill whose restore matched
    std::optional<uint64_t> bytes;  // its archive's size
};
THistoryPoint PointOf(const record::TRunRecord& r);

struct TSiteStatus {
    std::string site;    // the database name of the records, else the folder's name
    std::string folder;  // as given
    TState state = TState::kNeverRan;
    unsigned deadline_hours = kDefaultDeadlineHours;
    unsigned drill_deadline_hours = kDefaultDrillDeadlineHours;
    // The last and last good records; their history is in `history`.
    record::TSiteRecords records;
    // The last kHistoryShown runs, oldest first.
    std::vector<THistoryPoint> history;
    // The newest failed backup: the last one when it failed, else the newest
    // failure of the history.
    std::optional<record::TRunRecord> last_failure;
    TRemote remote;
    // Set instead of everything above when the folder's records or settings
    // could not be read: the site counts as failing.
    std::string error;
};

// The folder holding the site's saklama.ini for records in `folder`:
// /etc/dbvault/<site>/ for /var/lib/dbvault/<site>/, else `folder` itself.
std::string SettingsFolder(const std::string& folder);

// Reads the deadlines (en_gec, en_gec_deneme: whole hours, at least 1) of
// `settingsFolder`/saklama.ini.  Throws std::runtime_error naming the file
// and the key when a value is not one.
void ReadDeadlines(const std::string& settingsFolder, unsigned& deadline, unsigned& drillDeadline);

// The status of the site whose records are in `folder` at `now`.  Never
// throws: a fault is kept in `error`.
TSiteStatus SiteStatus(const std::string& folder, TClock::time_point now);

// The state of `s` at `now` from its records and deadlines (SiteStatus's
// last step; `error` set gives kFailing).
TState StateOf(const TSiteStatus& s, TClock::time_point now);

// How the last good backup compares with the good backups before it in the
// history read: its archive's size and its duration against their medians,
// as a change (0.12 is 12% more).  None without an earlier good backup, or
// when their median is 0.
struct TTrend {
    std::optional<double> bytes_change, duration_change;
};
TTrend TrendOf(const TSiteStatus& s);

// Sorts worst first, then by name.
void SortWorstFirst(std::vector<TSiteStatus>& sites);

// 0 all ok; 4 some failing; else 3 some late or never ran; else 6 some
// site's newest archive is missing from a remote target (remote.has_newest
// false); else 5 some drill never ran, failed or is late.  A remote target
// that could not be listed changes nothing.
int ExitCode(const std::vector<TSiteStatus>& sites);

// Calls work(0) ... work(count - 1) on `threads` threads (0: as many as
// there are cores, 8 at most), each call on its own index only.
void RunOnThreads(size_t count, const std::function<void(size_t)>& work, size_t threads = 0);

// The forms shown.  Times are UTC; ages in hours at `now`.
std::string StatusJson(const std::vector<TSiteStatus>& sites, TClock::time_point now);
std::string StatusTable(const std::vector<TSiteStatus>& sites, TClock::time_point now);
std::string PrometheusText(const std::vector<TSiteStatus>& sites, TClock::time_point now);

// `value` as a label value of the text format: backslash, double quote and
// line feed escaped.
std::string PrometheusLabel(const std::string& value);

}  // namespace status
