// Database, users, stored routines and triggers sections.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/scope_guard.h"
#include "dump/tests/dump_test_util.h"

namespace {

using namespace dumptest;
using Lines = std::vector<std::string>;

// Gives each test a database with two triggers, a procedure and a function, and a dump object
// connected to it. Tests choose the sections with SetObjects, narrow them by name if needed, and
// check the lines returned by Dump or load the script into a second database. Options and name
// filters stay set in dump_ between two dumps of one test.
class DumpObjects : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip returns from SetUp, so conn_ stays null; the test body does not run then.
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        db_.Exec("CREATE TABLE items (id INT PRIMARY KEY, qty INT)");
        db_.Exec("CREATE TABLE log (id INT AUTO_INCREMENT PRIMARY KEY, msg VARCHAR(40))");
        // The name differs from items by one character, so the LIKE pattern items_ would match it
        // while items does not.
        db_.Exec("CREATE TABLE itemsX (id INT)");
        // The rows go in before the trigger exists, so log stays empty. Tests that expect a single
        // message in log rely on this order.
        db_.Exec("INSERT INTO items VALUES (1, 5), (2, 7)");
        db_.Exec(
            "CREATE TRIGGER items_ai AFTER INSERT ON items FOR EACH ROW "
            "INSERT INTO log (msg) VALUES (CONCAT('added ', NEW.id))");
        db_.Exec(
            "CREATE TRIGGER itemsx_bi BEFORE INSERT ON itemsX FOR EACH ROW SET NEW.id = NEW.id + "
            "1");
        // The body contains semicolons, so another delimiter must be in force until END.
        db_.Exec(
            "DELIMITER //\nCREATE PROCEDURE add_item(IN n INT)\nBEGIN\n  INSERT INTO items VALUES "
            "(n, n * 2);\nEND//\nDELIMITER ;");
        db_.Exec("CREATE FUNCTION twice(x INT) RETURNS INT DETERMINISTIC RETURN x * 2");
        conn_ = Connect(db_.name());
        dump_.SetConnection(conn_.get());
    }
    // Keeps the lines that start with the prefix; rfind from position 0 can match only there.
    static Lines Find(const Lines& all, const std::string& prefix) {
        Lines out;
        for (auto& l : all)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }

    // Members are destroyed in reverse order. The dump holds a plain pointer to the connection, so
    // it must go first, and the connection goes before the database object.
    dbvtest::ScratchDatabase db_{"dobj"};
    std::unique_ptr<TMySqlConnection> conn_;
    TMySqlDump dump_;
};

TEST_F(DumpObjects, DatabaseSection) {
    dump_.SetObjects({doDatabase});
    Lines all = Dump(dump_);
    const std::string d = db_.name();
    // The script enters the new database again after creating it, so that what follows runs there.
    Lines expected = {"-- ",
                      "-- Database " + d + " structure",
                      "-- ",
                      "",
                      "USE mysql;",
                      "DROP DATABASE IF EXISTS " + d + ";",
                      "CREATE DATABASE " + d + ";",
                      "USE " + d + ";",
                      ""};
    // Slice leaves out its end index. The header takes 8 lines on top of the 4 that tests without
    // a header skip, and 3 lines close the script.
    EXPECT_EQ(Slice(all, 8 + 4, all.size() - 3), expected);
}

