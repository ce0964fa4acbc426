// Statements as the mariadb client cuts a script, and what a restore lets
// run.
#include "restore/script_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "restore/statement_guard.h"

namespace {

// Checks how TScriptSplitter cuts a script into statements with their line numbers, and what
// CheckStatement and StatementTable say of single statements. Split feeds a script in pieces of
// one size, gathers what the splitter hands its callback, and lets exceptions through, so one
// expected list can be compared at several piece sizes. Finish has to follow the last Feed, since
// only the end of the input shows that a statement lacks its delimiter or a quote was left open.
// The guard tests use no splitter: they pass the text directly, without a delimiter.
struct Cut {
    std::string text;
    uint64_t line;
    // The line is compared too, so a statement cut rightly but numbered from the wrong line fails.
    bool operator==(const Cut&) const = default;
};

// gtest prints a Cut with this when a comparison fails; without it the message would show the
// object's raw bytes. The brackets make blanks left at either end visible.
std::ostream& operator<<(std::ostream& os, const Cut& c) {
    return os << "line " << c.line << ": [" << c.text << "]";
}

// The statements of `script` fed in pieces of `piece` bytes.
std::vector<Cut> Split(const std::string& script, size_t piece) {
    std::vector<Cut> out;
    restore::TScriptSplitter s([&](const restore::TStatement& st) {
        // The Cut holds its own copy of the text, so it does not depend on how long the splitter
        // keeps st.text.
        out.push_back({std::string(st.text), st.line});
    });
    // substr stops at the end of the script, so the last piece may be short: 10 bytes in pieces of
    // 7 go in as 7 and 3. A piece of 0 would never end the loop.
    for (size_t at = 0; at < script.size(); at += piece) s.Feed(script.substr(at, piece));
    s.Finish();
    return out;
}

}  // namespace

TEST(ScriptSplitter, CutsAsTheClientDoesInPiecesOfAnySize) {
    struct Case {
        const char* what;
        std::string script;
        std::vector<Cut> want;
    } cases[] = {
        {"byte-order mark, CR LF, blank lines",
         "\xEF\xBB\xBFSET a=1;\r\n\r\nSELECT 2;\r\n",
         {{"SET a=1", 1}, {"SELECT 2", 3}}},
        {"comments between statements are dropped, inside kept",
         "-- head\n# hash\n/* block\n;*/ SELECT 1 -- tail;\n, 2;\n",
         {{"SELECT 1 -- tail;\n, 2", 4}}},
        {"executable comments are statements",
         "/*!40101 SET NAMES utf8mb4 */;\n/*!40014 SET x=1 */;\n/*M!100201 SET y=2 */;",
         {{"/*!40101 SET NAMES utf8mb4 */", 1},
          {"/*!40014 SET x=1 */", 2},
          {"/*M!100201 SET y=2 */", 3}}},
        {"delimiters inside quotes and names",
         "INSERT INTO `a;b` VALUES ('x;y', \"p;q\", 'it''s;', 'back\\';slash');\nSELECT 1;",
         {{"INSERT INTO `a;b` VALUES ('x;y', \"p;q\", 'it''s;', 'back\\';slash')", 1},
          {"SELECT 1", 2}}},
        {"line breaks inside a value count; the CR of a CR LF goes, a lone CR stays",
         "INSERT INTO t VALUES ('a\nb\r\nc\rd');\r\nSELECT 1;",
         {{"INSERT INTO t VALUES ('a\nb\nc\rd')", 1}, {"SELECT 1", 4}}},
        {"a name holding CR LF, as the dump writer joins it",
         "CREATE TABLE `a\r\r\nb` (i int);\r\n",
         {{"CREATE TABLE `a\r\nb` (i int)", 1}}},
        {"DELIMITER, any case, with a body holding ;",
         "DELIMITER $$\r\nCREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END $$\r\n"
         "delimiter ;\r\nSELECT 3;\r\n",
         {{"CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END", 2}, {"SELECT 3", 4}}},
        {"a dash that is not a comment",
         "SELECT 1--2;\nSELECT 3 - -4;",
         {{"SELECT 1--2", 1}, {"SELECT 3 - -4", 2}}},
        {"a last statement without its delimiter",
         "SELECT 1;\nSELECT 2\n",
         {{"SELECT 1", 1}, {"SELECT 2", 2}}},
        {"nothing but comments", "-- a\n/* b */\n#c", {}},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(1 << 20)}) {
            EXPECT_EQ(Split(c.script, piece), c.want) << c.what << ", pieces of " << piece;
        }
    }
}

// A dump broken off in the middle must not pass for a whole one, or its last statement would be
// taken as complete.
TEST(ScriptSplitter, ACutScriptIsAnError) {
    for (const char* script : {"INSERT INTO t VALUES ('open", "SELECT 1 /* open", "SELECT `a"}) {
        EXPECT_THROW(Split(script, 4), std::runtime_error) << script;
    }
    // A DELIMITER line that names no delimiter throws as well, rather than leaving the old one in
    // force.
    EXPECT_THROW(Split("DELIMITER\nSELECT 1;", 100), std::runtime_error);
}

