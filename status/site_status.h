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

struct TRemote {
    bool checked = false;
    std::optional<bool> has_newest;  // none: not checked, or the listing failed
    std::string message;
};

struct TSiteStatus {
    std::string site;    // the database name of the records, else the folder's name
    std::string folder;  // as given
    TState state = TState::kNeverRan;
    unsigned deadline_hours = kDefaultDeadlineHours;
    unsigned drill_deadline_hours = kDefaultDrillDeadlineHours;
    record::TSiteRecords records;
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

// 0 all ok; 4 some failing; else 3 some late or never ran; else 5 some
// drill never ran, failed or is late.
int ExitCode(const std::vector<TSiteStatus>& sites);

// Calls work(0) ... work(count - 1), on as many threads as there are cores
// (8 at most): each call on its own index only.
void RunOnThreads(size_t count, const std::function<void(size_t)>& work);

// The forms shown.  Times are UTC; ages in hours at `now`.
std::string StatusJson(const std::vector<TSiteStatus>& sites, TClock::time_point now);
std::string StatusTable(const std::vector<TSiteStatus>& sites, TClock::time_point now);
std::string PrometheusText(const std::vector<TSiteStatus>& sites, TClock::time_point now);

// `value` as a label value of the text format: backslash, double quote and
// line feed escaped.
std::string PrometheusLabel(const std::string& value);

}  // namespace status
