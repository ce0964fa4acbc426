// dbvault-restore's exit status, one code for each party at fault: the
// identity file (each of its faults named), the archive, a statement of its
// script, the server; the codes --help and the manual page list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
// GCC 12 takes a member of <regex>'s automaton for one used unset (its bug
// 105562, mended in GCC 13): a false warning in the library's own code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include "restore/restore.h"
#include "tests/support/backup_fixture.h"
#include "tests/support/test_age.h"
#include "tests/support/test_env.h"
#include "tests/support/test_mysql.h"
#include "zip/ZipReader.h"

namespace fs = std::filesystem;

namespace {

class ExitCodes : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        src = std::make_unique<dbvtest::ScratchDatabase>("rx");
        src->Exec(
            "CREATE TABLE t (id INT PRIMARY KEY, ad VARCHAR(40));"
            "INSERT INTO t SELECT seq, CONCAT('satır ', seq) FROM seq_1_to_50;"
            "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
            "INSERT INTO ayarlar VALUES (0, '34');");
        archive = backuptest::ArchiveOfRun(dir.path().string(), src->name());
        ASSERT_FALSE(archive.empty());
    }
    void TearDown() override {
        for (const std::string& db : made) dbvtest::Sql("DROP DATABASE IF EXISTS `" + db + "`");
    }

    // dbvault-restore with the test server's login from ip.txt.
    dbvtest::CommandResult Restore(std::vector<std::string> args,
                                   std::vector<std::string> env = {}) {
        args.insert(args.begin(), dbvtest::BinDir() + "/dbvault-restore");
        return dbvtest::Run(args, {}, env, dir.path());
    }
    std::string Target() {
        made.push_back(src->name() + "_back" + std::to_string(made.size()));
        return made.back();
    }
    bool Exists(const std::string& database) {
        return dbvtest::Sql(
                   "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" +
                   database + "'") != "0\n";
    }
    // The archive with its script changed by `edit`, under another name.
    std::string Altered(const std::function<void(std::string&)>& edit) {
        return backuptest::AlteredArchive(archive, dir / ("altered" + std::to_string(++altered)),
                                          edit);
    }
    std::string WriteKey(const std::string& name, const std::string& text, mode_t mode = 0600) {
        const std::string path = dir / name;
        dbvtest::WriteFile(path, text);
        ::chmod(path.c_str(), mode);
        return path;
    }

    std::unique_ptr<dbvtest::ScratchDatabase> src;
    dbvtest::TempDir dir;
    std::string archive;
    std::vector<std::string> made;
    int altered = 0;
};