// The users section covers every account of the server, which other tests
// make and drop meanwhile: this test looks only at the lines of its own
// accounts, named after its database.
TEST_F(DumpObjects, UsersSection) {
    // Names under .invalid are reserved and do not resolve. The anonymous account has no user
    // name, so only its host can tie it to this test.
    const std::string anonHost = db_.name() + ".invalid";
    const std::string user = db_.name();
    const std::string multiHost = "multi." + db_.name() + ".invalid";
    const std::string anon = "''@'" + anonHost + "'";
    const std::string multi = "'" + user + "'@'" + multiHost + "'";
    // Two grants on different levels give this account more than one GRANT line; the anonymous one
    // gets none and so shows USAGE.
    dbvtest::Sql("CREATE USER " + anon + "; CREATE USER " + multi + "; GRANT SELECT ON *.* TO " +
                 multi + "; GRANT INSERT ON `" + db_.name() + "`.* TO " + multi);
    // Accounts belong to the server, not to the scratch database, so they need their own removal,
    // also when an ASSERT leaves the test early. An exception must not leave the guard, as it may
    // run while another is being handled.
    ScopeGuard dropUsers([&] {
        try {
            dbvtest::Sql("DROP USER IF EXISTS " + anon + "; DROP USER IF EXISTS " + multi);
        } catch (const std::exception&) {
        }
    });
    dump_.SetObjects({doUsers});
    dump_.Options().GenerateHeader = false;
    Lines all;
    // The test server skips name resolution, and mariadb-install-db made an
    // account root@<host name> that the server lists but has no grants for;
    // it is left out instead of ending the run.
    ASSERT_NO_THROW(all = Dump(dump_));
    Lines own;
    // The backquote after the host marks its end. The anonymous host is also the tail of the other
    // one, so a line can meet both conditions; it is still taken once.
    for (const auto& l : all)
        if (l.find(anonHost + "`") != std::string::npos ||
            l.find(multiHost + "`") != std::string::npos)
            own.push_back(l);
    // The order of the accounts is not part of the check, so both sides are sorted: SELECT comes
    // before USAGE.
    std::sort(own.begin(), own.end());
    // Only the first GRANT of an account with several.
    EXPECT_EQ(own, (Lines{"GRANT SELECT ON *.* TO `" + user + "`@`" + multiHost + "`;",
                          "GRANT USAGE ON *.* TO ``@`" + anonHost + "`;"}));
    EXPECT_EQ(all[all.size() - 4], "");  // the section's closing empty line
}

TEST_F(DumpObjects, RoutinesAndTriggersRoundTrip) {
    dump_.SetObjects({doStoredProcs, doTables, doData, doTriggers});
    Lines all = Dump(dump_);
    EXPECT_EQ(Find(all, "DROP PROCEDURE IF EXISTS add_item $$").size(), 1u);
    EXPECT_EQ(Find(all, "DROP FUNCTION IF EXISTS twice $$").size(), 1u);
    EXPECT_TRUE(Find(all, "DROP TRIGGER").empty());  // tables are recreated
    EXPECT_EQ(Find(all, "-- Trigger items_ai").size(), 1u);
    dbvtest::ScratchDatabase dst{"dobjdst"};
    ASSERT_NO_THROW(Load(dump_.SQL().Text(), dst.name()));
    ExpectSameTable(db_.name(), dst.name(), "items");
    EXPECT_EQ(dbvtest::Sql("SELECT twice(21)", dst.name()), "42\n");
    // Inserts (10, 20), since the procedure doubles its argument, and that insert fires the
    // restored trigger.
    dst.Exec("CALL add_item(10)");
    EXPECT_EQ(dbvtest::Sql("SELECT qty FROM items WHERE id = 10", dst.name()), "20\n");
    // One message only: the loaded rows 1 and 2 did not fire the trigger, so it was created after
    // the data.
    EXPECT_EQ(dbvtest::Sql("SELECT msg FROM log", dst.name()), "added 10\n");  // trigger fired
}

