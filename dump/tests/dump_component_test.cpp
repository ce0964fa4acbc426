// Lines the dump writer produces against the real server: the frame of a
// run, definitions, row statements, failures, progress and setting push.
#include <gtest/gtest.h>

#include "dump/tests/dump_test_util.h"

namespace {

using namespace dumptest;
using Lines = std::vector<std::string>;

// Setting lines that a latin5 run writes before its first object, in this exact order. Old values
// go into user variables that kClosing reads back, which is why the tests treat the two lists as a
// frame around the object lines. Adjacent string pieces join, so there are 10 entries, and
// kOpening.size() is the index of the first object line when the header is off. The first four
// entries depend on the connection having a character set, and entry 3 is the SET NAMES line that
// the Unicode tests look at.
const Lines kOpening = {
    "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;",
    "/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;",
    "/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;",
    "/*!40101 SET NAMES latin5 */;",
    "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;",
    "/*!100201 SET @OLD_CHECK_CONSTRAINT_CHECKS=@@CHECK_CONSTRAINT_CHECKS, "
    "CHECK_CONSTRAINT_CHECKS=0 */;",
    "/*M!100000 SET @OLD_INNODB_STRICT_MODE=@@INNODB_STRICT_MODE, INNODB_STRICT_MODE=0 */;",
    "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO,ALLOW_INVALID_DATES' "
    "*/;",
    "/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;",
    "/*!40103 SET TIME_ZONE='+00:00' */;"};
// The 8 lines that restore the saved settings. The last three undo SET NAMES, which changes all
// three of those variables, and must stay last because NoCharsetNoObjects cuts them off the end.
const Lines kClosing = {"/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;",
                        "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;",
                        "/*!100201 SET CHECK_CONSTRAINT_CHECKS=@OLD_CHECK_CONSTRAINT_CHECKS */;",
                        "/*M!100000 SET INNODB_STRICT_MODE=@OLD_INNODB_STRICT_MODE */;",
                        "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;",
                        "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;",
                        "/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;",
                        "/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;"};

// Fixture that binds one dump component to one connection on a scratch database and compares the
// lines of a run with expected ones. Options set on dump_ stay in force for later runs within the
// same test, so a test that runs it twice must reset what it no longer wants.
class DumpLines : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        conn_ = Connect(db_.name());
        dump_.SetConnection(conn_.get());
    }
    // The backup tool's settings.
    void BackupToolSettings() {
        dump_.SetObjects({doTables, doData});
        dump_.Options().GenerateHeader = false;
        dump_.Options().AddDrop = false;
    }
    // The lines of the server's CREATE statement, ";" appended.
    Lines CreateLines(const std::string& table) {
        // The definition is read from the server, so the expected lines follow the server's own
        // layout. Column 0 of the result is the table name and column 1 the statement.
        TMySqlQuery q(*conn_);
        q.SQL = "SHOW CREATE TABLE " + table;
        q.Open();
        std::string text = q.Field(1).AsString() + ";";
        // TSqlLines splits the text in the same way as the dump's own line list, which keeps both
        // sides comparable entry by entry.
        TSqlLines l;
        l.SetText(text);
        return l.Lines();
    }
    // Data lines only: no header, no drop, no definitions.
    Lines DataLines(const std::string& table) {
        // Only these settings and the table name are replaced; syntax, batch and quoting options
        // chosen by the caller remain.
        dump_.SetObjects({doData});
        dump_.Options().GenerateHeader = false;
        dump_.Options().AddDrop = false;
        dump_.SetTableNames(table);
        Lines all = Dump(dump_);
        // The slice is half-open and keeps the empty line that ends the table's block. For a
        // one-row table the run has 10 + 5 + 8 = 23 lines, and entries 10 to 14 are returned.
        return Slice(all, kOpening.size(), all.size() - kClosing.size());
    }

    // Members are destroyed in reverse order: the dump goes before the connection it points to,
    // and the connection before its database.
    dbvtest::ScratchDatabase db_{"dcomp"};
    std::unique_ptr<TMySqlConnection> conn_;
    TMySqlDump dump_;
};

