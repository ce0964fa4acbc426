// The backup run on several sessions in one snapshot, against the real
// server: books kept balanced by transfers made while the run reads them,
// and tables of every kind of key, cut into ranges or read whole, restored
// exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "backup/backup_run.h"
#include "backup/table_chunks.h"
#include "mysql/mysql.h"
#include "tests/support/backup_fixture.h"
#include "tests/support/test_mysql.h"

using backup::TBackupRun;
using backuptest::TCurrentDir;
using backuptest::TRecordingMessages;

namespace {

// How many times `needle` stands in `text`.
size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

class SideBySideTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        db = std::make_unique<dbvtest::ScratchDatabase>("sb");
        db->Exec(
            "CREATE TABLE ayarlar (id INT PRIMARY KEY, bulutyedekleme SMALLINT,"
            " levhano VARCHAR(100)); INSERT INTO ayarlar VALUES (1, 0, '34');");
    }

    void StartTool(unsigned jobs) {
        backuptest::WriteConfig(dir.path(), db->name());
        cwd = std::make_unique<TCurrentDir>(dir.path());
        run = std::make_unique<TBackupRun>(messages);
        run->OutputDir = dir.path().string() + "/";
        run->Jobs = jobs;
        // Small ranges, so that tables of a few thousand rows are cut.
        run->ChunkBytes = 16 << 10;
        ASSERT_EQ(run->Start(), TBackupRun::srStarted);
    }

    std::string Script() {
        const std::string archive = run->LastArchivePath();
        return backuptest::ZipMember(archive, backuptest::ZipMembers(archive)[0]);
    }

    std::unique_ptr<dbvtest::ScratchDatabase> db;
    dbvtest::TempDir dir;
    TRecordingMessages messages;
    std::unique_ptr<TCurrentDir> cwd;
    std::unique_ptr<TBackupRun> run;
};

