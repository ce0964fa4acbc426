// The statement check read as the server reads a script: hostile scripts
// refused at the line and for the reason expected, and what a backup's
// script holds let through.  The scripts go through the splitter and one
// checker in order, as the restore's first reading does.
#include "restore/statement_guard.h"

#include <gtest/gtest.h>

#include <string>

#include "restore/script_splitter.h"

namespace {

// Runs whole scripts through the splitter and one statement checker, and looks at which line is
// refused and in what words. Refusal does this for the larger tests: it feeds pieces, the splitter
// hands each finished statement to the checker, and the splitter reads the checker's Mode(), so a
// sql_mode set by one statement decides how the next ones are cut. What the checker learns
// therefore depends on order, and each script needs a checker of its own. Later tests call the
// checker and ServerVersionNumber directly, for the starting sql_mode and the version numbers.
constexpr uint64_t kServer = 100611;  // MariaDB 10.6.11

// "" when every statement of `script` passes; otherwise "line N: why".
std::string Refusal(const std::string& script, uint64_t version = kServer,
                    size_t longest = restore::kLongestStatement, size_t piece = 5,
                    bool dynamicSql = true) {
    // Declared before the splitter, whose callback and Mode() pointer both reach into it and must
    // not outlive it. The empty text is the session's sql_mode at the start: a backslash escapes
    // and a double quote opens a text until the script sets otherwise.
    restore::TStatementChecker checker("site", version, "", dynamicSql);
    restore::TScriptSplitter splitter(
        [&](const restore::TStatement& s) {
            try {
                checker.Check(s.text);
            } catch (const restore::EStatementRefused& e) {
                throw restore::EStatementRefused("line " + std::to_string(s.line) + ": " +
                                                 e.what());
            }
        },
        &checker.Mode(), longest);
    // The first refusal leaves Feed or Finish and ends the reading, so a later bad statement is
    // never reported. Other exceptions, such as the one for an open quote, pass through and fail
    // the test.
    try {
        // The default of 5 bytes breaks words between calls: `DROP TABLE other.t;` goes in as
        // `DROP `, `TABLE`, ` othe` and `r.t;`.
        for (size_t at = 0; at < script.size(); at += piece)
            splitter.Feed(script.substr(at, piece));
        // A last statement without its delimiter reaches the checker only from here, so this call
        // has to be inside the try as well.
        splitter.Finish();
    } catch (const restore::EStatementRefused& e) {
        // A statement over the length limit is refused by the splitter, not in the callback. That
        // text comes here without the `line N: ` put on above and brings its own line number.
        return e.what();
    }
    return "";
}

}  // namespace

