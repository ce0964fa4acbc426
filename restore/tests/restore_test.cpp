// dbvault-restore against the real server, on archives dbvault-run made:
// an exact restore, a refused target, drills on archives altered after the
// backup, a damaged archive, a stop, and archives without fingerprints.
#include "restore/restore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>

#include "base/scope_guard.h"
#include "tests/support/backup_fixture.h"
#include "tests/support/test_age.h"
#include "tests/support/test_env.h"
#include "tests/support/test_mysql.h"
#include "zip/ZipReader.h"

namespace fs = std::filesystem;

namespace {

class RestoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        src = std::make_unique<dbvtest::ScratchDatabase>("rs");
        src->Exec(
            "SET NAMES utf8mb4; ALTER DATABASE CHARACTER SET latin5;"
            "CREATE TABLE t (id INT PRIMARY KEY, ad VARCHAR(40) CHARACTER SET utf8mb4, b BLOB, "
            "d DATETIME(6));"
            "INSERT INTO t SELECT seq, CONCAT('satır ', seq, ' şğü'), IF(seq % 7, "
            "UNHEX(SHA2(seq, 256)), NULL), '2024-02-29 12:34:56.123456' + INTERVAL seq SECOND "
            "FROM seq_1_to_3000;"
            "CREATE TABLE log (n INT);"
            "CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW INSERT INTO log VALUES (NEW.id);"
            "CREATE VIEW v AS SELECT id, ad FROM t WHERE id < 10;"
            "CREATE FUNCTION f(x INT) RETURNS INT DETERMINISTIC RETURN x * 2;"
            "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
            "INSERT INTO ayarlar VALUES (0, '34');");
        archive = backuptest::ArchiveOfRun(dir.path().string(), src->name());
        ASSERT_FALSE(archive.empty());
    }
    void TearDown() override {
        for (const std::string& db : made) dbvtest::Sql("DROP DATABASE IF EXISTS `" + db + "`");
        for (const std::string& a : accounts) dbvtest::Sql("DROP USER IF EXISTS '" + a + "'@'%'");
    }

    // dbvault-restore with the test server's login from ip.txt.
    dbvtest::CommandResult Restore(std::vector<std::string> args) {
        args.insert(args.begin(), dbvtest::BinDir() + "/dbvault-restore");
        return dbvtest::Run(args, {}, {}, dir.path());
    }
    std::string Target() {
        made.push_back(src->name() + "_back" + std::to_string(made.size()));
        return made.back();
    }
    // The archive with its script changed by `edit`, under another name.
    std::string Altered(const std::function<void(std::string&)>& edit) {
        return backuptest::AlteredArchive(archive, dir / ("altered" + std::to_string(++altered)),
                                          edit);
    }

    // dbvault-restore logging in as `user` (password `password`).
    dbvtest::CommandResult RestoreAs(const std::string& user, const std::string& password,
                                     std::vector<std::string> args) {
        const dbvtest::MariaDb s = dbvtest::Server();
        args.insert(args.begin(), {dbvtest::BinDir() + "/dbvault-restore", "--host", s.host,
                                   "--port", std::to_string(s.port), "--user", user});
        return dbvtest::Run(args, {}, {"MYSQL_PWD=" + password}, dir.path());
    }
    // An account of this test, `name`@'%', dropped at its end.
    void MakeAccount(const std::string& name, const std::string& grants,
                     const std::string& options = "") {
        dbvtest::Sql(
            "CREATE USER '" + name + "'@'%' IDENTIFIED BY 'pw-" + name + "'" +
            (grants.empty() ? "" : "; GRANT " + grants + " TO '" + name + "'@'%' " + options));
        accounts.push_back(name);
    }
    // A new backup of the source: its archive (the newest).
    std::string BackUpAgain() {
        const auto r = dbvtest::Run({dir / "dbvault-run", "--quiet"}, {}, {}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        std::string newest;
        for (auto& f : backuptest::FilesIn(dir.path()))
            if (f.ends_with(".zip") &&
                (newest.empty() || fs::last_write_time(dir / f) > fs::last_write_time(newest)))
                newest = dir / f;
        return newest;
    }

    std::unique_ptr<dbvtest::ScratchDatabase> src;
    std::vector<std::string> accounts;
    dbvtest::TempDir dir;
    std::string archive;
    std::vector<std::string> made;
    int altered = 0;
};

