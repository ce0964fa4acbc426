/*
 * Runs the connection and query classes against a real MariaDB server and compares what arrives
 * with literal expected values. The fixture gives each of its tests a new scratch database and a
 * closed connection already pointed at it, so a test can still change options before opening.
 * Tables are built through the scratch database object while that connection is closed, then read
 * back through the connection. Because queries stream by default, tests close a partly read query
 * before using the same connection again. Without a configured server the fixture's tests are
 * skipped, while the closed-port test at the end still runs.
 */
#include "mysql/mysql.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"
#include "tests/support/test_mysql.h"

namespace {

class MySqlTest : public ::testing::Test {
  protected:
    // GTEST_SKIP returns from here and keeps the test body from running, so no body sees a null
    // db. The character set is given before Open(), which is when the settings take effect; the
    // latin5 bytes expected below depend on it.
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB server configured";
        db = std::make_unique<dbvtest::ScratchDatabase>("mysql");
        dbvtest::UseTestServer(conn, db->name());
        conn.Options.Charset = "latin5";
    }
    // Declared before conn so that it is destroyed after it: the link closes while the scratch
    // database object still exists.
    std::unique_ptr<dbvtest::ScratchDatabase> db;
    TMySqlConnection conn;
};

// Upper-case hex, two digits a byte, e.g. FE for 0xFE. The loop variable is unsigned because a
// negative char would shift to a negative index into the digits.
std::string Hex(std::string_view bytes) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

