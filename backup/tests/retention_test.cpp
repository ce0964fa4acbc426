// The keep policy over archive names: which archives a run lets go.
#include "backup/retention.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "backup/backup_run.h"

using backup::ArchivesToRemove;
using backup::TKeepPolicy;

namespace {

std::string Name(const std::string& db, int y, int m, int d, int h, const char* suffix = ".zip") {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d", y, m, d, h);
    return db + "-yedek-" + stamp + suffix;
}

std::tm Local(int y, int m, int d, int h) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    return t;
}

// One archive per hour from `first` for `count` hours, named as the run
// names them with the clock of `TZ`.
std::vector<std::string> Hourly(std::time_t first, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::time_t t = first + std::time_t(i) * 3600;
        std::tm local{};
        localtime_r(&t, &local);
        names.push_back(backup::ArchiveFileName("db", local));
    }
    return names;
}

std::time_t At(int y, int m, int d, int h) {
    std::tm t = Local(y, m, d, h);
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// The names of `names` the policy keeps (all of them minus those removed).
std::set<std::string> Kept(const std::vector<std::string>& names, const TKeepPolicy& policy,
                           const std::tm& now, bool encryptedToo = false) {
    std::set<std::string> kept(names.begin(), names.end());
    for (const auto& gone : ArchivesToRemove(names, "db", now, policy, encryptedToo))
        kept.erase(gone);
    return kept;
}

// The names are local time; the tests run in a zone with daylight saving, so
// that a rule reading periods from the clock's seconds (UTC days, hours of
// 3600 s) would show.
class RetentionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
    void TearDown() override {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    std::optional<std::string> saved_;
};

TEST_F(RetentionTest, PoliciesKeepTheNewestOfEachOfTheLastPeriods) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        TKeepPolicy policy;
        std::tm now;
        std::set<std::string> kept;
    };
    std::vector<Case> cases;

    {  // 72 hourly archives, three whole days: all of the last day (24
       // hours) and the newest of each of the two days before it; the last
       // day's newest is the 24th hour as well (the rules count
       // independently).  The daily rule has used 3 of its 7, so it keeps
       // the oldest archive too: 27, as restic.
        Case c{"72 hourly, hourly 24 + daily 7",
               Hourly(At(2024, 3, 5, 0), 72),
               {24, 7},
               Local(2024, 3, 7, 23),
               {}};
        for (int h = 0; h < 24; ++h) c.kept.insert(Name("db", 2024, 3, 7, h));
        c.kept.insert(Name("db", 2024, 3, 6, 23));
        c.kept.insert(Name("db", 2024, 3, 5, 23));
        c.kept.insert(Name("db", 2024, 3, 5, 0));
        EXPECT_EQ(c.kept.size(), 27u);
        cases.push_back(c);
    }
    {  // The same 72 hours starting at noon: four calendar days, and the
       // oldest for the daily rule's unused three.
        Case c{"72 hourly from noon, hourly 24 + daily 7",
               Hourly(At(2024, 3, 5, 12), 72),
               {24, 7},
               Local(2024, 3, 8, 11),
               {}};
        for (int h = 12; h < 24; ++h) c.kept.insert(Name("db", 2024, 3, 7, h));
        for (int h = 0; h < 12; ++h) c.kept.insert(Name("db", 2024, 3, 8, h));
        c.kept.insert(Name("db", 2024, 3, 6, 23));
        c.kept.insert(Name("db", 2024, 3, 5, 23));
        c.kept.insert(Name("db", 2024, 3, 5, 12));
        cases.push_back(c);
    }
    {  // The day's newest, and its oldest while six days are unused.
        Case c{"ten in one day, daily 7",
               Hourly(At(2024, 3, 5, 8), 10),
               {.daily = 7},
               Local(2024, 3, 5, 17),
               {Name("db", 2024, 3, 5, 17), Name("db", 2024, 3, 5, 8)}};
        cases.push_back(c);
    }
    {  // Autumn: 02:xx happens twice and both runs write the same name.
        // 25 hours of the clock give 24 names; the day is one day.
        Case c{"autumn change, hourly 4 + daily 3",
               Hourly(At(2024, 10, 26, 23), 27),
               {.hourly = 4, .daily = 3},
               Local(2024, 10, 28, 0),
               {}};
        EXPECT_EQ(std::set<std::string>(c.names.begin(), c.names.end()).size(), 26u);
        for (int h : {21, 22, 23}) c.kept.insert(Name("db", 2024, 10, 27, h));
        c.kept.insert(Name("db", 2024, 10, 28, 0));
        c.kept.insert(Name("db", 2024, 10, 26, 23));
        cases.push_back(c);
    }
    {  // Around the doubled hour itself.
        Case c{
            "autumn hour, hourly 4",
            {Name("db", 2024, 10, 27, 0), Name("db", 2024, 10, 27, 1), Name("db", 2024, 10, 27, 2),
             Name("db", 2024, 10, 27, 3), Name("db", 2024, 10, 27, 4)},
            {.hourly = 4},
            Local(2024, 10, 27, 4),
            {Name("db", 2024, 10, 27, 1), Name("db", 2024, 10, 27, 2), Name("db", 2024, 10, 27, 3),
             Name("db", 2024, 10, 27, 4)}};
        cases.push_back(c);
    }
    {  // Spring: there is no 02:xx; the hour before 03 that has an archive is 01.
        Case c{"spring change, hourly 2",
               Hourly(At(2024, 3, 31, 0), 4),
               {.hourly = 2},
               Local(2024, 3, 31, 4),
               {Name("db", 2024, 3, 31, 3), Name("db", 2024, 3, 31, 4)}};
        EXPECT_EQ(c.names[2], Name("db", 2024, 3, 31, 3));
        cases.push_back(c);
        Case d{
            "spring change, hourly 3",
            c.names,
            {.hourly = 3},
            Local(2024, 3, 31, 4),
            {Name("db", 2024, 3, 31, 1), Name("db", 2024, 3, 31, 3), Name("db", 2024, 3, 31, 4)}};
        cases.push_back(d);
    }
    {  // ISO weeks: 2024-12-30 (a Monday) opens week 1 of 2025.
        std::vector<std::string> names = {Name("db", 2024, 12, 23, 9), Name("db", 2024, 12, 29, 9),
                                          Name("db", 2024, 12, 30, 9), Name("db", 2025, 1, 5, 9),
                                          Name("db", 2025, 1, 6, 9)};
        cases.push_back(
            {"weeks across a year boundary, weekly 3",
             names,
             {.weekly = 3},
             Local(2025, 1, 6, 9),
             {Name("db", 2025, 1, 6, 9), Name("db", 2025, 1, 5, 9), Name("db", 2024, 12, 29, 9)}});
        // 2020 has a week 53 reaching into 2021.
        cases.push_back({"week 53, weekly 1",
                         {Name("db", 2020, 12, 28, 9), Name("db", 2021, 1, 3, 9)},
                         {.weekly = 1},
                         Local(2021, 1, 3, 9),
                         {Name("db", 2021, 1, 3, 9)}});
    }
    {  // Two years of daily archives under every rule.
        Case c{"daily for two years, 7 daily 4 weekly 12 monthly 3 yearly",
               {},
               {0, 7, 4, 12, 3},
               Local(2024, 12, 31, 3),
               {}};
        for (std::time_t t = At(2023, 1, 1, 3); t <= At(2024, 12, 31, 3); t += 86400) {
            std::tm local{};
            localtime_r(&t, &local);
            local.tm_hour = 3;
            c.names.push_back(backup::ArchiveFileName("db", local));
        }
        for (int d = 25; d <= 31; ++d) c.kept.insert(Name("db", 2024, 12, d, 3));  // daily
        for (int d : {22, 15}) c.kept.insert(Name("db", 2024, 12, d, 3));          // weekly
        const int lastDay[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30};
        for (int m = 1; m <= 11; ++m) c.kept.insert(Name("db", 2024, m, lastDay[m - 1], 3));
        c.kept.insert(Name("db", 2023, 12, 31, 3));  // yearly
        c.kept.insert(Name("db", 2023, 1, 1, 3));    // yearly, one year unused: the oldest
        cases.push_back(c);
    }
    {
        Case c{"empty policy", Hourly(At(2020, 1, 1, 0), 100), {}, Local(2024, 1, 1, 0), {}};
        c.kept.insert(c.names.begin(), c.names.end());
        cases.push_back(c);
    }
    {  // Periods before 1970 count like any other.
        cases.push_back({"1969, hourly 1",
                         {Name("db", 1969, 12, 31, 22), Name("db", 1969, 12, 31, 23)},
                         {.hourly = 1},
                         Local(1969, 12, 31, 23),
                         {Name("db", 1969, 12, 31, 23)}});
    }
    {  // A clock set back: what lies after "now" is kept and takes no place.
        cases.push_back(
            {"archives after now, hourly 1",
             {Name("db", 2024, 3, 5, 13), Name("db", 2024, 3, 5, 14), Name("db", 2030, 1, 1, 0)},
             {.hourly = 1},
             Local(2024, 3, 5, 14),
             {Name("db", 2024, 3, 5, 14), Name("db", 2030, 1, 1, 0)}});
    }
    for (const auto& c : cases) {
        EXPECT_EQ(Kept(c.names, c.policy, c.now), c.kept) << c.what;
    }
}