// The drill's scratch database, as its report names it, is gone (other
// tests drill on the same server at the same time: only this one is looked at).
void ExpectScratchGone(const std::string& report) {
    const std::string said = "deneme: geçici `";
    const size_t at = report.find(said);
    ASSERT_NE(at, std::string::npos) << report;
    const size_t from = at + said.size(), to = report.find('`', from);
    ASSERT_NE(to, std::string::npos) << report;
    const std::string scratch = report.substr(from, to - from);
    ASSERT_TRUE(scratch.starts_with("dbvault_drill_")) << report;
    EXPECT_EQ(
        dbvtest::Sql("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" +
                     scratch + "'"),
        "0\n")
        << scratch;
}

void Replace(std::string& s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

}  // namespace

TEST_F(RestoreTest, RestoresEqualAndRefusesATargetThatHoldsTables) {
    const std::string target = Target();
    auto r = Restore({archive, "--database", target});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("tablo `t`: aynı (3000 satır)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tetikleyici `tr`: aynı"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("her tablo ve nesne yedekle aynı"), std::string::npos);
    // The project's own reading of both databases agrees.
    EXPECT_EQ(backuptest::Fingerprint(target), backuptest::Fingerprint(src->name()));
    // The trigger did not fire while the rows went in.
    EXPECT_EQ(dbvtest::Sql("SELECT COUNT(*) FROM log", target), "0\n");

    r = Restore({archive, "--database", target});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("veritabanı var ve 4 tablo tutuyor; hiçbir şey geri yüklenmedi"),
              std::string::npos)
        << r.err;
    dbvtest::Sql("INSERT INTO ayarlar VALUES (5, 'mine')", target);
    r = Restore({archive, "--database", target, "--replace"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dbvtest::Sql("SELECT COUNT(*) FROM ayarlar", target), "1\n");
}

// A script that takes transactions in hand from its middle on is run on one
// session from there: every row is in, and counted, those the second
// session loaded before included.
TEST_F(RestoreTest, AScriptsOwnTransactionKeepsEveryRowCounted) {
    const std::string altered = Altered([](std::string& s) {
        const size_t row = s.find("\r\n (2000,");
        ASSERT_NE(row, std::string::npos);
        s.insert(s.rfind("INSERT INTO", row), "START TRANSACTION;\r\n");
        const size_t end = s.find("-- dbvault-fingerprints 1");
        ASSERT_NE(end, std::string::npos);
        s.insert(end, "COMMIT;\r\n");
    });
    const std::string target = Target();
    const auto r = Restore({altered, "--database", target});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find(" 3001 satır): her tablo ve nesne yedekle aynı"), std::string::npos)
        << r.out;
    EXPECT_EQ(dbvtest::Sql("SELECT COUNT(*) FROM t", target), "3000\n");
}