// One row of edge values and one row of NULLs, read with the same streaming query. The expected
// codes are those of the result set, which can differ from the declared type.
TEST_F(MySqlTest, EveryColumnTypeArrivesWithItsProtocolCodeAndBytes) {
    // TIMESTAMP is declared NULL explicitly because it could otherwise become NOT NULL with an
    // automatic default, and the second row must be NULL throughout.
    db->Exec(R"(CREATE TABLE t (
        c_dec DECIMAL(30,10), c_tiny TINYINT, c_small SMALLINT, c_int INT, c_float FLOAT,
        c_double DOUBLE, c_ts TIMESTAMP NULL, c_big BIGINT, c_med MEDIUMINT, c_date DATE,
        c_time TIME, c_dt DATETIME, c_year YEAR, c_vc VARCHAR(20), c_bit BIT(12),
        c_enum ENUM('a','b'), c_set SET('x','y'), c_tinyblob TINYBLOB, c_medblob MEDIUMBLOB,
        c_longblob LONGBLOB, c_blob BLOB, c_text TEXT, c_vb VARBINARY(300), c_char CHAR(3),
        c_bin BINARY(2), c_geo GEOMETRY NULL, c_vcbin VARCHAR(5) COLLATE latin5_bin
    ) CHARACTER SET latin5)");
    // sql_mode is set in the same batch, so the zero dates and the doubled backslash do not depend
    // on the server's default. The raw C++ string passes both backslashes on; SQL reduces them to
    // one and '' to one quote, storing O'Neil\x.
    db->Exec(R"(SET sql_mode='';
        INSERT INTO t VALUES (-12345678901234567890.0123456789, -128, 32767, -5, 1.5, -2.25e-300,
        '2024-03-05 10:11:12', -9223372036854775808, 8388607, '0000-00-00', '-838:59:59',
        '0000-00-00 00:00:00', 2155, 'O''Neil\\x', b'101000000101', 'b', 'x,y',
        0x00FF, 0x4100, '', 0x410A, _utf8mb4'şğü', 0x000102, 'ab', 0x8081, ST_GeomFromText('POINT(1 2)'),
        'Ab'))");
    db->Exec("INSERT INTO t () VALUES ()");

    conn.Open();
    TMySqlQuery q(conn);
    q.SQL = "SELECT * FROM t";
    q.Open();
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.RecNo(), 1);

    struct Expect {
        const char* column;
        int type;
        bool binary;
        std::string hex;  // value bytes
    };
    // ENUM and SET arrive as mtString, and TEXT and every BLOB size as mtBlob, so TEXT and BLOB
    // differ here by the binary flag alone. That flag does not prove raw bytes: dates carry it,
    // and so does a VARCHAR with a _bin collation. The empty c_longblob must still count as not
    // NULL.
    const Expect cases[] = {
        {"c_dec", mtNewDecimal, false, Hex("-12345678901234567890.0123456789")},
        {"c_tiny", mtTiny, false, Hex("-128")},
        {"c_small", mtShort, false, Hex("32767")},
        {"c_int", mtLong, false, Hex("-5")},
        {"c_float", mtFloat, false, Hex("1.5")},
        {"c_double", mtDouble, false, Hex("-2.25e-300")},
        {"c_ts", mtTimestamp, true, Hex("2024-03-05 10:11:12")},
        {"c_big", mtLongLong, false, Hex("-9223372036854775808")},
        {"c_med", mtInt24, false, Hex("8388607")},
        {"c_date", mtDate, true, Hex("0000-00-00")},
        {"c_time", mtTime, true, Hex("-838:59:59")},
        {"c_dt", mtDateTime, true, Hex("0000-00-00 00:00:00")},
        {"c_year", mtYear, false, Hex("2155")},
        {"c_vc", mtVarString, false, Hex("O'Neil\\x")},
        {"c_bit", mtBit, false, "0A05"},
        {"c_enum", mtString, false, Hex("b")},
        {"c_set", mtString, false, Hex("x,y")},
        {"c_tinyblob", mtBlob, true, "00FF"},
        {"c_medblob", mtBlob, true, "4100"},
        {"c_longblob", mtBlob, true, ""},
        {"c_blob", mtBlob, true, "410A"},
        {"c_text", mtBlob, false, "FEF0FC"},  // latin5 bytes of şğü
        {"c_vb", mtVarString, true, "000102"},
        {"c_char", mtString, false, Hex("ab")},
        {"c_bin", mtString, true, "8081"},
        {"c_vcbin", mtVarString, true, Hex("Ab")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        const TMySqlField& f = q.FieldByName(c.column);
        EXPECT_EQ(f.DataType, c.type);
        EXPECT_EQ(f.IsBinary(), c.binary);
        EXPECT_FALSE(f.IsNull());
        EXPECT_EQ(Hex(f.AsBytes()), c.hex);
    }
    // BIT(12) travels as two big-endian bytes, 0A 05, giving 0x0A * 256 + 5 = 2565 = 0xA05.
    EXPECT_EQ(q.FieldByName("c_bit").AsBit(), 0xA05);
    EXPECT_EQ(q.FieldByName("c_geo").DataType, mtGeometry);
    EXPECT_FALSE(q.FieldByName("c_geo").IsNull());

    q.Next();
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.RecNo(), 2);
    // NULL and an empty value both give empty bytes; IsNull() is what tells them apart.
    for (const auto& f : q.Fields()) {
        EXPECT_TRUE(f.IsNull()) << f.Name;
        EXPECT_EQ(f.AsBytes(), "");
    }
    q.Next();
    EXPECT_TRUE(q.Eof());
}

// The data starts with a zero byte, so the comparison holds only if the length comes from the
// server and not from a terminator. Hex literals keep escaping and character sets out of the
// insert.
TEST_F(MySqlTest, AllByteValuesSurviveInBlobAndVarbinary) {
    db->Exec("CREATE TABLE b (v VARBINARY(256), l LONGBLOB)");
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    db->Exec("INSERT INTO b VALUES (0x" + Hex(all) + ", 0x" + Hex(all) + ")");
    conn.Open();
    TMySqlQuery q(conn);
    q.SQL = "SELECT v, l FROM b";
    q.Open();
    EXPECT_EQ(q.Field(0).AsBytes(), all);
    EXPECT_EQ(q.Field(1).AsBytes(), all);
}

