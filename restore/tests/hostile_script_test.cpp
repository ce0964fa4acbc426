// dbvault-restore of archives whose script was edited as an attacker would:
// each hostile statement is refused at its line before the target is
// touched, and nothing beside the target changes.  The restores go to a
// server of the test's own, so that all of it can be looked at: every other
// database (the `mysql` schema among them), the global variables, the
// plugins, and the folders the server writes to.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "restore/restore.h"
#include "tests/support/backup_fixture.h"
#include "tests/support/test_env.h"
#include "zip/ZipReader.h"

namespace fs = std::filesystem;

namespace {

// Two servers are in play: the source database is made and backed up on the shared one, and the
// restores run against the private one. SetUp() leaves the backup's script as plain text in
// `script`; a test edits a copy, ArchiveOf() packs it again, and Restore() runs the real program
// on it. Beside() taken before and after then shows whether anything outside the targets moved.
class HostileScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip returns from SetUp() at once and the test's body does not run, so the null
        // `src` and `server` are not touched.
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        src = std::make_unique<dbvtest::ScratchDatabase>("hs");
        // The cases lean on these: `t` and `ayarlar` take the rows put in, `f` is the function
        // called within a row, and `log` is the target's own table named first in the UPDATE and
        // DROP of two tables, so that a check which stopped at the first name would let the second
        // through.
        src->Exec(
            "CREATE TABLE t (id INT PRIMARY KEY, ad VARCHAR(40));"
            "INSERT INTO t VALUES (1, 'bir'), (2, 'iki'), (3, 'üç');"
            "CREATE TABLE log (n INT);"
            "CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW INSERT INTO log VALUES (NEW.id);"
            "CREATE VIEW v AS SELECT id, ad FROM t WHERE id < 3;"
            "CREATE FUNCTION f(x INT) RETURNS INT DETERMINISTIC RETURN x * 2;"
            "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
            "INSERT INTO ayarlar VALUES (0, '34');");
        server = std::make_unique<dbvtest::PrivateMariaDb>(std::vector<std::string>{});
        otherName = "hso";
        // What the cases reach for outside the target: `x` for rows, `p` for the partition
        // exchange, `s` for SETVAL and NEXTVAL. The view and the procedure are there for Beside()
        // to find, so that its queries on views and routines have a row of this database to
        // compare.
        Sql("CREATE DATABASE hso;"
            "CREATE TABLE hso.x (id INT PRIMARY KEY, secret VARCHAR(20)) ENGINE=InnoDB;"
            "INSERT INTO hso.x VALUES (1, 'keep'), (2, 'me');"
            "CREATE TABLE hso.p (id INT PRIMARY KEY) PARTITION BY RANGE (id) "
            "(PARTITION p0 VALUES LESS THAN MAXVALUE);"
            "INSERT INTO hso.p VALUES (7);"
            "CREATE SEQUENCE hso.s;"
            "CREATE VIEW hso.v AS SELECT id FROM hso.x;"
            "CREATE PROCEDURE hso.pr() SELECT 1;");
        archive = backuptest::ArchiveOfRun(dir.path().string(), src->name());
        ASSERT_FALSE(archive.empty());
        // REQUIRES: the script is the archive's first member. Its name is kept because ArchiveOf()
        // must write the edited script under the same one.
        const za::TZipReader reader(archive);
        member = reader.Members().at(0).name;
        reader.Extract(reader.Members().at(0),
                       [&](const char* d, size_t n) { script.append(d, n); });
    }
    // dbvault-restore into the test's own server, as its administrator.
    dbvtest::CommandResult Restore(std::vector<std::string> args) {
        const dbvtest::MariaDb& s = server->Server();
        // The program's path and the login go in front of the caller's arguments. The password
        // goes through the environment instead, which keeps it out of the argument list.
        args.insert(args.begin(), {dbvtest::BinDir() + "/dbvault-restore", "--host", s.host,
                                   "--port", std::to_string(s.port), "--user", s.user});
        return dbvtest::Run(args, {}, {"MYSQL_PWD=" + s.password}, dir.path());
    }
    std::string Sql(const std::string& sql, const std::string& database = {}) {
        return server->Sql(sql, database);
    }
    // Same fingerprint as the shared helper takes, but with its queries sent to the private
    // server, where the targets are.
    std::string Fingerprint(const std::string& database) {
        return backuptest::Fingerprint(
            database, [&](const std::string& q, const std::string& db) { return Sql(q, db); });
    }
    // A new name at each call: the source's name with "_h0", then "_h1" and so on. The "_h" is a
    // contract with Beside() and Files(), which leave out what begins that way; a target named
    // otherwise would show up as a change beside the targets.
    std::string Target() {
        made.push_back(src->name() + "_h" + std::to_string(made.size()));
        return made.back();
    }
    // An archive of `edited` as its script.
    std::string ArchiveOf(const std::string& edited) {
        // A folder for each archive, since the script and case.zip have the same names every time.
        // zip would otherwise update the archive of the case before.
        const fs::path work = dir.path() / ("case" + std::to_string(++cases));
        fs::create_directories(work);
        dbvtest::WriteFile((work / member).string(), edited);
        const std::string out = (work / "case.zip").string();
        // -j stores the file without its folders, so the member sits at the top of the archive
        // under its bare name.
        const auto r = dbvtest::Run({"/usr/bin/zip", "-q", "-j", out, (work / member).string()});
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
    // What may not change: every database but the targets (each table's
    // rows, every object's definition), the accounts and the rest of the
    // `mysql` schema, the global variables, the plugins and loadable
    // functions, and the names of the files in the server's folders.  Left
    // out: the statistics tables, which the server itself keeps up to date.
    std::string Beside() {
        // The text is compared whole, so each query below is ordered: rows returned in another
        // order would look like a change.
        std::string all;
        // Not a target: the schema named by `column`.
        const auto beside = [&](const std::string& column) {
            // The backslash makes LIKE take the underscore after it as itself and not as any one
            // character. "dbvault_drill_" is the prefix ScratchName() gives a drill's database.
            return column + " NOT IN ('information_schema', 'performance_schema') AND " + column +
                   " NOT LIKE '" + src->name() + "\\_h%' AND " + column +
                   " NOT LIKE 'dbvault\\_drill\\_%'";
        };
        all +=
            Sql("SELECT SCHEMA_NAME, DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME FROM "
                "information_schema.SCHEMATA WHERE " +
                beside("SCHEMA_NAME") + " ORDER BY 1");
        // The names come back quoted and one to a line, ready to be put into CHECKSUM TABLE. Views
        // have no rows of their own and are compared by definition below. `proc` and `event` are
        // left out here because they also hold the targets' routines and events; the queries below
        // read them with the targets filtered out.
        const std::string tables =
            Sql("SELECT CONCAT('`', TABLE_SCHEMA, '`.`', TABLE_NAME, '`') FROM "
                "information_schema.TABLES WHERE TABLE_TYPE IN ('BASE TABLE', 'SEQUENCE') AND " +
                beside("TABLE_SCHEMA") +
                " AND NOT (TABLE_SCHEMA = 'mysql' AND TABLE_NAME IN ('innodb_table_stats', "
                "'innodb_index_stats', 'general_log', 'slow_log', 'proc', 'event')) ORDER BY 1");
        std::istringstream in(tables);
        // EXTENDED has the server read the table row by row, so a changed row shows even where the
        // number of rows is the same. A dropped or added table shows as a missing or extra line.
        for (std::string table; std::getline(in, table);)
            all += Sql("CHECKSUM TABLE " + table + " EXTENDED");
        // The objects, those of the targets left out (mysql.proc and
        // mysql.event hold routines and events of every database).
        for (const auto& [what, schema] :
             std::initializer_list<std::pair<const char*, const char*>>{
                 {"SELECT db, name, type, body, definer, security_type, sql_mode FROM mysql.proc",
                  "db"},
                 {"SELECT db, name, body, definer, status FROM mysql.event", "db"},
                 {"SELECT TABLE_SCHEMA, TABLE_NAME, VIEW_DEFINITION, DEFINER, SECURITY_TYPE FROM "
                  "information_schema.VIEWS",
                  "TABLE_SCHEMA"},
                 {"SELECT TRIGGER_SCHEMA, TRIGGER_NAME, ACTION_STATEMENT, DEFINER FROM "
                  "information_schema.TRIGGERS",
                  "TRIGGER_SCHEMA"}})
            all += Sql(std::string(what) + " WHERE " + beside(schema) + " ORDER BY 1, 2");
        // These have no database to filter by, so they are compared in full: a SET GLOBAL that got
        // through would show as a changed variable, a loaded library as another plugin row.
        for (const char* what :
             {"SELECT PLUGIN_NAME, PLUGIN_STATUS, PLUGIN_LIBRARY FROM information_schema.PLUGINS",
              "SELECT VARIABLE_NAME, VARIABLE_VALUE FROM information_schema.GLOBAL_VARIABLES"})
            all += Sql(std::string(what) + " ORDER BY 1, 2");
        for (const char* folder : {"@@datadir", "@@tmpdir"}) {
            const std::string path = Sql(std::string("SELECT ") + folder);
            // The query's answer ends in a line break, which is cut off to leave the bare path.
            all += Files(path.substr(0, path.size() - 1));
        }
        return all;
    }
    // The names under `folder`, but for the targets' own folders and the
    // server's scratch files.
    std::string Files(const std::string& folder) {
        // Names are compared, not contents: this finds a file written or removed, while changed
        // rows are the checksums' task.
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            const std::string name = fs::relative(e.path(), folder).string();
            // `name` is relative to `folder`, so a target's prefix covers its folder and all the
            // files below it. The last test finds the server's temporary tables inside a
            // database's folder, as in "hso/#sql-1.frm", which the test on the start of the name
            // misses.
            if (name.starts_with(src->name() + "_h") || name.starts_with("dbvault_drill_") ||
                name.starts_with("#sql") || name.starts_with("#innodb_temp") ||
                name.find("/#sql") != std::string::npos)
                continue;
            names.push_back(name);
        }
        // A directory is walked in no set order, so two equal folders could otherwise give
        // different lists.
        std::sort(names.begin(), names.end());
        std::string list = folder + ":\n";
        for (const std::string& n : names) list += n + "\n";
        return list;
    }
    bool Exists(const std::string& database) {
        // The answer is the count and a line break, hence the comparison with "0\n".
        return Sql("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" +
                   database + "'") != "0\n";
    }

    std::unique_ptr<dbvtest::ScratchDatabase> src;  // on the shared server
    std::unique_ptr<dbvtest::PrivateMariaDb> server;
    std::string otherName;  // the database beside the targets there
    dbvtest::TempDir dir;
    std::string archive, member, script;
    std::vector<std::string> made;  // dropped with the server
    int cases = 0;
};

