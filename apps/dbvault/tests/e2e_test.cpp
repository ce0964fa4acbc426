// The real dbvault program on an X display of its own (Xvfb), driven with
// the keyboard.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "mysql/mysql.h"
#include "tests/support/backup_fixture.h"
#include "tests/support/test_mysql.h"

namespace fs = std::filesystem;

namespace {

bool HaveDisplayTools() {
    return dbvtest::Run(
               {"sh", "-c", "command -v Xvfb && command -v xdotool && command -v xwininfo"})
               .status == 0;
}

}  // namespace

TEST(DbvaultWindow, EnterMakesTheBackupAndEscEndsTheProgram) {
    if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
    if (!HaveDisplayTools()) GTEST_SKIP() << "Xvfb, xdotool or xwininfo missing";
    dbvtest::ScratchDatabase db("e2e");
    db.Exec(
        "SET NAMES utf8mb4; ALTER DATABASE CHARACTER SET latin5; CREATE TABLE kitap (id INT "
        "PRIMARY KEY, ad VARCHAR(40));"
        "INSERT INTO kitap VALUES (1, 'Çalıkuşu');"
        "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
        "INSERT INTO ayarlar VALUES (0, '34');");
    dbvtest::TempDir dir;
    const std::string app = dir / "app";
    fs::create_directories(app);
    // The archive is written beside the executable: run a copy of it.
    fs::copy_file(dbvtest::BinDir() + "/dbvault", app + "/dbvault");
    backuptest::WriteConfig(app, db.name());

    // `env` so these win over the caller's settings (offscreen tests).
    auto r = dbvtest::Run(
        {"env", "XDG_CONFIG_HOME=" + (dir / "config"), "QT_QPA_PLATFORM=xcb",
         "LSAN_OPTIONS=suppressions=" + dbvtest::SourceDir() + "/apps/dbvault/tests/lsan.supp",
         dbvtest::SourceDir() + "/apps/dbvault/tests/own_display.sh", "bash",
         dbvtest::SourceDir() + "/apps/dbvault/tests/press_backup.sh", app + "/dbvault", app,
         dir / "report.png"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    std::string archive;
    for (auto& f : backuptest::FilesIn(app))
        if (f.ends_with(".zip")) archive = app + "/" + f;
    ASSERT_FALSE(archive.empty()) << "no archive beside the program";
    backuptest::ExpectArchiveSound(archive);
    auto members = backuptest::ZipMembers(archive);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_NE(backuptest::ZipMember(archive, members[0]).find("'Çalıkuşu'"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "report.png"));
    const std::string ini = dbvtest::ReadFile(dir / "config/dbvault.INI");
    EXPECT_NE(ini.find("[Tyedekalmaf]"), std::string::npos);
    EXPECT_NE(ini.find("NormPos(1024x768)="), std::string::npos) << ini;
}

namespace {

// The number of pixels that differ between two pictures within `region`
// ("WxH+X+Y"), by ImageMagick's compare.
long DifferingPixels(const std::string& a, const std::string& b, const std::string& region) {
    auto r = dbvtest::Run({"compare", "-metric", "AE", "-extract", region, a, b, "null:"});
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
    return std::atol(r.err.c_str());
}

std::string PictureSize(const std::string& png) {
    return dbvtest::Run({"identify", "-format", "%wx%h", png}).out;
}

TEST(DbvaultWindow, ProgressMovesAndEscWithConfirmationStopsTheRun) {
    if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
    if (!HaveDisplayTools()) GTEST_SKIP() << "Xvfb, xdotool or xwininfo missing";
    dbvtest::ScratchDatabase db("e2s");
    db.Exec(
        "ALTER DATABASE CHARACTER SET latin5;"
        "CREATE TABLE buyuk (id INT PRIMARY KEY, ad VARCHAR(200));"
        "INSERT INTO buyuk SELECT seq, REPEAT('x', 100) FROM seq_1_to_600000;"
        "CREATE TABLE k1 (id INT); CREATE TABLE k2 (id INT); CREATE TABLE k3 (id INT);"
        "CREATE TABLE k4 (id INT); CREATE TABLE k5 (id INT);"
        "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
        "INSERT INTO ayarlar VALUES (0, '34');"
        "ANALYZE TABLE buyuk;");
    // A table the run reaches after the large one is held by a second
    // connection, so the run is still going, waiting in the server, when
    // the stop comes; only ending its statement ends it soon.
    std::istringstream order(db.Exec(
        "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = DATABASE()"));
    std::string held = "buyuk";
    bool afterLarge = false;
    for (std::string t; std::getline(order, t);) {
        if (afterLarge && t != "ayarlar") {
            held = t;
            break;
        }
        if (t == "buyuk") afterLarge = true;
    }
    TMySqlConnection locker;
    dbvtest::UseTestServer(locker, db.name());
    locker.Open();
    locker.Execute("LOCK TABLES `" + held + "` WRITE");

    dbvtest::TempDir dir;
    const std::string app = dir / "app";
    const std::string shots = dir / "shots";
    fs::create_directories(app);
    fs::create_directories(shots);
    fs::copy_file(dbvtest::BinDir() + "/dbvault", app + "/dbvault");
    backuptest::WriteConfig(app, db.name());
    // The archive an earlier run of this hour left.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char hourName[64];
    std::strftime(hourName, sizeof hourName, "-yedek-%Y-%m-%d-%H.zip", &local);
    const std::string previous = app + "/" + db.name() + hourName;
    dbvtest::WriteFile(previous, "the earlier archive");
    const auto before = backuptest::FilesIn(app);

    auto r = dbvtest::Run(
        {"env", "XDG_CONFIG_HOME=" + (dir / "config"), "QT_QPA_PLATFORM=xcb",
         "LSAN_OPTIONS=suppressions=" + dbvtest::SourceDir() + "/apps/dbvault/tests/lsan.supp",
         dbvtest::SourceDir() + "/apps/dbvault/tests/own_display.sh", "bash",
         dbvtest::SourceDir() + "/apps/dbvault/tests/press_stop.sh", app + "/dbvault", app, shots});
    locker.Close();
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // The window grew by the progress row, and the row moved in a second.
    const std::string one = shots + "/running1.png", two = shots + "/running2.png";
    EXPECT_EQ(PictureSize(one), "260x266");
    EXPECT_EQ(PictureSize(two), "260x266");
    EXPECT_GT(DifferingPixels(one, two, "260x98+0+168"), 0);
    EXPECT_EQ(DifferingPixels(one, two, "260x160+0+0"), 0) << "the window's usual part moved";
    // Loosely: well within a second on any machine, but far from a run that
    // waited for the lock.
    const double seconds = std::atof(dbvtest::ReadFile(shots + "/stop-seconds").c_str());
    EXPECT_LT(seconds, 10) << "the stop took " << seconds << " s";
    // Nothing of the stopped run is left; the earlier archive is untouched.
    EXPECT_EQ(backuptest::FilesIn(app), before);
    EXPECT_EQ(dbvtest::ReadFile(previous), "the earlier archive");
}

}  // namespace
