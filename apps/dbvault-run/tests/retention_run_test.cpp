// dbvault-run's retention as the operator sees it: --dry-run names, for each
// archive that stays, the rules that keep it, and each archive that would
// go; the real run then leaves exactly the archives the dry run said.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "base/scope_guard.h"
#include "tests/support/backup_fixture.h"
#include "tests/support/test_mysql.h"

namespace fs = std::filesystem;

namespace {

class DbvaultRunRetentionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        db = std::make_unique<dbvtest::ScratchDatabase>("rr");
        db->Exec(
            "CREATE TABLE t (id INT PRIMARY KEY); INSERT INTO t VALUES (1);"
            "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
            "INSERT INTO ayarlar VALUES (0, '34');");
        fs::copy_file(dbvtest::BinDir() + "/dbvault-run", dir / "dbvault-run");
        backuptest::WriteConfig(dir.path(), db->name());
    }
    dbvtest::CommandResult Run(std::vector<std::string> args = {}) {
        args.insert(args.begin(), dir / "dbvault-run");
        return dbvtest::Run(args, {}, {}, dir.path());
    }
    // "<db>-yedek-2020-01-DD-hh.zip"
    std::string Old(int day, int hour, const char* suffix = ".zip") const {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2020-01-%02d-%02d", day, hour);
        return db->name() + "-yedek-" + stamp + suffix;
    }
    // The database's archives in `folder` not among `old`: those the runs
    // made, in the order of their names.
    std::vector<std::string> Made(const std::string& folder,
                                  const std::set<std::string>& old) const {
        std::vector<std::string> made;
        for (const auto& f : backuptest::FilesIn(folder))
            if (f.starts_with(db->name() + "-yedek-") && f.ends_with(".zip") && !old.count(f))
                made.push_back(f);
        return made;
    }
    std::unique_ptr<dbvtest::ScratchDatabase> db;
    dbvtest::TempDir dir;
};

std::set<std::string> NamesIn(const std::string& folder) {
    auto files = backuptest::FilesIn(folder);
    return {files.begin(), files.end()};
}