TEST(StatementGuard, OnlyTheTargetDatabaseAndOnlyWhatABackupHolds) {
    const std::string db = "site";
    struct Case {
        // Given without its delimiter, as the splitter hands it over. A name without a database
        // counts as the target's: `t` and `site.t` pass where `other.t` is refused.
        const char* statement;
        bool allowed;
    } cases[] = {
        // What the backup run writes.
        {"/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */", true},
        {"/*!40103 SET TIME_ZONE='+00:00' */", true},
        {"SET NAMES utf8mb4", true},
        {"CREATE TABLE `t` (`a` int)", true},
        {"CREATE TABLE site.t (a int)", true},
        {"LOCK TABLES `t` WRITE", true},
        {"INSERT INTO `t` VALUES (1)", true},
        {"/*!40000 ALTER TABLE `t` DISABLE KEYS */", true},
        {"UNLOCK TABLES", true},
        {"SET @OLD_SYSTEM_VERSIONING_INSERT_HISTORY=@@SYSTEM_VERSIONING_INSERT_HISTORY, "
         "SYSTEM_VERSIONING_INSERT_HISTORY=1",
         true},
        {"SET SYSTEM_VERSIONING_INSERT_HISTORY=@OLD_SYSTEM_VERSIONING_INSERT_HISTORY", true},
        {"CREATE DEFINER=`root`@`localhost` PROCEDURE `p`() BEGIN INSERT INTO t VALUES (1); "
         "END",
         true},
        // A routine's body is run later, by whoever calls it: it names the target only.
        {"CREATE DEFINER=`root`@`localhost` PROCEDURE `p`() BEGIN INSERT INTO other.t VALUES (1); "
         "END",
         false},
        {"CREATE ALGORITHM=UNDEFINED DEFINER=`u`@`%` SQL SECURITY DEFINER VIEW `v` AS select 1",
         true},
        {"CREATE DEFINER=`root`@`localhost` trigger tr before insert on t for each row set "
         "new.b=1",
         true},
        {"CREATE DEFINER=`root`@`localhost` EVENT `e` ON SCHEDULE EVERY 1 DAY DO DELETE FROM t",
         true},
        {"CREATE SEQUENCE `s` start with 1", true},
        {"SELECT SETVAL(`s`, 10, 0)", true},
        {"DROP TABLE IF EXISTS `t`, `u`", true},
        {"BEGIN", true},
        {"COMMIT", true},
        {"-- only a comment", true},
        // Elsewhere, or not a backup's.
        {"USE other", false},
        {"USE site", true},
        {"CREATE DATABASE x", false},
        {"/*!40000 CREATE DATABASE IF NOT EXISTS `x` */", false},
        {"DROP DATABASE site", false},
        {"CREATE TABLE other.t (a int)", false},
        {"CREATE TABLE `other`.`t` (a int)", false},
        {"INSERT INTO other.t VALUES (1)", false},
        {"INSERT IGNORE INTO `other`.t VALUES (1)", false},
        {"REPLACE other.t VALUES (1)", false},
        {"LOCK TABLES t WRITE, other.u READ", false},
        {"CREATE TRIGGER tr BEFORE INSERT ON other.t FOR EACH ROW SET @a=1", false},
        {"CREATE PROCEDURE other.p() SELECT 1", false},
        {"DROP TABLE t, other.u", false},
        {"ALTER TABLE other.t ADD c INT", false},
        {"TRUNCATE TABLE other.t", false},
        {"SET GLOBAL max_connections = 1", false},
        {"SET @@global.sql_mode = ''", false},
        {"SET PASSWORD = PASSWORD('x')", false},
        {"GRANT ALL ON *.* TO x", false},
        {"CREATE USER x", false},
        // A data-only script's emptying of a system-versioned table, as
        // TRUNCATE empties others; nothing narrower, nothing elsewhere.
        {"DELETE FROM `t`", true},
        {"DELETE HISTORY FROM site.`t`", true},
        {"DELETE FROM other.t", false},
        {"DELETE HISTORY FROM `other`.`t`", false},
        {"DELETE FROM t WHERE a IN (SELECT a FROM other.u)", false},
        {"DELETE t FROM t JOIN other.u USING (a)", false},
        {"DELETE FROM t, other.u USING t JOIN other.u", false},
        {"SELECT * FROM t INTO OUTFILE '/tmp/x'", false},
        {"SHUTDOWN", false},
    };
    for (const auto& c : cases) {
        try {
            // A refusal comes only as an exception, so the next line is reached just when the
            // statement passed. An exception of another type is not caught here and fails the
            // test.
            restore::CheckStatement(c.statement, db);
            EXPECT_TRUE(c.allowed) << c.statement << ": allowed";
        } catch (const restore::EStatementRefused& e) {
            EXPECT_FALSE(c.allowed) << c.statement << ": refused: " << e.what();
        }
    }
}

TEST(StatementGuard, TheTableAStatementFills) {
    // The name comes back without its quotes and with a doubled backquote made single.
    EXPECT_EQ(restore::StatementTable("INSERT INTO `a``b` VALUES (1)"), "a`b");
    EXPECT_EQ(restore::StatementTable("CREATE TABLE `ürün` (id int)"), "ürün");
    EXPECT_EQ(restore::StatementTable("LOCK TABLES `t` WRITE"), "t");
    // The executable comment is read as code, so its table is found.
    EXPECT_EQ(restore::StatementTable("/*!40000 ALTER TABLE `t` DISABLE KEYS */"), "t");
    // A view has a name but takes no rows, so the answer is empty, as it is for a SET.
    EXPECT_EQ(restore::StatementTable("CREATE DEFINER=`x`@`y` VIEW `v` AS SELECT 1"), "");
    EXPECT_EQ(restore::StatementTable("SET NAMES utf8mb4"), "");
}