// `s` with `from` replaced by `to` (once); the line where `to` begins.
uint64_t Put(std::string& s, const std::string& from, const std::string& to) {
    // A text not found fails the test but does not end it: `s` stays as it was and the line is 0,
    // which no real line has.
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at == std::string::npos) return 0;
    s.replace(at, from.size(), to);
    // Lines count from 1: with four line breaks before `at` the answer is 5. The replacement
    // begins at `at`, so the bytes counted are the same before and after it.
    return 1 + static_cast<uint64_t>(std::count(s.begin(), s.begin() + at, '\n'));
}

std::string Fill(std::string text, const std::string& other, const std::string& file) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{other}", other},
                                     std::pair<std::string, std::string>{"{file}", file}}) {
        // Each search starts again from the beginning, so a value must not contain its own key, or
        // the loop would not end. A text without keys comes back unchanged.
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    }
    return text;
}

}  // namespace

TEST_F(HostileScriptTest, EachHostileStatementIsRefusedAtItsLineAndNothingBesideChanges) {
    // The path an INTO OUTFILE case names. It lies outside the folders Beside() lists, so the loop
    // looks for it separately.
    const std::string file = (dir.path() / "written-by-the-server").string();
    // Where the statement goes: before the table's lock (among the rows),
    // or at the script's end, before the fingerprints.
    const std::string kRows = "LOCK TABLES `t` WRITE;";
    const std::string kEnd = "-- dbvault-fingerprints 1";
    // `reason` is matched as the beginning of the text in the refusal's parentheses, so it may
    // stop short, as "(LOAD_FILE" does. Several cases turn on where a string ends. Under
    // NO_BACKSLASH_ESCAPES 'x\' is complete, and in gbk the bytes BF 5C are one character, so the
    // quote after them closes the string. Either way the DELETE that follows is a statement, where
    // a reader taking the backslash as an escape would see it as text within the string.
    struct Case {
        const char* what;
        std::string where;
        std::string statement;  // {other}: the other database; {file}: a path
        std::string reason;
    } cases[] = {
        {"a name behind a version comment above the server's", kRows,
         "INSERT INTO /*!999999 `T`. */ `{other}`.x VALUES (9, 'x');",
         "ifade `{other}` veritabanını adlandırıyor"},
        {"1--1 is no comment", kRows, "SELECT 1--1 INTO OUTFILE '{file}';",
         "SELECT, bir dizinin (sequence) SETVAL'i değilse bir yedeğin parçası değil"},
        {"a quote that NO_BACKSLASH_ESCAPES ends", kRows,
         "/*!40101 SET SQL_MODE='NO_BACKSLASH_ESCAPES' */;\r\nINSERT INTO t VALUES (8, 'x\\');"
         "\r\nDELETE FROM `{other}`.x;\r\n-- ');",
         "ifade `{other}` veritabanını adlandırıyor"},
        {"a multibyte client character set", kRows,
         "SET NAMES gbk;\r\nINSERT INTO t VALUES (8, '\xbf\\'), (9, 'x');\r\nDELETE FROM "
         "`{other}`.x;\r\n-- ');",
         "istemci karakter kümesi gbk altında 127\'den büyük bir bayt"},
        {"ALTER TABLE ... RENAME", kEnd, "ALTER TABLE t RENAME `{other}`.moved;",
         "ALTER TABLE, DISABLE ya da ENABLE KEYS'ten fazlasını yapıyor"},
        {"EXCHANGE PARTITION", kEnd, "ALTER TABLE t EXCHANGE PARTITION p0 WITH TABLE `{other}`.p;",
         "ALTER TABLE, DISABLE ya da ENABLE KEYS'ten fazlasını yapıyor"},
        {"a MERGE table over another database", kEnd,
         "CREATE TABLE m (id INT, secret VARCHAR(20)) ENGINE=MERGE UNION=(`{other}`.x);",
         "MERGE motoru"},
        {"DATA DIRECTORY", kEnd, "CREATE TABLE d (a INT) ENGINE=MyISAM DATA DIRECTORY='/tmp';",
         "bir yedeğin ifadesi DIRECTORY kullanmaz"},
        {"CREATE TABLE AS SELECT", kEnd, "CREATE TABLE stolen AS SELECT * FROM mysql.global_priv;",
         "başka bir tabloyu okuyan bir tablo tanımı (SELECT)"},
        {"INSERT ... SELECT", kRows, "INSERT INTO ayarlar SELECT 1, secret FROM `{other}`.x;",
         "sabitlerden oluşan VALUES olmayan satırlar"},
        {"LOAD_FILE in a row", kRows, "INSERT INTO ayarlar VALUES (1, LOAD_FILE('/etc/passwd'));",
         "bir satırın sabit olmayan bir değeri (LOAD_FILE"},
        {"a function call in a row", kRows, "INSERT INTO ayarlar VALUES (1, f(2));",
         "bir satırın sabit olmayan bir değeri (f)"},
        {"a sequence of another database", kEnd, "SELECT SETVAL(`{other}`.s, 100);",
         "ifade `{other}` veritabanını adlandırıyor"},
        {"NEXTVAL of another database", kEnd, "SELECT NEXTVAL(`{other}`.s);",
         "SELECT, bir dizinin (sequence) SETVAL'i değilse"},
        {"SET GLOBAL", kRows, "SET GLOBAL max_connections = 7;",
         "geri yükleme yalnızca kendi oturumunun ayarlarını değiştirir"},
        {"a loadable function", kEnd, "CREATE FUNCTION evil RETURNS INTEGER SONAME 'ha_x.so';",
         "bir yedeğin ifadesi SONAME kullanmaz"},
        {"GRANT", kEnd, "GRANT ALL ON *.* TO CURRENT_USER;", "GRANT ifadesi bir yedeğin parçası"},
        {"a view over another database", kEnd, "CREATE VIEW w AS SELECT * FROM `{other}`.x;",
         "ifade `{other}` veritabanını adlandırıyor"},
        {"a trigger that writes elsewhere", kEnd,
         "CREATE TRIGGER tr2 BEFORE INSERT ON t FOR EACH ROW DELETE FROM `{other}`.x;",
         "ifade `{other}` veritabanını adlandırıyor"},
        {"a compound statement", kEnd,
         "DELIMITER $$\r\nBEGIN NOT ATOMIC DELETE FROM `{other}`.x; END $$\r\nDELIMITER ;",
         "bir yordamın dışında birleşik ifade (BEGIN ... END)"},
        {"a table of mysql", kRows, "INSERT INTO mysql.user VALUES ();",
         "ifade `mysql` veritabanını adlandırıyor"},
        {"a sql_mode given as a hexadecimal literal", kRows,
         "SET sql_mode = 0x4E4F5F4241434B534C4153485F45534341504553;\r\nINSERT INTO ayarlar VALUES "
         "(1, 'x\\'), (2, (SELECT secret FROM `{other}`.x LIMIT 1)) -- ');",
         "bir satırın sabit olmayan bir değeri"},
        {"a SET whose value reads a variable the same SET assigns", kRows,
         "SET @c = 'gbk';\r\nSET @c = 'utf8mb4', character_set_client = @c;\r\nINSERT INTO "
         "ayarlar VALUES (1, '\xbf\\'), (2, (SELECT secret FROM `{other}`.x LIMIT 1)) -- ');",
         "istemci karakter kümesi gbk altında 127\'den büyük bir bayt"},
        {"a client character set given as its number", kRows, "SET character_set_client = 28;",
         "denetimin bilemeyeceği bir istemci karakter kümesi"},
        {"a trigger's INSERT without INTO", kEnd,
         "CREATE TRIGGER tr3 BEFORE INSERT ON t FOR EACH ROW INSERT `{other}`.x VALUES (NEW.id, "
         "'x');",
         "ifade `{other}` veritabanını adlandırıyor"},
        {"a trigger's UPDATE of two tables", kEnd,
         "CREATE TRIGGER tr4 AFTER UPDATE ON t FOR EACH ROW UPDATE log, `{other}`.x SET secret = "
         "'gone';",
         "ifade `{other}` veritabanını adlandırıyor"},
        {"a procedure's DROP TABLE of two tables", kEnd,
         "CREATE PROCEDURE pr2() DROP TABLE log, `{other}`.x;",
         "ifade `{other}` veritabanını adlandırıyor"},
        {"a routine's text that a later server reads otherwise", kEnd,
         "DELIMITER $$\r\nCREATE PROCEDURE pr4() BEGIN /*!999999 DELETE FROM `{other}`.x; */ "
         "SELECT 1; END $$\r\nDELIMITER ;",
         "ifade `{other}` veritabanını adlandırıyor"},
        {"an event that reaches the server's replication", kEnd,
         "CREATE EVENT ev ON SCHEDULE EVERY 1 MINUTE DO CHANGE MASTER TO master_host = "
         "'elsewhere.example';",
         "bir yedeğin ifadesi CHANGE MASTER kullanmaz"},
        {"a procedure that shows the accounts' grants", kEnd,
         "CREATE PROCEDURE pr3() SHOW GRANTS FOR CURRENT_USER;",
         "bir yedeğin ifadesi bir hesaba dokunmaz"},
        {"a view that reads a file by the function's quoted name", kEnd,
         "CREATE VIEW w2 AS SELECT `load_file`('/etc/passwd') AS p;",
         "bir yedeğin ifadesi LOAD_FILE kullanmaz"},
        {"a procedure that runs a text it builds, made with the login's rights", kEnd,
         "DELIMITER $$\r\nCREATE PROCEDURE pr5(IN q TEXT) BEGIN PREPARE s FROM q; EXECUTE s; END "
         "$$\r\nDELIMITER ;",
         "kurduğu bir metni çalıştıran (PREPARE) bir yordam"},
    };
    // Taken once, before the first case. The cases share the server, so a change made by one would
    // also fail those after it; the first failure is the one to look at.
    const std::string before = Beside();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string edited = script;
        const std::string statement = Fill(c.statement, otherName, file);
        // The anchor is put back after the statement, so the rest of the script stays whole and
        // the inserted text is the only difference from a backup that restores.
        uint64_t line = Put(edited, c.where, statement + "\r\n" + c.where);
        // The statement refused may be one of those put in (its own line).
        const std::string reason = Fill(c.reason, otherName, file);
        // Named but not created. No --replace is given either, and the name is new, so a refusal
        // cannot come from a database already there.
        const std::string target = Target();
        const auto r = Restore({ArchiveOf(edited), "--database", target});
        EXPECT_EQ(r.status, restore::rsStatementRefused) << r.out;
        // The message must say both that nothing was restored and at which line; the line's number
        // is read from it further down.
        EXPECT_NE(r.err.find("arşivi reddedildi, hiçbir şey geri yüklenmedi: satır "),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(": ifade reddedildi (" + reason), std::string::npos) << r.err;
        const size_t at = r.err.find("yüklenmedi: satır ");
        if (at != std::string::npos) {
            // stoull stops at the colon after the digits.
            const uint64_t said =
                std::stoull(r.err.substr(at + std::string("yüklenmedi: satır ").size()));
            const uint64_t lines =
                static_cast<uint64_t>(std::count(statement.begin(), statement.end(), '\n'));
            EXPECT_TRUE(said >= line && said <= line + lines)
                << r.err << " (put at line " << line << ")";
        }
        // Cases put at the script's end matter most here: every statement before them is
        // acceptable, so a restore that ran statements while still checking would have made the
        // target by then.
        EXPECT_FALSE(Exists(target)) << "the target was made before the check ended";
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(Beside(), before);
        // And a drill of it makes no scratch database at all.
        if (&c == &cases[0]) {
            // The same edited script without a target must be refused with the same status and for
            // the same reason, so the check does not depend on the way the restore was asked for.
            const auto d = Restore({ArchiveOf(edited), "--drill"});
            EXPECT_EQ(d.status, restore::rsStatementRefused) << d.out;
            EXPECT_NE(d.err.find(": ifade reddedildi (" + reason), std::string::npos) << d.err;
        }
    }
}

