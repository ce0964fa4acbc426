// Which old archives a run removes: a keep policy in the manner of restic's
// "forget --keep-*", applied to archive names alone.
//
// The archives of a database are the files named exactly
// "<db>-yedek-YYYY-MM-DD-hh.zip" (local time, as the run names them); on the
// cloud server "<db>-yedek-YYYY-MM-DD-hh.zip.age" (the encrypted copy) counts
// as an archive of the same hour.  Anything else (another database's
// archives, the hidden temporary ".<name>.zip.XXXXXX", the lock, a name that
// only resembles the pattern or holds a date that does not exist) is never
// selected.
//
// Walking the archives newest first, each rule keeps the newest archive of
// each of the last N hours, days, ISO weeks (Monday to Sunday, the week of a
// year boundary belongs to the year of its Thursday), months or years that
// have an archive.  The rules count independently and an archive kept by any
// of them stays.  When the walk reaches the oldest archive and a rule has
// not used all of its N, that rule keeps the oldest archive as well, even
// when its period already has a newer one: while history is short, the
// longest of it stays (72 hourly archives under hourly 24 + daily 7 keep 27:
// the last 24 hours, the newest of each of the two days before, and the
// first archive).  Periods are read from the names, so a day is the 23 or 25
// names of its hours across a daylight-saving change, never the clock's
// seconds.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace backup {

struct TKeepPolicy {
    unsigned hourly = 0;
    unsigned daily = 0;
    unsigned weekly = 0;
    unsigned monthly = 0;
    unsigned yearly = 0;

    // No rule at all: nothing is ever removed.
    bool Empty() const { return hourly + daily + weekly + monthly + yearly == 0; }
    bool operator==(const TKeepPolicy&) const = default;
};

// The local hour an archive name stands for.
struct TArchiveHour {
    int year = 0, month = 0, day = 0, hour = 0;
    auto operator<=>(const TArchiveHour&) const = default;
};

// The hour of `name` when it is one of `database`'s archives ("" when not).
// `encryptedToo`: a name ending ".zip.age" counts as well (the cloud side).
std::optional<TArchiveHour> ArchiveHour(const std::string& name, const std::string& database,
                                        bool encryptedToo);

// ISO 8601 week of a date: year of its Thursday * 100 + week number.
int IsoWeek(int year, int month, int day);

// The rules of a policy, in the order of saklama.ini's keys.
enum class TKeepRule { hourly, daily, weekly, monthly, yearly };

// One rule's hold on an archive.
struct TKeepReason {
    TKeepRule rule;
    // Kept only as the oldest archive while the rule's N is not used up: a
    // newer archive of the same period is kept by the rule already.
    bool oldest = false;
    bool operator==(const TKeepReason&) const = default;
};

// An archive the policy keeps, and why.
struct TKeptArchive {
    std::string name;
    // The rules that keep it, in rule order.  Empty when it is dated after
    // the present (then `later`) or the policy is empty.
    std::vector<TKeepReason> reasons;
    bool later = false;
};

// What a policy does with a folder's names.
struct TRetentionPlan {
    std::vector<TKeptArchive> keep;   // newest first; names of one hour in the order given
    std::vector<std::string> remove;  // in the order given
};

// The fate of each of `database`'s archives among `names`; other names
// appear in neither list.  With an empty policy every archive is kept, with
// no reasons.  Archives of an hour after `now` (local time; a clock that was
// set back) are kept and do not count.  Several names of one hour (an
// archive and its encrypted copy) are one archive: kept or let go together,
// for the same reasons.
TRetentionPlan PlanRetention(const std::vector<std::string>& names, const std::string& database,
                             const std::tm& now, const TKeepPolicy& policy, bool encryptedToo);

// The names among `names` that `policy` lets go, in the order given
// (PlanRetention's `remove`).
std::vector<std::string> ArchivesToRemove(const std::vector<std::string>& names,
                                          const std::string& database, const std::tm& now,
                                          const TKeepPolicy& policy, bool encryptedToo);

// The rule's word as the report uses it: "saatlik", "günlük", "haftalık",
// "aylık", "yıllık".
const char* KeepRuleWord(TKeepRule rule);

// Why `kept` stays, for the report: the rules' words joined by ", ", one
// kept only as the oldest followed by " (en eski)"; "ileri tarihli" for an
// archive dated after the present.  Empty when there is no reason.
std::string KeepReasonsText(const TKeptArchive& kept);

}  // namespace backup
