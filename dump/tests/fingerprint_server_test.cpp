// Reading a database's rows back for their fingerprints on several sessions,
// tables cut into ranges of their key: the same counts and sums as one
// session reading each table whole.
#include <gtest/gtest.h>

#include "dump/fingerprint.h"
#include "dump/tests/dump_test_util.h"

namespace {

using namespace dumptest;

TEST(FingerprintRead, HalvesOfEveryKeyRangeAddUpToTheWholeTables) {
    if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
    dbvtest::ScratchDatabase db("fpr");
    // Keys at the ends of their types' ranges (where a middle reckoned in
    // the type itself would overflow), an odd count around the middle, a
    // key that is not an integer, a table without a key and an empty one.
    db.Exec(
        "CREATE TABLE s (id BIGINT PRIMARY KEY, v VARCHAR(10));"
        "INSERT INTO s VALUES (-9223372036854775808, 'a'), (-1, 'b'), (0, 'c'), (1, 'd'), "
        "(9223372036854775807, 'e');"
        "CREATE TABLE u (id BIGINT UNSIGNED PRIMARY KEY);"
        "INSERT INTO u VALUES (0), (9223372036854775807), (9223372036854775808), "
        "(18446744073709551615);"
        "CREATE TABLE m (id TINYINT, k INT, PRIMARY KEY (id, k));"
        "INSERT INTO m SELECT seq % 3, seq FROM seq_1_to_101;"
        "CREATE TABLE one (id INT PRIMARY KEY); INSERT INTO one VALUES (7);"
        "CREATE TABLE c (code CHAR(3) PRIMARY KEY); INSERT INTO c VALUES ('x'), ('y');"
        "CREATE TABLE n (v INT); INSERT INTO n VALUES (NULL), (1), (1);"
        "CREATE TABLE e (id INT PRIMARY KEY);");
    auto first = Connect(db.name(), "utf8mb4");
    auto second = Connect(db.name(), "utf8mb4");

    dumpfp::TFingerprints whole;
    dumpfp::ReadDefinitions(*first, db.name(), whole);
    dumpfp::TFingerprints halves = whole;
    dumpfp::ReadRows({first.get()}, db.name(), whole, {}, INT64_MAX);
    std::vector<std::string> told;
    dumpfp::ReadRows(
        {first.get(), second.get()}, db.name(), halves,
        [&](const std::string& table) { told.push_back(table); }, 0);

    const std::map<std::string, uint64_t> rows = {{"s", 5}, {"u", 4}, {"m", 101}, {"one", 1},
                                                  {"c", 2}, {"n", 3}, {"e", 0}};
    ASSERT_EQ(whole.tables.size(), rows.size());
    for (const auto& [name, count] : rows) {
        EXPECT_EQ(whole.tables[name].rows, count) << name;
        EXPECT_EQ(halves.tables[name], whole.tables[name]) << name;
    }
    // Every table with an integer key but the empty one is read in two parts.
    EXPECT_EQ(told.size(), rows.size() + 4);

    // On four sessions, in four parts each.
    auto third = Connect(db.name(), "utf8mb4");
    auto fourth = Connect(db.name(), "utf8mb4");
    dumpfp::TFingerprints quarters;
    dumpfp::ReadDefinitions(*first, db.name(), quarters);
    told.clear();
    dumpfp::ReadRows(
        {first.get(), second.get(), third.get(), fourth.get()}, db.name(), quarters,
        [&](const std::string& table) { told.push_back(table); }, 0);
    for (const auto& [name, count] : rows)
        EXPECT_EQ(quarters.tables[name], whole.tables[name]) << name;
    EXPECT_EQ(told.size(), rows.size() + 4 * 3);
}

// The definitions a dump showed stand in for asking again only where the
// session would show the same text: whatever its sql_mode and time zone,
// the fingerprints are those of the definitions the server shows it.
TEST(FingerprintRead, DefinitionsTheDumpShowedGiveTheSessionsOwnFingerprints) {
    if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
    dbvtest::ScratchDatabase db("fpshown");
    db.Exec(
        "CREATE TABLE p (id INT PRIMARY KEY, v VARCHAR(10) DEFAULT 'a\\\\b');"
        "CREATE TABLE s (id INT, t TIMESTAMP NOT NULL DEFAULT '2020-01-01 00:00:00');"
        "CREATE TABLE `q q` (id INT) ENGINE=MyISAM;");
    auto c = Connect(db.name(), "utf8mb4");
    const auto questions = [&] {
        TMySqlQuery q(*c);
        q.SQL = "SHOW SESSION STATUS LIKE 'Questions'";
        q.Open();
        const long n = std::stol(q.Field(1).AsString());
        q.Close();
        return n;
    };
    struct Case {
        const char* mode;
        const char* zone;
        long asked;  // SHOW CREATE TABLE sent again
    } cases[] = {
        {"STRICT_TRANS_TABLES,NO_ENGINE_SUBSTITUTION", "+00:00", 0},
        {"STRICT_TRANS_TABLES", "+05:00", 1},  // the TIMESTAMP's default moves
        {"ANSI_QUOTES", "+00:00", 3},
        {"NO_BACKSLASH_ESCAPES", "+00:00", 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.mode) + " " + k.zone);
        c->Execute(std::string("SET SESSION sql_mode = '") + k.mode + "', time_zone = '" + k.zone +
                   "'");
        TMySqlDump dump;
        dumpfp::UseBackupFormat(dump);
        dump.SetConnection(c.get());
        dump.SetObjects({doTables});
        dumpfp::TShownDefinitions shown;
        dump.OnTableDefinition = [&](const std::string& table, std::string_view create,
                                     std::string_view sqlMode) {
            shown[table] = {std::string(create), std::string(sqlMode)};
        };
        dump.Backup();
        dump.SetConnection(nullptr);
        ASSERT_EQ(shown.size(), 3u);

        dumpfp::TFingerprints asked, taken;
        long before = questions();
        dumpfp::ReadDefinitions(*c, db.name(), asked);
        const long plain = questions() - before - 1;
        before = questions();
        dumpfp::ReadDefinitions(*c, db.name(), taken, {}, &shown);
        const long withShown = questions() - before - 1;
        ASSERT_EQ(taken.tables.size(), 3u);
        for (const auto& [name, table] : asked.tables)
            EXPECT_EQ(taken.tables[name].definition, table.definition) << name;
        EXPECT_EQ(plain - withShown, 3 - k.asked);
    }
}

}  // namespace