TEST_F(MySqlTest, StreamingReadsManyRowsForwardAndFreesTheConnection) {
    // seq_1_to_50000 is a virtual table of MariaDB's Sequence engine, which yields the numbers
    // without a loop.
    db->Exec(
        "CREATE TABLE n (i INT PRIMARY KEY);"
        "INSERT INTO n SELECT seq FROM seq_1_to_50000");
    conn.Open();
    TMySqlQuery q(conn);
    q.SQL = "SELECT i FROM n ORDER BY i";
    q.Open();
    int64_t sum = 0, count = 0;
    for (; !q.Eof(); q.Next()) {
        sum += std::stoll(q.Field(0).AsString());
        ++count;
        EXPECT_EQ(q.RecNo(), count);
        // Leaves before Next(), so row 1000 is current and 49,000 rows are still to come. The sum
        // of 1 to 1000 is 500500.
        if (count == 1000) break;  // leave the rest unread
    }
    EXPECT_EQ(sum, 1000 * 1001 / 2);
    q.Close();  // drains the unread rows
    // With rows still pending on the link, the client library would refuse this statement as out
    // of sync.
    TMySqlQuery other(conn);
    other.SQL = "SELECT COUNT(*) FROM n";
    other.Open();
    EXPECT_EQ(other.Field(0).AsString(), "50000");
}

TEST_F(MySqlTest, StoredQueryStaysOpenWhileOthersRunAndLocatesIgnoringCase) {
    db->Exec(
        "CREATE TABLE Alpha (i INT); CREATE TABLE beta (i INT); CREATE VIEW Gamma AS SELECT 1 AS "
        "x");
    conn.Open();
    TMySqlQuery status(conn);
    // Must be set before Open(): the whole result is then fetched at once, which frees the link
    // for other statements and lets Locate revisit rows.
    status.Streaming = false;
    status.SQL = "SHOW TABLE STATUS";
    status.Open();
    TMySqlQuery other(conn);
    other.SQL = "SELECT 42";
    other.Open();
    EXPECT_EQ(other.Field(0).AsString(), "42");
    // This one streams and is still on its first row, so it has to be closed before
    // GetTableNames() uses the link below.
    other.Close();
    // The column name is given in another case as well as the value, so both comparisons are
    // checked.
    ASSERT_TRUE(status.Locate("name", "GAMMA"));
    EXPECT_EQ(status.FieldByName("Comment").AsString(), "VIEW");
    ASSERT_TRUE(status.Locate("Name", "alpha"));
    EXPECT_EQ(status.FieldByName("Name").AsString(), "Alpha");
    EXPECT_FALSE(status.Locate("Name", "delta"));
    EXPECT_EQ(status.FieldByName("Name").AsString(), "Alpha");  // position kept
    EXPECT_FALSE(status.Locate("Name", "GAMMA", false));        // exact case
    EXPECT_EQ(status.FieldByName("Name").AsString(), "Alpha");
    ASSERT_TRUE(status.Locate("Name", "Gamma", false));

    auto names = conn.GetTableNames();
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Gamma", "beta"}));
}

// The computed column c has no original table, so its index 2 is left out while a and b keep
// indexes 0 and 1.
TEST_F(MySqlTest, UpdatableFieldsAreTheTablesOwnColumns) {
    db->Exec("CREATE TABLE u (a INT, b VARCHAR(3)); INSERT INTO u VALUES (1,'x')");
    conn.Open();
    TMySqlQuery q(conn);
    q.SQL = "SELECT a, b, a+1 AS c FROM u";
    q.Open();
    EXPECT_EQ(q.UpdatableFields(), (std::vector<int>{0, 1}));
}

TEST_F(MySqlTest, ListsRoutinesAndTriggers) {
    db->Exec(
        "CREATE TABLE t (i INT);"
        "CREATE PROCEDURE p1() SELECT 1;"
        "CREATE FUNCTION f1() RETURNS INT RETURN 1;"
        "CREATE TRIGGER tr1 BEFORE INSERT ON t FOR EACH ROW SET NEW.i = NEW.i + 1;");
    conn.Open();
    // The order is the server's, not that of creation: p1 was created first.
    EXPECT_EQ(conn.GetStoredProcNames(), (std::vector<std::string>{"f1", "p1"}));
    EXPECT_EQ(conn.GetTriggerNames(), (std::vector<std::string>{"tr1"}));
}

