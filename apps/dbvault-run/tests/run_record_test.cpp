// The record a real dbvault-run leaves beside its archives: after a
// success (with a drill), after a failure, and a record that cannot be
// written, which is a warning only.
#include "record/run_record.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "age/digest.h"
#include "tests/support/backup_fixture.h"

namespace fs = std::filesystem;

namespace {

// Runs the built dbvault-run against a scratch database in a temporary folder, then reads back the
// records it left and checks them against what the run produced. The fixture puts the program and
// its configuration into that folder, and each run starts there, so archives and records land
// beside them unless --output-dir names another folder. Tests that run the program twice rely on
// the order: the first success becomes the last good backup, which the later failure must leave in
// place. Without a MariaDB server the tests are skipped.
class RunRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        db = std::make_unique<dbvtest::ScratchDatabase>("rr");
        // Three tables holding 3 + 1 + 1 = 5 rows; the success test expects exactly these counts
        // in the record, so a change here must be made there too.
        db->Exec(
            "CREATE TABLE t (id INT PRIMARY KEY, ad VARCHAR(20));"
            "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c');"
            "CREATE TABLE u (id INT PRIMARY KEY); INSERT INTO u VALUES (7);"
            "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
            "INSERT INTO ayarlar VALUES (0, '34 Çankaya');");
        fs::copy_file(dbvtest::BinDir() + "/dbvault-run", dir / "dbvault-run");
        backuptest::WriteConfig(dir.path(), db->name());
    }
    dbvtest::CommandResult Run(std::vector<std::string> args = {}) {
        args.insert(args.begin(), dir / "dbvault-run");
        return dbvtest::Run(args, {}, {}, dir.path());
    }
    // The one archive in the folder.
    std::string Archive() {
        // Stays empty when the folder has no archive, so callers can test for that. A second
        // archive fails the test but does not stop it, and the later one in the listing is
        // returned.
        std::string found;
        for (const std::string& f : backuptest::FilesIn(dir.path()))
            if (f.ends_with(".zip")) {
                EXPECT_TRUE(found.empty()) << "two archives: " << found << ", " << f;
                found = dir / f;
            }
        return found;
    }
    std::unique_ptr<dbvtest::ScratchDatabase> db;
    dbvtest::TempDir dir;
};

std::string Sha256Of(const std::string& path) {
    // The digest is computed from the file on disk, so the recorded one is checked against the
    // archive's actual bytes.
    const std::string bytes = dbvtest::ReadFile(path);
    age::Sha256 h;
    h.Update(bytes);
    const auto d = h.Final();
    return age::HexText(d.data(), d.size());
}

TEST_F(RunRecordTest, ASuccessfulRunWithADrillRecordsBoth) {
    // One second of slack lets a start time cut to whole seconds pass: a run begun at 05.7 and
    // recorded as 05 is still later than 04.7.
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
    const dbvtest::CommandResult r = Run({"--drill"});
    ASSERT_EQ(r.status, 0) << r.err;
    const record::TSiteRecords s = record::ReadRecords(dir.path());
    ASSERT_TRUE(s.last_backup && s.good_backup && s.last_drill && s.good_drill);
    const record::TRunRecord& b = *s.last_backup;
    EXPECT_EQ(b.kind, "backup");
    EXPECT_EQ(b.program, "dbvault-run");
    EXPECT_FALSE(b.version.empty());
    EXPECT_EQ(b.site, db->name());
    EXPECT_EQ(b.outcome, "success");
    EXPECT_EQ(b.exit_code, 0);
    EXPECT_EQ(b.message, "");
    EXPECT_GE(b.started, before);
    EXPECT_GE(b.ended, b.started);
    ASSERT_TRUE(b.archive);
    const std::string archive = Archive();
    EXPECT_EQ(b.archive->name, fs::path(archive).filename().string());
    EXPECT_EQ(b.archive->bytes, fs::file_size(archive));
    EXPECT_EQ(b.archive->sha256, Sha256Of(archive));
    EXPECT_EQ(b.tables, 3u);  // t, u, ayarlar
    EXPECT_EQ(b.rows, 5u);
    ASSERT_TRUE(b.drill);
    EXPECT_TRUE(b.drill->ok);
    EXPECT_EQ(b.drill->archive, b.archive->name);
    const record::TRunRecord& d = *s.last_drill;
    EXPECT_EQ(d.kind, "drill");
    EXPECT_EQ(d.outcome, "success");
    EXPECT_GE(d.ended, b.ended);
    // The history is oldest first, and one run with --drill adds two entries: the backup, then its
    // drill.
    ASSERT_EQ(s.history.size(), 2u);
    EXPECT_EQ(s.history[0].kind, "backup");
    EXPECT_EQ(s.history[1].kind, "drill");
}

