// The keep policy applied to the output folder and the cloud folder: what
// a run removes and what its report says, a dry run's reasons among it.
#include "backup/retention_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "backup/tests/fault_env.h"

namespace {

using backup::TKeepPolicy;

// 2024-03-07 23:30, local time.
std::time_t Evening() {
    std::tm t{};
    t.tm_year = 2024 - 1900, t.tm_mon = 2, t.tm_mday = 7, t.tm_hour = 23, t.tm_min = 30;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

class RetentionRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
        env.FixClock(Evening());
        env.listFolder = [this](const std::string& dir, std::vector<std::string>& names) {
            EXPECT_EQ(dir, "/arsiv/");
            names = folder;
            return 0;
        };
        env.unlink = [this](const std::string& path) {
            unlinked.push_back(path);
            return 0;
        };
    }
    void TearDown() override {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    backuptest::TFaultEnv env;
    // What the folder holds, in the order the system lists it.
    std::vector<std::string> folder = {"db-yedek-2024-03-06-23.zip",
                                       "db-yedek-2024-03-07-23.zip",
                                       ".",
                                       "db-yedek-2024-03-05-00.zip",
                                       "db-yedek-2024-03-05-23.zip",
                                       "..",
                                       "db-yedek-2024-03-06-10.zip",
                                       "other-yedek-2024-03-05-00.zip",
                                       ".db-yedek-2024-03-07-23.zip.Ab12Cd",
                                       "db-yedek-2024-03-05-00.zip.age",
                                       ".db-yedek.lock",
                                       "db-yedek-2024-03-05-12.zip"};
    std::vector<std::string> unlinked;

  private:
    std::optional<std::string> saved_;
};

TEST_F(RetentionRunTest, ADryRunSaysWhyEachArchiveStaysAndWhatWouldGo) {
    std::string report;
    backup::RemoveOldArchives({env, "db", "db-yedek-2024-03-07-23.zip", true}, "/arsiv/",
                              {.hourly = 1, .daily = 7}, report);
    EXPECT_EQ(report,
              "\rKalacak yedek (deneme): db-yedek-2024-03-07-23.zip (saatlik, günlük)"
              "\rKalacak yedek (deneme): db-yedek-2024-03-06-23.zip (günlük)"
              "\rKalacak yedek (deneme): db-yedek-2024-03-05-23.zip (günlük)"
              "\rKalacak yedek (deneme): db-yedek-2024-03-05-00.zip (günlük (en eski))"
              "\rSilinecek eski yedek (deneme): db-yedek-2024-03-05-12.zip"
              "\rSilinecek eski yedek (deneme): db-yedek-2024-03-06-10.zip");
    EXPECT_TRUE(unlinked.empty());
}

TEST_F(RetentionRunTest, ARealRunRemovesAndReportsOnlyTheRemovals) {
    std::string report;
    backup::RemoveOldArchives({env, "db", "db-yedek-2024-03-07-23.zip", false}, "/arsiv/",
                              {.hourly = 1, .daily = 7}, report);
    EXPECT_EQ(report,
              "\rSilinen eski yedek: db-yedek-2024-03-05-12.zip"
              "\rSilinen eski yedek: db-yedek-2024-03-06-10.zip");
    EXPECT_EQ(unlinked, (std::vector<std::string>{"/arsiv/db-yedek-2024-03-05-12.zip",
                                                  "/arsiv/db-yedek-2024-03-06-10.zip"}));
}

// The same policy code on the cloud side: the encrypted copy of an hour
// shares its archive's fate and reasons.
TEST_F(RetentionRunTest, TheCloudFolderFollowsTheSamePolicy) {
    const std::vector<std::string> cloud = {
        "db-yedek-2024-03-07-23.zip.age", "db-yedek-2024-03-06-23.zip",
        "db-yedek-2024-03-06-23.zip.age", "db-yedek-2024-03-06-10.zip.age",
        "db-yedek-2024-03-05-00.zip",     "notlar.txt",
        "db-yedek-2024-03-05-00.zip.age", "db-yedek-2024-03-05-12.zip.age.part"};
    std::vector<std::vector<std::string>> deleted;
    auto list = [&](const std::string& plate) {
        EXPECT_EQ(plate, "34");
        return cloud;
    };
    auto remove = [&](const std::string&, const std::vector<std::string>& names) {
        deleted.push_back(names);
        return std::vector<std::pair<std::string, std::string>>{};
    };
    const TKeepPolicy keep{.daily = 3};
    std::string report;
    backup::RemoveOldCloudArchives({env, "db", "db-yedek-2024-03-07-23.zip", true}, list, remove,
                                   "34", keep, report);
    EXPECT_EQ(report,
              "\rBulutta kalacak yedek (deneme): db-yedek-2024-03-07-23.zip.age (günlük)"
              "\rBulutta kalacak yedek (deneme): db-yedek-2024-03-06-23.zip (günlük)"
              "\rBulutta kalacak yedek (deneme): db-yedek-2024-03-06-23.zip.age (günlük)"
              "\rBulutta kalacak yedek (deneme): db-yedek-2024-03-05-00.zip (günlük)"
              "\rBulutta kalacak yedek (deneme): db-yedek-2024-03-05-00.zip.age (günlük)"
              "\rBuluttan silinecek eski yedek (deneme): db-yedek-2024-03-06-10.zip.age");
    EXPECT_TRUE(deleted.empty());

    report.clear();
    backup::RemoveOldCloudArchives({env, "db", "db-yedek-2024-03-07-23.zip", false}, list, remove,
                                   "34", keep, report);
    EXPECT_EQ(report, "\rBuluttan silinen eski yedek: db-yedek-2024-03-06-10.zip.age");
    EXPECT_EQ(deleted, std::vector<std::vector<std::string>>{{"db-yedek-2024-03-06-10.zip.age"}});

    // Two days, used up before the walk reaches the oldest: it goes, with
    // its encrypted copy.
    report.clear();
    deleted.clear();
    backup::RemoveOldCloudArchives({env, "db", "db-yedek-2024-03-07-23.zip", true}, list, remove,
                                   "34", {.daily = 2}, report);
    EXPECT_EQ(report,
              "\rBulutta kalacak yedek (deneme): db-yedek-2024-03-07-23.zip.age (günlük)"
              "\rBulutta kalacak yedek (deneme): db-yedek-2024-03-06-23.zip (günlük)"
              "\rBulutta kalacak yedek (deneme): db-yedek-2024-03-06-23.zip.age (günlük)"
              "\rBuluttan silinecek eski yedek (deneme): db-yedek-2024-03-05-00.zip"
              "\rBuluttan silinecek eski yedek (deneme): db-yedek-2024-03-05-00.zip.age"
              "\rBuluttan silinecek eski yedek (deneme): db-yedek-2024-03-06-10.zip.age");
}

}  // namespace
