// dbvault-run: the same run without a window, its output and exit status,
// and the real cloud upload and registration.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "backup/tests/backup_fixture.h"

namespace fs = std::filesystem;

namespace {

class DbvaultRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        db = std::make_unique<dbvtest::ScratchDatabase>("cr");
        db->Exec(
            "SET NAMES utf8mb4; ALTER DATABASE CHARACTER SET latin5; CREATE TABLE t (id INT "
            "PRIMARY KEY, ad VARCHAR(20));"
            "INSERT INTO t VALUES (1, 'Öğün');"
            "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
            "INSERT INTO ayarlar VALUES (0, '34 Çankaya');");
        // A copy of the program: the archive goes beside it.
        fs::copy_file(dbvtest::BinDir() + "/dbvault-run", dir / "dbvault-run");
    }
    dbvtest::CommandResult Run() { return dbvtest::Run({dir / "dbvault-run"}, {}, {}, dir.path()); }
    std::string Archive() {
        for (auto& f : backuptest::FilesIn(dir.path()))
            if (f.ends_with(".zip")) return dir / f;
        return {};
    }
    std::unique_ptr<dbvtest::ScratchDatabase> db;
    dbvtest::TempDir dir;
};

TEST_F(DbvaultRunTest, PrintsTheReportAndSucceeds) {
    backuptest::WriteConfig(dir.path(), db->name());
    auto r = Run();
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(Archive().empty());
    EXPECT_EQ(r.out, "Dosyaya başarıyla kaydedildi...\n" + Archive() + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(backuptest::ZipMembers(Archive()).size(), 1u);
}

TEST_F(DbvaultRunTest, FailuresGoToStandardErrorWithAFailingStatus) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string error;
    } cases[] = {
        {"no ip.txt", [] {}, "MySQL Login dosyası yok!\n"},
        {"no ayarlar",
         [&] {
             backuptest::WriteConfig(dir.path(), db->name());
             db->Exec("DROP TABLE IF EXISTS ayarlar");
         },
         "ayarlar' doesn't exist\n"},
    };
    for (auto& c : cases) {
        c.prepare();
        auto r = Run();
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_TRUE(r.err.ends_with(c.error)) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
    }
}

TEST_F(DbvaultRunTest, UploadsToTheCloudAndRegisters) {
    const std::string ftpRoot = dbvtest::Setting("DBV_FTP_ROOT");
    if (ftpRoot.empty()) GTEST_SKIP() << "no FTP server configured";
    db->Exec("SET NAMES utf8mb4; UPDATE ayarlar SET bulutyedekleme = 1");
    const std::string folder = ftpRoot + "/dbler/34 Çankaya";
    fs::create_directories(folder);
    backuptest::WriteConfig(dir.path(), db->name());
    dbvtest::WriteFile(dir / "bulut.ini",
                       "[bulut]\nhost=127.0.0.1\nuser=" + dbvtest::Setting("DBV_FTP_USER") +
                           "\npassword=" + dbvtest::Setting("DBV_FTP_PASSWORD") +
                           "\nftp_port=" + dbvtest::Setting("DBV_FTP_PORT") +
                           "\nhttp_port=" + dbvtest::Setting("DBV_HTTP_PORT") + "\n");
    ::chmod((dir / "bulut.ini").c_str(), 0600);

    auto r = Run();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string archive = Archive();
    const std::string name = fs::path(archive).filename();
    EXPECT_EQ(r.out, "Dosyaya başarıyla kaydedildi...\n" + archive +
                         "\nDosyaya başarıyla buluta yüklendi...\n");
    EXPECT_EQ(dbvtest::ReadFile(folder + "/" + name), dbvtest::ReadFile(archive));

    auto requests =
        dbvtest::Run({"/usr/bin/python3", "-c",
                      "import json,sys,urllib.request\n"
                      "r=json.load(urllib.request.urlopen('http://127.0.0.1:'+sys.argv[1]+'/"
                      "__control/requests'))\n"
                      "for q in r:\n"
                      "  if sys.argv[2] in q['target']: print(q['method'], q['target'])",
                      dbvtest::Setting("DBV_HTTP_PORT"), name});
    EXPECT_EQ(
        requests.out,
        "GET /son-eklenen-db-kayit.php?levhano=34%20%C3%87ankaya&soneklenendb=" + name + "\n");
    fs::remove_all(folder);
}

}  // namespace