TEST_F(DumpObjects, TriggersByTableAndByName) {
    dump_.Options().GenerateHeader = false;
    dump_.SetObjects({doTriggers});
    // By table: a LIKE pattern, so "items" does not match itemsX but
    // "items_" would; a table without triggers writes nothing.
    dump_.SetTableNames("log, items");
    Lines all = Dump(dump_);
    const std::string create = dbvtest::Sql(
        "SELECT ACTION_STATEMENT FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '" +
        db_.name() + "' AND TRIGGER_NAME = 'items_ai'");
    Lines body = Slice(all, 4, all.size() - 3);
    // The lines below are read by index, so a wrong count must end the test here.
    ASSERT_EQ(body.size(), 11u) << ::testing::PrintToString(all);
    EXPECT_EQ(Slice(body, 0, 4), (Lines{"/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;",
                                        "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE */;", "DELIMITER $$",
                                        "DROP TRIGGER IF EXISTS items_ai $$"}));
    // The mode depends on the server's default, so only the start of the line is fixed. The
    // definer in the CREATE line is left open in the same way.
    EXPECT_EQ(body[4].rfind("/*!40101 SET SQL_MODE='", 0), 0u);
    // Made under the fixture's binary client, not the script's latin5.
    EXPECT_EQ(
        body[5],
        "/*!50003 SET character_set_client = 'binary', collation_connection = 'binary' */ $$");
    EXPECT_EQ(body[6].rfind("CREATE DEFINER=", 0), 0u);
    EXPECT_NE(body[6].find(" TRIGGER items_ai AFTER INSERT ON items FOR EACH ROW "
                           "INSERT INTO log (msg) VALUES (CONCAT('added ', NEW.id)) $$"),
              std::string::npos)
        << body[6];
    // The character set is restored while $$ is still the delimiter; then the delimiter, the SQL
    // mode and the time zone go back, the last two in reverse order of saving.
    EXPECT_EQ(Slice(body, 7, 11), (Lines{"/*!40101 SET NAMES latin5 */ $$", "DELIMITER ;",
                                         "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;",
                                         "/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;"}));
    // By name, with AddDrop and tables not recreated: DROP TRIGGER lines.
    dump_.SetTableNames("");
    dump_.SetTriggerNames("itemsx_bi");
    all = Dump(dump_);
    EXPECT_EQ(Find(all, "DROP TRIGGER IF EXISTS itemsx_bi $$").size(), 1u);
    // A single CREATE shows that items_ai was left out.
    EXPECT_EQ(Find(all, "CREATE DEFINER=").size(), 1u);
}

TEST_F(DumpObjects, RoutineByGivenName) {
    dump_.Options().GenerateHeader = false;
    dump_.Options().AddDrop = false;
    dump_.SetObjects({doStoredProcs});
    dump_.SetStoredProcNames("twice");
    Lines all = Dump(dump_);
    Lines body = Slice(all, 4, all.size() - 3);
    ASSERT_EQ(body.size(), 12u) << ::testing::PrintToString(all);
    EXPECT_EQ(body[2], "DELIMITER $$");
    // With AddDrop off the mode line follows DELIMITER directly, at the place where the trigger
    // test finds its DROP line.
    EXPECT_EQ(body[3].rfind("/*!40101 SET SQL_MODE='", 0), 0u);
    EXPECT_EQ(body[4].rfind("/*!50003 SET character_set_client = 'binary', ", 0), 0u);
    EXPECT_EQ(body[5].rfind("CREATE DEFINER=", 0), 0u);
    EXPECT_NE(body[5].find("FUNCTION `twice`"), std::string::npos);
    // The server's text of the function spans three lines, 5 to 7, and only the last one carries
    // the delimiter.
    EXPECT_EQ(body[7], "RETURN x * 2 $$");
    EXPECT_EQ(body[8], "/*!40101 SET NAMES latin5 */ $$");
    EXPECT_EQ(body[9], "DELIMITER ;");
    // A routine asked for by name must exist, unlike a table without triggers, which just adds
    // nothing.
    dump_.SetStoredProcNames("nosuch");
    EXPECT_THROW(Dump(dump_), std::runtime_error);
}

