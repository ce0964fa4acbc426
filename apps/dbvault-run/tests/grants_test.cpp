// The rights docs/grants.md lists for a backup login and a drill login, as
// printed there: with them the backup and the drill succeed on a database of
// tables, a view, routines, a trigger and an event made by another account;
// with one right fewer the backup stops and names the right.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/scope_guard.h"
#include "tests/support/backup_fixture.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;

namespace {

// The ```sql block of docs/grants.md whose first line is `tag`.
std::string GrantsBlock(const std::string& tag) {
    std::istringstream in(dbvtest::ReadFile(dbvtest::SourceDir() + "/docs/grants.md"));
    std::string block;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!inside && line == "```sql") {
            inside = true;
            block.clear();
        } else if (inside && line == "```") {
            if (block.rfind(tag + "\n", 0) == 0) return block;
            inside = false;
        } else if (inside) {
            block += line + "\n";
        }
    }
    ADD_FAILURE() << "no block " << tag << " in docs/grants.md";
    return {};
}

// `text` with every `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

class GrantsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        db = std::make_unique<dbvtest::ScratchDatabase>("gr");
        // Every kind of object, made by the test's own administrative
        // account: to the backup login they are another account's.
        db->Exec(
            "CREATE TABLE t (id INT PRIMARY KEY, ad VARCHAR(20));"
            "INSERT INTO t VALUES (1, 'bir'), (2, 'iki');"
            "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
            "INSERT INTO ayarlar VALUES (0, '34');"
            "CREATE VIEW v AS SELECT id FROM t;"
            "CREATE PROCEDURE p() SELECT COUNT(*) FROM t;"
            "CREATE FUNCTION f(x INT) RETURNS INT DETERMINISTIC RETURN x + 1;"
            "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET NEW.ad = UPPER(NEW.ad);"
            "CREATE EVENT e ON SCHEDULE EVERY 1 DAY DISABLE DO DELETE FROM t WHERE id < 0;");
        login = "g_" + db->name();
        fs::copy_file(dbvtest::BinDir() + "/dbvault-run", dir / "dbvault-run");
        backuptest::WriteConfig(dir.path(), db->name());
        backuptest::WritePrivateFile(
            dir / "ip.txt", backuptest::ServerLine() + "\n" + login + "\n" + kPassword + "\n");
    }
    void TearDown() override {
        if (!login.empty()) dbvtest::Sql("DROP USER IF EXISTS '" + login + "'@'%'");
    }
    // The block as printed, for this test's login (from any host: the test
    // server's clients come over TCP) and database.
    std::string ForThisTest(const std::string& block) {
        std::string sql = Replaced(block, "'yedek'@'localhost'", "'" + login + "'@'%'");
        sql = Replaced(sql, "'yedek-parolasi'", std::string("'") + kPassword + "'");
        return Replaced(sql, "`vantora`", "`" + db->name() + "`");
    }
    // Makes the login anew with `sql`.
    void MakeLogin(const std::string& sql) {
        dbvtest::Sql("DROP USER IF EXISTS '" + login + "'@'%';" + sql);
    }
    dbvtest::CommandResult Run(std::vector<std::string> args = {}) {
        args.insert(args.begin(), dir / "dbvault-run");
        args.push_back("--quiet");
        return dbvtest::Run(args, {}, {}, dir.path());
    }
    std::string Archive() {
        for (auto& f : backuptest::FilesIn(dir.path()))
            if (f.ends_with(".zip")) return dir / f;
        return {};
    }
    std::string Script(const std::string& archive) {
        const auto members = backuptest::ZipMembers(archive);
        if (members.size() != 1) return {};
        return backuptest::ZipMember(archive, members[0]);
    }

    static constexpr const char* kPassword = "grants-test-pw";
    std::unique_ptr<dbvtest::ScratchDatabase> db;
    std::string login;
    dbvtest::TempDir dir;
};

TEST_F(GrantsTest, TheBackupLoginOfTheDocsBacksUpEveryObject) {
    MakeLogin(ForThisTest(GrantsBlock("-- backup login")));
    auto r = Run();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string script = Script(Archive());
    for (const char* object :
         {"CREATE TABLE `t`", "VIEW `v`", "PROCEDURE `p`", "FUNCTION `f`",
          "TRIGGER tr BEFORE INSERT", "EVENT `e`", "COUNT(*) FROM t", "RETURN x + 1"})
        EXPECT_NE(script.find(object), std::string::npos) << object;
}

