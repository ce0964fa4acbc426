// The keep policy over archive names: which archives a run lets go.
#include "backup/retention.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
