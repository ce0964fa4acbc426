// dbvault-run and mistakes in its settings files: a misspelt key or
// section, a database name that no database has, a server line with a bad
// port.  Each ends the run with exit status 2 before anything is done: no
// archive, nothing uploaded, no old archive removed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/backup_fixture.h"
#include "tests/support/test_mysql.h"

namespace fs = std::filesystem;

namespace {

// An archive of the database far older than any count keeps.
constexpr const char* kOldArchiveDate = "-yedek-2020-01-01-00.zip";

class SettingsRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        db = std::make_unique<dbvtest::ScratchDatabase>("sr");
        db->Exec(
            "CREATE TABLE t (id INT PRIMARY KEY); INSERT INTO t VALUES (1);"
            "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
            "INSERT INTO ayarlar VALUES (0, '34');");
        // A copy of the program: the archives are beside it.
        fs::copy_file(dbvtest::BinDir() + "/dbvault-run", dir / "dbvault-run");
    }
    dbvtest::CommandResult Run() { return dbvtest::Run({dir / "dbvault-run"}, {}, {}, dir.path()); }
    std::string OldArchive() const { return dir / (db->name() + kOldArchiveDate); }
    // The new archives of this run (named for today, not the old one).
    size_t NewArchives() const {
        size_t n = 0;
        for (const auto& f : backuptest::FilesIn(dir.path()))
            if (f.ends_with(".zip") && dir / f != OldArchive()) ++n;
        return n;
    }
    // bulut.ini for the test FTP server, `extra` added to [bulut].
    void WriteCloudSettings(const std::string& extra) {
        backuptest::WritePrivateFile(dir / "bulut.ini",
                                     "; the operator's server\n[bulut]\nhost=127.0.0.1\nuser=" +
                                         dbvtest::Setting("DBV_FTP_USER") +
                                         "\npassword=" + dbvtest::Setting("DBV_FTP_PASSWORD") +
                                         "\nftp_port=" + dbvtest::Setting("DBV_FTP_PORT") +
                                         "\nhttp_port=" + dbvtest::Setting("DBV_HTTP_PORT") + "\n" +
                                         extra);
    }
    std::unique_ptr<dbvtest::ScratchDatabase> db;
    dbvtest::TempDir dir;
};

