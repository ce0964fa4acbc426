// A drill of --newest takes the site's newest archive of a folder, beside
// older and broken ones and other sites' newer ones, and --record leaves its
// result where record::ReadRecords finds it: the last drill, the last good
// one (kept when a later drill fails), and the history.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "record/run_record.h"
#include "tests/support/backup_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/test_mysql.h"

namespace fs = std::filesystem;

namespace {

class DrillRecord : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        src = std::make_unique<dbvtest::ScratchDatabase>("drec");
        src->Exec(
            "CREATE TABLE t (id INT PRIMARY KEY, ad VARCHAR(40));"
            "INSERT INTO t SELECT seq, CONCAT('satır ', seq) FROM seq_1_to_50;"
            "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
            "INSERT INTO ayarlar VALUES (0, '34');");
        archive = backuptest::ArchiveOfRun(dir.path().string(), src->name());
        ASSERT_FALSE(archive.empty());
    }

    // dbvault-restore --drill --newest DIR --record DIR, in DIR.
    dbvtest::CommandResult Drill(const fs::path& folder) {
        return dbvtest::Run({dbvtest::BinDir() + "/dbvault-restore", "--drill", "--newest",
                             folder.string(), "--record", folder.string(), "--quiet"},
                            {}, {}, folder);
    }
    // A file that has an archive's name and is no archive.
    void Broken(const std::string& name) { dbvtest::WriteFile(dir / name, "arşiv değil\n"); }

    std::vector<record::TRunRecord> Drills(const record::TSiteRecords& records) {
        std::vector<record::TRunRecord> drills;
        for (const record::TRunRecord& r : records.history)
            if (r.kind == "drill") drills.push_back(r);
        return drills;
    }

    std::unique_ptr<dbvtest::ScratchDatabase> src;
    dbvtest::TempDir dir;
    std::string archive;
};

TEST_F(DrillRecord, TheSitesNewestArchiveIsDrilledAndTheResultRecorded) {
    const std::string db = src->name();
    Broken(db + "-yedek-2000-01-01-00.zip");
    Broken(db + "-yedek-2000-01-01-01.zip.age");
    Broken("x" + db + "-yedek-2099-01-01-00.zip");
    Broken("notes.txt");
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
    const auto r = Drill(dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("En yeni arşiv: " + archive), std::string::npos) << r.out;

    const record::TSiteRecords records = record::ReadRecords(dir.path().string());
    ASSERT_TRUE(records.last_drill);
    const record::TRunRecord& d = *records.last_drill;
    EXPECT_EQ(d.kind, "drill");
    EXPECT_EQ(d.program, "dbvault-restore");
    EXPECT_FALSE(d.version.empty());
    EXPECT_EQ(d.site, db);
    EXPECT_EQ(d.outcome, "success");
    EXPECT_EQ(d.exit_code, 0);
    EXPECT_EQ(d.message, "");
    ASSERT_TRUE(d.archive);
    EXPECT_EQ(d.archive->name, fs::path(archive).filename().string());
    EXPECT_EQ(d.archive->bytes, fs::file_size(archive));
    EXPECT_EQ(d.rows, 50u + 1u);
    EXPECT_LE(before, d.started);
    EXPECT_LE(d.started, d.ended);
    ASSERT_TRUE(d.drill);
    EXPECT_TRUE(d.drill->ok);
    EXPECT_EQ(d.drill->exit_code, 0);
    EXPECT_EQ(d.drill->archive, d.archive->name);
    EXPECT_GT(d.drill->seconds, 0);
    ASSERT_TRUE(records.good_drill);
    EXPECT_EQ(records.good_drill->archive->name, d.archive->name);
    EXPECT_EQ(Drills(records).size(), 1u);
}

TEST_F(DrillRecord, AFailedDrillIsRecordedAndTheLastGoodOneKept) {
    const std::string db = src->name();
    ASSERT_EQ(Drill(dir.path()).status, 0);
    // A newer archive of the site that does not open: the drill takes it and fails.
    const std::string broken = db + "-yedek-2099-12-31-23.zip";
    Broken(broken);
    const auto r = Drill(dir.path());
    EXPECT_EQ(r.status, 4) << r.out << r.err;

    const record::TSiteRecords records = record::ReadRecords(dir.path().string());
    ASSERT_TRUE(records.last_drill);
    const record::TRunRecord& d = *records.last_drill;
    EXPECT_EQ(d.outcome, "failure");
    EXPECT_EQ(d.exit_code, 4);
    EXPECT_EQ(d.site, db);
    EXPECT_FALSE(d.message.empty());
    EXPECT_NE(r.err.find(d.message), std::string::npos) << r.err << "\n" << d.message;
    ASSERT_TRUE(d.archive);
    EXPECT_EQ(d.archive->name, broken);
    ASSERT_TRUE(d.drill);
    EXPECT_FALSE(d.drill->ok);
    EXPECT_EQ(d.drill->exit_code, 4);
    ASSERT_TRUE(records.good_drill);
    EXPECT_EQ(records.good_drill->outcome, "success");
    EXPECT_EQ(records.good_drill->archive->name, fs::path(archive).filename().string());
    const auto drills = Drills(records);
    ASSERT_EQ(drills.size(), 2u);
    EXPECT_EQ(drills[0].outcome, "success");
    EXPECT_EQ(drills[1].outcome, "failure");
}

TEST_F(DrillRecord, AFolderWithoutTheSitesArchiveIsAFailedDrill) {
    // Only another site's archive and the site's own settings.
    dbvtest::TempDir empty;
    backuptest::WriteConfig(empty.path().string(), src->name());
    fs::copy_file(archive, empty / ("other-yedek-2027-01-02-03.zip"));
    const auto r = Drill(empty.path());
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_NE(r.err.find("yedek arşivi yok"), std::string::npos) << r.err;

    const record::TSiteRecords records = record::ReadRecords(empty.path().string());
    ASSERT_TRUE(records.last_drill);
    EXPECT_EQ(records.last_drill->outcome, "failure");
    EXPECT_EQ(records.last_drill->site, src->name());
    EXPECT_FALSE(records.last_drill->archive);
    EXPECT_FALSE(records.good_drill);
}

// What --newest and --record go with; nothing is recorded for a command
// line that is refused.
TEST(DrillRecordOptions, RefusedCommandLinesRecordNothing) {
    dbvtest::TempDir dir;
    const std::string folder = dir.path().string();
    const std::vector<std::vector<std::string>> refused = {
        {"--newest", folder},
        {"--database", "d", "--newest", folder},
        {"a.zip", "--record", folder},
        {"--drill", "a.zip", "--newest", folder, "--record", folder},
        {"--list", "--newest", folder},
        {"--drill", "--newest"},
    };
    for (std::vector<std::string> args : refused) {
        SCOPED_TRACE(args.front() + " " + args.back());
        args.insert(args.begin(), dbvtest::BinDir() + "/dbvault-restore");
        const auto r = dbvtest::Run(args, {}, {}, dir.path());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(backuptest::FilesIn(folder).empty());
    }
}

}  // namespace