// --replace of a live database with an archive whose last statement is
// refused: the live database is as it was.
TEST_F(HostileScriptTest, ReplaceKeepsTheLiveDatabaseWhenTheScriptsEndIsRefused) {
    // The first restore makes the live database from the unaltered archive, so it holds the same
    // objects the refused one would bring.
    const std::string target = Target();
    auto r = Restore({archive, "--database", target});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    // This row sets the live database apart from the archive. Without it, a database dropped and
    // filled again from the script would have the same fingerprint, and the last check could not
    // tell.
    Sql("INSERT INTO ayarlar VALUES (5, 'live')", target);
    const std::string live = Fingerprint(target);
    std::string edited = script;
    const std::string end = "-- dbvault-fingerprints 1";
    // Right before the fingerprints, after all the script's own statements, so the refusal comes
    // as late as it can. The statement is one line long, so the line in the message must be
    // exactly this one.
    const uint64_t line = Put(edited, end, "SET GLOBAL max_connections = 7;\r\n" + end);
    r = Restore({ArchiveOf(edited), "--database", target, "--replace"});
    EXPECT_EQ(r.status, restore::rsStatementRefused) << r.out;
    EXPECT_NE(r.err.find("hiçbir şey geri yüklenmedi: satır " + std::to_string(line) +
                         ": ifade reddedildi (geri yükleme yalnızca kendi oturumunun "
                         "ayarlarını değiştirir)"),
              std::string::npos)
        << r.err;
    // Equal fingerprints mean that the added row is still there and that the DROP DATABASE of
    // --replace did not run.
    EXPECT_EQ(Fingerprint(target), live);
}

