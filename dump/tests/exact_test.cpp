// Tables that nobody shaped for the dump writer must come back exactly:
// each case builds a source database, dumps it, loads the script into a
// fresh database with the mariadb client and compares every row and the
// definition of each table.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "base/scope_guard.h"
#include "dump/tests/dump_test_util.h"

namespace {

using namespace dumptest;
using Lines = std::vector<std::string>;

class Exact : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
    }
    // Runs UTF-8 SQL in the source database.
    void Source(const std::string& sql) { src_.Exec("SET NAMES utf8mb4; " + sql); }

    // The backup tool's way: one run per table of the listing, tables and
    // data only, no header, no drop, hex blobs.
    std::string DumpPerTable(TMySqlConnection& c,
                             const std::function<void(TMySqlDump&)>& set = {}) {
        TMySqlDump dump;
        dump.SetConnection(&c);
        dump.SetObjects({doTables, doData});
        dump.Options().GenerateHeader = false;
        dump.Options().AddDrop = false;
        dump.MySqlOptions().SetHexBlob(true);
        if (set) set(dump);
        std::string script;
        dump.SQL().SetLineSink([&](std::string_view line) {
            script.append(line);
            script.append("\r\n");
        });
        for (const std::string& t : c.GetTableNames()) {
            dump.SetTableNameList({TMySqlIdentifiers::Quote(t)});
            dump.Backup();
        }
        return script;
    }
    // The component's defaults: every table and view in one run.
    std::string DumpWhole(TMySqlConnection& c, const std::function<void(TMySqlDump&)>& set = {}) {
        TMySqlDump dump;
        dump.SetConnection(&c);
        if (set) set(dump);
        dump.Backup();
        return dump.SQL().Text();
    }
    // Loads `script` into a fresh destination and compares `tables`.
    void LoadAndCompare(const std::string& script, const Lines& tables) {
        dbvtest::Sql("DROP DATABASE IF EXISTS `" + dst_.name() + "`; CREATE DATABASE `" +
                     dst_.name() + "`");
        ASSERT_NO_THROW(Load(script, dst_.name())) << script;
        for (const auto& t : tables) ExpectSameRows(src_.name(), dst_.name(), t);
    }

    dbvtest::ScratchDatabase src_{"xsrc"};
    dbvtest::ScratchDatabase dst_{"xdst"};
};

// Hex literals are for the binary character set only: a _bin collation
// sets the BINARY flag on text columns too, and their hex would carry the
// transport bytes of the session's character set into the column.
TEST_F(Exact, HexOnlyForBinaryStrings) {
    Source(
        "CREATE TABLE t (id INT PRIMARY KEY, u VARCHAR(20) CHARACTER SET utf8mb4 COLLATE "
        "utf8mb4_bin, l VARCHAR(20) CHARACTER SET latin1 COLLATE latin1_bin, c CHAR(5) "
        "CHARACTER SET latin5 COLLATE latin5_bin, tx TEXT COLLATE utf8mb4_bin, vb VARBINARY(8), "
        "bn BINARY(2), bl BLOB, g POINT NULL);"
        "INSERT INTO t VALUES (1, 'Çiğdem', 'café', 'şü', 'ı', X'00FF27', X'0A5C', X'E282AC', "
        "ST_GeomFromText('POINT(1 2)'))");
    for (const char* charset : {"latin5", "utf8mb4"}) {
        SCOPED_TRACE(charset);
        auto c = Connect(src_.name(), charset);
        std::string script = DumpPerTable(*c);
        EXPECT_NE(script.find(",0x00FF27,0x0A5C,0xE282AC,0x"), std::string::npos) << script;
        LoadAndCompare(script, {"t"});
    }
}

