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

}  // namespace
