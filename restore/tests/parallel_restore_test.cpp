// dbvault-restore --jobs N against the real server: sakila (foreign keys,
// triggers, views, routines, spatial and full-text columns) and a table
// whose rows the sessions share restore equal on 1, 2, 4 and 8 sessions,
// with the rows of a table without a key in the script's order on one;
// a statement that fails on one session ends the others and is named with
// its own line, every row before it in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
// GCC 12 takes a member of <regex>'s automaton for one used unset (its bug
// 105562, mended in GCC 13): a false warning in the library's own code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/backup_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/test_mysql.h"

namespace fs = std::filesystem;

namespace {

class ParallelRestoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
    }
    void TearDown() override {
        for (const std::string& db : made) dbvtest::Sql("DROP DATABASE IF EXISTS `" + db + "`");
    }
    // dbvault-restore with the login of ip.txt in `workdir` (default: dir).
    dbvtest::CommandResult Restore(std::vector<std::string> args, const std::string& workdir = "") {
        args.insert(args.begin(), dbvtest::BinDir() + "/dbvault-restore");
        return dbvtest::Run(args, {}, {}, workdir.empty() ? dir.path().string() : workdir);
    }
    std::string Target(const std::string& of) {
        made.push_back(of + "_j" + std::to_string(made.size()));
        return made.back();
    }

    dbvtest::TempDir dir;
    std::vector<std::string> made;
};

std::string Sakila(const std::string& name) {
    const fs::path path =
        fs::path(dbvtest::SourceDir()) / ".." / "shared" / "data" / "sakila" / name;
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sakila loaded into `database`: its files make and use `sakila`.
void LoadSakila(const std::string& database, const std::string& schema, const std::string& data) {
    for (std::string script : {schema, data}) {
        script = std::regex_replace(
            script, std::regex(R"((^|\n)\s*(DROP|CREATE) SCHEMA[^;]*;)", std::regex::icase), "$1");
        script = std::regex_replace(script,
                                    std::regex(R"((^|\n)\s*USE sakila;)", std::regex::icase), "$1");
        script = std::regex_replace(script, std::regex(R"(\bsakila\.)"), database + ".");
        dbvtest::LoadScript(script, database, "utf8mb4");
    }
}

}  // namespace

