// Which statements a restore makes as objects, after the rows and with the
// login's rights, and the text it runs for them.
#include "restore/script_objects.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The object a statement makes, as "KIND name", with what the restore runs
// for it (its definer its own, an event disabled); "-" for none.
std::string Read(const std::string& statement) {
    const auto o = restore::ReadObjectStatement(statement);
    if (!o) return "-";
    return std::string(o->creates ? "" : "drop ") + o->kind + " " + o->name + ": " +
           restore::ObjectStatementText(statement, *o, "db", true, true);
}

}  // namespace

TEST(ScriptObjects, OnlyPlainHeadsAreObjectsAndTheirDefinerIsReplaced) {
    struct Case {
        const char* statement;
        const char* read;
    } cases[] = {
        // As the dump writes them.
        {"CREATE DEFINER=`root`@`localhost` FUNCTION `f`(x INT) RETURNS int(11)\r\n"
         "    DETERMINISTIC\r\nRETURN x * 2",
         "FUNCTION f: CREATE DEFINER=CURRENT_USER FUNCTION `f`(x INT) RETURNS int(11)\r\n"
         "    DETERMINISTIC\r\nRETURN x * 2"},
        {"CREATE ALGORITHM=UNDEFINED DEFINER=`a``b`@`%` SQL SECURITY DEFINER VIEW `v` AS select 1",
         "VIEW v: CREATE ALGORITHM=UNDEFINED DEFINER=CURRENT_USER SQL SECURITY DEFINER VIEW `v` "
         "AS select 1"},
        {"CREATE DEFINER='root'@'%' TRIGGER tr AFTER INSERT ON t FOR EACH ROW SET @a = 1",
         "TRIGGER tr: CREATE DEFINER=CURRENT_USER TRIGGER tr AFTER INSERT ON t FOR EACH ROW SET "
         "@a = 1"},
        {"CREATE DEFINER=root@localhost PROCEDURE `p` () BEGIN END",
         "PROCEDURE p: CREATE DEFINER=CURRENT_USER PROCEDURE `p` () BEGIN END"},
        {"CREATE DEFINER=\"root\"@\"localhost\" PROCEDURE \"a'b\"()\nselect 1",  // ANSI_QUOTES
         "PROCEDURE a'b: CREATE DEFINER=CURRENT_USER PROCEDURE \"a'b\"()\nselect 1"},
        {"CREATE VIEW 'v' AS SELECT 1", "-"},  // a string is no name
        {"CREATE OR REPLACE VIEW `x`.`v` AS SELECT 1",
         "VIEW v: CREATE OR REPLACE VIEW `x`.`v` AS SELECT 1"},
        {"CREATE DEFINER=CURRENT_USER() FUNCTION IF NOT EXISTS f() RETURNS INT RETURN 1",
         "FUNCTION f: CREATE DEFINER=CURRENT_USER() FUNCTION IF NOT EXISTS f() RETURNS INT RETURN "
         "1"},
        // Events: made disabled, whatever their status says.
        {"CREATE DEFINER=`r`@`h` EVENT `e` ON SCHEDULE EVERY 1 DAY STARTS '2024-01-01 00:00:00' ON "
         "COMPLETION NOT PRESERVE ENABLE DO INSERT INTO t VALUES (1)",
         "EVENT e: CREATE DEFINER=CURRENT_USER EVENT `e` ON SCHEDULE EVERY 1 DAY STARTS "
         "'2024-01-01 00:00:00' ON COMPLETION NOT PRESERVE DISABLE DO INSERT INTO t VALUES (1)"},
        {"CREATE EVENT e ON SCHEDULE AT (NOW() + INTERVAL 1 SECOND) DO DELETE FROM t",
         "EVENT e: CREATE EVENT e ON SCHEDULE AT (NOW() + INTERVAL 1 SECOND) DISABLE DO DELETE "
         "FROM t"},
        {"CREATE EVENT e ON SCHEDULE EVERY 1 DAY DISABLE ON SLAVE DO DELETE FROM t",
         "EVENT e: CREATE EVENT e ON SCHEDULE EVERY 1 DAY DISABLE DO DELETE FROM t"},
        // A DROP names the object in the target.
        {"DROP FUNCTION IF EXISTS `f`", "drop FUNCTION f: DROP FUNCTION IF EXISTS `db`.`f`"},
        {"DROP TRIGGER other.tr", "drop TRIGGER tr: DROP TRIGGER IF EXISTS `db`.`tr`"},
        // Not objects: run on the load account's sessions, which may make none.
        {"CREATE FUNCTION f RETURNS STRING SONAME 'x.so'", "-"},  // a loadable function
        {"CREATE AGGREGATE FUNCTION f RETURNS STRING SONAME 'x.so'", "-"},
        {"CREATE /*!99999 TABLE x */ VIEW v AS SELECT 1", "-"},  // a comment in the head
        {"CREATE DEFINER=`root`@`%` -- x\n VIEW v AS SELECT 1", "-"},
        {"CREATE DEFINER='ro\\'ot'@'%' VIEW v AS SELECT 1", "-"},  // a backslash in a string
        {"CREATE DEFINER='root VIEW v AS SELECT 1", "-"},          // an open quote
        {"CREATE EVENT e ON SCHEDULE EVERY 1 DAY /* x */ DO DELETE FROM t", "-"},
        {"CREATE EVENT e ON SCHEDULE EVERY 1 DAY", "-"},  // no DO
        {"CREATE TABLE `v` (a INT)", "-"},
        {"CREATE USER x", "-"},
        {"ALTER VIEW v AS SELECT 1", "-"},
        {"ALTER EVENT e ENABLE", "-"},
        {"/*!50001 CREATE VIEW v AS SELECT 1 */", "-"},
        {"INSERT INTO `v` VALUES (1)", "-"},
    };
    for (const auto& c : cases) EXPECT_EQ(Read(c.statement), c.read) << c.statement;
}
