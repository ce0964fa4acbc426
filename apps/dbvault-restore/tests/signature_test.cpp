// dbvault-restore --verify-with against archives that dbvault-run signed
// with sign_key: a signed archive, plain or encrypted, verifies and restores
// with its objects' definers as written; each way of passing off another
// archive fails with exit 8 in the first reading, leaving a live target
// under --replace as it was; without the key the report says the archive
// was not verified, and names the objects made with the login as definer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "restore/restore.h"
#include "tests/support/backup_fixture.h"
#include "tests/support/test_age.h"
#include "tests/support/test_env.h"
#include "tests/support/test_mysql.h"

namespace fs = std::filesystem;

namespace {

struct KeyPair {
    std::string secret, pub, id;
};

KeyPair MakeKey(const dbvtest::TempDir& dir, const std::string& name) {
    KeyPair k{dir / (name + ".pem"), dir / (name + ".pub"), ""};
    auto r = dbvtest::Run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", k.secret});
    EXPECT_EQ(r.status, 0) << r.err;
    ::chmod(k.secret.c_str(), 0600);
    r = dbvtest::Run({"openssl", "pkey", "-in", k.secret, "-pubout", "-out", k.pub});
    EXPECT_EQ(r.status, 0) << r.err;
    r = dbvtest::Run(
        {"sh", "-c",
         "openssl pkey -pubin -in '" + k.pub + "' -outform DER | sha256sum | cut -c1-16"});
    k.id = r.out.substr(0, 16);
    return k;
}

class SignedArchive : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        src = std::make_unique<dbvtest::ScratchDatabase>("sg");
        // A definer no restore login is: made as written only for an
        // archive whose signature verified.
        definer = "dbv_sig_" + src->name().substr(src->name().size() - 8);
        src->Exec(
            "CREATE TABLE t (id INT PRIMARY KEY, ad VARCHAR(40));"
            "INSERT INTO t SELECT seq, CONCAT('satır ', seq) FROM seq_1_to_50;"
            "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
            "INSERT INTO ayarlar VALUES (0, '34');"
            "CREATE DEFINER=`" +
            definer + "`@`localhost` SQL SECURITY INVOKER VIEW v AS SELECT id FROM t;");
        key = MakeKey(dir, "imza");
        other = MakeKey(dir, "baska");
        const std::string run = dir / "run";
        fs::create_directories(run);
        fs::copy_file(key.secret, run + "/imza.pem");
        dbvtest::WriteFile(run + "/saklama.ini", "[saklama]\nsign_key=imza.pem\n");
        archive = backuptest::ArchiveOfRun(run, src->name());
        ASSERT_FALSE(archive.empty());
        ASSERT_TRUE(fs::exists(archive + ".sig"));
    }
    void TearDown() override {
        for (const std::string& db : made) dbvtest::Sql("DROP DATABASE IF EXISTS `" + db + "`");
    }

    dbvtest::CommandResult Restore(std::vector<std::string> args) {
        args.insert(args.begin(), dbvtest::BinDir() + "/dbvault-restore");
        return dbvtest::Run(args, {}, {}, dir / "run");
    }
    // A live database that --replace would drop: one row to find again.
    std::string LiveTarget() {
        made.push_back(src->name() + "_live" + std::to_string(made.size()));
        dbvtest::Sql("CREATE DATABASE `" + made.back() + "`");
        dbvtest::Sql("CREATE TABLE canli (x INT); INSERT INTO canli VALUES (7)", made.back());
        return made.back();
    }
    // `bytes` as an archive of its own folder, with `sig` beside it ("": none).
    std::string Place(const std::string& name, const std::string& bytes, const std::string& sig) {
        const std::string folder = dir / ("case" + std::to_string(++cases));
        fs::create_directories(folder);
        const std::string path = folder + "/" + name;
        dbvtest::WriteFile(path, bytes);
        const bool encrypted = name.ends_with(".age");
        if (!sig.empty())
            dbvtest::WriteFile(
                folder + "/" + (encrypted ? name.substr(0, name.size() - 4) : name) + ".sig", sig);
        return path;
    }
    std::string ViewDefiner(const std::string& database) {
        return dbvtest::Sql("SELECT DEFINER FROM information_schema.VIEWS WHERE TABLE_SCHEMA = '" +
                            database + "' AND TABLE_NAME = 'v'");
    }

    std::unique_ptr<dbvtest::ScratchDatabase> src;
    dbvtest::TempDir dir;
    KeyPair key, other;
    std::string definer, archive;
    std::vector<std::string> made;
    int cases = 0;
};