TEST_F(ParallelRestoreTest, SakilaAndASharedTableRestoreEqualOnOneTwoFourAndEightSessions) {
    const std::string schema = Sakila("sakila-mv-schema.sql"), data = Sakila("sakila-mv-data.sql");
    if (schema.empty() || data.empty()) GTEST_SKIP() << "no sakila beside the source";
    dbvtest::ScratchDatabase src("prs");
    LoadSakila(src.name(), schema, data);
    // A table of some hundred statements, whose rows the sessions share,
    // and one without a key, whose rows come back in the script's order on
    // one session.
    src.Exec(
        "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
        "INSERT INTO ayarlar VALUES (0, '34');"
        "CREATE TABLE paylasilan (id INT PRIMARY KEY, ad VARCHAR(120) CHARACTER SET utf8mb4, "
        "b BLOB) ENGINE=InnoDB;"
        "INSERT INTO paylasilan SELECT seq, CONCAT('satır ', seq, ' ', REPEAT('ğüşiöç', 12)), "
        "IF(seq % 5, UNHEX(SHA2(seq, 256)), NULL) FROM seq_1_to_40000;"
        "CREATE TABLE sirali (n INT, ad VARCHAR(60)) ENGINE=InnoDB;"
        "INSERT INTO sirali SELECT (seq * 7919) % 30011, CONCAT('n', seq) FROM seq_1_to_30000;");
    const std::string archive = backuptest::ArchiveOfRun(dir.path().string(), src.name());
    ASSERT_FALSE(archive.empty());
    const std::string order = dbvtest::Sql("SELECT n FROM sirali", src.name());
    for (const int jobs : {1, 2, 4, 8}) {
        SCOPED_TRACE(std::to_string(jobs) + " sessions");
        const std::string target = Target(src.name());
        const auto r = Restore({archive, "--database", target, "--jobs", std::to_string(jobs)});
        ASSERT_EQ(r.status, 0) << r.err << r.out;
        EXPECT_NE(r.out.find("tablo `paylasilan`: aynı (40000 satır)"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("tablo `rental`: aynı (16044 satır)"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("her tablo ve nesne yedekle aynı"), std::string::npos) << r.out;
        EXPECT_EQ(backuptest::Fingerprint(target), backuptest::Fingerprint(src.name()));
        if (jobs == 1) {
            EXPECT_TRUE(dbvtest::Sql("SELECT n FROM sirali", target) == order);
        }
        dbvtest::Sql("DROP DATABASE `" + target + "`");
    }
}

// A table whose rows a statement of its own cuts in two (here ENABLE KEYS
// in the middle): the sessions share the first run of rows, each taking
// blocks of them; the owner closes them at that statement and loads the
// rest alone.  Every row is in once, whatever the blocks the others took.
TEST_F(ParallelRestoreTest, RowsAfterAStatementOfTheirTableAreAllIn) {
    dbvtest::ScratchDatabase src("prk");
    src.Exec(
        "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
        "INSERT INTO ayarlar VALUES (0, '34');"
        "CREATE TABLE iki (id INT PRIMARY KEY, ad VARCHAR(120) CHARACTER SET utf8mb4) "
        "ENGINE=InnoDB;"
        "INSERT INTO iki SELECT seq, CONCAT('satır ', seq, ' ', REPEAT('ğüşiöç', 12)) "
        "FROM seq_1_to_40000;");
    const std::string archive = backuptest::ArchiveOfRun(dir.path().string(), src.name());
    ASSERT_FALSE(archive.empty());
    const std::string cut =
        backuptest::AlteredArchive(archive, dir.path() / "cut", [](std::string& script) {
            const std::string insert = "INSERT INTO `iki`";
            std::vector<size_t> at;
            for (size_t i = script.find(insert); i != std::string::npos;
                 i = script.find(insert, i + 1))
                at.push_back(i);
            ASSERT_GT(at.size(), 20u);
            script.insert(at[at.size() / 3], "ALTER TABLE `iki` ENABLE KEYS;\r\n");
        });
    for (const int jobs : {2, 4}) {
        SCOPED_TRACE(std::to_string(jobs) + " sessions");
        const std::string target = Target(src.name());
        const auto r = Restore({cut, "--database", target, "--jobs", std::to_string(jobs)});
        ASSERT_EQ(r.status, 0) << r.err << r.out;
        EXPECT_NE(r.out.find("tablo `iki`: aynı (40000 satır)"), std::string::npos) << r.out;
        EXPECT_EQ(backuptest::Fingerprint(target), backuptest::Fingerprint(src.name()));
        dbvtest::Sql("DROP DATABASE `" + target + "`");
    }
}

// A row statement in the middle of one table that the server rejects (a
// key the table already holds), with other tables loading beside it: the
// restore ends on every session, names the statement's own line (not that
// of the statements it was joined with), and every row before it is in.
// Where the table's rows are shared out between sessions, the statement it
// conflicts with (the table's first, holding the same key) may run after
// it and be the one refused: either line is then the truth, and no row is
// in twice.
TEST_F(ParallelRestoreTest, AStatementThatFailsOnOneSessionEndsTheOthersAndIsNamedWithItsLine) {
    for (const char* engine : {"InnoDB", "MyISAM"}) {
        SCOPED_TRACE(engine);
        dbvtest::ScratchDatabase src("prf");
        std::string make =
            "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
            "INSERT INTO ayarlar VALUES (0, '34');";
        for (int i = 1; i <= 6; ++i)
            make += "CREATE TABLE t" + std::to_string(i) +
                    " (id INT PRIMARY KEY, ad VARCHAR(100)) ENGINE=" + engine + "; INSERT INTO t" +
                    std::to_string(i) + " SELECT seq, REPEAT('x', 90) FROM seq_1_to_3000;";
        src.Exec(make);
        fs::create_directories(dir / src.name());
        const std::string archive = backuptest::ArchiveOfRun(dir / src.name(), src.name());
        ASSERT_FALSE(archive.empty());
        // The third INSERT of t4 begins with the key of the first row.
        uint64_t line = 0, first = 0, firstLine = 0;
        const std::string altered = backuptest::AlteredArchive(
            archive, dir / (src.name() + "_altered"), [&](std::string& s) {
                const std::string head = "INSERT INTO `t4` VALUES";
                size_t at = s.find(head);
                ASSERT_NE(at, std::string::npos);
                firstLine = 1 + std::count(s.begin(), s.begin() + at, '\n');
                for (int n = 1; n < 3 && at != std::string::npos; ++n) at = s.find(head, at + 1);
                ASSERT_NE(at, std::string::npos);
                const size_t from = s.find('(', at) + 1, to = s.find(',', from);
                first = std::stoull(s.substr(from, to - from));
                ASSERT_GT(first, 1u);
                s.replace(from, to - from, "1");
                line = 1 + std::count(s.begin(), s.begin() + at, '\n');
            });
        for (const int jobs : {1, 4, 8}) {
            SCOPED_TRACE(std::to_string(jobs) + " sessions");
            const std::string target = Target(src.name());
            const auto r = Restore({altered, "--database", target, "--jobs", std::to_string(jobs)},
                                   dir / src.name());
            EXPECT_EQ(r.status, 5) << r.err << r.out;
            const auto named = [&](uint64_t l) {
                return r.err.find("dbvault-restore: satır " + std::to_string(l) +
                                  " (tablo `t4`): Duplicate entry '1'") != std::string::npos;
            };
            const bool itsOwn = named(line);
            EXPECT_TRUE(itsOwn || (jobs > 1 && named(firstLine)))
                << r.err << " (put at line " << line << ")";
            EXPECT_NE(r.err.find("betiğin o satırdan önce yaptıkları duruyor"), std::string::npos)
                << r.err;
            // The rows of the statements before it are in, none twice.
            const std::string before = dbvtest::Sql(
                "SELECT COUNT(*), COUNT(DISTINCT id) FROM t4 WHERE id < " + std::to_string(first),
                target);
            if (itsOwn) {
                EXPECT_EQ(before,
                          std::to_string(first - 1) + "\t" + std::to_string(first - 1) + "\n");
            } else {
                const size_t tab = before.find('\t');
                EXPECT_EQ(before.substr(0, tab) + "\n", before.substr(tab + 1)) << "a row twice";
            }
            dbvtest::Sql("DROP DATABASE IF EXISTS `" + target + "`");
        }
    }
}

namespace {

// Each table's part sets the session's settings and puts them back, and
// the sessions leave out the SETs that change nothing together: rows that
// read differently under other settings (a key of 0 under
// NO_AUTO_VALUE_ON_ZERO, TIMESTAMPs written in UTC, texts in utf8mb4) come
// back as they were on 1, 4 and 8 sessions, also where the script changes
// a setting between two parts and puts it back in the next.
TEST_F(ParallelRestoreTest, TheSettingsOfEveryTablesPartHoldForItsRows) {
    dbvtest::ScratchDatabase src("prs");
    std::string make =
        "SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO', time_zone = '+03:00';"
        "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
        "INSERT INTO ayarlar VALUES (0, '34');";
    for (int i = 1; i <= 12; ++i) {
        const std::string t = "t" + std::to_string(i);
        make += "CREATE TABLE " + t +
                " (id INT AUTO_INCREMENT PRIMARY KEY, at TIMESTAMP NULL, ad VARCHAR(40) "
                "CHARACTER SET utf8mb4) ENGINE=InnoDB; INSERT INTO " +
                t + " VALUES (0, '2021-03-28 03:30:00', 'sıfır ğüş'), (5, '2021-10-31 " +
                "02:30:00', 'beş " + std::to_string(i) + "'), (9, NULL, NULL);";
    }
    src.Exec(make);
    const std::string archive = backuptest::ArchiveOfRun(dir.path().string(), src.name());
    ASSERT_FALSE(archive.empty());
    // Before the rows of three tables: a time zone set and put back (sent
    // the first time, then known to change nothing), and set again alone.
    const std::string altered =
        backuptest::AlteredArchive(archive, dir.path() / "altered", [](std::string& s) {
            std::vector<std::pair<size_t, std::string>> at;
            for (const char* t : {"t2", "t5", "t6"}) {
                const size_t rows = s.find("INSERT INTO `" + std::string(t) + "`");
                ASSERT_NE(rows, std::string::npos);
                at.emplace_back(rows,
                                std::string(t) == "t6"
                                    ? "SET TIME_ZONE='+00:00';\r\n"
                                    : "SET TIME_ZONE='+05:00';\r\nSET TIME_ZONE='+00:00';\r\n");
            }
            std::sort(at.rbegin(), at.rend());
            for (const auto& [rows, settings] : at) s.insert(rows, settings);
        });
    const std::string want = backuptest::Fingerprint(src.name());
    for (const std::string& from : {archive, altered}) {
        for (const int jobs : {1, 4, 8}) {
            SCOPED_TRACE(std::to_string(jobs) + " sessions, " + from);
            const std::string target = Target(src.name());
            const auto r = Restore({from, "--database", target, "--jobs", std::to_string(jobs)});
            ASSERT_EQ(r.status, 0) << r.err << r.out;
            EXPECT_EQ(backuptest::Fingerprint(target), want);
            EXPECT_EQ(dbvtest::Sql("SELECT GROUP_CONCAT(id, ' ', UNIX_TIMESTAMP(at), ' ', "
                                   "HEX(ad) ORDER BY id) FROM `" +
                                   target + "`.t12"),
                      dbvtest::Sql("SELECT GROUP_CONCAT(id, ' ', UNIX_TIMESTAMP(at), ' ', "
                                   "HEX(ad) ORDER BY id) FROM `" +
                                   src.name() + "`.t12"));
            dbvtest::Sql("DROP DATABASE `" + target + "`");
        }
    }
}

}  // namespace