// 72 hourly archives of three days under hourly 24 + daily 7, and the new
// archive: the new one and the last 23 hours, the newest of each older day,
// and the oldest archive while the daily rule has 3 of its 7 unused.
TEST_F(DbvaultRunRetentionTest, DryRunGivesTheReasonsAndTheRunKeepsWhatItSaid) {
    fs::create_directory(dir / "arsiv");
    const std::string folder = dir / "arsiv";
    std::set<std::string> old;
    for (int day = 1; day <= 3; ++day)
        for (int hour = 0; hour < 24; ++hour) old.insert(Old(day, hour));
    for (const auto& f : old) dbvtest::WriteFile(folder + "/" + f, "old");
    const std::string other = "other-yedek-2020-01-01-00.zip";
    const std::string temporary = "." + Old(1, 0) + ".Ab12Cd";
    for (const auto& f : {other, temporary}) dbvtest::WriteFile(folder + "/" + f, "other");
    dbvtest::WriteFile(dir / "saklama.ini", "[saklama]\nsaatlik=24\ngunluk=7\noutput_dir=arsiv\n");

    auto r = Run({"--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto made = Made(folder, old);
    ASSERT_EQ(made.size(), 1u);
    std::string expected = "Kalacak yedek (deneme): " + made[0] + " (saatlik, günlük)\n";
    expected += "Kalacak yedek (deneme): " + Old(3, 23) + " (saatlik, günlük)\n";
    for (int hour = 22; hour >= 1; --hour)
        expected += "Kalacak yedek (deneme): " + Old(3, hour) + " (saatlik)\n";
    expected += "Kalacak yedek (deneme): " + Old(2, 23) + " (günlük)\n";
    expected += "Kalacak yedek (deneme): " + Old(1, 23) + " (günlük)\n";
    expected += "Kalacak yedek (deneme): " + Old(1, 0) + " (günlük (en eski))\n";
    std::set<std::string> kept = {Old(1, 0), Old(1, 23), Old(2, 23)};
    for (int hour = 1; hour <= 23; ++hour) kept.insert(Old(3, hour));
    ASSERT_EQ(kept.size() + 1, 27u);
    for (const auto& f : old)  // in the order of the names
        if (!kept.count(f)) expected += "Silinecek eski yedek (deneme): " + f + "\n";
    const size_t from = r.out.find("Kalacak yedek");
    ASSERT_NE(from, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(from, expected.size()), expected);
    EXPECT_EQ(r.out.substr(from + expected.size()).rfind("Arşiv boyutu: ", 0), 0u)
        << "no other line of retention: " << r.out;
    std::set<std::string> all = old;
    all.insert({other, temporary, made[0]});
    EXPECT_EQ(NamesIn(folder), all) << "a dry run removes nothing";

    // The real run, without the dry run's archive: the same fate for each.
    fs::remove(folder + "/" + made[0]);
    r = Run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Kalacak"), std::string::npos) << r.out;
    std::set<std::string> left = kept;
    left.insert({other, temporary});
    for (const auto& f : Made(folder, old)) left.insert(f);
    EXPECT_EQ(NamesIn(folder), left);
    EXPECT_EQ(left.size(), 27u + 2);
}

// The cloud folder under its own counts, by the same policy: the dry run's
// reasons for the plain and the encrypted copy of an hour, and nothing
// deleted on the server.
TEST_F(DbvaultRunRetentionTest, DryRunOnTheCloudFolderGivesTheReasonsAndDeletesNothing) {
    const std::string ftpRoot = dbvtest::Setting("DBV_FTP_ROOT");
    if (ftpRoot.empty()) GTEST_SKIP() << "no FTP server configured";
    const std::string plate = "rr34-" + std::to_string(::getpid());
    db->Exec("UPDATE ayarlar SET bulutyedekleme = 1, levhano = '" + plate + "'");
    const std::string folder = ftpRoot + "/dbler/" + plate;
    fs::create_directories(folder);
    ScopeGuard removeFolder([&] { fs::remove_all(folder); });
    backuptest::WritePrivateFile(
        dir / "bulut.ini", "[bulut]\nhost=127.0.0.1\nuser=" + dbvtest::Setting("DBV_FTP_USER") +
                               "\npassword=" + dbvtest::Setting("DBV_FTP_PASSWORD") +
                               "\nftp_port=" + dbvtest::Setting("DBV_FTP_PORT") +
                               "\nhttp_port=" + dbvtest::Setting("DBV_HTTP_PORT") + "\n");
    const std::vector<std::string> old = {Old(2, 7), Old(2, 7, ".zip.age"), Old(2, 3, ".zip.age"),
                                          Old(1, 9, ".zip.age"), Old(1, 5)};
    for (const auto& f : old) dbvtest::WriteFile(folder + "/" + f, "old");
    dbvtest::WriteFile(folder + "/notlar.txt", "other");
    // Locally one day; on the cloud four, for the three days that have
    // archives: the oldest stays as well.
    dbvtest::WriteFile(dir / "saklama.ini", "[saklama]\ngunluk=1\nremote_gunluk=4\n");

    auto r = Run({"--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto made = Made(dir.path(), {});
    ASSERT_EQ(made.size(), 1u);
    const std::string expected =
        "Bulutta kalacak yedek (deneme): " + made[0] + " (günlük)\n" +
        "Bulutta kalacak yedek (deneme): " + Old(2, 7) + " (günlük)\n" +
        "Bulutta kalacak yedek (deneme): " + Old(2, 7, ".zip.age") + " (günlük)\n" +
        "Bulutta kalacak yedek (deneme): " + Old(1, 9, ".zip.age") + " (günlük)\n" +
        "Bulutta kalacak yedek (deneme): " + Old(1, 5) + " (günlük (en eski))\n" +
        "Buluttan silinecek eski yedek (deneme): " + Old(2, 3, ".zip.age") + "\n";
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    std::set<std::string> all(old.begin(), old.end());
    all.insert({"notlar.txt", made[0]});
    EXPECT_EQ(NamesIn(folder), all) << "a dry run deletes nothing on the server";

    // The real run, without the dry run's copy: the same fate for each.
    fs::remove(folder + "/" + made[0]);
    r = Run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Buluttan silinen eski yedek: " + Old(2, 3, ".zip.age") + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("kalacak"), std::string::npos) << r.out;
    all.erase(Old(2, 3, ".zip.age"));
    all.erase(made[0]);
    const auto now = Made(dir.path(), {});
    ASSERT_FALSE(now.empty());
    all.insert(now.back());  // the newest: this run's
    EXPECT_EQ(NamesIn(folder), all);
}

}  // namespace