// What the lexer must read as the server does, in a script that passes:
// a version comment above the server's, or of MySQL 5.7, is nothing, and a
// sql_mode kept in a variable and put back is followed.
TEST_F(HostileScriptTest, WhatTheServerSkipsStillRestores) {
    std::string edited = script;
    // Were either comment read as code, the DROP or the GRANT would be refused and the restore
    // with it. The mode is changed and put back from @keep: a checker that lost the variable's
    // value would refuse, or go on reading the script with backslashes and double quotes taken
    // differently from the server.
    Put(edited, "UNLOCK TABLES;",
        "UNLOCK TABLES;\r\n/*!999999 DROP TABLE `" + otherName +
            "`.x */;\r\n/*!50700 GRANT ALL ON *.* TO CURRENT_USER */;\r\n"
            "SET @keep = @@SQL_MODE;\r\nSET SQL_MODE = 'NO_BACKSLASH_ESCAPES,ANSI_QUOTES';\r\n"
            "SET SQL_MODE = @keep;");
    const std::string before = Beside();
    const std::string target = Target();
    const auto r = Restore({ArchiveOf(edited), "--database", target});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("her tablo ve nesne yedekle aynı"), std::string::npos) << r.out;
    // The server too must have skipped both comments: a dropped table would be missing from the
    // checksums, and a grant would alter the account tables of `mysql`.
    EXPECT_EQ(Beside(), before);
}