TEST(StatementChecker, RefusesWhatReachesPastTheTarget) {
    // `--` without a blank after it is two minus signs, so `a--b FROM other.t` goes on to name
    // another database. Under ANSI, "a\" is a complete quoted name and `FROM other.t` follows it;
    // read as an ordinary text, the same bytes would run on to the next double quote and hide that
    // table. The rows with quotes turn on this: the checker must read the bytes exactly as the
    // server will under the settings then in force.
    struct Case {
        // In gbk, byte 0xBF followed by a backslash is one character, so the backslash escapes
        // nothing and the quote after it ends the text. The checker does not decode such character
        // sets; it refuses bytes above 127 while one is in force. This is why a client character
        // set or sql_mode that it cannot work out, such as DEFAULT or a variable that was never
        // set, is refused at the SET itself: the statements after it could not be read with
        // certainty.
        const char* script;
        const char* refusal;  // the start of what the refusal says
    } cases[] = {
        // Lexing as the server does: executable comments against its version.
        {"INSERT INTO /*!999999 site. */ other.x VALUES (1);",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"INSERT INTO /*M!100612 site. */ other.x VALUES (1);",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"/*!100611 DROP TABLE other.t */;", "line 1: ifade `other` veritabanını adlandırıyor"},
        {"/*M!50700 DROP TABLE other.t */;", "line 1: ifade `other` veritabanını adlandırıyor"},
        {"/*!40101 SET time_zone = '+00:00' /*!40101 , sql_notes = 0 */ */;",
         "line 1: başka birinin içinde çalıştırılabilir bir yorum"},
        {"SET NAMES utf8mb4;\n/* a comment /* holds no other */ DROP TABLE other.t;",
         "line 2: ifade `other` veritabanını adlandırıyor"},
        // "--" is a comment only before a blank.
        {"SELECT 1--1 INTO OUTFILE '/tmp/x';", "line 1: SELECT, bir dizinin"},
        {"CREATE VIEW v AS SELECT a--b FROM other.t;",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"INSERT INTO t VALUES (1--1);", "line 1: bir satırın sabit olmayan bir değeri"},
        // Quotes under the sql_mode set earlier in the script.
        {"/*!40101 SET SQL_MODE='NO_BACKSLASH_ESCAPES' */;\nINSERT INTO t VALUES ('x\\');\nDROP "
         "TABLE other.t;\n-- ');",
         "line 3: ifade `other` veritabanını adlandırıyor"},
        {"SET @@session.sql_mode = 'ANSI';\nCREATE VIEW v AS SELECT \"a\\\" FROM other.t -- \" "
         "FROM t;",
         "line 2: ifade `other` veritabanını adlandırıyor"},
        {"SET sql_mode='ANSI_QUOTES';\nINSERT INTO \"other\".\"t\" VALUES (1);",
         "line 2: ifade `other` veritabanını adlandırıyor"},
        {"SET @m = 'NO_BACKSLASH_ESCAPES';\nSET SESSION sql_mode = @m;\nINSERT INTO t VALUES "
         "('x\\');\nDROP TABLE other.t;\n-- ');",
         "line 4: ifade `other` veritabanını adlandırıyor"},
        {"SET sql_mode = CONCAT(@@sql_mode, ',ANSI_QUOTES');",
         "line 1: SET, ne sabit ne değişken olan bir değere"},
        {"SET sql_mode = 4;", "line 1: sayı olarak verilmiş bir sql_mode"},
        {"SET sql_mode = @never_set;", "line 1: denetimin bilemeyeceği bir sql_mode"},
        {"SET sql_mode = 'ORACLE';", "line 1: ifadelerin okunuşunu değiştiren bir sql_mode"},
        // A client character set whose characters end in a backslash's byte:
        // what follows it passes only in ASCII bytes.
        {"SET NAMES gbk;\nINSERT INTO t VALUES ('\xbf\\'), (1);\nDROP TABLE other.t;\n-- ');",
         "line 2: istemci karakter kümesi gbk altında 127\'den büyük bir bayt"},
        {"/*!40101 SET NAMES 'sjis' */;\nINSERT INTO t VALUES ('\x81');",
         "line 2: istemci karakter kümesi sjis altında 127\'den büyük bir bayt"},
        {"SET CHARACTER SET big5;\nCREATE VIEW v AS SELECT '\xa4' AS a;",
         "line 2: istemci karakter kümesi big5 altında 127\'den büyük bir bayt"},
        {"SET character_set_client = cp932;\nINSERT INTO t VALUES ('\x95');",
         "line 2: istemci karakter kümesi cp932 altında 127\'den büyük bir bayt"},
        {"SET @c = 'gb18030';\nSET @@character_set_client = @c;\nINSERT INTO t VALUES ('\x81');",
         "line 3: istemci karakter kümesi gb18030 altında 127\'den büyük bir bayt"},
        {"SET NAMES DEFAULT;", "line 1: denetimin bilemeyeceği bir istemci karakter kümesi"},
        // Statements whose second name was not looked at.
        {"ALTER TABLE t RENAME other.t;",
         "line 1: ALTER TABLE, DISABLE ya da ENABLE KEYS'ten fazlasını"},
        {"ALTER TABLE t EXCHANGE PARTITION p WITH TABLE other.t;",
         "line 1: ALTER TABLE, DISABLE ya da ENABLE KEYS'ten fazlasını"},
        {"CREATE TABLE m (a int) ENGINE=MERGE UNION=(other.t);", "line 1: MERGE motoru"},
        {"CREATE TABLE m (a int) ENGINE=MyISAM UNION=(other.t);",
         "line 1: MERGE tablosu başka tabloları okur"},
        {"CREATE TABLE t (a int) DATA DIRECTORY='/tmp';",
         "line 1: bir yedeğin ifadesi DIRECTORY kullanmaz"},
        {"CREATE TABLE t (a int) ENGINE=InnoDB\n INDEX DIRECTORY = '/tmp';",
         "line 1: bir yedeğin ifadesi DIRECTORY kullanmaz"},
        {"CREATE TABLE t (a int) ENGINE=FEDERATED CONNECTION='mysql://u@h/d/t';",
         "line 1: FEDERATED motoru"},
        {"CREATE TABLE t (a int) ENGINE=CONNECT TABLE_TYPE=MYSQL;", "line 1: CONNECT motoru"},
        {"CREATE TABLE t AS SELECT * FROM mysql.global_priv;",
         "line 1: başka bir tabloyu okuyan bir tablo tanımı"},
        {"CREATE TABLE t (a int) SELECT 1 AS a;",
         "line 1: başka bir tabloyu okuyan bir tablo tanımı"},
        {"CREATE TABLE t LIKE other.u;", "line 1: başka bir tablodan kopyalanan bir tablo tanımı"},
        {"CREATE TABLE t (a int, FOREIGN KEY (a) REFERENCES other.u (a));",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        // A default of another database's sequence (as the server shows a
        // sequence's database there) only where no row takes it.
        {"CREATE TABLE t (a int DEFAULT NEXTVAL(other.s), b int);\nINSERT INTO t (b) VALUES (1);",
         "line 2: satırlar `a` sütununu, başka bir veritabanının dizisini okuyan varsayılanına "
         "bırakıyor"},
        {"CREATE TABLE t (a int DEFAULT (NEXT VALUE FOR other.s), b int);\nINSERT INTO t VALUES "
         "(DEFAULT, 1);",
         "line 2: satır, başka bir veritabanının dizisini (sequence) okuyan bir sütunun "
         "varsayılanını alıyor"},
        {"CREATE TABLE t (a int DEFAULT NEXTVAL(other.s) + other.f(1));",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE TABLE t (LIKE other.u);",
         "line 1: başka bir tablodan kopyalanan bir tablo tanımı"},
        {"INSERT INTO t SELECT * FROM other.t;",
         "line 1: sabitlerden oluşan VALUES olmayan satırlar"},
        {"INSERT INTO t (a) SELECT a FROM other.t;",
         "line 1: sabitlerden oluşan VALUES olmayan satırlar"},
        {"INSERT INTO t SET a = 1;", "line 1: sabitlerden oluşan VALUES olmayan satırlar"},
        {"SELECT SETVAL(other.s, 10);", "line 1: ifade `other` veritabanını adlandırıyor"},
        {"SELECT NEXTVAL(other.s);", "line 1: SELECT, bir dizinin (sequence) SETVAL'i değilse"},
        {"SELECT SETVAL(s, (SELECT COUNT(*) FROM other.t));",
         "line 1: bir satırın sabit olmayan bir değeri"},
        // Rows of literals only.
        {"INSERT INTO t VALUES (1, LOAD_FILE('/etc/passwd'));",
         "line 1: bir satırın sabit olmayan bir değeri (LOAD_FILE"},
        {"INSERT INTO t VALUES (f(1));", "line 1: bir satırın sabit olmayan bir değeri (f)"},
        {"INSERT INTO t VALUES ((SELECT 1));", "line 1: bir satırın sabit olmayan bir değeri ("},
        {"INSERT INTO t VALUES (@a := 1);", "line 1: bir satırın sabit olmayan bir değeri (@)"},
        {"INSERT INTO t VALUES (1) ON DUPLICATE KEY UPDATE a = (SELECT b FROM other.t);",
         "line 1: bir satırın sabit olmayan bir değeri"},
        {"INSERT INTO t VALUES (1) RETURNING f(a);",
         "line 1: değerlerinden sonra başka şeyler gelen satırlar"},
        {"REPLACE INTO t VALUES (1), (2 + 2);", "line 1: bir satırın sabit olmayan bir değeri"},
        // Settings: the session's own, to values.
        {"SET GLOBAL max_connections = 1;",
         "line 1: geri yükleme yalnızca kendi oturumunun ayarlarını değiştirir"},
        {"SET @@global.max_connections = 1;",
         "line 1: geri yükleme yalnızca kendi oturumunun ayarlarını değiştirir"},
        {"SET time_zone = '+00:00', GLOBAL event_scheduler = ON;",
         "line 1: geri yükleme yalnızca kendi oturumunun ayarlarını değiştirir"},
        {"SET SESSION sql_log_bin = 0;", "line 1: geri yükleme sql_log_bin ayarlamaz"},
        {"SET @a = f();", "line 1: SET, ne sabit ne değişken olan bir değere"},
        {"SET PASSWORD = PASSWORD('x');",
         "line 1: geri yükleme yalnızca kendi oturumunun ayarlarını değiştirir"},
        {"SET ROLE admin;", "line 1: geri yükleme yalnızca kendi oturumunun ayarlarını değiştirir"},
        {"SET STATEMENT max_statement_time = 1 FOR DROP TABLE other.t;",
         "line 1: geri yükleme yalnızca kendi oturumunun ayarlarını değiştirir"},
        // Code that the script makes and then runs.
        {"CREATE FUNCTION f RETURNS INTEGER SONAME 'evil.so';",
         "line 1: bir yedeğin ifadesi SONAME kullanmaz"},
        {"CREATE AGGREGATE FUNCTION g RETURNS STRING SONAME 'evil.so';",
         "line 1: bir yedeğin ifadesi SONAME kullanmaz"},
        {"CREATE VIEW v AS SELECT * FROM mysql.global_priv;",
         "line 1: ifade `mysql` veritabanını adlandırıyor"},
        {"CREATE DEFINER=`root`@`localhost` SQL SECURITY DEFINER VIEW v AS SELECT a FROM t, "
         "mysql.user;",
         "line 1: ifade `mysql` veritabanını adlandırıyor"},
        {"CREATE VIEW v AS SELECT * FROM t JOIN other.u USING (a);",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE VIEW v AS SELECT (SELECT COUNT(*) FROM other.u) AS n;",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE VIEW v AS SELECT * FROM (SELECT 1 AS a) x, other.u;",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE VIEW v AS SELECT * FROM t JOIN u ON t.a = u.a, other.w;",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE VIEW v AS SELECT other.f(1);", "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE VIEW v AS SELECT other.u.a FROM t;",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE VIEW v AS SELECT LOAD_FILE('/etc/passwd');",
         "line 1: bir yedeğin ifadesi LOAD_FILE kullanmaz"},
        {"CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW INSERT INTO other.t VALUES (1);",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW UPDATE other.t SET a = 1;",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE TRIGGER tr AFTER INSERT ON other.t FOR EACH ROW SET @a = 1;",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO DELETE FROM other.t;",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"DELIMITER $$\nCREATE EVENT e ON SCHEDULE EVERY 1 DAY DO BEGIN\n PREPARE s FROM @q; "
         "EXECUTE s;\nEND $$",
         "line 2: bir yedeğin ifadesi PREPARE kullanmaz"},
        {"CREATE VIEW v AS SELECT NEXTVAL(other.s);",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE PROCEDURE p() SELECT * FROM t INTO OUTFILE '/tmp/x';",
         "line 1: bir yedeğin ifadesi OUTFILE kullanmaz"},
        {"CREATE PROCEDURE p() SET GLOBAL general_log = 1;",
         "line 1: bir yedeğin ifadesi GLOBAL kullanmaz"},
        {"CREATE PROCEDURE p() DROP DATABASE other;",
         "line 1: bir yedeğin ifadesi DATABASE kullanmaz"},
        {"CREATE PROCEDURE p() RENAME TABLE t TO mysql.t;",
         "line 1: ifade `mysql` veritabanını adlandırıyor"},
        {"CREATE PROCEDURE p() CREATE USER x;", "line 1: bir yedeğin ifadesi bir hesaba dokunmaz"},
        {"CREATE PROCEDURE p() LOAD DATA INFILE '/etc/passwd' INTO TABLE t;",
         "line 1: bir yedeğin ifadesi dosya yüklemez"},
        {"CREATE PROCEDURE p() CALL other.q();", "line 1: ifade `other` veritabanını adlandırıyor"},
        // Kinds no backup holds.
        {"DELIMITER $$\nBEGIN NOT ATOMIC DROP TABLE other.t; END $$",
         "line 2: bir yordamın dışında birleşik ifade (BEGIN ... END)"},
        {"DO SLEEP(10);", "line 1: DO ifadesi bir yedeğin parçası değil"},
        {"HANDLER t OPEN;", "line 1: HANDLER ifadesi bir yedeğin parçası değil"},
        {"CALL p();", "line 1: CALL ifadesi bir yedeğin parçası değil"},
        {"LOAD DATA INFILE '/etc/passwd' INTO TABLE t;",
         "line 1: LOAD ifadesi bir yedeğin parçası değil"},
        {"PREPARE s FROM 'DROP TABLE other.t';",
         "line 1: PREPARE ifadesi bir yedeğin parçası değil"},
        {"EXECUTE IMMEDIATE 'DROP TABLE other.t';",
         "line 1: EXECUTE ifadesi bir yedeğin parçası değil"},
        {"INSTALL SONAME 'ha_connect';", "line 1: INSTALL ifadesi bir yedeğin parçası değil"},
        {"GRANT ALL ON *.* TO x;", "line 1: GRANT ifadesi bir yedeğin parçası değil"},
        {"RENAME TABLE t TO mysql.t;", "line 1: RENAME ifadesi bir yedeğin parçası değil"},
        {"SELECT * FROM t INTO OUTFILE '/tmp/x';", "line 1: SELECT, bir dizinin"},
        {"XA START 'x';", "line 1: XA ifadesi bir yedeğin parçası değil"},
        {"CREATE SERVER s FOREIGN DATA WRAPPER mysql OPTIONS (HOST 'h');",
         "line 1: geri yükleme SERVER oluşturmaz"},
        {"UPDATE other.t SET a = 1;", "line 1: UPDATE ifadesi bir yedeğin parçası değil"},
        {"USE other;", "line 1: ifade `site` dışında bir veritabanını adlandırıyor"},
        {"DROP DATABASE site;", "line 1: DROP ifadesinin yedekte bulunmayan bir türü"},
        {"DROP TABLE t, other.u;", "line 1: ifade `other` veritabanını adlandırıyor"},
        {"LOCK TABLES t WRITE, other.u READ;", "line 1: ifade `other` veritabanını adlandırıyor"},
        // The settings that decide how the next statements read, given as
        // the server takes them: a hexadecimal or bit literal is a text, a
        // number a character set's id.
        {"SET sql_mode = 0x4E4F5F4241434B534C4153485F45534341504553;\nINSERT INTO t VALUES "
         "('x\\');\nDROP TABLE other.t;\n-- ');",
         "line 3: ifade `other` veritabanını adlandırıyor"},
        {"SET @m = 0b0100000101001110010100110100100101011111010100010101010101001111010101000100"
         "010101010011;\nSET sql_mode = @m;\nCREATE VIEW v AS SELECT \"a\\\" FROM other.t -- \" "
         "FROM t;",
         "line 3: ifade `other` veritabanını adlandırıyor"},
        {"SET character_set_client = 28;",
         "line 1: denetimin bilemeyeceği bir istemci karakter kümesi"},
        {"SET @c = 13;\nSET character_set_client = @c;",
         "line 2: denetimin bilemeyeceği bir istemci karakter kümesi"},
        // The values of one SET are all taken before any is assigned.
        {"SET @c = 'gbk';\nSET @c = 'utf8mb4', character_set_client = @c;\nINSERT INTO t VALUES "
         "('\xbf');",
         "line 3: istemci karakter kümesi gbk altında 127\'den büyük bir bayt"},
        {"SET @m = 'NO_BACKSLASH_ESCAPES';\nSET @m = '', sql_mode = @m;\nINSERT INTO t VALUES "
         "('x\\');\nDROP TABLE other.t;\n-- ');",
         "line 4: ifade `other` veritabanını adlandırıyor"},
        {"SET character_set_client = 0x67626B;\nINSERT INTO t VALUES ('\xbf');",
         "line 2: istemci karakter kümesi gbk altında 127\'den büyük bir bayt"},
        // A body's tables named without the word that usually goes before
        // them, in a list, or in parentheses.
        {"CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW INSERT other.t VALUES (1);",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW REPLACE LOW_PRIORITY other.t "
         "VALUES (1);",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE PROCEDURE p() TRUNCATE other.t;",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW UPDATE t, other.t SET secret = 1;",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE PROCEDURE p() DELETE FROM t USING t, other.t;",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE VIEW v AS SELECT * FROM t JOIN u USING (a), other.w;",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE VIEW v AS SELECT * FROM (other.w);",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE VIEW v AS SELECT * FROM t, ((other.w));",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE PROCEDURE p() HANDLER other.t OPEN;",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE PROCEDURE p() DELETE other.t FROM t;",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE PROCEDURE p() CREATE TABLE c LIKE other.t;",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE PROCEDURE p() DROP TABLE t, other.t;",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        {"CREATE VIEW v AS SELECT `load_file`('/etc/passwd') AS a;",
         "line 1: bir yedeğin ifadesi LOAD_FILE kullanmaz"},
        // A routine's text as a later server reads it.
        {"DELIMITER $$\nCREATE PROCEDURE p() BEGIN /*!110000 DELETE FROM other.t; */ SELECT 1; "
         "END $$",
         "line 2: ifade `other` veritabanını adlandırıyor"},
        {"CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW /*M!999999 DELETE FROM other.t */ SET "
         "@a = 1;",
         "line 1: ifade `other` veritabanını adlandırıyor"},
        // What a routine or an event reaches of the whole server.
        {"CREATE EVENT e ON SCHEDULE EVERY 1 MINUTE DO RESET MASTER;",
         "line 1: bir yedeğin ifadesi RESET MASTER kullanmaz"},
        {"CREATE PROCEDURE p() CHANGE MASTER TO master_host = 'elsewhere';",
         "line 1: bir yedeğin ifadesi CHANGE MASTER kullanmaz"},
        {"DELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT 1; STOP ALL SLAVES; END $$",
         "line 2: bir yedeğin ifadesi STOP ALL kullanmaz"},
        {"CREATE PROCEDURE p() start replica;", "line 1: bir yedeğin ifadesi start"},
        {"CREATE PROCEDURE p() RESET QUERY CACHE;",
         "line 1: bir yedeğin ifadesi RESET QUERY kullanmaz"},
        {"CREATE PROCEDURE p() SHOW FULL PROCESSLIST;",
         "line 1: bir yedeğin ifadesi SHOW FULL kullanmaz"},
        {"CREATE PROCEDURE p() SHOW GRANTS FOR root@localhost;",
         "line 1: bir yedeğin ifadesi bir hesaba dokunmaz"},
        {"CREATE PROCEDURE p() SET DEFAULT ROLE NONE FOR root@localhost;",
         "line 1: bir yedeğin ifadesi bir hesaba dokunmaz"},
    };
    for (const auto& c : cases) {
        // A new checker and splitter for each row: variables, tables, sql_mode and delimiter of
        // one script must not reach the next, or `@never_set` and the starting mode would depend
        // on the order of the rows.
        const std::string refusal = Refusal(c.script);
        // Only the beginning is compared, since the messages go on with a name or an explanation.
        // A script that passes gives an empty text, which starts with none of these, so it fails
        // here and is shown as "(passed)".
        EXPECT_TRUE(refusal.starts_with(c.refusal))
            << c.script << "\n  refusal: " << (refusal.empty() ? "(passed)" : refusal)
            << "\n  expected: " << c.refusal;
    }
}

// Statements as the dump writer writes them (dump_session.cpp,
// mysql_dump.cpp, table_read_plan.cpp and the server's SHOW CREATE of
// sakila's objects), in order, with what they set in force.
TEST(StatementChecker, LetsThroughWhatABackupHolds) {
    // The order is part of the test. Each @OLD_ variable is kept before its setting changes, so
    // `SET SQL_MODE=@OLD_SQL_MODE` near the end has a value the checker knows; without the first
    // SET it would be refused like any unknown sql_mode. DELIMITER $$ keeps the semicolons in the
    // bodies from ending them. Several lines only look forbidden: `other.t` stands inside a
    // COMMENT text, `; --` inside a row's value, and EXECUTE inside a procedure's body.
    const std::string script =
        "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\r\n"
        "/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;\r\n"
        "/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;\r\n"
        "/*!40101 SET NAMES utf8mb4 */;\r\n"
        "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;\r\n"
        "/*!100201 SET @OLD_CHECK_CONSTRAINT_CHECKS=@@CHECK_CONSTRAINT_CHECKS, "
        "CHECK_CONSTRAINT_CHECKS=0 */;\r\n"
        "/*M!100000 SET @OLD_INNODB_STRICT_MODE=@@INNODB_STRICT_MODE, INNODB_STRICT_MODE=0 */;\r\n"
        "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\r\n"
        "/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;\r\n"
        "/*!40103 SET TIME_ZONE='+00:00' */;\r\n"
        "/*M!999999\\- enable the sandbox mode */\r\n"
        "-- \r\n-- Table structure for table `film`\r\n-- \r\n"
        "DROP TABLE IF EXISTS `film`;\r\n"
        "CREATE TABLE `film` (\r\n"
        "  `film_id` smallint(5) unsigned NOT NULL AUTO_INCREMENT,\r\n"
        "  `title` varchar(128) NOT NULL,\r\n"
        "  `rating` enum('G','PG','PG-13','R','NC-17') DEFAULT 'G',\r\n"
        "  `special_features` set('Trailers','Commentaries') DEFAULT NULL,\r\n"
        "  `last_update` timestamp NOT NULL DEFAULT current_timestamp() ON UPDATE "
        "current_timestamp(),\r\n"
        "  `price` decimal(4,2) NOT NULL DEFAULT 4.99 CHECK (`price` >= 0 and `title` like "
        "'A%'),\r\n"
        "  `n` int(11) DEFAULT nextval(`site`.`s`),\r\n"
        "  `v` int(11) GENERATED ALWAYS AS (`film_id` * 2) VIRTUAL,\r\n"
        "  PRIMARY KEY (`film_id`),\r\n"
        "  KEY `idx_title` (`title`),\r\n"
        "  CONSTRAINT `fk_film_language` FOREIGN KEY (`language_id`) REFERENCES `language` "
        "(`language_id`) ON UPDATE CASCADE\r\n"
        ") ENGINE=InnoDB AUTO_INCREMENT=1001 DEFAULT CHARSET=utf8mb3 COLLATE=utf8mb3_general_ci "
        "COMMENT='SELECT * FROM other.t';\r\n"
        "CREATE TABLE `p` (`a` int) ENGINE=Aria PARTITION BY RANGE (`a`) (PARTITION `p0` VALUES "
        "LESS THAN (10) ENGINE = Aria, PARTITION `p1` VALUES LESS THAN MAXVALUE ENGINE = Aria);\r\n"
        "CREATE TABLE `h` (`a` int) ENGINE=InnoDB WITH SYSTEM VERSIONING;\r\n"
        "CREATE TABLE `q` (`a` int(11) DEFAULT nextval(`src`.`s1`), `b` int(11) DEFAULT "
        "(previous value for `src`.`s1`));\r\n"
        "INSERT INTO `q` VALUES (1,2);\r\nINSERT INTO `q` (`b`, `a`) VALUES (1,2);\r\n"
        "LOCK TABLES `film` WRITE;\r\n"
        "/*!40000 ALTER TABLE `film` DISABLE KEYS */;\r\n"
        "INSERT INTO `film` VALUES (1,'ACADEMY DINOSAUR','PG','Trailers,Commentaries',"
        "'2006-02-15 05:03:42',0.99,NULL,DEFAULT),\r\n"
        " (2,'it''s \\'quoted\\' \\\\ ; -- not a comment',NULL,'',_binary "
        "0x00FF,-1.5e-10,-3,+4),\r\n"
        " (3,_utf8mb4 0xC59F,X'00',b'101',0x1F,TRUE,FALSE,'a' 'b');\r\n"
        "/*!40000 ALTER TABLE `film` ENABLE KEYS */;\r\n"
        "UNLOCK TABLES;\r\n"
        "SET @OLD_SYSTEM_VERSIONING_INSERT_HISTORY=@@SYSTEM_VERSIONING_INSERT_HISTORY, "
        "SYSTEM_VERSIONING_INSERT_HISTORY=1;\r\n"
        "INSERT INTO `h` (`a`, `row_start`, `row_end`) VALUES (1,'2024-01-01 00:00:00.000000',"
        "'2038-01-19 03:14:07.999999');\r\n"
        "SET SYSTEM_VERSIONING_INSERT_HISTORY=@OLD_SYSTEM_VERSIONING_INSERT_HISTORY;\r\n"
        "INSERT IGNORE INTO `film` VALUES (4,'x',NULL,NULL,NULL,1,2,3);\r\n"
        "REPLACE INTO `site`.`film` VALUES (5,'x',NULL,NULL,NULL,1,2,3);\r\n"
        "INSERT INTO `film` VALUES (6) ON DUPLICATE KEY UPDATE `title` = VALUES(`title`);\r\n"
        "CREATE SEQUENCE `s` start with 1 minvalue 1 maxvalue 9223372036854775806 increment by 1 "
        "cache 1000 nocycle ENGINE=InnoDB;\r\n"
        "SELECT SETVAL(`s`, 1001, 0);\r\n"
        "CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY DEFINER VIEW "
        "`film_list` AS select `film`.`film_id` AS `FID`,`film`.`title` AS `title`,"
        "group_concat(concat(`actor`.`first_name`,' ',`actor`.`last_name`) separator ', ') AS "
        "`actors` from ((`category` left join `film_category` on(`category`.`category_id` = "
        "`film_category`.`category_id`)) left join `film` on(`film_category`.`film_id` = "
        "`film`.`film_id`)) group by `film`.`film_id`,`category`.`name`;\r\n"
        "DELIMITER $$\r\n"
        "/*!40101 SET SQL_MODE='STRICT_TRANS_TABLES,NO_ENGINE_SUBSTITUTION' */ $$\r\n"
        "CREATE DEFINER=`root`@`localhost` FUNCTION `inventory_in_stock`(p_inventory_id INT) "
        "RETURNS tinyint(1)\r\n    READS SQL DATA\r\nBEGIN\r\n    DECLARE v_rentals INT;\r\n"
        "    DECLARE CONTINUE HANDLER FOR NOT FOUND SET v_rentals = 0;\r\n"
        "    SELECT COUNT(*) INTO v_rentals FROM rental WHERE inventory_id = p_inventory_id;\r\n"
        "    IF v_rentals = 0 THEN RETURN TRUE; END IF;\r\n"
        "    SELECT COUNT(rental_id) INTO v_out FROM inventory LEFT JOIN rental USING(inventory_id)"
        " WHERE inventory.inventory_id = p_inventory_id AND rental.return_date IS NULL;\r\n"
        "    RETURN NEXTVAL(`s`) > 0 AND DATABASE() IS NOT NULL;\r\nEND $$\r\n"
        "CREATE VIEW `j` AS select `a`.`x` AS `x` from (`t` `a` join `u` `b` on(`a`.`x` = "
        "`b`.`x`)), `w` $$\r\n"
        // A procedure's text run by EXECUTE runs when it is called, not by the restore.
        "CREATE PROCEDURE `d`(IN q TEXT) BEGIN SET @q = q; PREPARE s FROM @q; EXECUTE s; "
        "DEALLOCATE PREPARE s; EXECUTE IMMEDIATE CONCAT('SELECT ', q); END $$\r\n"
        "CREATE DEFINER=`root`@`localhost` trigger `ins_film` AFTER INSERT ON `film` FOR EACH ROW "
        "BEGIN\r\n    INSERT INTO film_text (film_id, title) VALUES (new.film_id, new.title);\r\n"
        "    UPDATE film_text SET title = NEW.title WHERE film_id = OLD.film_id;\r\n  END $$\r\n"
        "/*!40103 SET TIME_ZONE='SYSTEM' */ $$\r\n"
        "CREATE DEFINER=`root`@`localhost` EVENT `e` ON SCHEDULE EVERY 1 DAY STARTS "
        "'2024-01-01 00:00:00' ON COMPLETION NOT PRESERVE DISABLE DO DELETE FROM `film` WHERE "
        "`film_id` > 1000 $$\r\n"
        "DELIMITER ;\r\n"
        "/*!40101 SET SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\r\n"
        "/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;\r\n"
        "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;\r\n"
        "/*!100201 SET CHECK_CONSTRAINT_CHECKS=@OLD_CHECK_CONSTRAINT_CHECKS */;\r\n"
        "/*M!100000 SET INNODB_STRICT_MODE=@OLD_INNODB_STRICT_MODE */;\r\n"
        "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\r\n"
        "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;\r\n"
        "/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;\r\n"
        "/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;\r\n"
        "-- dbvault-fingerprints 1\r\n";
    // The result must not depend on where the input is broken. With 1 << 20 the whole script is in
    // one Feed, so a DELIMITER line and the SETs have to take effect on text that has already been
    // handed over.
    for (size_t piece : {size_t(1), size_t(3), size_t(64), size_t(1) << 20})
        EXPECT_EQ(Refusal(script, kServer, restore::kLongestStatement, piece), "")
            << "pieces of " << piece;
    // Under NO_BACKSLASH_ESCAPES a text may end in a backslash, and a
    // version comment above the server's is nothing at all.
    EXPECT_EQ(Refusal("SET sql_mode = 'NO_BACKSLASH_ESCAPES,STRICT_ALL_TABLES';\n"
                      "INSERT INTO t VALUES ('C:\\', 'x;y');\n"
                      "/*!999999 DROP TABLE other.t */;\n/*!50700 GRANT ALL ON *.* TO x */;\n"
                      "/*!999999 /* one comment inside */ DROP TABLE other.t */;\n"
                      "SET sql_mode = ''; INSERT INTO t VALUES ('it\\'s');"),
              "");
    // The same comment is code on a server of that version.
    EXPECT_EQ(Refusal("/*!100612 DROP TABLE other.u */;", 100612).substr(0, 7), "line 1:");
    // One patch number lower, the comment is above the server's version and nothing is left to
    // check: 100612 > 100611.
    EXPECT_EQ(Refusal("/*!100612 DROP TABLE other.u */;", 100611), "");
}

// A procedure that runs a text it builds runs, once called, what no check
// has seen, with its definer's rights: it passes only where the archive's
// origin is proved or vouched for.
TEST(StatementChecker, DynamicSqlInAProcedureOnlyFromAnArchiveOfKnownOrigin) {
    // The elements are plain character arrays; taking each as a std::string lets + join it to the
    // text around it.
    for (const std::string body :
         {"PREPARE s FROM @q; EXECUTE s; DEALLOCATE PREPARE s;", "EXECUTE IMMEDIATE @q;"}) {
        SCOPED_TRACE(body);
        const std::string script =
            "DELIMITER $$\nCREATE PROCEDURE d(IN q TEXT) BEGIN SET @q = q; " + body + " END $$\n";
        EXPECT_EQ(Refusal(script), "");
        // The middle arguments repeat the defaults because the last one cannot be given without
        // them. The two calls thus differ in dynamicSql alone.
        const std::string refused =
            Refusal(script, kServer, restore::kLongestStatement, 5, /*dynamicSql=*/false);
        EXPECT_NE(refused.find("line 2: kurduğu bir metni çalıştıran ("), std::string::npos)
            << refused;
        // The refusal has to name the option that deals with the archive's origin, not only say
        // that the procedure is refused.
        EXPECT_NE(refused.find("--verify-with"), std::string::npos) << refused;
    }
    // Elsewhere it is refused whatever the origin.
    EXPECT_NE(Refusal("PREPARE s FROM 'DROP TABLE other.t';", kServer, restore::kLongestStatement,
                      5, false),
              "");
}

TEST(StatementChecker, AStatementLongerThanTheLimitIsRefusedAtItsLine) {
    // Blanks and comments between statements are not held: they count for nothing.
    const std::string blanks(1 << 20, ' ');
    const std::string comment = "-- " + std::string(1 << 20, 'x') + "\n";
    // Three runs of 1 MiB go by before a statement of 19 bytes, against a limit of 4096. Each
    // piece is 65536 bytes, so the limit is shown to apply to the statement held and not to what
    // one Feed brings.
    EXPECT_EQ(Refusal(blanks + "\n" + comment + "/*" + blanks + "*/ SELECT SETVAL(s, 1);", kServer,
                      4096, 1 << 16),
              "");
    // 23 bytes before the value, 8192 in it and 2 after make 8217, about twice the limit used
    // below.
    const std::string rows = "INSERT INTO t VALUES ('" + std::string(8192, 'a') + "');";
    EXPECT_EQ(
        Refusal("SET NAMES utf8mb4;\n\n" + rows, kServer, 4096, 1 << 10),
        "satır 3: bir geri yüklemenin çalıştırdığı en uzun ifadeden (4096 bayt) uzun bir ifade");
    // After the last delimiter no statement is open, so 1 MiB of blanks counts for nothing.
    EXPECT_EQ(Refusal("SET NAMES utf8mb4;\n" + blanks, kServer, 4096, 1 << 10), "");
    // Here the statement has no delimiter yet, so the blanks after it are held as part of it and
    // take its 19 bytes past 4096. Blanks at the end of a finished statement are dropped, but they
    // still count while it is open.
    EXPECT_EQ(
        Refusal("SELECT SETVAL(s, 1)" + blanks, kServer, 4096, 1 << 10),
        "satır 1: bir geri yüklemenin çalıştırdığı en uzun ifadeden (4096 bayt) uzun bir ifade");
}

TEST(StatementChecker, ServerVersionNumbers) {
    // Major times 10000, minor times 100, plus patch: 10 * 10000 + 11 * 100 + 6 = 101106, the form
    // that version comments use. What follows the three numbers is ignored.
    EXPECT_EQ(restore::ServerVersionNumber("10.11.6-MariaDB-0+deb12u1"), 101106u);
    EXPECT_EQ(restore::ServerVersionNumber("5.5.5-10.6.11-MariaDB"), 100611u);
    EXPECT_EQ(restore::ServerVersionNumber("11.4.2-MariaDB"), 110402u);
    // A text without a version gives 0 and no exception.
    EXPECT_EQ(restore::ServerVersionNumber(""), 0u);
}

TEST(StatementChecker, StartsFromTheSessionsSqlMode) {
    // The third argument is a list as sql_mode holds it. STRICT_TRANS_TABLES is accepted but has
    // no bearing on how quotes are read, as the `plain` checker shows.
    restore::TStatementChecker ansi("site", kServer, "ANSI_QUOTES,STRICT_TRANS_TABLES");
    // Under ANSI_QUOTES both quoted words are names, so the statement names the database `other`.
    EXPECT_THROW(ansi.Check("INSERT INTO \"other\".\"t\" VALUES (1)"), restore::EStatementRefused);
    restore::TStatementChecker plain("site", kServer, "STRICT_TRANS_TABLES");
    // Without ANSI_QUOTES the same kind of quotes make a text, which is a literal and may stand in
    // a row.
    EXPECT_NO_THROW(plain.Check("INSERT INTO t VALUES (\"a text\")"));
    // The checker that refused the statement above is used again: a refusal leaves its mode in
    // force. "a name" is now a column's name, not a literal, and a row takes literals only.
    EXPECT_THROW(ansi.Check("INSERT INTO t VALUES (\"a name\")"), restore::EStatementRefused);
    restore::TStatementChecker escapes("site", kServer, "NO_BACKSLASH_ESCAPES");
    // The flag is set by the constructor, before any Check. The splitter needs that, because it
    // reads Mode() while cutting the first statement.
    EXPECT_TRUE(escapes.Mode().no_backslash_escapes);
    // A mode that changes how statements are read is refused at once, so no checker exists that
    // would go on under it.
    EXPECT_THROW(restore::TStatementChecker("site", kServer, "ORACLE"), restore::EStatementRefused);
}

// The dump writer sets a multibyte client character set only around an
// object whose text is ASCII, then its own again: that passes.
TEST(StatementChecker, AnAsciiObjectUnderAMultibyteClientCharacterSetPasses) {
    EXPECT_EQ(Refusal("/*!50003 SET character_set_client = 'gbk', collation_connection = "
                      "'gbk_chinese_ci' */;\n"
                      "CREATE FUNCTION f() RETURNS INT RETURN 1;\n"
                      "/*!40101 SET NAMES utf8mb4 */;\n"
                      "INSERT INTO t VALUES ('\xc5\x9f\xc3\xbc');\n"),
              "");
}