// Statements sent to the server quote names as the session parses them: a
// session without backslash escapes must not get 'it\'s'.
TEST_F(Exact, QuotedNamesUnderTheSessionsEscapingMode) {
    Source(
        "CREATE TABLE `it's` (id INT, v VARCHAR(5)); INSERT INTO `it's` VALUES (1, 'a''b');"
        "CREATE TABLE `back\\slash` (id INT); INSERT INTO `back\\slash` VALUES (2)");
    auto c = Connect(src_.name());
    c->Execute("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
    std::string script;
    ASSERT_NO_THROW(script = DumpPerTable(*c));
    LoadAndCompare(script, {"it's", "back\\slash"});
}

// The reading session's own settings must not shape the script: TIMESTAMPs
// are read and written in UTC (the script says so), names are quoted with
// backticks whatever the session's sql_mode, and the session gets its
// settings back after the run.
TEST_F(Exact, ReadingSessionSettings) {
    Source(
        "CREATE TABLE ts (id INT PRIMARY KEY, t TIMESTAMP NULL, d DATETIME);"
        "SET time_zone = '+00:00';"
        "INSERT INTO ts VALUES (1, '2024-03-05 14:07:09', '2024-03-05 14:07:09'),"
        " (2, '1970-01-01 00:00:01', NULL), (3, '2038-01-19 03:14:07', NULL)");
    struct Case {
        const char* label;
        const char* session;
        bool checkBackslashes;
    } cases[] = {
        {"time zone east of UTC", "SET SESSION time_zone = '+03:00'", false},
        {"time zone west of UTC", "SET SESSION time_zone = '-09:30'", false},
        {"ANSI quotes", "SET SESSION sql_mode = 'ANSI_QUOTES,ANSI'", false},
        {"ANSI quotes without backslash escapes",
         "SET SESSION sql_mode = 'ANSI_QUOTES,NO_BACKSLASH_ESCAPES'", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        auto c = Connect(src_.name());
        c->Options.CheckBackslashes = k.checkBackslashes;
        c->Execute(k.session);
        TMySqlQuery q(*c);
        q.SQL = "SELECT @@session.time_zone, @@session.sql_mode";
        q.Open();
        const std::string before = q.Field(0).AsString() + " " + q.Field(1).AsString();
        q.Close();
        for (const std::string& script : {DumpPerTable(*c), DumpWhole(*c)}) {
            LoadAndCompare(script, {"ts"});
            q.Open();
            EXPECT_EQ(q.Field(0).AsString() + " " + q.Field(1).AsString(), before);
            q.Close();
        }
    }
}

// Every word the server lists as a keyword either gets quotes or parses bare
// in each place the writer puts a name (errors other than a syntax error,
// such as "unknown table", mean the statement parsed; a DROP is only
// prepared, which parses it without the cost of running it).
TEST_F(Exact, KeywordsParseBareOrAreQuoted) {
    auto c = Connect(src_.name());
    TMySqlQuery q(*c);
    q.SQL = "SELECT WORD FROM information_schema.KEYWORDS";
    q.Open();
    Lines words;
    for (; !q.Eof(); q.Next()) words.push_back(q.Field(0).AsString());
    q.Close();
    ASSERT_GT(words.size(), 500u);
    const char* places[] = {"SHOW CREATE TABLE {}",
                            "SELECT COUNT(*) FROM {}",
                            "SELECT * FROM {} LIMIT 0",
                            "LOCK TABLES {} WRITE",
                            "INSERT INTO {} VALUES (1)",
                            "INSERT IGNORE INTO {} VALUES (1)",
                            "REPLACE INTO {} VALUES (1)",
                            "INSERT DELAYED INTO {} VALUES (1)",
                            "INSERT INTO {}(a) VALUES (1)",
                            "INSERT INTO nosuch_db.x(a, {}) VALUES (1, 2)",
                            "TRUNCATE TABLE {}",
                            "ALTER TABLE {} DISABLE KEYS",
                            "PREPARE s FROM 'DROP TABLE IF EXISTS {}'",
                            "DROP VIEW IF EXISTS nosuch_db.{}",
                            "SHOW TABLE STATUS FROM {}",
                            "SELECT * FROM {}.x",
                            "SELECT {} FROM nosuch_db.x",
                            "SHOW CREATE PROCEDURE {}",
                            "DROP PROCEDURE IF EXISTS nosuch_db.{}"};
    constexpr unsigned kSyntaxError = 1064;
    int bare = 0;
    for (const auto& word : words) {
        bool identifier = !word.empty() && std::isalpha(static_cast<unsigned char>(word[0]));
        if (!identifier || TMySqlIdentifiers::QuotesNeeded(word)) continue;
        ++bare;
        for (const char* place : places) {
            std::string sql = place;
            sql.replace(sql.find("{}"), 2, word);
            try {
                c->Execute(sql);  // only the "nosuch_db" places can succeed
            } catch (const EMySqlError& e) {
                EXPECT_NE(e.Code(), kSyntaxError) << sql << ": " << e.what();
            }
        }
    }
    EXPECT_GT(bare, 300);
}

// Tables and columns named by words that only some statements refuse.
TEST_F(Exact, ReservedWordNames) {
    Source(
        "CREATE TABLE `portion` (id INT, `value` INT);"
        "INSERT INTO `portion` VALUES (1, 2);"
        "CREATE TABLE `value` (id INT, `rank` INT, `window` INT);"
        "INSERT INTO `value` VALUES (1, 2, 3);"
        "CREATE TABLE `master_demote_to_slave` (id INT, `sql_cache` INT);"
        "INSERT INTO `master_demote_to_slave` VALUES (3, 4)");
    auto c = Connect(src_.name());
    auto complete = [](TMySqlDump& d) { d.Options().CompleteInsert = true; };
    for (const std::string& script : {DumpPerTable(*c), DumpWhole(*c), DumpWhole(*c, complete)})
        LoadAndCompare(script, {"portion", "value", "master_demote_to_slave"});
}

// A backtick inside a quoted name is doubled; the dot after it is part of
// the name, not a qualifier.
TEST_F(Exact, BackticksAndDotsInNames) {
    Source(
        "CREATE TABLE `x``.y` (id INT); INSERT INTO `x``.y` VALUES (1);"
        "CREATE TABLE `a``b` (id INT); INSERT INTO `a``b` VALUES (2);"
        "CREATE TABLE `p.q` (id INT); INSERT INTO `p.q` VALUES (3)");
    auto c = Connect(src_.name());
    const Lines tables = {"x`.y", "a`b", "p.q"};
    LoadAndCompare(DumpPerTable(*c), tables);
    LoadAndCompare(DumpWhole(*c), tables);
    LoadAndCompare(DumpWhole(*c, [](TMySqlDump& d) { d.SetTableNames("`x``.y`, `a``b`, `p.q`"); }),
                   tables);
}

// Line breaks inside names: comments never carry them raw (half a comment
// would become SQL), and a CREATE statement keeps the bytes of its names, a
// CR LF among them, through the mariadb client.
TEST_F(Exact, LineBreaksInNames) {
    Source(
        "CREATE TABLE `a\nb` (id INT, `x\ry` INT); INSERT INTO `a\nb` VALUES (1, 2);"
        "CREATE TABLE `c\rd` (id INT); INSERT INTO `c\rd` VALUES (3);"
        "SET @s = CONCAT('CREATE TABLE `e', CHAR(13, 10), 'f` (id INT, `g', CHAR(13, 10), 'h` "
        "INT)'); PREPARE s FROM @s; EXECUTE s;"
        "SET @s = CONCAT('INSERT INTO `e', CHAR(13, 10), 'f` VALUES (4, 5)'); PREPARE s FROM @s;"
        "EXECUTE s;"
        "CREATE VIEW `v\nw` AS SELECT id AS `i\rj` FROM `c\rd`");
    auto c = Connect(src_.name());
    const Lines tables = {"a\nb", "c\rd"};
    // The test's own client drops the CR of a CR LF in a statement, so the
    // table named e CR LF f is compared through statements it prepares.
    auto crlf = [](const std::string& db) {
        return dbvtest::Sql(
            "SELECT HEX(COLUMN_NAME) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" + db +
                "' AND TABLE_NAME = UNHEX('650D0A66') ORDER BY ORDINAL_POSITION;"
                "SET @s = CONCAT('SELECT * FROM `', UNHEX('650D0A66'), '`'); PREPARE s FROM @s;"
                "EXECUTE s;",
            db);
    };
    ASSERT_EQ(crlf(src_.name()), "6964\n670D0A68\n4\t5\n");
    LoadAndCompare(DumpPerTable(*c), tables);
    EXPECT_EQ(crlf(dst_.name()), crlf(src_.name()));
    LoadAndCompare(DumpWhole(*c), tables);
    EXPECT_EQ(crlf(dst_.name()), crlf(src_.name()));
    EXPECT_EQ(dbvtest::Sql("SELECT HEX(VIEW_DEFINITION) FROM information_schema.VIEWS WHERE "
                           "TABLE_SCHEMA = '" +
                           dst_.name() + "'"),
              dbvtest::Sql(
                  "SELECT HEX(REPLACE(VIEW_DEFINITION, '" + src_.name() + "', '" + dst_.name() +
                  "')) FROM information_schema.VIEWS WHERE TABLE_SCHEMA = '" + src_.name() + "'"));
}

// On a server that tells names apart by letter case a table and a view
// whose names differ only in case are two objects.
TEST_F(Exact, TableAndViewDifferingInCase) {
    if (dbvtest::Sql("SELECT @@lower_case_table_names") != "0\n")
        GTEST_SKIP() << "the server folds the case of names";
    Source(
        "CREATE TABLE abc (id INT); INSERT INTO abc VALUES (1), (2);"
        "CREATE VIEW ABC AS SELECT id FROM abc WHERE id > 1;"
        "CREATE VIEW xyz AS SELECT id FROM abc; CREATE TABLE XYZ (id INT); INSERT INTO XYZ VALUES "
        "(3)");
    auto c = Connect(src_.name());
    LoadAndCompare(DumpPerTable(*c), {"abc", "XYZ"});
    LoadAndCompare(DumpWhole(*c), {"abc", "XYZ"});
    EXPECT_EQ(dbvtest::Sql("SELECT id FROM ABC", dst_.name()), "2\n");
}

// Whether a name is a view is read from the server's catalog, which
// compares schema names blind to letter case: a view of a schema whose name
// differs only in case must not make a table of the dumped one a view (its
// rows would be left out).
TEST_F(Exact, ViewOfASchemaDifferingInCaseLeavesTheTableATable) {
    if (dbvtest::Sql("SELECT @@lower_case_table_names") != "0\n")
        GTEST_SKIP() << "the server folds the case of names";
    std::string other = src_.name();
    for (char& ch : other) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    dbvtest::Sql("CREATE DATABASE `" + other + "`; CREATE VIEW `" + other +
                 "`.liste AS SELECT 1 AS id");
    ScopeGuard dropOther([&] { dbvtest::Sql("DROP DATABASE `" + other + "`"); });
    Source("CREATE TABLE liste (id INT); INSERT INTO liste VALUES (7), (8)");
    auto c = Connect(src_.name());
    for (const std::string& script : {DumpPerTable(*c), DumpWhole(*c)}) {
        LoadAndCompare(script, {"liste"});
        EXPECT_EQ(dbvtest::Sql("SELECT COUNT(*) FROM liste", dst_.name()), "2\n");
    }
}

// A MERGE table's rows live in its underlying tables: writing them again
// would double them (or fail where the merge table takes no inserts).
TEST_F(Exact, NoRowsForTablesWhoseRowsLiveElsewhere) {
    Source(
        "CREATE TABLE m1 (a INT) ENGINE=MyISAM; CREATE TABLE m2 (a INT) ENGINE=MyISAM;"
        "INSERT INTO m1 VALUES (1), (2); INSERT INTO m2 VALUES (3);"
        "CREATE TABLE mlast (a INT) ENGINE=MRG_MyISAM UNION=(m1,m2) INSERT_METHOD=LAST;"
        "CREATE TABLE mnone (a INT) ENGINE=MRG_MyISAM UNION=(m1,m2) INSERT_METHOD=NO");
    auto c = Connect(src_.name());
    for (const std::string& script : {DumpPerTable(*c), DumpWhole(*c)}) {
        LoadAndCompare(script, {"m1", "m2"});
        EXPECT_EQ(dbvtest::Sql("SELECT COUNT(*) FROM mlast", dst_.name()), "3\n");
        EXPECT_EQ(script.find("INSERT INTO mlast"), std::string::npos);
    }
}

// Invisible columns are read by name and written with a column list;
// generated columns are left to the server, which computes them again.
TEST_F(Exact, InvisibleAndGeneratedColumns) {
    Source(
        "CREATE TABLE inv (a INT, b INT INVISIBLE); INSERT INTO inv (a, b) VALUES (1, 2), (3, "
        "NULL);"
        "CREATE TABLE auto_inv (id INT AUTO_INCREMENT INVISIBLE PRIMARY KEY, v INT);"
        "INSERT INTO auto_inv (id, v) VALUES (5, 1), (9, 2), (0, 3);"
        "CREATE TABLE gen (id INT, v INT AS (id + 1) VIRTUAL, s INT AS (id * 2) STORED, "
        "h INT INVISIBLE DEFAULT 7); INSERT INTO gen (id, h) VALUES (1, 8), (2, DEFAULT)");
    auto c = Connect(src_.name());
    const Lines tables = {"inv", "auto_inv", "gen"};
    LoadAndCompare(DumpPerTable(*c), tables);
    LoadAndCompare(DumpWhole(*c), tables);
    LoadAndCompare(DumpWhole(*c,
                             [](TMySqlDump& d) {
                                 d.Options().CompleteInsert = true;
                                 d.MySqlOptions().SetUseExtSyntax(false);
                             }),
                   tables);
}

// FLOAT values come back exactly (read widened to DOUBLE), also from a
// column whose name the session's character set cannot spell.
TEST_F(Exact, FloatColumnsExactAndNamedByTheirRealName) {
    Source(
        "CREATE TABLE f (id INT, `€` FLOAT, `a``b` FLOAT UNSIGNED, fixed FLOAT(10,3), d DOUBLE);"
        "INSERT INTO f VALUES (1, 1.2345678, 16777217, 0.001, 0.1),"
        " (2, 3.4028234e38, 1.17549435e-38, -1.5, -0.0), (3, -1.4e-45, 0, NULL, 1e308),"
        " (4, 0.1, 1e10, 123.456, 1.7976931348623157e308)");
    auto u = Connect(src_.name(), "utf8mb4");
    LoadAndCompare(DumpPerTable(*u), {"f"});
    LoadAndCompare(DumpWhole(*u, [](TMySqlDump& d) { d.Options().CompleteInsert = true; }), {"f"});
    // Through latin5 the definition names the column "?", but the run goes
    // through and the values are the stored ones.
    auto l = Connect(src_.name());
    std::string script;
    ASSERT_NO_THROW(script = DumpPerTable(*l));
    EXPECT_NE(script.find(" (1,1.2345677614212036,16777216,0.0010000000474974513,0.1),"),
              std::string::npos)
        << script;
}

// A view is written after the views it reads, whatever their names' order.
TEST_F(Exact, ViewsThatReadViews) {
    Source(
        "CREATE TABLE t1 (a INT); INSERT INTO t1 VALUES (1), (2);"
        "CREATE VIEW v3 AS SELECT * FROM t1;"
        "CREATE VIEW v1 AS SELECT * FROM v3;"
        "CREATE VIEW `a b` AS SELECT v1.a FROM v1 JOIN v3 ON v1.a = v3.a;"
        "CREATE VIEW v0 AS SELECT (SELECT COUNT(*) FROM `a b`) AS n");
    auto c = Connect(src_.name());
    LoadAndCompare(DumpWhole(*c), {"t1"});
    LoadAndCompare(DumpWhole(*c, [](TMySqlDump& d) { d.SetTableNames("v0, `a b`, v1, t1, v3"); }),
                   {"t1"});
    EXPECT_EQ(dbvtest::Sql("SELECT n FROM v0", dst_.name()), "2\n");
}

// Turkish names in a latin5 database reach the script in the session's
// character set and the server in every statement of the run, in latin5
// and in Unicode mode: tables read with SELECT * and by a column list,
// columns, views, and names given in the table list.
TEST_F(Exact, TurkishNamesInBothModes) {
    Source("ALTER DATABASE `" + src_.name() +
           "` CHARACTER SET latin5;"
           "CREATE TABLE `ürün` (id INT, `şehir` VARCHAR(20), `ağırlık` INT);"
           "INSERT INTO `ürün` VALUES (1, 'İzmir', 3), (2, NULL, NULL);"
           "CREATE TABLE `çiğ` (id INT, `fıyat` FLOAT, `gizli` INT INVISIBLE);"
           "INSERT INTO `çiğ` (id, `fıyat`, `gizli`) VALUES (1, 0.1, 7);"
           "CREATE VIEW `görünüm` AS SELECT `şehir` FROM `ürün` WHERE id = 1");
    const Lines tables = {"ürün", "çiğ"};
    auto expectView = [this] {
        EXPECT_EQ(dbvtest::Sql("SET NAMES utf8mb4; SELECT `şehir` FROM `görünüm`", dst_.name()),
                  "İzmir\n");
    };
    for (bool unicode : {false, true}) {
        SCOPED_TRACE(unicode ? "Unicode mode" : "latin5");
        auto c = Connect(src_.name());
        c->SetUseUnicode(unicode);
        // The names as the session spells them.
        const std::string given =
            unicode ? "ürün, `çiğ`, görünüm" : "\xFCr\xFCn, `\xE7i\xF0`, g\xF6r\xFCn\xFCm";
        LoadAndCompare(DumpPerTable(*c), tables);
        LoadAndCompare(DumpWhole(*c), tables);
        expectView();
        LoadAndCompare(DumpWhole(*c, [&](TMySqlDump& d) { d.SetTableNames(given); }), tables);
        expectView();
        LoadAndCompare(DumpWhole(*c, [](TMySqlDump& d) { d.Options().CompleteInsert = true; }),
                       tables);

        // dbvault-dump takes its arguments as UTF-8, whatever the session's
        // character set.
        std::vector<std::string> argv = dumptest::DumpCommand(src_.name());
        if (unicode) argv.push_back("--unicode");
        auto r = dbvtest::Run(argv, {}, {"MYSQL_PWD=" + dbvtest::Server().password});
        ASSERT_EQ(r.status, 0) << r.err;
        LoadAndCompare(r.out, tables);
        expectView();
        argv.insert(argv.end(), {"--tables", "ürün,görünüm,`çiğ`"});
        r = dbvtest::Run(argv, {}, {"MYSQL_PWD=" + dbvtest::Server().password});
        ASSERT_EQ(r.status, 0) << r.err;
        LoadAndCompare(r.out, tables);
        expectView();
    }
}

// In Unicode mode the script declares the character set the values were
// read in: UTF-8 from a utf8mb4 session, whatever the tables' own sets.
TEST_F(Exact, UnicodeModeReadsWhatItDeclares) {
    Source(
        "CREATE TABLE tr (id INT, v VARCHAR(20)) CHARSET latin5;"
        "INSERT INTO tr VALUES (1, 'çğıİöşü');"
        "CREATE TABLE u (id INT, v VARCHAR(20)) CHARSET utf8mb4;"
        "INSERT INTO u VALUES (1, 'Ω€😀ı')");
    auto c = Connect(src_.name());
    c->SetUseUnicode(true);
    LoadAndCompare(DumpPerTable(*c), {"tr", "u"});
    LoadAndCompare(DumpWhole(*c), {"tr", "u"});
    EXPECT_TRUE(c->Options.UseUnicode);
    EXPECT_EQ(c->CharacterSetName(), "utf8mb4");

    auto s = dbvtest::Server();
    auto r = dbvtest::Run(
        {dbvtest::BinDir() + "/dbvault-dump", "--host", s.host, "--port", std::to_string(s.port),
         "--user", s.user, "--database", src_.name(), "--unicode"},
        {}, {"MYSQL_PWD=" + dbvtest::Server().password});
    ASSERT_EQ(r.status, 0) << r.err;
    LoadAndCompare(r.out, {"tr", "u"});
}

}  // namespace

namespace {

using namespace dumptest;

// The character sets whose text a utf8mb4 session carries without a look at
// each value are exactly those whose every code the server converts to
// utf8mb4 and back unchanged: checked code by code (every one- and two-byte
// code that is one character of the set, and the three-byte codes after
// 0x8F of the Japanese sets).
TEST(CharacterSets, ThoseThatSurviveAUnicodeSession) {
    if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
    dbvtest::ScratchDatabase db{"xcs"};
    auto c = Connect(db.name(), "utf8mb4");
    std::vector<std::string> charsets;
    TMySqlQuery q(*c);
    q.SQL =
        "SELECT CHARACTER_SET_NAME FROM information_schema.CHARACTER_SETS WHERE "
        "CHARACTER_SET_NAME <> 'binary'";
    for (q.Open(); !q.Eof(); q.Next()) charsets.push_back(q.Field(0).AsString());
    q.Close();
    ASSERT_GT(charsets.size(), 30u);
    for (const std::string& cs : charsets) {
        const std::string value = "CONVERT(BINARY UNHEX(h) USING " + cs + ")";
        const std::string back =
            "CAST(CONVERT(CONVERT(v USING utf8mb4) USING " + cs + ") AS BINARY)";
        q.SQL = "SELECT COUNT(*), MIN(HEX(v)) FROM (SELECT " + value +
                " AS v FROM (SELECT LPAD(HEX(seq), IF(seq < 256, 2, 4), '0') AS h FROM "
                "seq_0_to_65535 UNION ALL SELECT CONCAT('8F', HEX(seq)) FROM "
                "seq_41216_to_65535) codes) x WHERE CHAR_LENGTH(v) = 1 AND "
                "CAST(CONVERT(CAST(v AS BINARY) USING " +
                cs + ") AS BINARY) = CAST(v AS BINARY) AND " + back + " <> CAST(v AS BINARY)";
        q.Open();
        const bool lossless = q.Field(0).AsString() == "0";
        const std::string example = q.Field(1).AsString();
        q.Close();
        EXPECT_EQ(TextSurvivesSession(cs, "utf8mb4"), lossless) << cs << ", e.g. 0x" << example;
    }
}

}  // namespace

// Codes without a character in the session's set come back as their own
// bytes: written with their character set's introducer, in a utf8mb4 and a
// latin5 session, loaded in the client's text and binary modes; text that
// converts exactly stays text.
TEST_F(Exact, CodesTheSessionCannotCarry) {
    Source(
        "CREATE TABLE t (id INT PRIMARY KEY, b VARCHAR(6) CHARACTER SET big5, "
        "j VARCHAR(6) CHARACTER SET eucjpms, a CHAR(2) CHARACTER SET ascii, "
        "u TEXT CHARACTER SET utf8mb4, e ENUM('x', 'ç') CHARACTER SET cp1250);"
        "INSERT INTO t VALUES (1, 0xC840, 0x8FA2B7, 0x80, '€ 中', 'ç'), "
        "(2, 0xA4A4, 0x61, 'a', 'şİ', 'x'), (3, '', '', '', '', NULL)");
    for (const char* charset : {"utf8mb4", "latin5"}) {
        SCOPED_TRACE(charset);
        auto c = Connect(src_.name(), charset);
        const std::string script = DumpPerTable(*c);
        EXPECT_NE(script.find("(1,_big5 0xC840,_eucjpms 0x8FA2B7,_ascii 0x80,"), std::string::npos)
            << script;
        EXPECT_NE(script.find(",'x'),"), std::string::npos) << script;
        LoadAndCompare(script, {"t"});
        dbvtest::Sql("DROP DATABASE IF EXISTS `" + dst_.name() + "`; CREATE DATABASE `" +
                     dst_.name() + "`");
        ASSERT_NO_THROW(Load(script, dst_.name(), true));
        ExpectSameRows(src_.name(), dst_.name(), "t");
    }
}