TEST_F(DumpLines, WorkedExample) {
    db_.Exec(
        "CREATE TABLE t1 (id INT, name VARCHAR(50), memo VARCHAR(50) NULL, created DATETIME,"
        " pic BLOB) DEFAULT CHARSET=latin5");
    // Clearing sql_mode lets the zero date be stored whatever the server's default mode is. The
    // BLOB bytes 41 00 0A must come out as A, \0 and \n.
    db_.Exec(
        "SET sql_mode=''; INSERT INTO t1 VALUES (1,'O\\'Neil\\\\x',NULL,'2024-03-05 14:07:09',"
        "X'41000A'),(2,'','a\"b','0000-00-00 00:00:00','')");
    BackupToolSettings();
    dump_.SetTableNames("t1");
    Lines expected = kOpening;
    for (auto& l : CreateLines("t1")) expected.push_back(l);
    // The leading empty string separates the definition from the data, and the trailing one ends
    // the table's block. Quotes, double quotes and backslashes get a backslash, while NULL stays
    // unquoted and differs from ''.
    Lines rest = {"",
                  "LOCK TABLES t1 WRITE;",
                  "INSERT INTO t1 VALUES",
                  " (1,'O\\'Neil\\\\x',NULL,'2024-03-05 14:07:09','A\\0\\n'),",
                  " (2,'','a\\\"b','0000-00-00 00:00:00','');",
                  "UNLOCK TABLES;",
                  ""};
    expected.insert(expected.end(), rest.begin(), rest.end());
    expected.insert(expected.end(), kClosing.begin(), kClosing.end());
    EXPECT_EQ(Dump(dump_), expected);
}