TEST_F(SignedArchive, EachWayOfPassingOffAnotherArchiveFailsBeforeAnyStatement) {
    const std::string bytes = dbvtest::ReadFile(archive);
    const std::string sig = dbvtest::ReadFile(archive + ".sig");
    std::string flipped = bytes;
    flipped[flipped.size() / 2] ^= 0x10;
    // A row changed and its table's fingerprint line rewritten: what the
    // comparison reads is no longer what the backup took.
    const std::string rewritten = dbvtest::ReadFile(
        backuptest::AlteredArchive(archive, dir / "rewritten", [](std::string& s) {
            const size_t row = s.find("\r\n (12,");
            ASSERT_NE(row, std::string::npos);
            s.replace(row, 7, "\r\n (1012,");
            const size_t line = s.find("-- dbvault-table ");
            ASSERT_NE(line, std::string::npos);
            char& last = s[s.find('\r', line) - 1];
            last = last == '0' ? '1' : '0';
        }));
    const dbvtest::AgeKeyPair age = dbvtest::MakeAgeKey(dir / "operator.key");
    std::string foreignSig = sig;
    {
        // The same archive, signed with another key by the run's own code.
        const std::string run2 = dir / "run2";
        fs::create_directories(run2);
        fs::copy_file(other.secret, run2 + "/imza.pem");
        dbvtest::WriteFile(run2 + "/saklama.ini", "[saklama]\nsign_key=imza.pem\n");
        const std::string second = backuptest::ArchiveOfRun(run2, src->name());
        ASSERT_FALSE(second.empty());
        foreignSig = dbvtest::ReadFile(second + ".sig");
        foreignSig.replace(foreignSig.find("sha256: ") + 8, 64,
                           sig.substr(sig.find("sha256: ") + 8, 64));
    }
    const struct {
        const char* what;
        std::string path;
        std::string said;
    } cases[] = {
        {"one byte changed", Place("a.zip", flipped, sig), "SHA-256 tutmuyor"},
        {"a fingerprint line rewritten", Place("a.zip", rewritten, sig), "SHA-256 tutmuyor"},
        {"the signature removed", Place("a.zip", bytes, ""), ".zip.sig\" yok"},
        {"another key's signature", Place("a.zip", bytes, foreignSig),
         "başka bir anahtarla atılmış (" + other.id + "), beklenen anahtar " + key.id},
        {"an encrypted copy of a changed archive",
         Place("a.zip.age", dbvtest::AgeEncrypt({age.recipient}, rewritten), sig),
         "SHA-256 tutmuyor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = LiveTarget();
        const auto r = Restore({c.path, "--database", target, "--replace", "--verify-with", key.pub,
                                "--identity", age.identity_file});
        EXPECT_EQ(r.status, restore::rsSignatureRefused) << r.err << r.out;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("hiçbir şey geri yüklenmedi"), std::string::npos) << r.err;
        EXPECT_EQ(dbvtest::Sql("SELECT x FROM canli", target), "7\n") << "the live target changed";
        EXPECT_EQ(dbvtest::Sql("SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                               "TABLE_SCHEMA = '" +
                               target + "'"),
                  "1\n");
    }
}

