/*
 * Decides which archives of a database stay and which go, from their names and the current time
 * alone; it deletes nothing itself. ArchiveHour reads the hour out of each name, and names it
 * rejects appear in neither list of the plan. PlanRetention groups the rest by hour and walks them
 * from newest to oldest, letting each rule of the policy spend its count on the first archive of
 * each new period. The date helpers turn an hour into the period numbers that the rules compare.
 */
#include "backup/retention.h"

#include <algorithm>
#include <map>

namespace backup {
namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    // `month` must be 1 to 12, as it indexes the table; ArchiveHour tests the month before it
    // calls this.
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
long DaysFromCivil(int year, int month, int day) {
    // January and February count as the end of the year before, which puts the leap day last in
    // the shifted year.
    year -= month <= 2;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long yoe = year - era * 400;
    const long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 is shifted to year 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
    // 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Monday 0 ... Sunday 6.
int Weekday(long days) { return int(((days % 7) + 7 + 3) % 7); }

// `count` decimal digits at `at`, or -1.
int Digits(const std::string& s, size_t at, size_t count) {
    // No bounds check here: the caller must know that `s` reaches at + count.
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

}  // namespace

int IsoWeek(int year, int month, int day) {
    const long days = DaysFromCivil(year, month, day);
    // The week belongs to the year of its Thursday.
    const long thursday = days - Weekday(days) + 3;
    // The Thursday's year: its date lies within a few days of `year`.
    int weekYear = year;
    if (thursday < DaysFromCivil(year, 1, 1)) weekYear = year - 1;
    if (thursday >= DaysFromCivil(year + 1, 1, 1)) weekYear = year + 1;
    // 2021-01-01 is a Friday, so its Thursday is 2020-12-31, day 365 of 2020 counted from 0: 365 /
    // 7 + 1 = 53, and the result is 202053.
    const long week = (thursday - DaysFromCivil(weekYear, 1, 1)) / 7 + 1;
    return weekYear * 100 + int(week);
}

std::optional<TArchiveHour> ArchiveHour(const std::string& name, const std::string& database,
                                        bool encryptedToo) {
    const std::string prefix = database + "-yedek-";
    // "YYYY-MM-DD-hh.zip"
    constexpr size_t kStamp = 17;
    // The length test also guarantees that the fixed positions read below exist.
    if (name.size() < prefix.size() + kStamp || name.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    const std::string rest = name.substr(prefix.size());
    if (rest.size() != kStamp &&
        !(encryptedToo && rest.size() == kStamp + 4 && rest.compare(kStamp, 4, ".age") == 0))
        return std::nullopt;
    if (rest[4] != '-' || rest[7] != '-' || rest[10] != '-' || rest.compare(13, 4, ".zip") != 0)
        return std::nullopt;
    TArchiveHour h{Digits(rest, 0, 4), Digits(rest, 5, 2), Digits(rest, 8, 2), Digits(rest, 11, 2)};
    // The order matters: the month is known to be in range before DaysInMonth uses it. A part that
    // is not all digits is -1 and fails here too, as does 30 February.
    if (h.year < 0 || h.month < 1 || h.month > 12 || h.day < 1 ||
        h.day > DaysInMonth(h.year, h.month) || h.hour < 0 || h.hour > 23)
        return std::nullopt;
    return h;
}

TRetentionPlan PlanRetention(const std::vector<std::string>& names, const std::string& database,
                             const std::tm& now, const TKeepPolicy& policy, bool encryptedToo) {
    const TArchiveHour latest{now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour};
    struct Fate {
        std::vector<size_t> names;  // indices into `names`, in their order
        bool kept = false, later = false;
        std::vector<TKeepReason> reasons;
    };
    // The archives by hour, newest first.
    std::map<TArchiveHour, Fate, std::greater<>> fates;
    // Names of the same hour, such as an archive and its ".age" copy, share one entry: they stay
    // or go together and use up a rule's count once.
    for (size_t i = 0; i < names.size(); ++i)
        if (auto hour = ArchiveHour(names[i], database, encryptedToo))
            fates[*hour].names.push_back(i);

    struct Rule {
        TKeepRule rule;
        unsigned left;
        // Numbers the period an hour falls in. The walk only tests these numbers for equality, so
        // different periods must never share one: December 2024 gives 24300 and January 2025 gives
        // 24301.
        long (*period)(const TArchiveHour&);
        std::optional<long> last;  // the period of the last archive kept
    } rules[] = {
        {TKeepRule::hourly,
         policy.hourly,
         [](const TArchiveHour& h) { return DaysFromCivil(h.year, h.month, h.day) * 24 + h.hour; },
         {}},
        {TKeepRule::daily,
         policy.daily,
         [](const TArchiveHour& h) { return DaysFromCivil(h.year, h.month, h.day); },
         {}},
        {TKeepRule::weekly,
         policy.weekly,
         [](const TArchiveHour& h) { return long(IsoWeek(h.year, h.month, h.day)); },
         {}},
        {TKeepRule::monthly,
         policy.monthly,
         [](const TArchiveHour& h) { return long(h.year) * 12 + h.month; },
         {}},
        {TKeepRule::yearly, policy.yearly, [](const TArchiveHour& h) { return long(h.year); }, {}},
    };
    // The oldest archive that counts: the last one the walk reaches.
    auto oldest = std::find_if(fates.rbegin(), fates.rend(),
                               [&](const auto& f) { return !(f.first > latest); });
    for (auto it = fates.begin(); it != fates.end(); ++it) {
        auto& [hour, fate] = *it;
        // A policy without rules keeps everything rather than removing everything.
        if (policy.Empty()) {
            fate.kept = true;
            continue;
        }
        // An archive dated after the current hour is kept without using up any rule's count, so a
        // wrong clock cannot push out the real ones.
        if (hour > latest) {
            fate.kept = fate.later = true;
            continue;
        }
        const bool isOldest = oldest != fates.rend() && &*oldest == &*it;
        // Each rule counts on its own, and one archive can serve several. With daily 2 and
        // archives of 3 May 20h, 3 May 08h, 2 May 20h and 1 May 20h, the daily rule takes the
        // first and third; its count is then 0, so it does not take 1 May, although that is the
        // oldest.
        for (auto& rule : rules) {
            const long period = rule.period(hour);
            if (rule.left == 0) continue;
            // An empty `last` equals no period, so a rule with a count left takes the first
            // archive it meets. The oldest archive is taken even in a period already served, as
            // long as the rule has count left.
            if (period == rule.last && !isOldest) continue;
            // The second value must be computed before `last` is updated; it marks an archive kept
            // only for being the oldest.
            fate.reasons.push_back({rule.rule, rule.last == period});
            rule.last = period;
            --rule.left;
            fate.kept = true;
        }
    }
    TRetentionPlan plan;
    // Flags by index let the removals come out in the order of `names`, while plan.keep runs from
    // newest to oldest.
    std::vector<bool> removed(names.size(), false);
    for (const auto& [hour, fate] : fates)
        for (size_t i : fate.names) {
            if (fate.kept)
                plan.keep.push_back({names[i], fate.reasons, fate.later});
            else
                removed[i] = true;
        }
    for (size_t i = 0; i < names.size(); ++i)
        if (removed[i]) plan.remove.push_back(names[i]);
    return plan;
}

std::vector<std::string> ArchivesToRemove(const std::vector<std::string>& names,
                                          const std::string& database, const std::tm& now,
                                          const TKeepPolicy& policy, bool encryptedToo) {
    return PlanRetention(names, database, now, policy, encryptedToo).remove;
}

const char* KeepRuleWord(TKeepRule rule) {
    switch (rule) {
        case TKeepRule::hourly:
            return "saatlik";
        case TKeepRule::daily:
            return "günlük";
        case TKeepRule::weekly:
            return "haftalık";
        case TKeepRule::monthly:
            return "aylık";
        case TKeepRule::yearly:
            return "yıllık";
    }
    return "";
}

std::string KeepReasonsText(const TKeptArchive& kept) {
    // Tested first because such an archive carries no reasons. An archive kept under an empty
    // policy has none either and gives "".
    if (kept.later) return "ileri tarihli";
    std::string text;
    for (const auto& reason : kept.reasons) {
        if (!text.empty()) text += ", ";
        text += KeepRuleWord(reason.rule);
        if (reason.oldest) text += " (en eski)";
    }
    return text;
}

}  // namespace backup