TEST_F(MySqlTest, ServerAndClientVersions) {
    conn.Open();
    EXPECT_NE(conn.ServerVersion().find("MariaDB"), std::string::npos);
    EXPECT_GE(conn.ServerMajorVersion(), 10);
    EXPECT_FALSE(TMySqlConnection::ClientVersion().empty());
}

// The mode is already on at the first check, yet the answer is true because the option is off. The
// last check would fail if the answer from the previous call were kept.
TEST_F(MySqlTest, BackslashEscapesFollowsSqlModeOnlyWhenAsked) {
    conn.Open();
    conn.Execute("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
    EXPECT_TRUE(conn.BackslashEscapes());
    conn.Options.CheckBackslashes = true;
    EXPECT_FALSE(conn.BackslashEscapes());
    conn.Execute("SET SESSION sql_mode = ''");
    EXPECT_TRUE(conn.BackslashEscapes());
}

TEST_F(MySqlTest, UnicodeModeSwitchesTheSessionCharacterSet) {
    // The _utf8mb4 introducer makes the server read the literal as UTF-8 whatever the session
    // character set is, and then convert it to latin5 for storage.
    db->Exec(
        "CREATE TABLE c (s VARCHAR(5) CHARACTER SET latin5); INSERT INTO c VALUES (_utf8mb4'ş')");
    conn.Open();
    TMySqlQuery q(conn);
    q.SQL = "SELECT s FROM c";
    q.Open();
    EXPECT_EQ(Hex(q.Field(0).AsBytes()), "FE");
    // The one row is still current, so the query must be closed before the character set changes.
    // The same stored letter then arrives as C5 9F instead of FE.
    q.Close();
    conn.SetUseUnicode(true);
    q.Open();
    EXPECT_EQ(Hex(q.Field(0).AsBytes()), "C59F");
    q.Close();
    conn.SetUseUnicode(false);
    EXPECT_EQ(conn.CharacterSetName(), "latin5");
}

TEST_F(MySqlTest, EscapeStringMakesAnyBytesASafeLiteral) {
    db->Exec("CREATE TABLE e (v VARBINARY(300))");
    conn.Open();
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // The quote would end the literal early and the final backslash would swallow its closing
    // quote if either went through unescaped. Total length is 256 + 13 = 269 bytes, within the
    // column's 300, and the binary column avoids conversion.
    all += "' OR 1=1 -- \\";
    conn.Execute("INSERT INTO e VALUES ('" + conn.EscapeString(all) + "')");
    TMySqlQuery q(conn);
    q.SQL = "SELECT v FROM e";
    q.Open();
    EXPECT_EQ(q.Field(0).AsBytes(), all);
}

// The first client opens the link and the second is merely counted. Reaching zero does not
// disconnect; that is left to Close() or the destructor.
TEST_F(MySqlTest, ClientCountingKeepsTheConnectionOpen) {
    conn.ConnectClient();
    EXPECT_TRUE(conn.Connected());
    conn.ConnectClient();
    EXPECT_EQ(conn.ClientCount(), 2);
    conn.ReleaseClient();
    conn.ReleaseClient();
    EXPECT_EQ(conn.ClientCount(), 0);
    EXPECT_TRUE(conn.Connected());
}

// What is kept of a session must not pass to the next link: each Open()
// gives a number no link of the process had, another object's included.
TEST_F(MySqlTest, EveryLinkIsASessionOfItsOwn) {
    EXPECT_EQ(conn.Session(), 0u);
    conn.Open();
    const uint64_t first = conn.Session();
    EXPECT_NE(first, 0u);
    conn.Open();  // already connected: the same link
    EXPECT_EQ(conn.Session(), first);
    conn.Close();
    EXPECT_EQ(conn.Session(), 0u);
    // Opened between the two links of conn, so numbering kept per object would give this one the
    // same number as first.
    TMySqlConnection other;
    dbvtest::UseTestServer(other, db->name());
    other.Open();
    conn.Open();
    EXPECT_NE(other.Session(), first);
    EXPECT_NE(conn.Session(), first);
    EXPECT_NE(conn.Session(), other.Session());
}

// After the server drops the link the connection still counts as connected:
// the next statement fails with the client's "gone away" or "lost" error,
// and only Close() and Open() make a new link.
TEST_F(MySqlTest, ConnectedAfterTheServerDropsTheLink) {
    conn.Open();
    TMySqlQuery id(conn);
    id.SQL = "SELECT CONNECTION_ID()";
    id.Open();
    std::string thread = id.Field(0).AsString();
    // Frees the link, so that the failure below comes from the KILL and not from an unfinished
    // query.
    id.Close();
    dbvtest::Sql("KILL " + thread);
    EXPECT_TRUE(conn.Connected());
    try {
        conn.Execute("SELECT 1");
        FAIL() << "no exception";
    } catch (const EMySqlError& e) {
        // Which code appears depends on when the client notices: 2006 when the statement cannot be
        // sent, 2013 when the reply is lost.
        EXPECT_TRUE(e.Code() == 2006 || e.Code() == 2013) << e.Code() << " " << e.what();
    }
    EXPECT_TRUE(conn.Connected());
    EXPECT_THROW(conn.Execute("SELECT 1"), EMySqlError);  // no silent reconnect
    // Needed before Open(), which does nothing while the connection still counts as connected.
    conn.Close();
    EXPECT_FALSE(conn.Connected());
    conn.Open();
    EXPECT_NO_THROW(conn.Execute("SELECT 1"));
}

TEST_F(MySqlTest, FailuresCarryTheClientLibrarysText) {
    conn.Open();
    TMySqlQuery q(conn);
    q.SQL = "SELECT * FROM no_such_table";
    try {
        q.Open();
        FAIL() << "no error";
    } catch (const EMySqlError& e) {
        // Compared whole, so a prefix or suffix added around the library's text would fail here.
        EXPECT_EQ(std::string(e.what()), "Table '" + db->name() + ".no_such_table' doesn't exist");
        EXPECT_EQ(e.Code(), 1146u);
    }
    // The connection stays usable after a failed statement.
    q.SQL = "SELECT 1";
    q.Open();
    EXPECT_EQ(q.Field(0).AsString(), "1");
}

TEST_F(MySqlTest, RefusedLoginAndUnknownDatabase) {
    // A separate connection with its own login, leaving the fixture's untouched; the fixture is
    // used for its server check.
    TMySqlConnection bad;
    auto s = dbvtest::Server();
    bad.Server = s.host;
    bad.Port = s.port;
    bad.Username = s.user;
    bad.Password = "wrong";
    try {
        bad.Open();
        FAIL();
    } catch (const EMySqlError& e) {
        EXPECT_NE(std::string(e.what()).find("Access denied for user"), std::string::npos);
        // The password that was tried must not show up in the error text.
        EXPECT_EQ(std::string(e.what()).find("wrong"), std::string::npos);
    }
    EXPECT_FALSE(bad.Connected());
    // The same object is tried again after its failed Open(). With the right password in place,
    // the unknown database is what makes this attempt fail.
    bad.Password = s.password;
    bad.Database = "no_such_db_here";
    EXPECT_THROW(bad.Open(), EMySqlError);
}

// A plain TEST without the fixture, so it is not skipped when no server is configured.
TEST(MySqlNoServer, LocalhostGoesOverTcpAndAClosedPortIsRefused) {
    TMySqlConnection c;
    c.Server = "localhost";
    c.Port = 1;  // nothing listens there; a socket connection would not look at the port
    try {
        c.Open();
        FAIL();
    } catch (const EMySqlError& e) {
        EXPECT_EQ(e.Code(), 2002u) << e.what();
    }
}

}  // namespace