TEST_F(RunRecordTest, AFailedRunRecordsItsCodeAndMessageAndKeepsTheLastGood) {
    ASSERT_EQ(Run().status, 0);
    // The database and its other tables remain, so the run gets as far as needing this table, and
    // its message has to name it.
    db->Exec("DROP TABLE ayarlar");
    const dbvtest::CommandResult r = Run();
    ASSERT_NE(r.status, 0);
    const record::TSiteRecords s = record::ReadRecords(dir.path());
    ASSERT_TRUE(s.last_backup && s.good_backup);
    EXPECT_EQ(s.last_backup->outcome, "failure");
    EXPECT_EQ(s.last_backup->exit_code, r.status);
    EXPECT_NE(s.last_backup->message.find("ayarlar"), std::string::npos) << s.last_backup->message;
    EXPECT_EQ(s.good_backup->outcome, "success");
    // The good record is still the first run's: it ended before the failed run started.
    EXPECT_LE(s.good_backup->ended, s.last_backup->started);
    EXPECT_EQ(s.history.size(), 2u);

    // A run that never reached the server: no login file.
    fs::remove(dir / "ip.txt");
    const dbvtest::CommandResult none = Run();
    EXPECT_EQ(none.status, 2);
    const record::TSiteRecords after = record::ReadRecords(dir.path());
    EXPECT_EQ(after.last_backup->outcome, "failure");
    EXPECT_EQ(after.last_backup->exit_code, 2);
    EXPECT_EQ(after.history.size(), 3u);
}

// The units name the archive folder on the command line: a run whose
// settings cannot be used leaves its failure there too, or the status would
// only see the site late at its deadline, without the reason.
TEST_F(RunRecordTest, UnusableSettingsAreRecordedInTheFolderTheCommandLineNames) {
    // A folder apart from the one holding the settings, so a record found here can only have
    // followed --output-dir.
    const dbvtest::TempDir out;
    ASSERT_EQ(Run({"--output-dir", out.path()}).status, 0);
    // The run refuses this key; its message must name both the key and the file it stands in.
    dbvtest::WriteFile(dir / "saklama.ini", "[saklama]\nsaklanacak_gun=3\n");
    const dbvtest::CommandResult r = Run({"--output-dir", out.path()});
    ASSERT_EQ(r.status, 2) << r.err;
    const record::TSiteRecords s = record::ReadRecords(out.path());
    ASSERT_TRUE(s.last_backup && s.good_backup);
    EXPECT_EQ(s.last_backup->outcome, "failure");
    EXPECT_EQ(s.last_backup->exit_code, 2);
    EXPECT_EQ(s.last_backup->program, "dbvault-run");
    EXPECT_FALSE(s.last_backup->version.empty());
    // The run stopped at its settings, before there was an archive to record.
    EXPECT_FALSE(s.last_backup->archive);
    EXPECT_NE(s.last_backup->message.find("saklanacak_gun"), std::string::npos)
        << s.last_backup->message;
    EXPECT_NE(s.last_backup->message.find(dir / "saklama.ini"), std::string::npos)
        << s.last_backup->message;
    EXPECT_EQ(s.good_backup->outcome, "success");
    EXPECT_EQ(s.history.size(), 2u);
}

TEST_F(RunRecordTest, ARecordThatCannotBeWrittenIsOnlyAWarning) {
    // A directory occupying the record's name blocks the write even for root, which removing write
    // permission would not.
    fs::create_directory(dir / "dbvault-last-backup.json");
    const dbvtest::CommandResult r = Run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("çalışma kaydı yazılamadı"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("dbvault-last-backup.json"), std::string::npos) << r.err;
    // The backup itself was still made.
    EXPECT_FALSE(Archive().empty());
}

}  // namespace