// "YYYY-MM-DD-hh" of an archive name of "db".
std::string Stamp(const std::string& name) { return name.substr(9, 13); }

// What PlanRetention keeps, as stamp -> reasons, checking on the way that
// the kept and the removed are each archive once, newest first.
std::map<std::string, std::string> KeptWithReasons(const std::vector<std::string>& names,
                                                   const TKeepPolicy& policy, const std::tm& now) {
    const auto plan = backup::PlanRetention(names, "db", now, policy, false);
    std::map<std::string, std::string> kept;
    for (size_t i = 0; i < plan.keep.size(); ++i) {
        if (i > 0) {
            EXPECT_GT(plan.keep[i - 1].name, plan.keep[i].name) << "newest first";
        }
        kept[Stamp(plan.keep[i].name)] = backup::KeepReasonsText(plan.keep[i]);
    }
    EXPECT_EQ(kept.size() + plan.remove.size(), names.size());
    for (const auto& gone : plan.remove) EXPECT_FALSE(kept.count(Stamp(gone))) << gone;
    EXPECT_EQ(plan.remove, ArchivesToRemove(names, "db", now, policy, false));
    return kept;
}

// Many policies against one list, as restic's own policy cases: hours
// around the changes of daylight saving, a year's turn (and the ISO week
// across it), two archives in one hour's day and the oldest day, and two
// archives dated after the present.
TEST_F(RetentionTest, PoliciesAgainstOneListKeepEachArchiveForItsRules) {
    const std::vector<std::string> stamps = {
        "2031-06-01-00", "2025-01-03-08",  // after now
        "2025-01-02-10", "2025-01-02-09", "2025-01-02-07", "2025-01-01-23",
        "2025-01-01-00", "2024-12-31-23", "2024-12-31-22", "2024-12-30-12",  // ISO week 2025-01
        "2024-12-29-12", "2024-12-23-08",                                    // week 2024-52
        "2024-12-22-08", "2024-11-30-20", "2024-11-01-00",                   //
        "2024-10-27-02", "2024-10-27-01",  // the doubled autumn hour is one name
        "2024-03-31-03", "2024-03-31-01",  // spring: there is no 02
        "2023-12-31-23", "2023-06-15-12", "2022-01-01-06", "2022-01-01-00"};
    std::vector<std::string> names;
    for (const auto& s : stamps) names.push_back("db-yedek-" + s + ".zip");
    std::reverse(names.begin(), names.end());  // the order given does not matter
    const std::tm now = Local(2025, 1, 2, 10);
    // The archives that count, newest first.
    const std::vector<std::string> counted(stamps.begin() + 2, stamps.end());
    auto all = [&](size_t n, const char* word) {
        std::vector<std::pair<std::string, std::string>> kept;
        for (size_t i = 0; i < n; ++i) kept.push_back({counted[i], word});
        return kept;
    };

    struct Case {
        const char* what;
        TKeepPolicy policy;
        std::vector<std::pair<std::string, std::string>> kept;  // besides the two after now
    } cases[] = {
        {"hourly 1", {.hourly = 1}, {{"2025-01-02-10", "saatlik"}}},
        {"hourly 3",
         {.hourly = 3},
         {{"2025-01-02-10", "saatlik"},
          {"2025-01-02-09", "saatlik"},
          {"2025-01-02-07", "saatlik"}}},
        // Used up on the one before the oldest: the oldest goes.
        {"hourly 20", {.hourly = 20}, all(20, "saatlik")},
        // More than there are: each its own hour, the oldest too.
        {"hourly 100", {.hourly = 100}, all(21, "saatlik")},
        {"daily 1", {.daily = 1}, {{"2025-01-02-10", "günlük"}}},
        {"daily 3",
         {.daily = 3},
         {{"2025-01-02-10", "günlük"}, {"2025-01-01-23", "günlük"}, {"2024-12-31-23", "günlük"}}},
        {"daily 13: the days before 2022 fill it",
         {.daily = 13},
         {{"2025-01-02-10", "günlük"},
          {"2025-01-01-23", "günlük"},
          {"2024-12-31-23", "günlük"},
          {"2024-12-30-12", "günlük"},
          {"2024-12-29-12", "günlük"},
          {"2024-12-23-08", "günlük"},
          {"2024-12-22-08", "günlük"},
          {"2024-11-30-20", "günlük"},
          {"2024-11-01-00", "günlük"},
          {"2024-10-27-02", "günlük"},
          {"2024-03-31-03", "günlük"},
          {"2023-12-31-23", "günlük"},
          {"2023-06-15-12", "günlük"}}},
        {"daily 14: used up on the oldest day's newest, the oldest goes",
         {.daily = 14},
         {{"2025-01-02-10", "günlük"},
          {"2025-01-01-23", "günlük"},
          {"2024-12-31-23", "günlük"},
          {"2024-12-30-12", "günlük"},
          {"2024-12-29-12", "günlük"},
          {"2024-12-23-08", "günlük"},
          {"2024-12-22-08", "günlük"},
          {"2024-11-30-20", "günlük"},
          {"2024-11-01-00", "günlük"},
          {"2024-10-27-02", "günlük"},
          {"2024-03-31-03", "günlük"},
          {"2023-12-31-23", "günlük"},
          {"2023-06-15-12", "günlük"},
          {"2022-01-01-06", "günlük"}}},
        {"daily 15: one left, the oldest of the oldest day stays",
         {.daily = 15},
         {{"2025-01-02-10", "günlük"},
          {"2025-01-01-23", "günlük"},
          {"2024-12-31-23", "günlük"},
          {"2024-12-30-12", "günlük"},
          {"2024-12-29-12", "günlük"},
          {"2024-12-23-08", "günlük"},
          {"2024-12-22-08", "günlük"},
          {"2024-11-30-20", "günlük"},
          {"2024-11-01-00", "günlük"},
          {"2024-10-27-02", "günlük"},
          {"2024-03-31-03", "günlük"},
          {"2023-12-31-23", "günlük"},
          {"2023-06-15-12", "günlük"},
          {"2022-01-01-06", "günlük"},
          {"2022-01-01-00", "günlük (en eski)"}}},
        // 2024-12-30 and -31 belong to 2025's first week; 12-29 is week 52.
        {"weekly 2", {.weekly = 2}, {{"2025-01-02-10", "haftalık"}, {"2024-12-29-12", "haftalık"}}},
        {"weekly 4",
         {.weekly = 4},
         {{"2025-01-02-10", "haftalık"},
          {"2024-12-29-12", "haftalık"},
          {"2024-12-22-08", "haftalık"},
          {"2024-11-30-20", "haftalık"}}},
        {"weekly 30",
         {.weekly = 30},
         {{"2025-01-02-10", "haftalık"},
          {"2024-12-29-12", "haftalık"},
          {"2024-12-22-08", "haftalık"},
          {"2024-11-30-20", "haftalık"},
          {"2024-11-01-00", "haftalık"},
          {"2024-10-27-02", "haftalık"},
          {"2024-03-31-03", "haftalık"},
          {"2023-12-31-23", "haftalık"},
          {"2023-06-15-12", "haftalık"},
          {"2022-01-01-06", "haftalık"},  // 2022-01-01 is in week 52 of 2021
          {"2022-01-01-00", "haftalık (en eski)"}}},
        {"monthly 2", {.monthly = 2}, {{"2025-01-02-10", "aylık"}, {"2024-12-31-23", "aylık"}}},
        {"monthly 6",
         {.monthly = 6},
         {{"2025-01-02-10", "aylık"},
          {"2024-12-31-23", "aylık"},
          {"2024-11-30-20", "aylık"},
          {"2024-10-27-02", "aylık"},
          {"2024-03-31-03", "aylık"},
          {"2023-12-31-23", "aylık"}}},
        {"monthly 30",
         {.monthly = 30},
         {{"2025-01-02-10", "aylık"},
          {"2024-12-31-23", "aylık"},
          {"2024-11-30-20", "aylık"},
          {"2024-10-27-02", "aylık"},
          {"2024-03-31-03", "aylık"},
          {"2023-12-31-23", "aylık"},
          {"2023-06-15-12", "aylık"},
          {"2022-01-01-06", "aylık"},
          {"2022-01-01-00", "aylık (en eski)"}}},
        {"yearly 1", {.yearly = 1}, {{"2025-01-02-10", "yıllık"}}},
        {"yearly 2", {.yearly = 2}, {{"2025-01-02-10", "yıllık"}, {"2024-12-31-23", "yıllık"}}},
        {"yearly 10",
         {.yearly = 10},
         {{"2025-01-02-10", "yıllık"},
          {"2024-12-31-23", "yıllık"},
          {"2023-12-31-23", "yıllık"},
          {"2022-01-01-06", "yıllık"},
          {"2022-01-01-00", "yıllık (en eski)"}}},
        {"hourly 3 + daily 3",
         {.hourly = 3, .daily = 3},
         {{"2025-01-02-10", "saatlik, günlük"},
          {"2025-01-02-09", "saatlik"},
          {"2025-01-02-07", "saatlik"},
          {"2025-01-01-23", "günlük"},
          {"2024-12-31-23", "günlük"}}},
        {"daily 2 + weekly 2 + monthly 2 + yearly 2",
         {0, 2, 2, 2, 2},
         {{"2025-01-02-10", "günlük, haftalık, aylık, yıllık"},
          {"2025-01-01-23", "günlük"},
          {"2024-12-31-23", "aylık, yıllık"},
          {"2024-12-29-12", "haftalık"}}},
        // Only the hourly and the monthly rule are unfilled at the oldest,
        // and only the monthly one has kept its month already.
        {"hourly 24 + daily 7 + weekly 4 + monthly 12 + yearly 3",
         {24, 7, 4, 12, 3},
         {{"2025-01-02-10", "saatlik, günlük, haftalık, aylık, yıllık"},
          {"2025-01-02-09", "saatlik"},
          {"2025-01-02-07", "saatlik"},
          {"2025-01-01-23", "saatlik, günlük"},
          {"2025-01-01-00", "saatlik"},
          {"2024-12-31-23", "saatlik, günlük, aylık, yıllık"},
          {"2024-12-31-22", "saatlik"},
          {"2024-12-30-12", "saatlik, günlük"},
          {"2024-12-29-12", "saatlik, günlük, haftalık"},
          {"2024-12-23-08", "saatlik, günlük"},
          {"2024-12-22-08", "saatlik, günlük, haftalık"},
          {"2024-11-30-20", "saatlik, haftalık, aylık"},
          {"2024-11-01-00", "saatlik"},
          {"2024-10-27-02", "saatlik, aylık"},
          {"2024-10-27-01", "saatlik"},
          {"2024-03-31-03", "saatlik, aylık"},
          {"2024-03-31-01", "saatlik"},
          {"2023-12-31-23", "saatlik, aylık, yıllık"},
          {"2023-06-15-12", "saatlik, aylık"},
          {"2022-01-01-06", "saatlik, aylık"},
          {"2022-01-01-00", "saatlik, aylık (en eski)"}}},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> expected(c.kept.begin(), c.kept.end());
        expected["2031-06-01-00"] = expected["2025-01-03-08"] = "ileri tarihli";
        EXPECT_EQ(KeptWithReasons(names, c.policy, now), expected) << c.what;
    }
    {  // No rule: everything stays, for no rule's sake.
        const auto plan = backup::PlanRetention(names, "db", now, {}, false);
        EXPECT_EQ(plan.keep.size(), names.size());
        EXPECT_TRUE(plan.remove.empty());
        for (const auto& kept : plan.keep) EXPECT_EQ(backup::KeepReasonsText(kept), "");
    }
    {  // All dated after a clock set back: kept, and none counts.
        const auto kept = KeptWithReasons(names, {.hourly = 1}, Local(2020, 1, 1, 0));
        EXPECT_EQ(kept.size(), names.size());
        for (const auto& [stamp, why] : kept) EXPECT_EQ(why, "ileri tarihli") << stamp;
    }
}

