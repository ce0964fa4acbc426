// dbvault-restore against the real server, on archives dbvault-run made:
// an exact restore, a refused target, drills on archives altered after the
// backup, a damaged archive, a stop, and archives without fingerprints.
#include "restore/restore.h"

#include <gtest/gtest.h>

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
        backuptest::WriteConfig(dir.path().string(), src->name());
        fs::copy_file(dbvtest::BinDir() + "/dbvault-run", dir / "dbvault-run");
        const auto r = dbvtest::Run({dir / "dbvault-run", "--quiet"}, {}, {}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        for (auto& f : backuptest::FilesIn(dir.path()))
            if (f.ends_with(".zip")) archive = dir / f;
        ASSERT_FALSE(archive.empty());
    }
    void TearDown() override {
        for (const std::string& db : made) dbvtest::Sql("DROP DATABASE IF EXISTS `" + db + "`");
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
        const za::TZipReader reader(archive);
        const za::TZipMember& m = reader.Members().at(0);
        std::string script;
        reader.Extract(m, [&](const char* d, size_t n) { script.append(d, n); });
        edit(script);
        const fs::path work = dir.path() / ("altered" + std::to_string(++altered));
        fs::create_directories(work);
        dbvtest::WriteFile((work / m.name).string(), script);
        const std::string out = (work / "a.zip").string();
        const auto r = dbvtest::Run({"/usr/bin/zip", "-q", "-j", out, (work / m.name).string()});
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }

    std::unique_ptr<dbvtest::ScratchDatabase> src;
    dbvtest::TempDir dir;
    std::string archive;
    std::vector<std::string> made;
    int altered = 0;
};

// The drill's scratch database, as its report names it, is gone (other
// tests drill on the same server at the same time: only this one is looked at).
void ExpectScratchGone(const std::string& report) {
    const std::string said = "drill: restored into the scratch database `";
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
    EXPECT_NE(r.out.find("table `t`: equal (3000 rows)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("trigger `tr`: equal"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("every table and object equals the backup"), std::string::npos);
    // The project's own reading of both databases agrees.
    EXPECT_EQ(backuptest::Fingerprint(target), backuptest::Fingerprint(src->name()));
    // The trigger did not fire while the rows went in.
    EXPECT_EQ(dbvtest::Sql("SELECT COUNT(*) FROM log", target), "0\n");

    r = Restore({archive, "--database", target});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("exists and holds 4 tables; nothing was restored"), std::string::npos)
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
    EXPECT_NE(r.out.find(" 3001 rows): every table and object equals the backup"),
              std::string::npos)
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
         "table `t`: the content of its 3000 rows differs"},
        {"one row of an INSERT removed",
         [](std::string& s) {
             const size_t at = s.find("\r\n (1234,");
             ASSERT_NE(at, std::string::npos);
             s.erase(at, s.find("\r\n", at + 2) - at);
         },
         "table `t`: 2999 rows, the backup had 3000"},
        {"the trigger removed",
         [](std::string& s) {
             const size_t trigger = s.find(" TRIGGER tr ");
             ASSERT_NE(trigger, std::string::npos);
             const size_t start = s.rfind("CREATE DEFINER", trigger);
             s.erase(start, s.find(" $$", trigger) + 3 - start);
         },
         "trigger `tr`: missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = Restore({Altered(c.edit), "--drill"});
        EXPECT_EQ(r.status, 3) << r.err << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("DIFFER from the backup"), std::string::npos) << r.out;
        ExpectScratchGone(r.out);
    }
    const auto r = Restore({archive, "--drill"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("compared and dropped in"), std::string::npos) << r.out;
    ExpectScratchGone(r.out);
}

TEST_F(RestoreTest, ADamagedArchiveFailsBeforeAnyStatement) {
    std::string bytes = dbvtest::ReadFile(archive);
    bytes[bytes.size() / 2] ^= 0x10;
    dbvtest::WriteFile(dir / "damaged.zip", bytes);
    const std::string target = Target();
    const auto r = Restore({dir / "damaged.zip", "--database", target});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is damaged, nothing was restored"), std::string::npos) << r.err;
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
    } cases[] = {
        {"a statement the server rejects",
         [](std::string& s) { Replace(s, "CREATE TABLE `t` (", "CREATE TABLE `t` (,"); },
         " (table `t`): You have an error in your SQL syntax"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = Target();
        const auto r = Restore({Altered(c.edit), "--database", target});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find("dbvault-restore: line "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("holds what the script made before it"), std::string::npos) << r.err;
    }
}

TEST_F(RestoreTest, AStopLeavesTheTargetAsTheScriptLeftIt) {
    TMySqlConnection login;
    dbvtest::UseTestServer(login, "");
    restore::TRestore r(login);
    r.Archive = archive;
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
        EXPECT_NE(std::string(e.what()).find("holds what the script made before it"),
                  std::string::npos)
            << e.what();
    }
    // Part of the rows are there, as the statements before the stop left them.
    const int rows = std::stoi(dbvtest::Sql("SELECT COUNT(*) FROM t", r.Database));
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, 3000);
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
    EXPECT_NE(r.out.find("cannot be compared"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not compared"), std::string::npos) << r.out;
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
    EXPECT_NE(r.out.find("every table and object equals the backup"), std::string::npos);
    EXPECT_EQ(backuptest::Fingerprint(target), backuptest::Fingerprint(src->name()));

    // Each refused before any statement runs: the target is never made.
    struct Case {
        const char* what;
        std::string bytes;
        std::string identity;
        std::string said;
    } cases[] = {
        {"a byte of the last chunk flipped",
         [&] {
             std::string b = sealed;
             b[b.size() - 20] ^= 1;
             return b;
         }(),
         key.identity_file, "nothing was restored"},
        {"cut short", sealed.substr(0, sealed.size() - 100), key.identity_file,
         "nothing was restored"},
        {"a byte of the header flipped",
         [&] {
             std::string b = sealed;
             b[40] ^= 1;
             return b;
         }(),
         key.identity_file, "nothing was restored"},
        {"another identity", sealed, other.identity_file, "nothing was restored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dbvtest::WriteFile(dir / "t.zip.age", c.bytes);
        const std::string fresh = Target();
        r = Restore({dir / "t.zip.age", "--database", fresh, "--identity", c.identity});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(dbvtest::Sql("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE "
                               "SCHEMA_NAME = '" +
                               fresh + "'"),
                  "0\n");
    }
    r = Restore({dir / "a.zip.age", "--database", Target()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--identity FILE"), std::string::npos) << r.err;
}

TEST_F(RestoreTest, DbvaultRunDrillsAfterItsBackup) {
    const auto r = dbvtest::Run({dir / "dbvault-run", "--quiet", "--drill"}, {}, {}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("drill: restored into the scratch database"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("every table and object equals the backup"), std::string::npos) << r.out;
    ExpectScratchGone(r.out);
    // A login that may not make a database: the drill cannot run, the
    // archive stays (8).
    const std::string user = "drill_" + src->name();
    dbvtest::Sql("CREATE USER '" + user +
                 "'@'%' IDENTIFIED BY 'pw'; GRANT SELECT, LOCK TABLES, "
                 "SHOW VIEW, TRIGGER, EVENT ON `" +
                 src->name() + "`.* TO '" + user + "'@'%'");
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
        EXPECT_NE(std::string(e.what()).find("the archive cannot be read any more: its script is "
                                             "not the one checked a moment ago"),
                  std::string::npos)
            << e.what();
    } catch (const restore::ERestoreStopped&) {
    }
}