void Replace(std::string& s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

TEST_F(ExitCodes, EveryFaultOfTheIdentityGivesSevenAndIsNamed) {
    const dbvtest::AgeKeyPair key = dbvtest::MakeAgeKey(dir / "operator.key");
    const dbvtest::AgeKeyPair other = dbvtest::MakeAgeKey(dir / "other.key");
    dbvtest::WriteFile(dir / "a.zip.age",
                       dbvtest::AgeEncrypt({key.recipient}, dbvtest::ReadFile(archive)));
    const std::string secret = dbvtest::ReadFile(key.identity_file);
    const struct {
        const char* what;
        std::vector<std::string> identity;  // the arguments naming it
        std::string said;
    } cases[] = {
        {"none given", {}, "arşivi şifreli: kimlik dosyası gerekiyor (--identity DOSYA)"},
        {"missing", {"--identity", dir / "missing.key"}, "Cannot open file"},
        {"readable by others",
         {"--identity", WriteKey("open.key", secret, 0644)},
         "başka kullanıcılar tarafından da erişilebilir"},
        {"an age public key",
         {"--identity", WriteKey("public.key", key.recipient + "\n")},
         "satır 1: bu bir age ortak anahtarı (age1...), kimlik değil"},
        {"an OpenSSH private key",
         {"--identity",
          WriteKey("id_ed25519",
                   "-----BEGIN OPENSSH PRIVATE KEY-----\n"
                   "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2\n"
                   "-----END OPENSSH PRIVATE KEY-----\n")},
         "satır 1: bu bir SSH anahtarı, age anahtarı değil"},
        {"an SSH public key",
         {"--identity",
          WriteKey("id_ed25519.pub",
                   "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHgXxH0sLZ0d1b2y4wqkMFm0N2mJ op@host\n")},
         "satır 1: bu bir SSH anahtarı, age anahtarı değil"},
        {"the wrong key",
         {"--identity", other.identity_file},
         "Şifreli dosya verilen kimliklerin hiçbirine şifrelenmemiş"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = Target();
        std::vector<std::string> args = {dir / "a.zip.age", "--database", target};
        args.insert(args.end(), c.identity.begin(), c.identity.end());
        const auto r = Restore(args);
        EXPECT_EQ(r.status, restore::rsIdentityUnusable) << r.err << r.out;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(secret.substr(secret.find("AGE-SECRET-KEY-1") + 16, 20)),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(Exists(target));
    }
    const auto r =
        Restore({dir / "a.zip.age", "--database", Target(), "--identity", key.identity_file});
    EXPECT_EQ(r.status, restore::rsEqual) << r.err << r.out;
}

TEST_F(ExitCodes, TheArchiveItsScriptAndTheServerEachGiveTheirOwnCode) {
    std::string damaged = dbvtest::ReadFile(archive);
    damaged[damaged.size() / 2] ^= 0x10;
    dbvtest::WriteFile(dir / "damaged.zip", damaged);
    const dbvtest::RefusingPort refusing;
    const struct {
        const char* what;
        std::vector<std::string> args;  // beside the target
        int status;
        std::string said;  // on the error stream, or the output for a difference
        bool target_made;
    } cases[] = {
        {"a damaged archive",
         {dir / "damaged.zip"},
         restore::rsArchiveDamaged,
         "arşivi bozuk, hiçbir şey geri yüklenmedi",
         false},
        {"no archive",
         {dir / "missing.zip"},
         restore::rsArchiveDamaged,
         "hiçbir şey geri yüklenmedi",
         false},
        {"a statement the server rejects",
         {Altered([](std::string& s) { Replace(s, "CREATE TABLE `t` (", "CREATE TABLE `t` (,"); })},
         restore::rsStatementFailed,
         "(tablo `t`): You have an error in your SQL syntax",
         true},
        {"a statement on another database",
         {Altered([](std::string& s) {
             Replace(s, "LOCK TABLES `t` WRITE;",
                     "INSERT INTO mysql.user VALUES ();\r\nLOCK TABLES `t` WRITE;");
         })},
         restore::rsStatementRefused,
         ": ifade reddedildi (",
         true},
        {"a row changed after the backup",
         {Altered([](std::string& s) { Replace(s, "\r\n (12,", "\r\n (1012,"); })},
         restore::rsDiffers,
         "yedekten FARKLI",
         true},
        {"no sessions to load on",
         {archive, "--jobs", "0"},
         restore::rsUsage,
         "--jobs 1 ile 64 arasında bir sayı ister, verilen: '0'",
         false},
        {"more sessions than a load takes",
         {archive, "--jobs", "65"},
         restore::rsUsage,
         "--jobs 1 ile 64 arasında bir sayı ister, verilen: '65'",
         false},
        {"the server refuses the connection",
         {archive, "--host", "127.0.0.1", "--port", refusing.Text(), "--user", "nobody"},
         restore::rsCouldNotRun,
         "Veritabanı sunucusuna bağlanılamadı: 127.0.0.1:" + refusing.Text() + " (komut satırı): ",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = Target();
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--database", target});
        const auto r = Restore(args, {"MYSQL_PWD=x"});
        EXPECT_EQ(r.status, c.status) << r.err << r.out;
        EXPECT_NE((c.status == restore::rsDiffers ? r.out : r.err).find(c.said), std::string::npos)
            << r.err << r.out;
        if (!c.target_made) {
            EXPECT_FALSE(Exists(target));
        }
    }
}

// The codes --help gives, and the manual page's EXIT STATUS, are the same set.
TEST(ExitCodesListed, HelpAndTheManualPageGiveEveryCode) {
    const auto help = dbvtest::Run({dbvtest::BinDir() + "/dbvault-restore", "--help"});
    ASSERT_EQ(help.status, 0);
    const std::string man =
        dbvtest::ReadFile(dbvtest::SourceDir() + "/packaging/man/dbvault-restore.1");
    const size_t exitStatus = man.find(".SH EXIT STATUS");
    ASSERT_NE(exitStatus, std::string::npos);
    const std::string manCodes =
        man.substr(exitStatus, man.find(".SH ", exitStatus + 4) - exitStatus);
    const std::string docs = dbvtest::ReadFile(dbvtest::SourceDir() + "/docs/exit-codes.md");
    const std::string docsCodes = docs.substr(docs.find("## dbvault-restore"));
    for (int code :
         {restore::rsEqual, restore::rsCouldNotRun, restore::rsUsage, restore::rsDiffers,
          restore::rsArchiveDamaged, restore::rsStatementFailed, restore::rsStatementRefused,
          restore::rsIdentityUnusable, restore::rsSignatureRefused}) {
        SCOPED_TRACE(code);
        const std::string n = std::to_string(code);
        EXPECT_TRUE(std::regex_search(help.out, std::regex("\n  " + n + " +[a-z]"))) << help.out;
        EXPECT_NE(manCodes.find("\n.B " + n + "\n"), std::string::npos) << manCodes;
        EXPECT_NE(docsCodes.find("\n| " + n + " |"), std::string::npos) << docsCodes;
    }
    EXPECT_NE(help.out.find("130/143"), std::string::npos);
    EXPECT_EQ(std::regex_search(help.out, std::regex("\n  9 ")), false);
}

}  // namespace