// Routines, triggers and events load back exactly: each under the SQL mode
// it was defined with (ANSI_QUOTES reads "..." as a name), a body with CR LF
// line ends, a trigger that FOLLOWS another, an event's time zone, the
// definers; alone and within a whole script.
TEST_F(DumpObjects, ObjectsLoadBackExactly) {
    // The whole text runs in one session, since the modes, @s and the time zone carry over to
    // later statements. PREPARE lets CHAR(13, 10) put real CR LF into the body. The triggers are
    // created as items_ai, items_ai2, items_ai0 but fire as items_ai0, items_ai, items_ai2, so
    // neither creation order nor name order would restore them correctly. The event starts in 2030
    // and deletes only negative ids, so it leaves the test's rows alone.
    db_.Exec(
        "SET SESSION sql_mode = 'ANSI_QUOTES';"
        "CREATE PROCEDURE ansi() SELECT \"qty\" FROM items;"
        "SET SESSION sql_mode = DEFAULT;"
        "SET @s = CONCAT('CREATE PROCEDURE crlf()', CHAR(13, 10), 'BEGIN', CHAR(13, 10),"
        " '  SELECT 1;', CHAR(13, 10), 'END'); PREPARE s FROM @s; EXECUTE s;"
        "CREATE TRIGGER items_ai2 AFTER INSERT ON items FOR EACH ROW FOLLOWS items_ai"
        " SET @last = NEW.id;"
        "CREATE TRIGGER items_ai0 AFTER INSERT ON items FOR EACH ROW PRECEDES items_ai"
        " SET @first = NEW.id;"
        "SET time_zone = '+05:00';"
        "CREATE EVENT cleanup ON SCHEDULE EVERY 1 DAY STARTS '2030-01-01 03:00:00'"
        " DO DELETE FROM log WHERE id < 0;");
    // Describes the objects of a database as text that two databases can share: it selects neither
    // the schema name nor creation times. HEX keeps line ends and quotes intact in the client's
    // output.
    auto objects = [](const std::string& db) {
        // Starts with "_SCHEMA" so that it completes ROUTINE, TRIGGER and EVENT to the column name
        // of each query.
        const std::string in = "_SCHEMA = '" + db + "' ORDER BY 1";
        return dbvtest::Sql(
            "SELECT ROUTINE_NAME, ROUTINE_TYPE, HEX(ROUTINE_DEFINITION), SQL_MODE, DEFINER FROM "
            "information_schema.ROUTINES WHERE ROUTINE" +
            in +
            "; SELECT TRIGGER_NAME, ACTION_ORDER, HEX(ACTION_STATEMENT), SQL_MODE, DEFINER FROM "
            "information_schema.TRIGGERS WHERE TRIGGER" +
            in +
            "; SELECT EVENT_NAME, HEX(EVENT_DEFINITION), TIME_ZONE, STARTS, SQL_MODE, DEFINER "
            "FROM information_schema.EVENTS WHERE EVENT" +
            in);
    };
    const std::string source = objects(db_.name());
    // Makes sure the source really holds the hard cases; without them, equal results would prove
    // little.
    ASSERT_NE(source.find("ANSI_QUOTES"), std::string::npos);
    ASSERT_NE(source.find("0D0A"), std::string::npos);  // the CR LF body

    auto s = dbvtest::Server();
    for (const char* list : {"procs,triggers,events", "procs,tables,data,triggers,events"}) {
        SCOPED_TRACE(list);
        // Runs the command-line tool itself, with its script read from standard output and the
        // password passed in the environment.
        auto r = dbvtest::Run(
            {dbvtest::BinDir() + "/dbvault-dump", "--host", s.host, "--port",
             std::to_string(s.port), "--user", s.user, "--database", db_.name(), "--objects", list},
            {}, {"MYSQL_PWD=" + s.password});
        ASSERT_EQ(r.status, 0) << r.err;
        dbvtest::ScratchDatabase dst{"dobjx"};
        // Triggers need their tables, and the first list does not dump any, so they are made by
        // hand before the load.
        if (std::string(list).find("tables") == std::string::npos)
            dst.Exec(
                "CREATE TABLE items (id INT PRIMARY KEY, qty INT); CREATE TABLE itemsX (id INT);"
                "CREATE TABLE log (id INT AUTO_INCREMENT PRIMARY KEY, msg VARCHAR(40))");
        ASSERT_NO_THROW(Load(r.out, dst.name())) << r.out;
        std::string restored = objects(dst.name());
        EXPECT_EQ(restored, source);
        if (std::string(list).find("tables") != std::string::npos) {
            // Only the whole script is tried with an insert. The two added triggers just set user
            // variables, so log gets one row, from items_ai.
            dst.Exec("INSERT INTO items VALUES (3, 1)");
            EXPECT_EQ(dbvtest::Sql("SELECT msg FROM log", dst.name()), "added 3\n");
        }
    }
}

}  // namespace