TEST_F(GrantsTest, TheDrillLoginOfTheDocsRestoresAndCompares) {
    MakeLogin(ForThisTest(GrantsBlock("-- backup login")) +
              ForThisTest(GrantsBlock("-- drill login")));
    auto r = Run({"--drill"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("her tablo ve nesne yedekle aynı"), std::string::npos) << r.out;
}

TEST_F(GrantsTest, OneRightFewerStopsTheBackupNamingIt) {
    const std::string full = ForThisTest(GrantsBlock("-- backup login"));
    struct {
        const char* right;
        std::string from, to;  // the block's text that the case changes
        std::string error;     // a part of standard error
    } cases[] = {
        {"SHOW VIEW", "SHOW VIEW, ", "", " veritabanı için SHOW VIEW yetkisi yok: görünümlerin"},
        {"TRIGGER", "TRIGGER, ", "", " veritabanı için TRIGGER yetkisi yok: tetikleyiciler"},
        {"EVENT", ", EVENT", "", " veritabanı için EVENT yetkisi yok: zamanlanmış olaylar"},
        {"SELECT ON mysql.proc", "GRANT SELECT ON mysql.proc", "-- GRANT SELECT ON mysql.proc",
         " veritabanı için SELECT ON mysql.proc yetkisi yok: başka bir hesabın yazdığı yordam"},
        {"SELECT", "GRANT SELECT, ", "GRANT ", "SELECT command denied"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.right);
        const std::string sql = Replaced(full, c.from, c.to);
        ASSERT_NE(sql, full) << "the block no longer holds " << c.from;
        MakeLogin(sql);
        auto r = Run();
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(Archive(), "") << "no archive without the objects";
    }
}

// A drill whose login lacks a right of the drill block cannot run: the
// login is at fault, not the archive (8, not 7), and the server's refusal
// is named.
TEST_F(GrantsTest, ADrillLoginWithARightFewerCannotRunTheDrill) {
    const std::string backup = ForThisTest(GrantsBlock("-- backup login"));
    const std::string drill = ForThisTest(GrantsBlock("-- drill login"));
    struct {
        const char* right;
        std::string from, to;  // the drill block's text that the case changes
        std::string error;     // a part of standard error
    } cases[] = {
        {"TRIGGER", "GRANT ALL ON",
         "GRANT SELECT, INSERT, CREATE, DROP, ALTER, INDEX, "
         "CREATE VIEW, SHOW VIEW, CREATE ROUTINE, ALTER ROUTINE, "
         "EXECUTE, EVENT, LOCK TABLES, DELETE, UPDATE ON",
         "TRIGGER"},
        {"EVENT", "GRANT ALL ON",
         "GRANT SELECT, INSERT, CREATE, DROP, ALTER, INDEX, "
         "CREATE VIEW, SHOW VIEW, CREATE ROUTINE, ALTER ROUTINE, "
         "EXECUTE, TRIGGER, LOCK TABLES, DELETE, UPDATE ON",
         "Access denied"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.right);
        const std::string sql = Replaced(drill, c.from, c.to);
        ASSERT_NE(sql, drill) << "the block no longer holds " << c.from;
        MakeLogin(backup + sql);
        for (auto& f : backuptest::FilesIn(dir.path()))
            if (f.ends_with(".zip")) fs::remove(dir / f);
        auto r = Run({"--drill"});
        EXPECT_EQ(r.status, 8) << r.out << r.err;
        EXPECT_NE(r.err.find("Geri yükleme denemesi yapılamadı"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

// The restore blocks of docs/grants.md, as printed, for a login of this
// test restoring the backup into a database of its own: the restore
// succeeds and compares equal; with one right fewer it stops with exit 1,
// naming the right, and the archive is not blamed.
TEST_F(GrantsTest, TheRestoreLoginsOfTheDocsRestoreAndOneRightFewerIsNamed) {
    MakeLogin(ForThisTest(GrantsBlock("-- backup login")));
    ASSERT_EQ(Run().status, 0);
    const std::string archive = Archive();
    ASSERT_FALSE(archive.empty());
    const std::string restorer = "gr_" + db->name();
    const std::string target = db->name() + "_r";
    ScopeGuard cleanup([&] {
        dbvtest::Sql("DROP USER IF EXISTS '" + restorer + "'@'%'; DROP DATABASE IF EXISTS `" +
                     target + "`");
    });
    // The block for this test's restore login and target.
    auto forRestore = [&](const std::string& block) {
        std::string sql = Replaced(block, "'geri'@'localhost'", "'" + restorer + "'@'%'");
        sql = Replaced(sql, "'geri-parolasi'", std::string("'") + kPassword + "'");
        return Replaced(sql, "`vantora`", "`" + target + "`");
    };
    const std::string plain = forRestore(GrantsBlock("-- restore login"));
    const std::string trusted = forRestore(GrantsBlock("-- trusted restore login"));
    struct {
        const char* what;
        const std::string& block;
        std::string from, to;  // "" : the block as printed
        std::vector<std::string> args;
        int status;
        std::string said;  // a part of the output (0) or of standard error
    } cases[] = {
        {"as printed", plain, "", "", {}, 0, "her tablo ve nesne yedekle aynı"},
        {"trusted, as printed",
         trusted,
         "",
         "",
         {"--trust-archive"},
         0,
         "her tablo ve nesne yedekle aynı"},
        {"no CREATE USER",
         plain,
         "GRANT CREATE USER ON *.*",
         "-- GRANT CREATE USER ON *.*",
         {},
         1,
         "(bunun için CREATE USER ve `" + target + "` üzerinde GRANT OPTION gerekir)"},
        {"no GRANT OPTION",
         plain,
         " WITH GRANT OPTION",
         "",
         {},
         1,
         "(bunun için CREATE USER ve `" + target + "` üzerinde GRANT OPTION gerekir)"},
        {"no TRIGGER", plain, " TRIGGER,", "", {}, 1, "TRIGGER command denied"},
        {"no EVENT", plain, " EVENT,", "", {}, 1, "Access denied"},
        {"trusted, no SET USER",
         trusted,
         "GRANT SET USER ON *.*",
         "-- GRANT SET USER ON *.*",
         {"--trust-archive"},
         1,
         "SET USER"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sql = c.from.empty() ? c.block : Replaced(c.block, c.from, c.to);
        ASSERT_TRUE(c.from.empty() || sql != c.block) << "the block no longer holds " << c.from;
        dbvtest::Sql("DROP USER IF EXISTS '" + restorer + "'@'%'; DROP DATABASE IF EXISTS `" +
                     target + "`;" + sql);
        std::vector<std::string> args = {dbvtest::BinDir() + "/dbvault-restore",
                                         archive,
                                         "--database",
                                         target,
                                         "--quiet",
                                         "--host",
                                         "127.0.0.1",
                                         "--port",
                                         std::to_string(dbvtest::Server().port),
                                         "--user",
                                         restorer};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = dbvtest::Run(args, {}, {std::string("MYSQL_PWD=") + kPassword}, dir.path());
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE((c.status ? r.err : r.out).find(c.said), std::string::npos) << r.out << r.err;
    }
}

}  // namespace

// The dump writer alone (without the run's question for the rights) still
// refuses an object it is shown without its text, and names the right.
TEST_F(GrantsTest, ARoutineShownWithoutItsTextNamesTheMissingRight) {
    MakeLogin(
        Replaced(ForThisTest(GrantsBlock("-- backup login")), "EVENT ON", "EVENT, EXECUTE ON") +
        "REVOKE SELECT ON mysql.proc FROM '" + login + "'@'%';");
    backuptest::WritePrivateFile(dir / "pw", kPassword);
    auto r = dbvtest::Run({dbvtest::BinDir() + "/dbvault-dump", "--host", "127.0.0.1", "--port",
                           std::to_string(dbvtest::Server().port), "--user", login, "--database",
                           db->name(), "--objects", "procs", "--password-file", dir / "pw", "-o",
                           dir / "x.sql"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the server shows no definition; the login lacks the right to see it "
                         "(SELECT on mysql.proc"),
              std::string::npos)
        << r.err;
}