TEST_F(SettingsRunTest, AMisspeltKeyOrSectionStopsTheRunBeforeAnythingIsDone) {
    const std::string ftpRoot = dbvtest::Setting("DBV_FTP_ROOT");
    // A plate of this test's own: the FTP server's folders are shared.
    const std::string plate = "strict-" + std::to_string(::getpid());
    const std::string folder = ftpRoot + "/dbler/" + plate;
    if (!ftpRoot.empty()) {
        fs::create_directories(folder);
        db->Exec("UPDATE ayarlar SET bulutyedekleme = 1, levhano = '" + plate + "'");
    }
    const std::string age = "age1gym39lc8fq7v6lxn9zd7ej0rjuwphxzyj37ztd4eadhmtr38j5zq92acgf";
    struct Case {
        const char* file;
        std::string text;      // saklama.ini, or the extra lines of bulut.ini
        std::string expected;  // after "<file>\" satır "
    } cases[] = {
        {"saklama.ini", "[saklama]\nsaatlk=1\ngunluk=1\n",
         "2: bilinmeyen anahtar \"saatlk\"; \"saatlik\" mi demek istediniz?"},
        {"saklama.ini", "[saklma]\nsaatlik=1\n",
         "1: bilinmeyen bölüm \"[saklma]\"; \"[saklama]\" mi demek istediniz?"},
        {"saklama.ini", "[saklama]\nsaatlik=1\nping_ulr=http://127.0.0.1:9/p\n",
         "3: bilinmeyen anahtar \"ping_ulr\"; \"ping_url\" mi demek istediniz?"},
        {"saklama.ini", "[saklama]\nsaatlik=1\nremote_günlük=3\n",
         "3: bilinmeyen anahtar \"remote_günlük\"; \"remote_gunluk\" mi demek istediniz?"},
        {"bulut.ini", "encrpyt_to=" + age + "\n",
         "8: bilinmeyen anahtar \"encrpyt_to\"; \"encrypt_to\" mi demek istediniz?"},
        {"bulut.ini", "tsl=yes\n", "8: bilinmeyen anahtar \"tsl\"; \"tls\" mi demek istediniz?"},
        {"bulut.ini", "[bulutt]\ntls=yes\n",
         "8: bilinmeyen bölüm \"[bulutt]\"; \"[bulut]\" mi demek istediniz?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        backuptest::WriteConfig(dir.path(), db->name());
        dbvtest::WriteFile(OldArchive(), "old");
        if (std::string(c.file) == "saklama.ini") {
            dbvtest::WriteFile(dir / "saklama.ini", c.text);
            WriteCloudSettings("");
        } else {
            dbvtest::WriteFile(dir / "saklama.ini", "[saklama]\nsaatlik=1\n");
            WriteCloudSettings(c.text);
        }
        const auto r = Run();
        EXPECT_EQ(r.status, 2) << r.err;
        const std::string path = dir / c.file;
        EXPECT_NE(r.err.find("\"" + path + "\" satır " + c.expected), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(fs::exists(OldArchive())) << "an old archive was removed";
        EXPECT_EQ(NewArchives(), 0u);
        if (!ftpRoot.empty()) {
            EXPECT_TRUE(fs::is_empty(folder)) << "something was uploaded";
        }
    }
    // Spelt right, the same files remove the old archive (and upload): the
    // cases above were stopped by the misspelling alone.
    dbvtest::WriteFile(dir / "saklama.ini", "[saklama]\nsaatlik=1   ; the newest hour\n");
    WriteCloudSettings("tls=no   ; the test server\n");
    const auto r = Run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(OldArchive()));
    EXPECT_EQ(NewArchives(), 1u);
    if (!ftpRoot.empty()) {
        EXPECT_FALSE(fs::is_empty(folder)) << "the control run uploaded nothing";
        fs::remove_all(folder);
    }
}

// A shared file that a site's bulut.ini or saklama.ini names and that is
// missing, misspelt or open to others stops the run as the site's own file
// would: exit status 2, nothing done, the message naming the shared file.
TEST_F(SettingsRunTest, ASharedFileThatCannotBeUsedStopsTheRunBeforeAnythingIsDone) {
    const std::string shared = dir / "ortak.ini";
    struct Case {
        const char* what;
        const char* file;    // the site's file that names the shared one
        const char* shared;  // its text; nullptr: missing
        mode_t mode;
        std::string error;  // a part of standard error
    } cases[] = {
        {"a missing shared saklama.ini", "saklama.ini", nullptr, 0600,
         "Saklama ayar dosyası \"" + (dir / "saklama.ini") +
             "\" [ortak] dosya ile ortak ayar dosyası \"" + shared +
             "\" adını veriyor; bu dosya bulunamadı."},
        {"a missing shared bulut.ini", "bulut.ini", nullptr, 0600,
         "Bulut ayar dosyası \"" + (dir / "bulut.ini") +
             "\" [ortak] dosya ile ortak ayar dosyası \"" + shared +
             "\" adını veriyor; bu dosya bulunamadı."},
        {"a misspelt key in the shared saklama.ini", "saklama.ini", "[saklama]\nsaatlk=1\n", 0644,
         "Saklama ayar dosyası \"" + shared +
             "\" satır 2: bilinmeyen anahtar \"saatlk\"; \"saatlik\" mi"},
        {"a shared bulut.ini open to the group", "bulut.ini", "[bulut]\ntls=no\n", 0640,
         "Bulut ayar dosyası \"" + shared + "\" başka kullanıcılar tarafından da erişilebilir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        backuptest::WriteConfig(dir.path(), db->name());
        dbvtest::WriteFile(OldArchive(), "old");
        dbvtest::WriteFile(dir / "saklama.ini", "[saklama]\nsaatlik=1\n");
        WriteCloudSettings("");
        fs::remove(shared);
        if (c.shared) {
            dbvtest::WriteFile(shared, c.shared);
            ::chmod(shared.c_str(), c.mode);
        }
        const std::string named = dir / c.file;
        const std::string own = dbvtest::ReadFile(named);
        dbvtest::WriteFile(named, "[ortak]\ndosya=ortak.ini\n" + own);
        const auto r = Run();
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_TRUE(fs::exists(OldArchive())) << "an old archive was removed";
        EXPECT_EQ(NewArchives(), 0u);
    }
}

// yedekleme.ini and ip.txt: a byte-order mark is not part of the text; a
// name with a blank at either end, no name, or a port that is none are
// settings errors naming the file and the line.
TEST_F(SettingsRunTest, ValuesThatCannotBeRightAreSettingsErrors) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* what;
        std::string database;  // yedekleme.ini
        std::string server;    // line 1 of ip.txt
        int status;
        std::string error;  // a part of standard error
    } cases[] = {
        {"byte-order marks", bom + db->name() + "\r\n", bom + backuptest::ServerLine(), 0, ""},
        {"an empty yedekleme.ini", "", backuptest::ServerLine(), 2,
         "Yedekleme ayar dosyası \"" + (dir / "yedekleme.ini") +
             "\" satır 1: veritabanı adı boş; ilk satırda yedeklenecek veritabanının adı olmalı."},
        {"only a byte-order mark", bom + "\r\n", backuptest::ServerLine(), 2,
         "\" satır 1: veritabanı adı boş"},
        {"a trailing blank", db->name() + " \r\n", backuptest::ServerLine(), 2,
         "Yedekleme ayar dosyası \"" + (dir / "yedekleme.ini") + "\" satır 1: veritabanı adı \"" +
             db->name() + " \" boşlukla bitiyor; adın başında ve sonunda boşluk olamaz."},
        {"a leading blank", " " + db->name() + "\n", backuptest::ServerLine(), 2,
         "\" satır 1: veritabanı adı \" " + db->name() + "\" boşlukla başlıyor"},
        {"a bad port", db->name() + "\n", "127.0.0.1:34x3", 2,
         "MySQL giriş dosyası \"" + (dir / "ip.txt") +
             "\" satır 1: sunucu \"127.0.0.1:34x3\" geçersiz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        backuptest::WritePrivateFile(dir / "ip.txt", c.server + "\n" + dbvtest::Server().user +
                                                         "\n" + dbvtest::Server().password + "\n");
        dbvtest::WriteFile(dir / "yedekleme.ini", c.database);
        const auto r = Run();
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(NewArchives(), c.status == 0 ? 1u : 0u);
        for (const auto& f : backuptest::FilesIn(dir.path()))
            if (f.ends_with(".zip")) {
                EXPECT_EQ(f.rfind(db->name() + "-yedek-", 0), 0u) << f;  // no mark in the name
                fs::remove(dir / f);
            }
    }
}

}  // namespace