// Transfers between accounts go on, each with its line in a journal, while
// eight sessions read the accounts in ranges: the restored books balance,
// and each account holds its opening balance plus exactly the journal's
// transfers, so every range and the journal were read as of one moment.
TEST_F(SideBySideTest, TransfersDuringARunOfEightSessionsRestoreToBalancedBooks) {
    constexpr int kAccounts = 6000;
    db->Exec(
        "CREATE TABLE hesap (no INT PRIMARY KEY, bakiye BIGINT NOT NULL, dolgu CHAR(60) NOT NULL)"
        " ENGINE=InnoDB;"
        "CREATE TABLE yevmiye (id INT AUTO_INCREMENT PRIMARY KEY, borclu INT NOT NULL,"
        " alacakli INT NOT NULL, tutar BIGINT NOT NULL) ENGINE=InnoDB;"
        "INSERT INTO hesap SELECT seq, 1000, REPEAT('x', 60) FROM seq_1_to_" +
        std::to_string(kAccounts) + "; ANALYZE TABLE hesap;");
    StartTool(8);

    std::atomic<bool> done{false};
    std::atomic<int> transfers{0};
    std::string failure;
    std::mutex failing;
    std::atomic<bool> clerkFailed{false};
    // Two clerks, so that commits come as often as the server takes them.
    const auto clerk = [&](int seed) {
        try {
            TMySqlConnection c;
            dbvtest::UseTestServer(c, db->name());
            c.Open();
            for (int i = seed; !done; i += 2) {
                const int from = 1 + (i * 7919) % kAccounts, to = 1 + (i * 104729 + 13) % kAccounts;
                const std::string amount = std::to_string(1 + i % 97);
                c.Execute("START TRANSACTION");
                c.Execute("UPDATE hesap SET bakiye = bakiye - " + amount +
                          " WHERE no = " + std::to_string(from));
                c.Execute("UPDATE hesap SET bakiye = bakiye + " + amount +
                          " WHERE no = " + std::to_string(to));
                c.Execute("INSERT INTO yevmiye (borclu, alacakli, tutar) VALUES (" +
                          std::to_string(from) + ", " + std::to_string(to) + ", " + amount + ")");
                c.Execute("COMMIT");
                ++transfers;
            }
        } catch (const std::exception& e) {
            std::lock_guard lock(failing);
            failure = e.what();
            clerkFailed = true;
        }
    };
    std::thread first(clerk, 0), second(clerk, 1);
    // Transfers commit after the snapshot began and before all is read.
    int atFirstTable = -1;
    messages.onProcess = [&] {
        if (atFirstTable >= 0) return;
        atFirstTable = transfers;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (transfers < atFirstTable + 50 && !clerkFailed &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    };
    const bool made = run->Backup();
    done = true;
    first.join();
    second.join();
    ASSERT_TRUE(made);
    ASSERT_EQ(failure, "");
    ASSERT_GE(transfers, atFirstTable + 50) << "the transfers went on during the run";
    // Another session of the server holding a table lock (LOCK TABLES ...
    // WRITE) keeps the commit lock from the run, which then reads on one
    // session: the books must balance all the same.
    RecordProperty("sessions", static_cast<int>(run->SessionsUsed()));
    if (run->SessionsUsed() != 8)
        std::printf("note: the server did not grant the commit lock; read on %u session\n",
                    run->SessionsUsed());

    const std::string script = Script();
    EXPECT_GT(Count(script, "LOCK TABLES `hesap` WRITE;"), 3u) << "read in ranges";
    EXPECT_EQ(Count(script, "CREATE TABLE `hesap`"), 1u);
    EXPECT_LT(script.find("CREATE TABLE `hesap`"), script.find("INSERT INTO `hesap`"));
    dbvtest::ScratchDatabase restored("sbr");
    dbvtest::LoadScript(script, restored.name(), "utf8mb4");
    EXPECT_EQ(restored.Exec("SELECT SUM(bakiye), COUNT(*) FROM hesap"),
              std::to_string(1000 * kAccounts) + "\t" + std::to_string(kAccounts) + "\n");
    // Each account: the opening balance and the journal's lines, no more.
    EXPECT_EQ(restored.Exec("SELECT COUNT(*) FROM hesap h WHERE h.bakiye <> 1000"
                            " - IFNULL((SELECT SUM(tutar) FROM yevmiye WHERE borclu = h.no), 0)"
                            " + IFNULL((SELECT SUM(tutar) FROM yevmiye WHERE alacakli = h.no), 0)"),
              "0\n");
    const int journal = std::stoi(restored.Exec("SELECT COUNT(*) FROM yevmiye"));
    EXPECT_LE(journal, atFirstTable) << "the snapshot began before the first table was read";
    EXPECT_LE(journal + 50, transfers.load()) << "the journal as of the snapshot, not the end";
}

// Every kind of key, cut into ranges where it can be, read whole where
// not, on four sessions: the restored tables are the source's, value for
// value, and each table is cut, or not, as its key allows.
TEST_F(SideBySideTest, TablesOfEveryKeyRestoreExactly) {
    db->Exec(
        "SET NAMES utf8mb4; ALTER DATABASE CHARACTER SET utf8mb4;"
        "CREATE TABLE anahtarsiz (a INT, b VARCHAR(40)) ENGINE=InnoDB;"
        "INSERT INTO anahtarsiz SELECT seq % 50, CONCAT('satır ', seq) FROM seq_1_to_4000;"
        "CREATE TABLE bilesik (bolge VARCHAR(10) NOT NULL, no INT NOT NULL, v VARCHAR(40),"
        " PRIMARY KEY (bolge, no)) ENGINE=InnoDB;"
        "INSERT INTO bilesik SELECT ELT(1 + seq % 5, 'İzmir', 'Çorum', 'Ağrı', 'izmir ', 'a'),"
        " seq, REPEAT('ğ', seq % 30) FROM seq_1_to_5000;"
        "CREATE TABLE metin (ad VARCHAR(40) CHARACTER SET latin5 COLLATE latin5_turkish_ci"
        " PRIMARY KEY, v INT) ENGINE=InnoDB;"
        "INSERT INTO metin SELECT CONCAT(ELT(1 + seq % 4, 'ı', 'İ', 'ş', 'Z'), ' ', seq,"
        " CHAR(39), '\\\\'), seq FROM seq_1_to_5000;"
        "CREATE TABLE ikili (k VARBINARY(8) PRIMARY KEY, v INT) ENGINE=InnoDB;"
        "INSERT INTO ikili SELECT UNHEX(LPAD(HEX(seq * 2654435761 % 4294967296), 8, '0')), seq"
        " FROM seq_1_to_5000;"
        "CREATE TABLE tarihli (gun DATE NOT NULL, an DATETIME(3) NOT NULL, v INT,"
        " PRIMARY KEY (gun, an)) ENGINE=InnoDB;"
        "INSERT INTO tarihli SELECT '2020-01-01' + INTERVAL seq % 400 DAY,"
        " '2020-01-01 00:00:00.001' + INTERVAL seq SECOND, seq FROM seq_1_to_5000;"
        "CREATE TABLE tekil (kod BIGINT NOT NULL, v CHAR(30), UNIQUE KEY (kod)) ENGINE=InnoDB;"
        "INSERT INTO tekil SELECT CAST(seq AS SIGNED) * -3, 'v' FROM seq_1_to_5000;"
        "CREATE TABLE bosluklu (kod INT NULL, UNIQUE KEY (kod), v CHAR(30)) ENGINE=InnoDB;"
        "INSERT INTO bosluklu SELECT IF(seq % 10 = 0, NULL, seq), 'v' FROM seq_1_to_5000;"
        "CREATE TABLE kayan (k DOUBLE PRIMARY KEY, v CHAR(30)) ENGINE=InnoDB;"
        "INSERT INTO kayan SELECT seq / 7, 'v' FROM seq_1_to_5000;"
        // Keys that begin with an integer: cut by its values in equal steps,
        // or, spread too thin for that, by counting rows.
        "CREATE TABLE maaslar (no INT NOT NULL, gun DATE NOT NULL, v INT,"
        " PRIMARY KEY (no, gun)) ENGINE=InnoDB;"
        "INSERT INTO maaslar SELECT seq DIV 7, '2000-01-01' + INTERVAL seq % 7 YEAR, seq"
        " FROM seq_1_to_5000;"
        "CREATE TABLE isaretsiz (k BIGINT UNSIGNED PRIMARY KEY, v CHAR(30)) ENGINE=InnoDB;"
        "INSERT INTO isaretsiz SELECT 18446744073709551615 - seq, 'v' FROM seq_0_to_4999;"
        "CREATE TABLE seyrek (k BIGINT PRIMARY KEY, v CHAR(30)) ENGINE=InnoDB;"
        "INSERT INTO seyrek SELECT CAST(seq AS SIGNED) * 1000003 - 9223372036854775807, 'v' FROM "
        "seq_1_to_5000;"
        "INSERT INTO seyrek VALUES (9223372036854775807, 'uç'), (0, 'orta');"
        "CREATE TABLE uclu (k SMALLINT PRIMARY KEY, v INT) ENGINE=InnoDB;"
        "INSERT INTO uclu SELECT CAST(seq AS SIGNED) - 32768, seq FROM seq_0_to_65535;"
        "CREATE TABLE bos (id INT PRIMARY KEY) ENGINE=InnoDB;"
        "CREATE TABLE tek (id INT PRIMARY KEY, v INT) ENGINE=InnoDB; INSERT INTO tek VALUES (7, 1);"
        "CREATE TABLE duz (id INT PRIMARY KEY, v CHAR(30)) ENGINE=MyISAM;"
        "INSERT INTO duz SELECT seq, 'v' FROM seq_1_to_5000;"
        "ANALYZE TABLE anahtarsiz, bilesik, metin, ikili, tarihli, tekil, bosluklu, kayan,"
        " maaslar, isaretsiz, seyrek, uclu;");
    StartTool(4);
    ASSERT_TRUE(run->Backup());
    const std::string script = Script();
    struct Case {
        const char* table;
        bool cut;
    } cases[] = {
        {"anahtarsiz", false}, {"bilesik", true}, {"metin", true},     {"ikili", true},
        {"tarihli", true},     {"tekil", true},   {"bosluklu", false}, {"kayan", false},
        {"tek", false},        {"duz", false},    {"maaslar", true},   {"isaretsiz", true},
        {"seyrek", true},      {"uclu", true},
    };
    for (const Case& c : cases) {
        const size_t runs = Count(script, std::string("LOCK TABLES `") + c.table + "` WRITE;");
        if (c.cut)
            EXPECT_GT(runs, 1u) << c.table;
        else
            EXPECT_EQ(runs, 1u) << c.table;
        EXPECT_EQ(Count(script, std::string("CREATE TABLE `") + c.table + "`"), 1u) << c.table;
    }
    dbvtest::ScratchDatabase restored("sbr");
    dbvtest::LoadScript(script, restored.name(), "utf8mb4");
    // Compared whole, and shown from the first difference on (a diff of
    // texts this long would take the test's time).
    const std::string source = backuptest::Fingerprint(db->name());
    const std::string copy = backuptest::Fingerprint(restored.name());
    const size_t at = std::mismatch(source.begin(), source.end(), copy.begin(), copy.end()).first -
                      source.begin();
    EXPECT_TRUE(source == copy) << "from byte " << at << ": " << source.substr(at, 200)
                                << "\nrestored: " << copy.substr(at, 200);
    EXPECT_EQ(restored.Exec("SELECT COUNT(*) FROM bos"), "0\n");
}

// Equal steps of an integer's values: every value from the least to the
// greatest falls in exactly one range, the ranges about the rows asked for;
// none where the values are too thin for steps to hold about equal rows.
TEST(KeyRanges, SteppedUpperEnds) {
    const int64_t lo = INT64_MIN, hi = INT64_MAX;
    struct Case {
        int64_t least, greatest, rows, perChunk;
        std::vector<int64_t> ends;
    } cases[] = {
        {1, 10, 10, 3, {3, 6, 9}},  // ranges 1-3, 4-6, 7-9, 10
        {1, 10, 10, 5, {5}},
        {1, 10, 10, 10, {}},                // one range: cut by counting
        {-5, 4, 10, 2, {-4, -2, 0, 2}},     // negative values
        {7, 7, 1000, 10, {}},               // one value
        {1, 40, 10, 2, {8, 16, 24, 32}},    // three values of the span for every row
        {1, 41, 10, 2, {}},                 // four: too thin
        {1, 10, 0, 2, {}},                  // no statistics
        {0, 5, 1000, 10, {0, 1, 2, 3, 4}},  // more ranges than values: one value each
        {lo, hi, hi, hi / 2 + 1, {-1}},     // the whole span of int64, no overflow
    };
    for (const Case& c : cases) {
        const auto ends = backup::SteppedUpperEnds(c.least, c.greatest, c.rows, c.perChunk);
        EXPECT_EQ(ends, c.ends) << c.least << ".." << c.greatest << " rows " << c.rows;
        for (size_t i = 0; i < ends.size(); ++i) {
            EXPECT_GE(ends[i], c.least);
            EXPECT_LT(ends[i], c.greatest);
            if (i > 0) {
                EXPECT_GT(ends[i], ends[i - 1]);
            }
        }
    }
}

// A range's key as a condition: the key's columns in order, each value as
// a literal that compares in the column's own collation.
TEST(KeyRanges, ConditionsAndLiterals) {
    using backup::TKeyColumn;
    const std::vector<TKeyColumn> one{{"id", "int", ""}};
    EXPECT_EQ(backup::RangeCondition(one, {"5"}, true), "`id` > 5");
    EXPECT_EQ(backup::RangeCondition(one, {"5"}, false), "`id` <= 5");
    const std::vector<TKeyColumn> two{{"a`b", "varchar", "latin5"}, {"d", "date", ""}};
    const std::vector<std::string> values{backup::ValueLiteral(two[0], "DD"),
                                          backup::ValueLiteral(two[1], "2024-02-29")};
    EXPECT_EQ(values[0], "_latin5 X'DD'");
    EXPECT_EQ(values[1], "'2024-02-29'");
    EXPECT_EQ(backup::RangeCondition(two, values, true),
              "((`a``b` > _latin5 X'DD') OR (`a``b` = _latin5 X'DD' AND `d` > '2024-02-29'))");
    EXPECT_EQ(backup::RangeCondition(two, values, false),
              "((`a``b` < _latin5 X'DD') OR (`a``b` = _latin5 X'DD' AND `d` <= '2024-02-29'))");
    EXPECT_EQ(backup::ValueLiteral({"k", "varbinary", ""}, "00FF"), "X'00FF'");
    for (const char* type : {"int", "bigint", "decimal", "date", "datetime", "time", "year", "char",
                             "varchar", "binary", "varbinary"})
        EXPECT_TRUE(backup::KeyTypeCuts(type)) << type;
    for (const char* type : {"timestamp", "double", "float", "enum", "set", "text", "blob", "bit"})
        EXPECT_FALSE(backup::KeyTypeCuts(type)) << type;
}

}  // namespace