TEST_F(RestoreTest, ADrillNamesWhatAnAlteredArchiveLost) {
    struct Case {
        const char* what;
        std::function<void(std::string&)> edit;
        std::string said;
    } cases[] = {
        {"one byte inside a row", [](std::string& s) { Replace(s, "satır 1234 ", "satır 1235 "); },
         "tablo `t`: 3000 satırının içeriği farklı"},
        {"one row of an INSERT removed",
         [](std::string& s) {
             const size_t at = s.find("\r\n (1234,");
             ASSERT_NE(at, std::string::npos);
             s.erase(at, s.find("\r\n", at + 2) - at);
         },
         "tablo `t`: 2999 satır, yedekte 3000"},
        {"the trigger removed",
         [](std::string& s) {
             const size_t trigger = s.find(" TRIGGER tr ");
             ASSERT_NE(trigger, std::string::npos);
             const size_t start = s.rfind("CREATE DEFINER", trigger);
             s.erase(start, s.find(" $$", trigger) + 3 - start);
         },
         "tetikleyici `tr`: yok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = Restore({Altered(c.edit), "--drill"});
        EXPECT_EQ(r.status, 3) << r.err << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("yedekten FARKLI"), std::string::npos) << r.out;
        ExpectScratchGone(r.out);
    }
    const auto r = Restore({archive, "--drill"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("karşılaştırıldı ve silindi, süre: "), std::string::npos) << r.out;
    ExpectScratchGone(r.out);
}

TEST_F(RestoreTest, ADamagedArchiveFailsBeforeAnyStatement) {
    std::string bytes = dbvtest::ReadFile(archive);
    bytes[bytes.size() / 2] ^= 0x10;
    dbvtest::WriteFile(dir / "damaged.zip", bytes);
    const std::string target = Target();
    const auto r = Restore({dir / "damaged.zip", "--database", target});
    EXPECT_EQ(r.status, restore::rsArchiveDamaged);
    EXPECT_NE(r.err.find("arşivi bozuk, hiçbir şey geri yüklenmedi"), std::string::npos) << r.err;
    EXPECT_EQ(
        dbvtest::Sql("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" +
                     target + "'"),
        "0\n");
}

// (A statement the restore refuses ends it before anything is made:
// hostile_script_test.cpp.)
TEST_F(RestoreTest, AFailedOrRefusedStatementIsNamedWithItsLine) {
    struct Case {
        const char* what;
        std::function<void(std::string&)> edit;
        std::string said;
        int status;
    } cases[] = {
        {"a statement the server rejects",
         [](std::string& s) { Replace(s, "CREATE TABLE `t` (", "CREATE TABLE `t` (,"); },
         " (tablo `t`): You have an error in your SQL syntax", restore::rsStatementFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = Target();
        const auto r = Restore({Altered(c.edit), "--database", target});
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.err.find("dbvault-restore: satır "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("veritabanında betiğin o satırdan önce yaptıkları duruyor"),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(RestoreTest, AStopLeavesTheTargetAsTheScriptLeftIt) {
    // A table of some megabytes: its rows go in several statements however
    // the load joins them, so a stop can come between two.
    dbvtest::ScratchDatabase big("rsb");
    big.Exec(
        "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
        "INSERT INTO ayarlar VALUES (0, '34');"
        "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(200));"
        "INSERT INTO t SELECT seq, REPEAT(CHAR(65 + seq % 26), 180) FROM seq_1_to_40000;");
    fs::create_directories(dir / "big");
    const std::string large = backuptest::ArchiveOfRun(dir / "big", big.name());
    ASSERT_FALSE(large.empty());
    TMySqlConnection login;
    dbvtest::UseTestServer(login, "");
    restore::TRestore r(login);
    r.Archive = large;
    r.Database = Target();
    std::atomic<bool> stop{false};
    r.StopFlag = &stop;
    r.OnProgress = [&](const restore::TRestoreProgress& p) {
        if (p.phase == restore::TRestoreProgress::kRestoring && p.table == "t" && p.rows > 1)
            stop = true;
    };
    try {
        r.Run();
        FAIL() << "not stopped";
    } catch (const restore::ERestoreStopped& e) {
        EXPECT_NE(
            std::string(e.what()).find("veritabanında betiğin o satırdan önce yaptıkları duruyor"),
            std::string::npos)
            << e.what();
    }
    // Part of the rows are there, as the statements before the stop left them.
    const int rows = std::stoi(dbvtest::Sql("SELECT COUNT(*) FROM t", r.Database));
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, 40000);
}

TEST_F(RestoreTest, AnArchiveWithoutFingerprintsRestoresWithANote) {
    const std::string older = Altered([](std::string& s) {
        const size_t at = s.find("-- dbvault-fingerprints 1");
        ASSERT_NE(at, std::string::npos);
        s.erase(at);
    });
    const std::string target = Target();
    const auto r = Restore({older, "--database", target});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("karşılaştırılamıyor"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("karşılaştırılmadı"), std::string::npos) << r.out;
    EXPECT_EQ(backuptest::Fingerprint(target), backuptest::Fingerprint(src->name()));
}

TEST_F(RestoreTest, AnEncryptedArchiveRestoresWithItsIdentityAndTamperingStopsItFirst) {
    const dbvtest::AgeKeyPair key = dbvtest::MakeAgeKey(dir / "operator.key");
    const dbvtest::AgeKeyPair other = dbvtest::MakeAgeKey(dir / "other.key");
    const std::string sealed = dbvtest::AgeEncrypt({key.recipient}, dbvtest::ReadFile(archive));
    dbvtest::WriteFile(dir / "a.zip.age", sealed);

    const std::string target = Target();
    auto r = Restore({dir / "a.zip.age", "--database", target, "--identity", key.identity_file});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("her tablo ve nesne yedekle aynı"), std::string::npos);
    EXPECT_EQ(backuptest::Fingerprint(target), backuptest::Fingerprint(src->name()));

    // Each refused before any statement runs: the target is never made.
    struct Case {
        const char* what;
        std::string bytes;
        std::string identity;
        std::string said;
        int status;
    } cases[] = {
        {"a byte of the last chunk flipped",
         [&] {
             std::string b = sealed;
             b[b.size() - 20] ^= 1;
             return b;
         }(),
         key.identity_file, "hiçbir şey geri yüklenmedi", restore::rsArchiveDamaged},
        {"cut short", sealed.substr(0, sealed.size() - 100), key.identity_file,
         "hiçbir şey geri yüklenmedi", restore::rsArchiveDamaged},
        {"a byte of the header flipped",
         [&] {
             std::string b = sealed;
             // Another letter of base64 (a flipped bit may leave the
             // alphabet, and the header would not parse).
             b[40] = b[40] == 'A' ? 'B' : 'A';
             return b;
         }(),
         // Byte 40 is in the stanza's share: the header then opens to no
         // identity, as one made for another key.
         key.identity_file, "hiçbir şey geri yüklenmedi", restore::rsIdentityUnusable},
        {"another identity", sealed, other.identity_file, "hiçbir şey geri yüklenmedi",
         restore::rsIdentityUnusable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dbvtest::WriteFile(dir / "t.zip.age", c.bytes);
        const std::string fresh = Target();
        r = Restore({dir / "t.zip.age", "--database", fresh, "--identity", c.identity});
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(dbvtest::Sql("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE "
                               "SCHEMA_NAME = '" +
                               fresh + "'"),
                  "0\n");
    }
    r = Restore({dir / "a.zip.age", "--database", Target()});
    EXPECT_EQ(r.status, restore::rsIdentityUnusable);
    EXPECT_NE(r.err.find("--identity DOSYA"), std::string::npos) << r.err;
}

TEST_F(RestoreTest, DbvaultRunDrillsAfterItsBackup) {
    const auto r = dbvtest::Run({dir / "dbvault-run", "--quiet", "--drill"}, {}, {}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("deneme: geçici `"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("her tablo ve nesne yedekle aynı"), std::string::npos) << r.out;
    ExpectScratchGone(r.out);
    // A login that may not make a database: the drill cannot run, the
    // archive stays (8).
    const std::string user = "drill_" + src->name();
    dbvtest::Sql("CREATE USER '" + user +
                 "'@'%' IDENTIFIED BY 'pw'; GRANT SELECT, LOCK TABLES, "
                 "SHOW VIEW, TRIGGER, EVENT ON `" +
                 src->name() + "`.* TO '" + user + "'@'%'; GRANT SELECT ON mysql.proc TO '" + user +
                 "'@'%'");
    ScopeGuard dropUser([&] { dbvtest::Sql("DROP USER '" + user + "'@'%'"); });
    backuptest::WritePrivateFile(dir / "ip.txt",
                                 backuptest::ServerLine() + "\r\n" + user + "\r\npw\r\n");
    const auto denied =
        dbvtest::Run({dir / "dbvault-run", "--quiet", "--drill"}, {}, {}, dir.path());
    EXPECT_EQ(denied.status, 8) << denied.err << denied.out;
    EXPECT_NE(denied.err.find("Geri yükleme denemesi yapılamadı"), std::string::npos) << denied.err;
}

// The archive is replaced between the check and the load by one whose
// script ends early: the load ends there, saying so, instead of waiting
// for the sections the short script never reaches.
TEST_F(RestoreTest, AnArchiveThatEndsEarlyAfterItsCheckEndsTheLoad) {
    const dbvtest::AgeKeyPair key = dbvtest::MakeAgeKey(dir / "operator.key");
    const std::string shorter = Altered([](std::string& s) {
        const size_t at = s.find("CREATE TABLE `t`");
        ASSERT_NE(at, std::string::npos);
        s.erase(at);
    });
    dbvtest::WriteFile(dir / "short.zip.age",
                       dbvtest::AgeEncrypt({key.recipient}, dbvtest::ReadFile(shorter)));
    dbvtest::WriteFile(dir / "a.zip.age",
                       dbvtest::AgeEncrypt({key.recipient}, dbvtest::ReadFile(archive)));
    TMySqlConnection login;
    dbvtest::UseTestServer(login, "");
    restore::TRestore r(login);
    r.Archive = dir / "a.zip.age";
    r.IdentityFile = key.identity_file;
    r.Database = Target();
    std::atomic<bool> stop{false};
    r.StopFlag = &stop;
    bool swapped = false;
    r.OnProgress = [&](const restore::TRestoreProgress& p) {
        if (swapped || p.phase != restore::TRestoreProgress::kChecking ||
            p.packed_done < p.packed_total)
            return;
        swapped = true;
        fs::rename(dir / "short.zip.age", r.Archive);
    };
    auto run = std::async(std::launch::async, [&] { r.Run(); });
    if (run.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        stop = true;
        run.wait();
        ADD_FAILURE() << "the load waited for sections the short script never reached";
    }
    try {
        run.get();
        if (!stop) ADD_FAILURE() << "restored";
    } catch (const restore::EArchiveFault& e) {
        EXPECT_TRUE(swapped);
        EXPECT_NE(std::string(e.what()).find("arşiv artık okunamıyor: betiği az önce denetlenen "
                                             "betik değil"),
                  std::string::npos)
            << e.what();
    } catch (const restore::ERestoreStopped&) {
    }
}

// The script's statements run as an account made for the restore, with
// rights on the target alone, gone once the restore ends.
TEST_F(RestoreTest, TheScriptLoadsAsAnAccountOfTheTargetAloneDroppedAtTheEnd) {
    TMySqlConnection login;
    dbvtest::UseTestServer(login, "");
    restore::TRestore r(login);
    r.Archive = archive;
    r.Database = Target();
    std::string user, host, grants;
    r.OnProgress = [&](const restore::TRestoreProgress& p) {
        if (!user.empty() || p.phase != restore::TRestoreProgress::kRestoring || p.rows == 0)
            return;
        // The sessions on the target are the load's (the login's own are on none).
        user =
            dbvtest::Sql("SELECT DISTINCT USER FROM information_schema.PROCESSLIST WHERE DB = '" +
                         r.Database + "'");
        if (!user.empty()) user.pop_back();
        host = dbvtest::Sql("SELECT Host FROM mysql.user WHERE User = '" + user + "'");
        if (!host.empty()) host.pop_back();
        grants = dbvtest::Sql("SHOW GRANTS FOR '" + user + "'@'" + host + "'");
    };
    const restore::TRestoreResult result = r.Run();
    EXPECT_EQ(result.Status(), restore::rsEqual);
    ASSERT_TRUE(user.starts_with("dbvault_restore_")) << user;
    EXPECT_EQ(result.account, "'" + user + "'@'" + host + "'");
    std::string escaped;  // as GRANT writes a database name
    for (char c : r.Database) {
        if (c == '_') escaped += "\\\\";
        escaped += c;
    }
    // No global right (USAGE only, no GRANT OPTION), and the rights of tables,
    // rows and views on the target alone (the client doubles a backslash).
    const std::string account = "`" + user + "`@`" + host + "`";
    EXPECT_TRUE(grants.starts_with("GRANT USAGE ON *.* TO " + account + " IDENTIFIED BY PASSWORD "))
        << grants;
    EXPECT_NE(grants.find("'\nGRANT SELECT, INSERT, UPDATE, DELETE, CREATE, DROP, REFERENCES, "
                          "INDEX, ALTER, CREATE TEMPORARY TABLES, LOCK TABLES, CREATE VIEW ON `" +
                          escaped + "`.* TO " + account + "\n"),
              std::string::npos)
        << grants;
    EXPECT_EQ(std::count(grants.begin(), grants.end(), '\n'), 2) << grants;
    EXPECT_EQ(dbvtest::Sql("SELECT COUNT(*) FROM mysql.user WHERE User = '" + user + "'"), "0\n");
    // The report names it.
    bool named = false;
    for (const std::string& note : result.notes) named |= note.starts_with("'" + user);
    EXPECT_TRUE(named);
}

// An account a killed restore left (its lock free) goes with the next
// restore; one whose restore still runs (its lock held) stays.
TEST_F(RestoreTest, AnAccountAKilledRestoreLeftIsDroppedAndALiveOneKept) {
    const std::string left = "dbvault_restore_" + src->name();
    const std::string live = "dbvault_restore_l" + src->name();
    // As a restore does: the lock first, then the account (restores beside
    // this test drop what they find unlocked).
    TMySqlConnection holder;
    dbvtest::UseTestServer(holder, "");
    holder.Open();
    holder.Execute("DO GET_LOCK('" + live + "', 0)");
    MakeAccount(live, "");
    MakeAccount(left, "");
    const auto r = Restore({archive, "--database", Target()});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(dbvtest::Sql("SELECT COUNT(*) FROM mysql.user WHERE User = '" + left + "'"), "0\n");
    EXPECT_EQ(dbvtest::Sql("SELECT COUNT(*) FROM mysql.user WHERE User = '" + live + "'"), "1\n");
}

// A login that may not make the load account is refused before anything
// changes; --trust-archive loads with the login's own rights, saying so.
TEST_F(RestoreTest, ALoginThatMayNotMakeTheAccountIsRefusedUnlessTheArchiveIsTrusted) {
    struct Case {
        const char* what;
        std::string login, grants;
    } cases[] = {
        // Everything but accounts and grants.
        {"no CREATE USER", "rn_" + src->name(),
         "SELECT, INSERT, UPDATE, DELETE, CREATE, DROP, INDEX, ALTER, CREATE VIEW, SHOW VIEW, "
         "TRIGGER, EVENT, CREATE ROUTINE, ALTER ROUTINE, LOCK TABLES ON *.*"},
        {"no GRANT OPTION", "rg_" + src->name(), "CREATE USER, CREATE, SELECT ON *.*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MakeAccount(c.login, c.grants);
        const std::string target = Target();
        const auto r = RestoreAs(c.login, "pw-" + c.login, {archive, "--database", target});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find(
                      "dbvault-restore: kullanıcı, betiğin yükleneceği hesabı oluşturamıyor (bunun "
                      "için CREATE USER ve `" +
                      target + "` üzerinde GRANT OPTION gerekir): "),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("; hiçbir şey geri yüklenmedi (--trust-archive betiği kullanıcının "
                             "kendi yetkileriyle yükler)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("pw-"), std::string::npos) << r.err;
        EXPECT_EQ(dbvtest::Sql("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE "
                               "SCHEMA_NAME = '" +
                               target + "'"),
                  "0\n");
    }
    // A drill goes on with the login's own rights, and says so; the objects,
    // another login's in the archive, are made with this one as definer.
    const auto drill = RestoreAs(cases[0].login, "pw-" + cases[0].login, {archive, "--drill"});
    EXPECT_EQ(drill.status, 0) << drill.err << drill.out;
    EXPECT_NE(drill.out.find("deneme kullanıcının kendi yetkileriyle yüklendi: kullanıcı onun için "
                             "bir hesap oluşturamıyor ("),
              std::string::npos)
        << drill.out;
    EXPECT_NE(drill.out.find("her tablo ve nesne yedekle aynı"), std::string::npos);
    ExpectScratchGone(drill.out);

    const std::string target = Target();
    const auto r = Restore({archive, "--database", target, "--trust-archive"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("arşive güvenildi (--trust-archive): betiği kullanıcının kendi "
                         "yetkileriyle yüklendi"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(" olarak yüklendi"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("her tablo ve nesne yedekle aynı"), std::string::npos);
}

// Restored by another login, the objects get it as their definer and still
// compare equal; trusted, they keep the archive's.
TEST_F(RestoreTest, ObjectsAreMadeWithTheLoginAsDefinerUnlessTheArchiveIsTrusted) {
    const std::string other = "ro_" + src->name();
    MakeAccount(other, "ALL PRIVILEGES ON *.*", "WITH GRANT OPTION");
    const std::string definers =
        "SELECT DEFINER FROM information_schema.VIEWS WHERE TABLE_SCHEMA = '{}' UNION ALL "
        "SELECT DEFINER FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = '{}' UNION ALL "
        "SELECT DEFINER FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '{}'";
    const auto definersOf = [&](const std::string& db) {
        std::string sql = definers;
        for (size_t at; (at = sql.find("{}")) != std::string::npos;) sql.replace(at, 2, db);
        return dbvtest::Sql(sql);
    };
    const std::string original = definersOf(src->name());
    ASSERT_EQ(original.size() > 0 && original.find(other) == std::string::npos, true) << original;

    const std::string own = Target();
    auto r = RestoreAs(other, "pw-" + other, {archive, "--database", own});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("her tablo ve nesne yedekle aynı"), std::string::npos) << r.out;
    EXPECT_EQ(definersOf(own), other + "@%\n" + other + "@%\n" + other + "@%\n");

    const std::string trusted = Target();
    r = RestoreAs(other, "pw-" + other, {archive, "--database", trusted, "--trust-archive"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("her tablo ve nesne yedekle aynı"), std::string::npos) << r.out;
    EXPECT_EQ(definersOf(trusted), original);
}

// A drill makes events disabled (and compares them as the archive wrote
// them); a restore makes them as written.
TEST_F(RestoreTest, ADrillsEventsAreMadeDisabled) {
    const std::string event = "ev_" + src->name();
    src->Exec("CREATE EVENT `" + event +
              "` ON SCHEDULE EVERY 1 SECOND ON COMPLETION PRESERVE ENABLE DO INSERT INTO log "
              "VALUES (-1)");
    const std::string withEvent = BackUpAgain();
    src->Exec("DROP EVENT `" + event + "`");

    TMySqlConnection login;
    dbvtest::UseTestServer(login, "");
    restore::TRestore r(login);
    r.Archive = withEvent;
    r.Drill = true;
    std::string status;
    r.OnProgress = [&](const restore::TRestoreProgress& p) {
        if (p.phase == restore::TRestoreProgress::kComparing && status.empty())
            status =
                dbvtest::Sql("SELECT STATUS FROM information_schema.EVENTS WHERE EVENT_NAME = '" +
                             event + "' AND EVENT_SCHEMA LIKE 'dbvault\\_drill\\_%'");
    };
    const restore::TRestoreResult result = r.Run();
    EXPECT_EQ(status, "DISABLED\n");
    EXPECT_EQ(result.differences, 0u);
    const auto line =
        std::find(result.comparison.begin(), result.comparison.end(), "olay `" + event + "`: aynı");
    EXPECT_NE(line, result.comparison.end());

    const std::string target = Target();
    const auto restored = Restore({withEvent, "--database", target});
    ASSERT_EQ(restored.status, 0) << restored.err << restored.out;
    EXPECT_EQ(dbvtest::Sql("SELECT STATUS FROM information_schema.EVENTS WHERE EVENT_SCHEMA = '" +
                           target + "'"),
              "ENABLED\n");
    dbvtest::Sql("ALTER EVENT `" + target + "`.`" + event + "` DISABLE");
}

// A statement larger than the server takes is refused before it is sent,
// naming its line.  The shared server takes more than a restore runs (its
// own bound refuses first: HostileScriptTest), so this one has a server of
// its own with MariaDB's usual limit, lowered.
TEST_F(RestoreTest, AStatementLargerThanMaxAllowedPacketIsRefusedBeforeItIsSent) {
    const dbvtest::PrivateMariaDb server({"--max-allowed-packet=4M"});
    const std::string limit = server.Sql("SELECT @@global.max_allowed_packet");
    ASSERT_EQ(limit, "4194304\n");
    // The row is written piece by piece: the server's limit may be large.
    const std::string larger = dir / "larger.zip";
    const auto made = dbvtest::Run(
        {"/usr/bin/python3", "-c",
         "import sys, zipfile\n"
         "src = zipfile.ZipFile(sys.argv[1])\n"
         "m = src.infolist()[0]\n"
         "script = src.read(m)\n"
         "at = script.index(b'LOCK TABLES `ayarlar` WRITE;')\n"
         "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
         "    with z.open(m.filename, 'w', force_zip64=True) as out:\n"
         "        out.write(script[:at] + b\"INSERT INTO `ayarlar` VALUES (1,'\")\n"
         "        left = int(sys.argv[3])\n"
         "        while left > 0:\n"
         "            out.write(b'x' * min(left, 1 << 20))\n"
         "            left -= 1 << 20\n"
         "        out.write(b\"');\\r\\n\" + script[at:])\n"
         "print(script[:at].count(b'\\n') + 1)\n",
         archive, larger, limit});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string line = made.out.substr(0, made.out.find('\n'));
    const dbvtest::MariaDb& s = server.Server();
    const auto r =
        dbvtest::Run({dbvtest::BinDir() + "/dbvault-restore", larger, "--database", "packet",
                      "--host", s.host, "--port", std::to_string(s.port), "--user", s.user},
                     {}, {"MYSQL_PWD=" + s.password}, dir.path());
    EXPECT_EQ(r.status, restore::rsStatementFailed) << r.out;
    EXPECT_EQ(server.Sql("SHOW DATABASES LIKE 'packet'"), "") << "nothing is made";
    EXPECT_NE(r.err.find("satır " + line + ": ifade sunucunun max_allowed_packet değerinden (" +
                         limit.substr(0, limit.size() - 1) + " bayt) büyük; gönderilmedi"),
              std::string::npos)
        << r.err;
}

// A member whose headers give a smaller size than its data holds fails
// where it passes that size, plain or read through the decryptor.
TEST_F(RestoreTest, AMemberLargerThanItsHeadersSayIsRefused) {
    const std::string zip = dir / "bomb.zip";
    const auto made =
        dbvtest::Run({"/usr/bin/python3", "-c",
                      "import sys, zipfile, struct\n"
                      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                      "    z.writestr('a.sql', b'-- ' + b' ' * (8 << 20) + b'\\n')\n"
                      "b = bytearray(open(sys.argv[1], 'rb').read())\n"
                      "struct.pack_into('<I', b, 22, 1000)\n"
                      "c = b.rfind(b'PK\\x01\\x02')\n"
                      "struct.pack_into('<I', b, c + 24, 1000)\n"
                      "open(sys.argv[1], 'wb').write(b)\n",
                      zip});
    ASSERT_EQ(made.status, 0) << made.err;
    const dbvtest::AgeKeyPair key = dbvtest::MakeAgeKey(dir / "operator.key");
    dbvtest::WriteFile(dir / "bomb.zip.age",
                       dbvtest::AgeEncrypt({key.recipient}, dbvtest::ReadFile(zip)));
    for (const std::string& path : {zip, dir / "bomb.zip.age"}) {
        SCOPED_TRACE(path);
        const auto r = Restore({path, "--database", Target(), "--identity", key.identity_file});
        EXPECT_EQ(r.status, restore::rsArchiveDamaged) << r.out;
        EXPECT_NE(
            r.err.find("arşivi bozuk, hiçbir şey geri yüklenmedi: üye başlıklarının söylediğinden "
                       "(1000 bayt) büyük"),
            std::string::npos)
            << r.err;
    }
}

// A statement that waits on without end (here on a row another session
// holds) is ended once its time is up, on the server too.
TEST_F(RestoreTest, AStatementWithoutProgressIsEndedAfterItsTimeLimit) {
    // From the first table on, the script runs on one session, in order.
    const std::string alone = Altered([](std::string& s) {
        const size_t at = s.find("CREATE TABLE");
        ASSERT_NE(at, std::string::npos);
        s.insert(at, "START TRANSACTION;\r\n");
    });
    TMySqlConnection login;
    dbvtest::UseTestServer(login, "");
    restore::TRestore r(login);
    r.Archive = alone;
    r.Database = Target();
    r.StatementTimeLimit = std::chrono::seconds(2);
    TMySqlConnection holder;
    dbvtest::UseTestServer(holder, "");
    holder.Open();
    bool holding = false;
    r.OnProgress = [&](const restore::TRestoreProgress& p) {
        if (holding || p.phase != restore::TRestoreProgress::kRestoring || p.table != "t") return;
        if (dbvtest::Sql("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" +
                         r.Database + "' AND TABLE_NAME = 't'") != "1\n")
            return;
        // The row the script inserts first, held until the end of the test.
        holder.Execute("START TRANSACTION");
        holder.Execute("INSERT INTO `" + r.Database + "`.t (id) VALUES (1)");
        holding = true;
    };
    const auto started = std::chrono::steady_clock::now();
    try {
        r.Run();
        ADD_FAILURE() << "restored";
    } catch (const restore::EArchiveFault& e) {
        EXPECT_NE(std::string(e.what()).find(" (tablo `t`): ifade 2 saniye ilerlemeden çalıştı ve "
                                             "sunucuda da sonlandırıldı"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(holding);
    // Well before the server's own lock wait limit would have ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));
    EXPECT_EQ(dbvtest::Sql("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" +
                           r.Database + "' AND COMMAND = 'Query'"),
              "0\n");
    holder.Execute("ROLLBACK");
}
