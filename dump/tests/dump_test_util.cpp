/*
 * Has the server do the comparing: the checks build SQL from database and table names, run it
 * through dbvtest::Sql and compare the printed results. A test fills a source database, for
 * instance with CreateAllTypes, reads it over a connection from Connect, and passes the script to
 * Load for a second database. ExpectSameTable then joins both tables on `id` and can name the
 * column that differs, while ExpectSameRows compares sorted listings and needs no key. Both
 * databases must be on the same server, because single statements read from the two.
 */
#include "dump/tests/dump_test_util.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/test_mysql.h"

namespace dumptest {

std::unique_ptr<TMySqlConnection> Connect(const std::string& db, const std::string& charset) {
    auto c = std::make_unique<TMySqlConnection>();
    dbvtest::UseTestServer(*c, db);
    c->Options.Charset = charset;
    c->Open();
    return c;
}

std::vector<std::string> Dump(TMySqlDump& dump) {
    dump.Backup();
    return dump.SQL().Lines();
}

void Load(const std::string& script, const std::string& db, bool binaryMode) {
    dbvtest::LoadScript(script, db, "binary", binaryMode);
}

namespace {
// A closing line break adds no empty item: "a\nb\n" gives "a" and "b", and empty text gives an
// empty list. Blank lines in between are kept.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}
}  // namespace

// Names go between backticks unchanged, so they must not contain a backtick themselves. The `id`
// values should be unique, since a repeated one would multiply the joined rows.
void ExpectSameTable(const std::string& src, const std::string& dst, const std::string& table) {
    std::string createSrc = dbvtest::Sql("SHOW CREATE TABLE `" + table + "`", src);
    std::string createDst = dbvtest::Sql("SHOW CREATE TABLE `" + table + "`", dst);
    EXPECT_EQ(createSrc, createDst) << table;
    std::string countSrc = dbvtest::Sql("SELECT COUNT(*) FROM `" + table + "`", src);
    std::string countDst = dbvtest::Sql("SELECT COUNT(*) FROM `" + table + "`", dst);
    EXPECT_EQ(countSrc, countDst) << table;
    auto columns = SplitLines(
        dbvtest::Sql("SELECT CONCAT(COLUMN_NAME, '|', DATA_TYPE) FROM information_schema.COLUMNS "
                     "WHERE TABLE_SCHEMA = '" +
                     src + "' AND TABLE_NAME = '" + table + "' ORDER BY ORDINAL_POSITION"));
    ASSERT_FALSE(columns.empty());
    static const char* kNumeric[] = {"tinyint", "smallint", "mediumint", "int",  "bigint",
                                     "decimal", "float",    "double",    "year", "bit"};
    for (const auto& col : columns) {
        // Splits at the last bar because a column name may contain one and a type name does not:
        // "a|b|int" gives "a|b" and "int".
        auto tab = col.rfind('|');
        std::string name = col.substr(0, tab), type = col.substr(tab + 1);
        bool numeric = false;
        for (auto n : kNumeric) numeric |= type == n;
        std::string a = "a.`" + name + "`", b = "b.`" + name + "`";
        // `<=>` counts two NULLs as equal and NULL against a value as different. With plain `=`
        // the result would be NULL, and the WHERE would drop exactly those rows. HEX keeps a
        // collation from treating 'a' and 'A' as the same.
        std::string equal = numeric ? a + " <=> " + b : "HEX(" + a + ") <=> HEX(" + b + ")";
        std::string differing =
            dbvtest::Sql("SELECT COUNT(*) FROM `" + src + "`.`" + table + "` a JOIN `" + dst +
                         "`.`" + table + "` b ON a.id = b.id WHERE NOT (" + equal + ")");
        EXPECT_EQ(differing, "0\n") << table << "." << name << " differs";
    }
    // The inner join above sees only ids present on both sides. With ids 1, 2, 3 in the source and
    // 1, 2, 4 in the copy, both counts are 3 and no column differs, but only 2 rows join.
    std::string joined = dbvtest::Sql("SELECT COUNT(*) FROM `" + src + "`.`" + table +
                                      "` a JOIN `" + dst + "`.`" + table + "` b ON a.id = b.id");
    EXPECT_EQ(joined, countSrc) << table << ": rows missing after the load";
}

namespace {
// `name` as a backtick-quoted identifier.
std::string Ident(const std::string& name) {
    std::string out = "`";
    for (char ch : name) {
        if (ch == '`') out += '`';
        out += ch;
    }
    return out + "`";
}
// `text` as a string literal for the binary client session.
std::string Literal(const std::string& text) {
    std::string out = "'";
    for (char ch : text) {
        if (ch == '\\' || ch == '\'') out += '\\';
        out += ch;
    }
    return out + "'";
}
}  // namespace

void ExpectSameRows(const std::string& src, const std::string& dst, const std::string& table) {
    // Sent ahead of each query, so no call relies on settings left by another. GROUP_CONCAT cuts
    // its result at group_concat_max_len, which for a wide table would damage the column list
    // built below.
    const std::string session =
        "SET NAMES utf8mb4; SET time_zone = '+00:00'; SET SESSION group_concat_max_len = 1 << 30; ";
    std::string createSrc = dbvtest::Sql(session + "SHOW CREATE TABLE " + Ident(table), src);
    std::string createDst = dbvtest::Sql(session + "SHOW CREATE TABLE " + Ident(table), dst);
    EXPECT_EQ(createSrc, createDst) << table;
    // Every column, invisible ones included, as hex of its bytes; numbers as
    // the text of their value widened to DOUBLE where they are FLOAT.
    std::string columns = dbvtest::Sql(
        session +
            "SELECT GROUP_CONCAT(CASE WHEN DATA_TYPE = 'float' THEN CONCAT(q, ' + 0e0') "
            "WHEN DATA_TYPE IN ('double', 'decimal', 'tinyint', 'smallint', 'mediumint', 'int', "
            "'bigint', 'year') THEN q ELSE CONCAT('HEX(', q, ')') END ORDER BY ORDINAL_POSITION "
            "SEPARATOR ', ') FROM (SELECT CONCAT('`', REPLACE(COLUMN_NAME, '`', '``'), '`') AS q, "
            "DATA_TYPE, ORDINAL_POSITION FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = " +
            Literal(src) + " AND TABLE_NAME = BINARY " + Literal(table) + ") AS c",
        src);
    while (!columns.empty() && columns.back() == '\n') columns.pop_back();
    // GROUP_CONCAT over no rows yields NULL, which arrives here as the word "NULL", so a table
    // that was not found stops here.
    ASSERT_FALSE(columns.empty() || columns == "NULL") << table << ": no columns";
    // For id INT, v VARCHAR and f FLOAT the list is `id`, HEX(`v`), `f` + 0e0. It comes from the
    // source alone and is applied to both tables.
    std::string select = session + "SELECT " + columns + " FROM ";
    // Sorting by the selected expressions lines the rows up without a key. Duplicates stay
    // separate lines, so a row held twice in one table and once in the other is a difference.
    std::string order = " ORDER BY " + columns;
    std::string rowsSrc = dbvtest::Sql(select + Ident(src) + "." + Ident(table) + order, src);
    std::string rowsDst = dbvtest::Sql(select + Ident(dst) + "." + Ident(table) + order, dst);
    EXPECT_EQ(rowsSrc, rowsDst) << table;
}

// Expects `db` to have no table `alltypes` yet. Row 1 holds NULLs, row 2 extremes and special
// characters, row 3 zeros, empty strings and two long values; generated rows start at id 101.
void CreateAllTypes(const dbvtest::ScratchDatabase& db, int bulk) {
    db.Exec(
        "CREATE TABLE alltypes ("
        " id INT PRIMARY KEY,"
        " ti TINYINT, si SMALLINT UNSIGNED, mi MEDIUMINT, i INT, bi BIGINT, ubi BIGINT UNSIGNED,"
        " dec1 DECIMAL(65,30), fl FLOAT, db DOUBLE,"
        " d DATE, t TIME, dt DATETIME(6), ts TIMESTAMP NULL DEFAULT NULL, y YEAR,"
        " c CHAR(12), vc VARCHAR(300), vcb VARCHAR(20) COLLATE latin5_bin,"
        " bn BINARY(4), vb VARBINARY(300),"
        " tb TINYBLOB, b BLOB, mb MEDIUMBLOB, lb LONGBLOB,"
        " tt TINYTEXT, tx TEXT, mt MEDIUMTEXT, lt LONGTEXT, txb TEXT COLLATE latin5_bin,"
        " e ENUM('a','b','\xE7'), st SET('x','y','z'),"
        " b1 BIT(1), b3 BIT(3), b64 BIT(64), g GEOMETRY NULL"
        ") ENGINE=InnoDB DEFAULT CHARSET=latin5");
    // All 256 byte values, and the Turkish letters of latin5.
    std::string allBytes = "CONCAT(";
    // Spells the bytes as CHAR(0) to CHAR(255) for the server to assemble, so the statement itself
    // carries no raw NUL.
    for (int i = 0; i < 256; ++i) allBytes += (i ? ",CHAR(" : "CHAR(") + std::to_string(i) + ")";
    allBytes += ")";
    const std::string turkish = "'\xD0\xDC\xDE\xDD\xD6\xC7\xF0\xFC\xFE\xFD\xF6\xE7'";
    db.Exec("SET sql_mode=''; INSERT INTO alltypes (id) VALUES (1)");
    // The empty sql_mode admits the zero dates and lets the 256 bytes be cut to the 255 a TINYBLOB
    // holds, where strict mode would refuse the row. The decimal uses all 35 integer and 30
    // fraction digits of its column.
    db.Exec(
        "SET sql_mode=''; INSERT INTO alltypes VALUES (2, -128, 65535, -8388608, -2147483648,"
        " -9223372036854775808, 18446744073709551615,"
        " -12345678901234567890123456789012345.123456789012345678901234567891,"
        " 1.2345678, -1.7976931348623157e308,"
        " '0000-00-00', '-838:59:59', '0000-00-00 00:00:00.000000', '2024-03-05 14:07:09', 2155,"
        " " +
        turkish +
        ", 'O''Neil\\\\x \"q\" \\n\\r\\t\\0 \\Z end\\\\', 'AbC\xFE',"
        " X'00FF0A27', " +
        allBytes + ", " + allBytes + ", " + allBytes + ", " + allBytes + ", " + allBytes + ", " +
        turkish + ", 'a\\'b\\\\c', 'line1\\r\\nline2', " + turkish +
        ", 'Case\xDD', '\xE7', 'x,z', b'1', b'101', "
        "b'1111111111111111111111111111111111111111111111111111111111111111',"
        " ST_GeomFromText('POINT(1 2)'))");
    // The LONGBLOB gets 256 * 160 = 40960 bytes and the LONGTEXT 2 * 20000 = 40000, half of them
    // quotes that need escaping. The empty BINARY(4) value is stored as four zero bytes.
    db.Exec(
        "SET sql_mode=''; INSERT INTO alltypes VALUES (3, 0, 0, 0, 0, 0, 0, 0, 0, 0,"
        " '2024-02-29', '00:00:00.5', '9999-12-31 23:59:59.999999', '1970-01-01 00:00:01', 0,"
        " '', '', '', '', '', '', '', '', REPEAT(CONCAT(" +
        allBytes +
        "), 160),"
        " '', '', '', REPEAT('\xFE\\'', 20000), '', 'a', '', b'0', b'0', b'0', NULL)");
    // seq_1_to_N is a virtual table of MariaDB's Sequence engine, so no helper table is needed.
    // Values cycle with seq: 27 gives id 127 and 27 times 'B', while 120 gives an empty `vc`. A
    // `bulk` of zero or less leaves just the three fixed rows.
    if (bulk > 0)
        db.Exec(
            "INSERT INTO alltypes (id, i, dec1, fl, db, d, dt, vc, vb, b, tx, b3)"
            " SELECT 100 + seq, seq * 7, seq / 3, seq * 1.2345678, seq / 7, '2020-01-01' + "
            "INTERVAL seq DAY,"
            " '2020-01-01 10:00:00' + INTERVAL seq SECOND, REPEAT(CHAR(65 + seq % 26), seq % 120),"
            " UNHEX(SHA2(seq, 256)), REPEAT(UNHEX(SHA2(seq, 512)), seq % 5), CONCAT('r', seq, "
            "'\\'\xFC'),"
            " seq % 8 FROM seq_1_to_" +
            std::to_string(bulk));
}

// `last` may lie past the end: of 10 lines, 8 to 99 gives the final two. `first` is not clamped
// and must not exceed the smaller of `last` and the line count.
std::vector<std::string> Slice(const std::vector<std::string>& lines, size_t first, size_t last) {
    return std::vector<std::string>(
        lines.begin() + static_cast<long>(first),
        lines.begin() + static_cast<long>(std::min(last, lines.size())));
}

// Only builds the argument list and starts nothing, so a caller can append further options before
// running it.
std::vector<std::string> DumpCommand(const std::string& database) {
    const dbvtest::MariaDb s = dbvtest::Server();
    return {dbvtest::BinDir() + "/dbvault-dump",
            "--host",
            s.host,
            "--port",
            std::to_string(s.port),
            "--user",
            s.user,
            "--database",
            database};
}

}  // namespace dumptest
