// The real dbvault program under Xvfb, driven with the keyboard.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "backup/tests/backup_fixture.h"

namespace fs = std::filesystem;

// Makes a backup through the real window, from key press to archive. The test builds a small
// database and a copy of the program with its configuration, then hands both to a script that
// drives the window on a virtual screen. Afterwards it checks the archive, the screenshot and the
// saved window settings. It needs a MariaDB server, xvfb-run and xdotool, and is skipped without
// them.
TEST(DbvaultWindow, EnterMakesTheBackupAndEscEndsTheProgram) {
    if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
    if (dbvtest::Run({"sh", "-c", "command -v xvfb-run && command -v xdotool"}).status != 0)
        GTEST_SKIP() << "xvfb-run or xdotool missing";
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
    // The configuration goes beside the copy, not beside the built program.
    backuptest::WriteConfig(app, db.name());

    // `env` so these win over the caller's settings (offscreen tests).
    auto r = dbvtest::Run(
        {"env", "XDG_CONFIG_HOME=" + (dir / "config"), "QT_QPA_PLATFORM=xcb",
         "LSAN_OPTIONS=suppressions=" + dbvtest::SourceDir() + "/backup/tests/lsan.supp",
         "xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "bash",
         dbvtest::SourceDir() + "/backup/tests/press_backup.sh", app + "/dbvault", app,
         dir / "report.png"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    std::string archive;
    for (auto& f : backuptest::FilesIn(app))
        if (f.ends_with(".zip")) archive = app + "/" + f;
    ASSERT_FALSE(archive.empty()) << "no archive beside the program";
    backuptest::ExpectArchiveSound(archive);
    auto members = backuptest::ZipMembers(archive);
    ASSERT_EQ(members.size(), 1u);
    // The name is stored as latin5 but must appear in the script as UTF-8, in quotes.
    EXPECT_NE(backuptest::ZipMember(archive, members[0]).find("'Çalıkuşu'"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "report.png"));
    // XDG_CONFIG_HOME pointed into the temporary folder, so the user's own settings are not
    // touched.
    const std::string ini = dbvtest::ReadFile(dir / "config/dbvault.INI");
    EXPECT_NE(ini.find("[Tyedekalmaf]"), std::string::npos);
    // The key contains the screen size, so it must match the -screen argument given to Xvfb above.
    EXPECT_NE(ini.find("NormPos(1024x768)="), std::string::npos) << ini;
}