TEST_F(DumpLines, ValueLiterals) {
    db_.Exec(
        "CREATE TABLE v (id INT PRIMARY KEY, dc DECIMAL(10,2), d DATE, t TIME, b3 BIT(3),"
        " b64 BIT(64), bl BLOB, tx TEXT, vc VARCHAR(10), vcb VARCHAR(10) COLLATE latin5_bin,"
        " vb VARBINARY(10)) DEFAULT CHARSET=latin5");
    // Row 1 uses edge values: -838:59:59 is the lowest TIME, b'101' reads as 5, and ~0 sets all 64
    // bits, giving 18446744073709551615. Row 2 mixes NULL with empty strings, so the two cannot be
    // confused.
    db_.Exec(
        "INSERT INTO v VALUES (1, 12.50, '2024-03-05', '-838:59:59', b'101', ~0, X'41000A',"
        " 'A\\0', '', 'ab', 'x''y'), (2, NULL, NULL, NULL, NULL, NULL, '', '', NULL, NULL, '')");
    // One table is dumped under several option sets. Row 2 is the same in every case: with hex on,
    // an empty BLOB is still written '' because 0x without digits is no value. In the last case
    // BIT columns come out as their raw bytes, so 5 becomes the single byte 05 and the 64-bit
    // value eight FF bytes, while DECIMAL stays unquoted.
    struct Case {
        const char* label;
        std::function<void(TMySqlDump&)> set;
        Lines rows;
    } cases[] = {
        {"plain",
         [](TMySqlDump&) {},
         {" (1,12.50,'2024-03-05','-838:59:59',5,18446744073709551615,'A\\0\\n','A\\0','','ab','"
          "x\\'y'),",
          " (2,NULL,NULL,NULL,NULL,NULL,'','',NULL,NULL,'');"}},
        {"hex blobs",
         [](TMySqlDump& d) { d.MySqlOptions().SetHexBlob(true); },
         // Hex only for the binary character set: neither TEXT nor a
         // binary-collated VARCHAR.
         {" (1,12.50,'2024-03-05','-838:59:59',5,18446744073709551615,0x41000A,'A\\0','','ab',"
          "0x782779),",
          " (2,NULL,NULL,NULL,NULL,NULL,'','',NULL,NULL,'');"}},
        {"fields as string",
         [](TMySqlDump& d) { d.MySqlOptions().SetFieldsAsString(true); },
         {std::string(" (1,12.50,'2024-03-05','-838:59:59','\x05',"
                      "'\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF','A\\0\\n','A\\0','','ab','x\\'y'),"),
          " (2,NULL,NULL,NULL,NULL,NULL,'','',NULL,NULL,'');"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new component for each case keeps an option set by one case from reaching the next.
        TMySqlDump dump;
        dump.SetConnection(conn_.get());
        c.set(dump);
        dump.SetObjects({doData});
        dump.Options().GenerateHeader = false;
        dump.Options().AddDrop = false;
        dump.SetTableNames("v");
        Lines all = Dump(dump);
        Lines data = Slice(all, kOpening.size(), all.size() - kClosing.size());
        Lines expected = {"LOCK TABLES v WRITE;", "INSERT INTO v VALUES"};
        expected.insert(expected.end(), c.rows.begin(), c.rows.end());
        expected.push_back("UNLOCK TABLES;");
        expected.push_back("");
        EXPECT_EQ(data, expected);
    }
}

// A row holding large values is written in parts as it is formatted: the
// leading parts go to a part sink, each of bounded size, and the parts make
// the row's exact line; the row's handler gets the value list in parts that
// make the exact text between the row's parentheses.  The statements are
// cut as for rows given whole.
TEST_F(DumpLines, LargeValuesComeInParts) {
    db_.Exec(
        "CREATE TABLE big (id INT PRIMARY KEY, bl LONGBLOB, tx LONGTEXT) DEFAULT CHARSET=latin5;"
        "INSERT INTO big VALUES (1, REPEAT(X'00FF7F27', 300000), REPEAT('a''\\\\\n', 200000)),"
        " (2, X'41', 'b'), (3, NULL, REPEAT('c', 600000))");
    // Four bytes repeated 300000 times give 2,400,000 hex digits.
    const std::string hex = [] {
        std::string h;
        for (int i = 0; i < 300000; ++i) h += "00FF7F27";
        return h;
    }();
    std::string text;
    // One unit is a, quote, backslash, newline: 4 characters stored, 7 once escaped. 200000 units
    // therefore make 1,400,000 characters in the script.
    for (int i = 0; i < 200000; ++i) text += "a\\'\\\\\\n";
    // Row 1 is long enough to close its statement at once, so it ends in ";" and a second INSERT
    // follows. Row 2 is short and ends in ",", and the long row 3 closes the statement they share.
    const Lines expected = {"LOCK TABLES big WRITE;",
                            "INSERT INTO big VALUES",
                            " (1,0x" + hex + ",'" + text + "');",
                            "INSERT INTO big VALUES",
                            " (2,0x41,'b'),",
                            " (3,NULL,'" + std::string(600000, 'c') + "');",
                            "UNLOCK TABLES;",
                            ""};
    TMySqlDump dump;
    dump.SetConnection(conn_.get());
    dump.MySqlOptions().SetHexBlob(true);
    dump.SetObjects({doData});
    dump.Options().GenerateHeader = false;
    dump.Options().AddDrop = false;
    dump.SetTableNames("big");
    Lines lines;
    std::string line;  // the leading parts of the line that goes on
    size_t parts = 0, largest = 0;
    // The first callback gets the end of a line and the second the parts before it. A line that
    // was not split reaches only the first, with nothing collected yet, so the same code handles
    // both kinds.
    dump.SQL().SetLineSink(
        [&](std::string_view last) {
            // The collected parts plus the last piece make the whole line; clearing it afterwards
            // keeps them out of the next line.
            lines.push_back(line.append(last));
            line.clear();
        },
        [&](std::string_view part) {
            line.append(part);
            ++parts;
            largest = std::max(largest, part.size());
        });
    Lines values;
    std::string row;
    // Parts of a row add up until last is true. A short row may come as a single call with last
    // already set.
    dump.OnRowWritten = [&](std::string_view part, bool last) {
        row.append(part);
        if (!last) return;
        values.push_back(row);
        row.clear();
    };
    dump.Backup();
    // The callbacks refer to locals declared after dump, which are destroyed before it, so the
    // sink is detached first.
    dump.SQL().SetLineSink({});
    const Lines data = Slice(lines, kOpening.size(), lines.size() - kClosing.size());
    EXPECT_EQ(data, expected);
    // The values carry no parentheses, separators or line ends, unlike the script lines above.
    EXPECT_EQ(values, (Lines{"1,0x" + hex + ",'" + text + "'", "2,0x41,'b'",
                             "3,NULL,'" + std::string(600000, 'c') + "'"}));
    // Row 1 alone takes about 3.8 million characters, so it must have been split many times. Only
    // leading parts are measured; the final piece of a line is not counted.
    EXPECT_GE(parts, 10u);
    EXPECT_LE(largest, size_t(768) << 10);
}

TEST_F(DumpLines, EmptyTables) {
    db_.Exec("CREATE TABLE e (id INT)");
    BackupToolSettings();
    dump_.SetTableNames("e");
    Lines all = Dump(dump_);
    // Definitions are written even without rows, followed by the empty line that ends the block.
    Lines expected = kOpening;
    for (auto& l : CreateLines("e")) expected.push_back(l);
    expected.push_back("");
    expected.insert(expected.end(), kClosing.begin(), kClosing.end());
    EXPECT_EQ(all, expected);  // no data lines at all

    // With data only there is no definition to recreate the table, so the drop option empties it
    // with TRUNCATE instead of DROP. No LOCK or INSERT follows, since there are no rows.
    dump_.SetObjects({doData});
    dump_.Options().AddDrop = true;
    all = Dump(dump_);
    EXPECT_EQ(Slice(all, kOpening.size(), all.size() - kClosing.size()),
              (Lines{"TRUNCATE TABLE e;", ""}));
}

TEST_F(DumpLines, RowStatementShapes) {
    db_.Exec("CREATE TABLE r (id INT PRIMARY KEY, name VARCHAR(10))");
    // seq_1_to_7 is a virtual table of MariaDB's sequence engine that yields the numbers 1 to 7.
    db_.Exec("INSERT INTO r SELECT seq, CONCAT('n', seq) FROM seq_1_to_7");
    db_.Exec("CREATE TABLE one (id INT)");
    db_.Exec("INSERT INTO one VALUES (4)");
    EXPECT_EQ(DataLines("one"), (Lines{"LOCK TABLES one WRITE;", "INSERT INTO one VALUES", " (4);",
                                       "UNLOCK TABLES;", ""}));

    // Without extended syntax each row is a full statement of its own, which makes the batch
    // borders visible line by line.
    dump_.MySqlOptions().SetUseExtSyntax(false);
    dump_.MySqlOptions().SetCommitBatchSize(3);
    dump_.MySqlOptions().SetUseDelayedIns(true);
    Lines single = DataLines("r");
    Lines expected;
    // With a batch of 3, BEGIN comes before rows 1, 4 and 7 and COMMIT after rows 3, 6 and 7; the
    // last batch holds one row and is still committed.
    for (int i = 1; i <= 7; ++i) {
        if (i % 3 == 1) expected.push_back("BEGIN;");
        expected.push_back("INSERT DELAYED INTO r VALUES (" + std::to_string(i) + ",'n" +
                           std::to_string(i) + "');");
        if (i % 3 == 0 || i == 7) expected.push_back("COMMIT;");
    }
    expected.push_back("");  // no LOCK/UNLOCK with delayed inserts
    EXPECT_EQ(single, expected);

    dump_.MySqlOptions().SetUseDelayedIns(false);
    dump_.MySqlOptions().SetUseExtSyntax(true);
    // Seven rows never fill a batch of 100, so one BEGIN and one COMMIT enclose them all.
    dump_.MySqlOptions().SetCommitBatchSize(100);
    dump_.MySqlOptions().SetInsertType(itInsertIgnore);
    dump_.MySqlOptions().SetDisableKeys(true);
    dump_.Options().CompleteInsert = true;
    dump_.Options().QuoteNames = true;
    Lines ext = DataLines("r");
    // Four lines before the rows, seven rows, then ENABLE KEYS, UNLOCK and the empty line make 14.
    // COMMIT adds none, because it shares an entry with the last row. The assertion also protects
    // the indexing below.
    ASSERT_EQ(ext.size(), 14u);
    EXPECT_EQ(ext[0], "LOCK TABLES `r` WRITE;");
    EXPECT_EQ(ext[1], "/*!40000 ALTER TABLE `r` DISABLE KEYS */;");
    EXPECT_EQ(ext[2], "BEGIN;");
    EXPECT_EQ(ext[3], "INSERT IGNORE INTO `r`(`id`, `name`) VALUES");
    EXPECT_EQ(ext[4], " (1,'n1'),");
    // This single entry contains a CRLF, so entries and physical lines of the script are not the
    // same count here.
    EXPECT_EQ(ext[10], " (7,'n7');\r\nCOMMIT;");
    EXPECT_EQ(ext[11], "/*!40000 ALTER TABLE `r` ENABLE KEYS */;");
    EXPECT_EQ(ext[12], "UNLOCK TABLES;");
    dump_.MySqlOptions().SetInsertType(itReplaceInto);
    dump_.MySqlOptions().SetUseDelayedIns(true);
    dump_.Options().CompleteInsert = false;
    dump_.Options().QuoteNames = false;
    // Delayed inserts drop the LOCK line, which moves the statement from index 3 to 2, after
    // DISABLE KEYS and BEGIN.
    EXPECT_EQ(DataLines("r")[2], "REPLACE DELAYED INTO r VALUES");
}

// With a 21-character prefix and 100-character rows a statement holds 159 rows.
TEST_F(DumpLines, StatementsAreCutNear16KiB) {
    db_.Exec("CREATE TABLE ab (v VARCHAR(200))");
    // 95 letters plus the leading space, two parentheses and two quotes make 100 characters.
    db_.Exec("INSERT INTO ab SELECT REPEAT('x', 95) FROM seq_1_to_400");
    Lines data = DataLines("ab");
    std::vector<int> perStatement;
    for (const auto& l : data) {
        // Each INSERT line opens a new counter, and the row lines after it add to the newest one.
        // This relies on no row line coming before the first INSERT.
        if (l == "INSERT INTO ab VALUES") {
            EXPECT_EQ(l.size(), 21u);
            perStatement.push_back(0);
        } else if (l.rfind(" (", 0) == 0) {
            EXPECT_EQ(l.size(), 101u);  // 100 characters and "," or ";"
            ++perStatement.back();
        }
    }
    // 159 + 159 + 82 = 400, so no row is lost at a cut. Counting a CRLF for each line, 159 rows
    // take 159 × 103 = 16377 characters, just under 16384.
    EXPECT_EQ(perStatement, (std::vector<int>{159, 159, 82}));

    // A row longer than 8192 characters closes its statement at once.
    db_.Exec("CREATE TABLE big (id INT, v LONGTEXT)");
    db_.Exec("INSERT INTO big VALUES (1, 'a'), (2, REPEAT('b', 9000)), (3, 'c')");
    Lines bigData = DataLines("big");
    // Entry 0 is LOCK, 1 is INSERT, 2 the short first row and 3 the long second row. The third row
    // therefore needs the new INSERT at entry 4.
    EXPECT_EQ(bigData[3].back(), ';');
    EXPECT_EQ(bigData[4], "INSERT INTO big VALUES");
}

TEST_F(DumpLines, HeaderAndComments) {
    db_.Exec("CREATE TABLE t (id INT)");
    db_.Exec("INSERT INTO t VALUES (1)");
    dump_.SetTableNames("t");
    Lines all = Dump(dump_);
    ASSERT_GT(all.size(), 20u);
    EXPECT_EQ(all[0], "-- Dump writer version: 1.0.0");
    EXPECT_EQ(all[1], "-- MySQL server version: " + conn_->ServerVersion());
    // The client version and the script date vary between machines and runs, so only their fixed
    // beginnings are compared.
    EXPECT_EQ(all[2].rfind("-- MySQL client version: ", 0), 0u);
    EXPECT_EQ(all[3].rfind("-- Script date ", 0), 0u);
    EXPECT_EQ(all[4], "-- " + std::string(70, '-') + " ");
    EXPECT_EQ(all[5], "-- Server: 127.0.0.1");
    EXPECT_EQ(all[6], "-- Database: " + db_.name());
    EXPECT_EQ(all[7], "");
    // The header takes 8 lines and the settings 10, so the table's comment block starts at index
    // 18.
    size_t at = 8 + kOpening.size();
    EXPECT_EQ(Slice(all, at, at + 5), (Lines{"-- ", "-- Table structure for table t", "-- ", "",
                                             "DROP TABLE IF EXISTS t;"}));
}

TEST_F(DumpLines, NoCharsetNoObjects) {
    // The empty second argument opens a connection with no character set of its own.
    auto c = Connect(db_.name(), "");
    dump_.SetConnection(c.get());
    dump_.Options().GenerateHeader = false;
    dump_.SetObjects({});
    // With no objects selected, even the setting lines are left out.
    EXPECT_TRUE(Dump(dump_).empty());
    // Views are selected but the database has none: the frame depends on the selection, not on
    // finding anything to write.
    dump_.SetObjects({doViews});
    // The settings without the character set's.
    Lines settings(kOpening.begin() + 4, kOpening.end());
    // What remains is 6 opening lines and 5 closing ones, as the three restoring lines for the
    // character set have nothing to restore.
    settings.insert(settings.end(), kClosing.begin(), kClosing.end() - 3);
    EXPECT_EQ(Dump(dump_), settings);
}

TEST_F(DumpLines, ViewsAndOrder) {
    db_.Exec("CREATE TABLE b_t (id INT)");
    // The names are picked so that plain alphabetical order would put the view first. A view needs
    // its base table to exist, so the tables must come first in the script.
    db_.Exec("CREATE VIEW a_v AS SELECT id FROM b_t");
    db_.Exec("CREATE TABLE c_t (id INT)");
    dump_.Options().GenerateHeader = false;
    Lines all = Dump(dump_);  // every object: tables before views
    Lines drops;
    for (auto& l : all)
        if (l.rfind("DROP ", 0) == 0) drops.push_back(l);
    EXPECT_EQ(drops, (Lines{"DROP TABLE IF EXISTS b_t;", "DROP TABLE IF EXISTS c_t;",
                            "DROP VIEW IF EXISTS a_v;"}));
    // A view among given names while views are off: no line at all.
    dump_.SetObjects({doTables, doData});
    dump_.SetTableNames("a_v");
    // Only the frame is left, so the skipped view leaves neither a drop line nor an empty one.
    EXPECT_EQ(Dump(dump_).size(), kOpening.size() + kClosing.size());
    // QuoteNames with given names: the view is still recognised.
    dump_.SetObjects({doTables, doData, doViews});
    dump_.Options().QuoteNames = true;
    all = Dump(dump_);
    EXPECT_EQ(all[kOpening.size()], "DROP VIEW IF EXISTS `a_v`;");
}

// The status filter quotes its names as string literals; a view whose name
// ends in a backslash must not break the statement.
TEST_F(DumpLines, ViewNameEndingInBackslash) {
    db_.Exec("CREATE TABLE base (id INT)");
    db_.Exec("CREATE VIEW `v\\` AS SELECT id FROM base");
    db_.Exec("CREATE VIEW `it's` AS SELECT id FROM base");
    dump_.Options().GenerateHeader = false;
    // The list holds quoted names, and the one containing a quote must be split and unquoted
    // correctly. base is given last on purpose: it must still be dropped before the views, which
    // keep their given order.
    dump_.SetTableNames("`v\\`, `it's`, base");
    Lines all;
    ASSERT_NO_THROW(all = Dump(dump_));
    Lines drops;
    for (auto& l : all)
        if (l.rfind("DROP ", 0) == 0) drops.push_back(l);
    EXPECT_EQ(drops, (Lines{"DROP TABLE IF EXISTS base;", "DROP VIEW IF EXISTS `v\\`;",
                            "DROP VIEW IF EXISTS `it's`;"}));
}

TEST_F(DumpLines, OtherDatabaseQualifier) {
    dbvtest::ScratchDatabase other{"dother"};
    other.Exec("CREATE TABLE orders (id INT)");
    other.Exec("INSERT INTO orders VALUES (3)");
    // Both databases have a table of this name, but this one is empty. An INSERT line in the dump
    // can therefore only come from rows of the other database.
    db_.Exec("CREATE TABLE orders (id INT, x INT)");
    BackupToolSettings();
    dump_.SetTableNames(other.name() + ".orders");
    Lines all = Dump(dump_);
    // The qualified name is quoted in both parts although QuoteNames is off.
    std::string q = "`" + other.name() + "`.`orders`";
    EXPECT_EQ(all[kOpening.size()], "CREATE TABLE " + q + " (");
    EXPECT_NE(std::find(all.begin(), all.end(), "INSERT INTO " + q + " VALUES"), all.end());
    // The connection's own database: no renaming.
    dump_.SetTableNames(db_.name() + ".orders");
    all = Dump(dump_);
    // The backquotes here are the server's own from SHOW CREATE TABLE; naming the current database
    // adds no qualifier.
    EXPECT_EQ(all[kOpening.size()], "CREATE TABLE `orders` (");
}

TEST_F(DumpLines, FailureKeepsLinesAndRestoresUnicodeMode) {
    db_.Exec("CREATE TABLE good (id INT)");
    db_.Exec("INSERT INTO good VALUES (1)");
    conn_->SetUseUnicode(true);
    dump_.Options().GenerateHeader = false;
    // The first table succeeds, so the failure happens in the middle of a run with lines already
    // written.
    dump_.SetTableNames("good, nosuch");
    try {
        dump_.Backup();
        // FAIL records a failure and leaves the test when Backup returns normally; it is not
        // caught by the handler below.
        FAIL() << "no exception";
    } catch (const EMySqlError& e) {
        EXPECT_NE(std::string(e.what()).find("nosuch' doesn't exist"), std::string::npos)
            << e.what();
    }
    // The caller's Unicode flag, the session's character set and the client count must all survive
    // the exception.
    EXPECT_TRUE(conn_->Options.UseUnicode);
    EXPECT_EQ(conn_->CharacterSetName(), "utf8mb4");
    EXPECT_EQ(conn_->ClientCount(), 0);
    const Lines& l = dump_.SQL().Lines();
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l[3], "/*!40101 SET NAMES utf8mb4 */;");
    // The drop line is written before the definition is read, so it is the last one. The closing
    // settings are missing too, which shows that a failed run yields an incomplete script.
    EXPECT_EQ(l.back(), "DROP TABLE IF EXISTS nosuch;");  // nothing after the failure
}

// A run on a link the server has dropped fails with the client's error and
// leaves the connection's Unicode flag as it found it.
TEST_F(DumpLines, UnicodeFlagKeptWhenTheLinkIsGone) {
    db_.Exec("CREATE TABLE good (id INT)");
    conn_->SetUseUnicode(true);
    // The connection asks for its own server thread id, so that exactly this link can be killed.
    // The query is closed first, so it no longer counts as a client in the check at the end.
    TMySqlQuery id(*conn_);
    id.SQL = "SELECT CONNECTION_ID()";
    id.Open();
    std::string thread = id.Field(0).AsString();
    id.Close();
    dbvtest::Sql("KILL " + thread);
    dump_.SetTableNames("good");
    // The link is already dead when the run starts, so the error comes from the client library and
    // restoring must not depend on a working server session.
    EXPECT_THROW(dump_.Backup(), EMySqlError);
    EXPECT_TRUE(conn_->Options.UseUnicode);
    EXPECT_EQ(conn_->ClientCount(), 0);
}

// In Unicode mode the run reads through the connection's utf8mb4 session
// and says so; the connection stays as it is.
TEST_F(DumpLines, UnicodeModeReadsUtf8) {
    db_.Exec("CREATE TABLE u (id INT, v VARCHAR(10)) DEFAULT CHARSET=latin5");
    // Byte FE is ş in latin5. The table stores latin5 while the session reads utf8mb4, so the
    // server converts it to the two bytes C5 9F.
    db_.Exec("INSERT INTO u VALUES (1, 'a\xFE')");
    conn_->SetUseUnicode(true);
    std::string during;
    // The character set is sampled from inside the run, since a temporary switch that was undone
    // at the end could not be seen afterwards.
    dump_.OnBackupProgress = [&](TDbDump&, const std::string&, int, int, int) {
        during = conn_->CharacterSetName();
    };
    dump_.Options().GenerateHeader = false;
    Lines all = Dump(dump_);
    EXPECT_EQ(during, "utf8mb4");
    EXPECT_EQ(conn_->CharacterSetName(), "utf8mb4");
    EXPECT_EQ(all[3], "/*!40101 SET NAMES utf8mb4 */;");
    EXPECT_NE(std::find(all.begin(), all.end(), " (1,'a\xC5\x9F');"), all.end());  // ş in UTF-8
}

TEST_F(DumpLines, ProgressEvents) {
    db_.Exec("CREATE TABLE p1 (id INT)");
    db_.Exec("INSERT INTO p1 VALUES (1), (2), (3), (4)");
    db_.Exec("CREATE TABLE p2 (id INT)");
    // One recorded event; the defaulted comparison checks all four fields.
    struct Ev {
        std::string name;
        int num, count, percent;
        bool operator==(const Ev&) const = default;
    };
    std::vector<Ev> events;
    dump_.OnBackupProgress = [&](TDbDump& sender, const std::string& n, int num, int count, int p) {
        EXPECT_EQ(&sender, &dump_);
        events.push_back({n, num, count, p});
    };
    // p2 is given first and is empty, so the events also show that the given order is kept and
    // that an empty table sends no row events.
    dump_.SetTableNames("p2, p1");
    Dump(dump_);
    // num counts tables from 0 and count is their total. Each of p1's four rows adds 100 / 4 = 25
    // percent, and the percentage belongs to the table, not to the whole run.
    std::vector<Ev> expected = {
        {"p2", 0, 2, 0},  {"p2", 0, 2, 0},  {"p2", 0, 2, 0},  // before, definition, count
        {"p1", 1, 2, 0},  {"p1", 1, 2, 0},  {"p1", 1, 2, 0},  {"p1", 1, 2, 25},
        {"p1", 1, 2, 50}, {"p1", 1, 2, 75}, {"p1", 1, 2, 100}};
    EXPECT_EQ(events.size(), expected.size());
    // The size check above does not stop the test, so the loop ends at the shorter list to stay
    // within both.
    for (size_t i = 0; i < std::min(events.size(), expected.size()); ++i)
        EXPECT_TRUE(events[i] == expected[i])
            << i << ": " << events[i].name << " " << events[i].percent;
}

TEST_F(DumpLines, SettingsReachTheProcessor) {
    dump_.Options().GenerateHeader = false;
    dump_.MySqlOptions().SetCommitBatchSize(9);  // before the first run: only stored
    // The processor does not exist until a run has started; settings made earlier are kept by the
    // component and handed over then.
    EXPECT_EQ(dump_.Processor(), nullptr);
    Dump(dump_);
    ASSERT_NE(dump_.Processor(), nullptr);
    TDumpPropValue v;
    dump_.Processor()->GetProp(dpCommitBatchSize, v);
    // std::get throws if the variant holds another type, so this also checks that the property is
    // an int32_t.
    EXPECT_EQ(std::get<int32_t>(v), 9);
    dump_.MySqlOptions().SetHexBlob(true);  // after: pushed at once
    dump_.Processor()->GetProp(dpHexBlob, v);
    EXPECT_TRUE(std::get<bool>(v));
    // Setting Objects to its current value pushes nothing.
    dump_.Processor()->SetProp(dpIncludeTables, false);
    // The false put directly into the processor is a marker. If assigning the same objects pushed
    // them again, it would turn back to true.
    dump_.SetObjects(dump_.Objects());
    dump_.Processor()->GetProp(dpIncludeTables, v);
    EXPECT_FALSE(std::get<bool>(v));
    // A real change is pushed at once and covers the whole set: tables go back to true and data,
    // no longer selected, to false.
    dump_.SetObjects({doTables});
    dump_.Processor()->GetProp(dpIncludeTables, v);
    EXPECT_TRUE(std::get<bool>(v));
    dump_.Processor()->GetProp(dpIncludeData, v);
    EXPECT_FALSE(std::get<bool>(v));
}

}  // namespace