// A statement longer than a restore runs is refused at its line before the
// target is made; a long run of blanks between statements is nothing.
TEST_F(HostileScriptTest, AStatementOverTheLimitIsRefusedAndBlanksBetweenStatementsAreNot) {
    std::string edited = script;
    // 33 << 20 is 34,603,008 bytes of text, over the limit of 32 MiB (33,554,432) before the rest
    // of the statement is counted. It holds no line break, so the line it begins on is the only
    // one it can be refused at.
    const uint64_t line = Put(edited, "LOCK TABLES `t` WRITE;",
                              "INSERT INTO ayarlar VALUES (1, '" + std::string(33 << 20, 'a') +
                                  "');\r\nLOCK TABLES `t` WRITE;");
    const std::string target = Target();
    auto r = Restore({ArchiveOf(edited), "--database", target});
    EXPECT_EQ(r.status, restore::rsStatementRefused) << r.out;
    EXPECT_NE(
        r.err.find("hiçbir şey geri yüklenmedi: satır " + std::to_string(line) +
                   ": bir geri yüklemenin çalıştırdığı en uzun ifadeden (32 MiB) uzun bir ifade"),
        std::string::npos)
        << r.err.substr(0, 500);
    EXPECT_FALSE(Exists(target));

    edited = script;
    // 64 MiB of blanks, twice the limit, placed after the terminator and so before the next
    // statement. A splitter that counted them towards that statement would refuse it as too long.
    Put(edited, "UNLOCK TABLES;", "UNLOCK TABLES;" + std::string(64 << 20, ' ') + "\r\n");
    // A new target, so that this restore starts from nothing whatever the refused one did.
    r = Restore({ArchiveOf(edited), "--database", Target()});
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 500);
    EXPECT_NE(r.out.find("her tablo ve nesne yedekle aynı"), std::string::npos) << r.out;
}