TEST_F(SignedArchive, ASignedArchiveVerifiesAndKeepsItsDefiners) {
    const dbvtest::AgeKeyPair age = dbvtest::MakeAgeKey(dir / "operator.key");
    const std::string bytes = dbvtest::ReadFile(archive);
    const std::string sig = dbvtest::ReadFile(archive + ".sig");
    const std::string name = fs::path(archive).filename().string();
    const std::string encrypted =
        Place(name + ".age", dbvtest::AgeEncrypt({age.recipient}, bytes), sig);
    for (const std::string& path : {archive, encrypted}) {
        SCOPED_TRACE(path);
        const std::string target = LiveTarget();
        const auto r = Restore({path, "--database", target, "--replace", "--verify-with", key.pub,
                                "--identity", age.identity_file});
        ASSERT_EQ(r.status, restore::rsEqual) << r.err << r.out;
        EXPECT_NE(r.out.find("imzalayan: " + key.id + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(ViewDefiner(target), definer + "@localhost\n");
        EXPECT_EQ(dbvtest::Sql("SELECT COUNT(*) FROM t", target), "50\n");
    }
    // A drill names the signer too.
    auto r = Restore({archive, "--drill", "--verify-with", key.pub});
    EXPECT_EQ(r.status, restore::rsEqual) << r.err << r.out;
    EXPECT_NE(r.out.find("imzalayan: " + key.id + "\n"), std::string::npos) << r.out;

    // dbvault-run's own drill verifies with its key's public half.
    r = dbvtest::Run({dir / "run/dbvault-run", "--quiet", "--drill"}, {}, {}, dir / "run");
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("imzalayan: " + key.id + "\n"), std::string::npos) << r.out;

    // Not verified: the login is the view's definer, and the report says
    // which object that changed and that nothing was verified.
    const std::string target = LiveTarget();
    r = Restore({archive, "--database", target, "--replace"});
    ASSERT_EQ(r.status, restore::rsEqual) << r.err << r.out;
    EXPECT_NE(r.out.find("imza denetlenmedi"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("yapıldı: VIEW `v` (DEFINER=`" + definer + "`@`localhost`)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(ViewDefiner(target), definer + "@localhost\n");
    r = Restore({Place("b.zip", bytes, ""), "--drill"});
    EXPECT_EQ(r.status, restore::rsEqual) << r.err << r.out;
    EXPECT_NE(r.out.find("imzasız: arşivin imzası yok\n"), std::string::npos) << r.out;
}

// The name pointed at another archive once the first reading verified the
// file: every later reading still opens the file verified.
TEST_F(SignedArchive, AnArchiveSwappedAfterItsCheckIsNotTheOneLoaded) {
    const std::string folder = dir / "swap";
    fs::create_directories(folder);
    const std::string path = folder + "/" + fs::path(archive).filename().string();
    fs::copy_file(archive, path);
    fs::copy_file(archive + ".sig", path + ".sig");
    // Another archive: a statement more and a row changed.
    const std::string other =
        backuptest::AlteredArchive(archive, dir / "other", [](std::string& s) {
            const size_t row = s.find("\r\n (12,");
            ASSERT_NE(row, std::string::npos);
            s.replace(row, 7, "\r\n (1012,");
            const size_t lock = s.find("LOCK TABLES");
            ASSERT_NE(lock, std::string::npos);
            s.insert(lock, "SET @swapped = 1;\r\n");
        });
    TMySqlConnection login;
    dbvtest::UseTestServer(login, "");
    restore::TRestore r(login);
    r.Archive = path;
    r.Drill = true;
    r.VerifyKey = age::VerifyKey::ReadFile(key.pub);
    bool swapped = false;
    // Once the first reading has the file open and verified.
    r.OnProgress = [&](const restore::TRestoreProgress& p) {
        if (p.phase != restore::TRestoreProgress::kChecking || p.packed_done == 0 || swapped)
            return;
        swapped = true;
        fs::rename(other, path);
    };
    restore::TRestoreResult result;
    try {
        result = r.Run();
    } catch (const restore::ERestoreFailed& e) {
        FAIL() << e.what();
    }
    EXPECT_TRUE(swapped);
    EXPECT_EQ(result.differences, 0u) << "the swapped archive was loaded";
    EXPECT_EQ(result.signer, key.id);
}

TEST_F(SignedArchive, KeyFilesThatCannotVerify) {
    for (const std::string& file : {key.secret, dir / "none.pub"}) {
        SCOPED_TRACE(file);
        const auto r = Restore({archive, "--drill", "--verify-with", file});
        EXPECT_EQ(r.status, restore::rsCouldNotRun) << r.err << r.out;
        EXPECT_NE(r.err.find("İmza anahtarı dosyası"), std::string::npos) << r.err;
    }
}

}  // namespace