// The cases of the clock's own changes, with names made as the run makes
// them in a zone with daylight saving.
TEST_F(RetentionTest, ReasonsAcrossTheClocksChanges) {
    std::map<std::string, std::string> lastDay;  // 2024-03-07's hours before its last
    for (int h = 0; h < 23; ++h) lastDay[Stamp(Name("db", 2024, 3, 7, h))] = "saatlik";
    auto with = [](std::map<std::string, std::string> a, const auto& b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    const auto autumn = Hourly(At(2024, 10, 26, 20), 12);
    EXPECT_EQ(std::set<std::string>(autumn.begin(), autumn.end()).size(), 11u);
    struct Case {
        const char* what;
        std::vector<std::string> names;
        TKeepPolicy policy;
        std::tm now;
        std::map<std::string, std::string> kept;
    } cases[] = {
        {"72 hourly, hourly 24 + daily 7: 27, as restic",
         Hourly(At(2024, 3, 5, 0), 72),
         {24, 7},
         Local(2024, 3, 7, 23),
         with(lastDay, std::map<std::string, std::string>{{"2024-03-07-23", "saatlik, günlük"},
                                                          {"2024-03-06-23", "günlük"},
                                                          {"2024-03-05-23", "günlük"},
                                                          {"2024-03-05-00", "günlük (en eski)"}})},
        // 12 hours of the clock from 20:00 give 11 names: 02 is doubled.
        {"autumn, hourly 10 + daily 3",
         autumn,
         {.hourly = 10, .daily = 3},
         Local(2024, 10, 27, 6),
         {{"2024-10-27-06", "saatlik, günlük"},
          {"2024-10-27-05", "saatlik"},
          {"2024-10-27-04", "saatlik"},
          {"2024-10-27-03", "saatlik"},
          {"2024-10-27-02", "saatlik"},
          {"2024-10-27-01", "saatlik"},
          {"2024-10-27-00", "saatlik"},
          {"2024-10-26-23", "saatlik, günlük"},
          {"2024-10-26-22", "saatlik"},
          {"2024-10-26-21", "saatlik"},
          {"2024-10-26-20", "günlük (en eski)"}}},
        // 7 hours of the clock from 22:00, and no 02:00.
        {"spring, hourly 4 + daily 5",
         Hourly(At(2024, 3, 30, 22), 7),
         {.hourly = 4, .daily = 5},
         Local(2024, 3, 31, 5),
         {{"2024-03-31-05", "saatlik, günlük"},
          {"2024-03-31-04", "saatlik"},
          {"2024-03-31-03", "saatlik"},
          {"2024-03-31-01", "saatlik"},
          {"2024-03-30-23", "günlük"},
          {"2024-03-30-22", "günlük (en eski)"}}},
        // The week from 2024-12-30 is 2025's first: one week across the turn.
        {"year's turn, weekly 2 + monthly 1 + yearly 2",
         Hourly(At(2024, 12, 31, 20), 8),
         {.weekly = 2, .monthly = 1, .yearly = 2},
         Local(2025, 1, 1, 3),
         {{"2025-01-01-03", "haftalık, aylık, yıllık"},
          {"2024-12-31-23", "yıllık"},
          {"2024-12-31-20", "haftalık (en eski)"}}},
    };
    for (auto& c : cases) {
        // The doubled hour is written twice under one name.
        c.names.erase(std::unique(c.names.begin(), c.names.end()), c.names.end());
        EXPECT_EQ(KeptWithReasons(c.names, c.policy, c.now), c.kept) << c.what;
    }
}

TEST_F(RetentionTest, OnlyThisDatabasesArchivesAreEverSelected) {
    const std::vector<std::string> names = {
        Name("db", 2024, 3, 5, 14),
        Name("db", 2024, 3, 5, 13),  // the only one to go
        Name("other", 2024, 3, 5, 12),
        Name("db2", 2024, 3, 5, 12),
        Name("xdb", 2024, 3, 5, 12),
        Name("db-yedek-db", 2024, 3, 5, 12),
        "." + Name("db", 2024, 3, 5, 12) + ".A1b2C3",  // the run's temporary archive
        Name("db", 2024, 3, 5, 12, ".zip.XXXXXX"),
        Name("db", 2024, 3, 5, 12, ".zip.age"),  // only on the cloud side
        Name("db", 2024, 3, 5, 12, ".ZIP"),
        Name("db", 2024, 3, 5, 12, ".zip.bak"),
        Name("db", 2024, 3, 5, 12, ".sql"),
        ".db-yedek.lock",
        "db-yedek-2024-02-30-12.zip",  // no such day
        "db-yedek-2023-02-29-12.zip",
        "db-yedek-2024-13-01-12.zip",
        "db-yedek-2024-03-05-24.zip",
        "db-yedek-2024-3-05-12.zip",
        "db-yedek-2024-03-05-1.zip",
        "db-yedek-+024-03-05-12.zip",
        "db-yedek-2024_03_05_12.zip",
        "db-yedek-2024-03-05-12.zip ",
        "db-yedek-.zip",
        "db",
    };
    EXPECT_EQ(ArchivesToRemove(names, "db", Local(2024, 3, 5, 14), {.hourly = 1}, false),
              std::vector<std::string>{Name("db", 2024, 3, 5, 13)});
    // 2024-02-29 exists.
    EXPECT_TRUE(backup::ArchiveHour("db-yedek-2024-02-29-00.zip", "db", false));
}

TEST_F(RetentionTest, AnEncryptedCopyOnTheCloudIsTheArchiveOfItsHour) {
    const std::vector<std::string> names = {
        Name("db", 2024, 3, 5, 12, ".zip.age"), Name("db", 2024, 3, 5, 13),
        Name("db", 2024, 3, 5, 13, ".zip.age"), Name("db", 2024, 3, 5, 14, ".zip.age"),
        Name("db", 2024, 3, 5, 14, ".zip.age.part")};
    EXPECT_EQ(ArchivesToRemove(names, "db", Local(2024, 3, 5, 14), {.hourly = 2}, true),
              std::vector<std::string>{Name("db", 2024, 3, 5, 12, ".zip.age")});
    EXPECT_EQ(ArchivesToRemove(names, "db", Local(2024, 3, 5, 14), {.hourly = 1}, true),
              (std::vector<std::string>{Name("db", 2024, 3, 5, 12, ".zip.age"),
                                        Name("db", 2024, 3, 5, 13),
                                        Name("db", 2024, 3, 5, 13, ".zip.age")}));
}

TEST(IsoWeekTest, WeeksBelongToTheYearOfTheirThursday) {
    struct {
        int y, m, d, week;
    } cases[] = {
        {2024, 12, 29, 202452}, {2024, 12, 30, 202501}, {2025, 1, 5, 202501},  {2025, 1, 6, 202502},
        {2020, 12, 31, 202053}, {2021, 1, 3, 202053},   {2021, 1, 4, 202101},  {2026, 1, 1, 202601},
        {2027, 1, 1, 202653},   {2008, 12, 29, 200901}, {2024, 2, 29, 202409}, {2000, 1, 1, 199952},
    };
    for (auto& c : cases)
        EXPECT_EQ(backup::IsoWeek(c.y, c.m, c.d), c.week) << c.y << "-" << c.m << "-" << c.d;
}

}  // namespace
