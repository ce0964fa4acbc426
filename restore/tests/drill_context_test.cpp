// A drill sees what changes an object's behaviour beside its text: the
// order of a table's triggers, the character set and collation a view or
// routine runs under; an archive made before those were fingerprinted still
// drills, saying what it cannot prove.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "dump/fingerprint.h"
#include "tests/support/backup_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/test_mysql.h"
#include "zip/ZipReader.h"

namespace fs = std::filesystem;

namespace {

class DrillContextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        src = std::make_unique<dbvtest::ScratchDatabase>("dc");
        // Two BEFORE INSERT triggers whose order decides a new row's value;
        // a function and a view whose result depends on the collation they
        // run under; a function made by a latin1 client.
        src->Exec(
            "SET NAMES utf8mb4;"
            "CREATE TABLE t (id INT PRIMARY KEY, v INT);"
            "INSERT INTO t VALUES (1, 1), (2, 2);"
            "CREATE TRIGGER ta BEFORE INSERT ON t FOR EACH ROW SET NEW.v = NEW.v * 2;"
            "CREATE TRIGGER tb BEFORE INSERT ON t FOR EACH ROW SET NEW.v = NEW.v + 1;"
            "CREATE FUNCTION f() RETURNS INT DETERMINISTIC RETURN 'a' = 'A';"
            "CREATE VIEW w AS SELECT 'a' = 'A' AS same;"
            "SET NAMES latin1;"
            "CREATE FUNCTION g() RETURNS VARCHAR(20) DETERMINISTIC RETURN CHARSET('x');"
            "SET NAMES utf8mb4;"
            "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
            "INSERT INTO ayarlar VALUES (0, '34');");
        archive = backuptest::ArchiveOfRun(dir.path().string(), src->name());
        ASSERT_FALSE(archive.empty());
    }
    void TearDown() override {
        if (!target.empty()) dbvtest::Sql("DROP DATABASE IF EXISTS `" + target + "`");
    }

    dbvtest::CommandResult Restore(std::vector<std::string> args) {
        args.insert(args.begin(), dbvtest::BinDir() + "/dbvault-restore");
        return dbvtest::Run(args, {}, {}, dir.path());
    }
    // The archive with its script changed by `edit`, under another name.
    std::string Altered(const std::function<void(std::string&)>& edit) {
        return backuptest::AlteredArchive(archive, dir / ("altered" + std::to_string(++altered)),
                                          edit);
    }

    std::unique_ptr<dbvtest::ScratchDatabase> src;
    dbvtest::TempDir dir;
    std::string archive;
    std::string target;
    int altered = 0;
};

// Where the statement that makes `what` (" TRIGGER ta ") begins and ends
// (after its terminator), the settings lines before it excluded.
std::pair<size_t, size_t> Statement(const std::string& s, const std::string& what,
                                    const std::string& end) {
    const size_t at = s.find(what);
    if (at == std::string::npos) return {std::string::npos, std::string::npos};
    const size_t from = s.rfind("CREATE ", at);
    return {from, s.find(end, at) + end.size()};
}

void SwapTriggers(std::string& s) {
    const auto a = Statement(s, " TRIGGER ta ", " $$");
    const auto b = Statement(s, " TRIGGER tb ", " $$");
    ASSERT_NE(a.first, std::string::npos);
    ASSERT_NE(b.first, std::string::npos);
    ASSERT_LT(a.second, b.first);
    const std::string first = s.substr(a.first, a.second - a.first);
    const std::string second = s.substr(b.first, b.second - b.first);
    s.replace(b.first, second.size(), first);
    s.replace(a.first, first.size(), second);
}

void InsertBefore(std::string& s, const std::string& what, const std::string& end,
                  const std::string& line) {
    const auto at = Statement(s, what, end);
    ASSERT_NE(at.first, std::string::npos) << what;
    s.insert(at.first, line + "\r\n");
}

void WithoutSettingsLines(std::string& s) {
    size_t removed = 0;
    for (size_t at; (at = s.find("-- dbvault-settings ")) != std::string::npos; ++removed)
        s.erase(at, s.find("\r\n", at) + 2 - at);
    ASSERT_EQ(removed, 5u);
}

}  // namespace

TEST_F(DrillContextTest, ADrillNamesWhatChangesAnObjectBesideItsText) {
    struct Case {
        const char* what;
        std::function<void(std::string&)> edit;
        std::vector<std::string> said;
    } cases[] = {
        {"two BEFORE INSERT triggers swapped",
         SwapTriggers,
         {"tetikleyici `ta`: tablosunun aynı zamanlama ve olaydaki tetikleyicileri arasındaki "
          "sırası 2, "
          "yedekte 1",
          "tetikleyici `tb`: tablosunun aynı zamanlama ve olaydaki tetikleyicileri arasındaki "
          "sırası 1, "
          "yedekte 2"}},
        {"a collation set before the function",
         [](std::string& s) {
             InsertBefore(s, " FUNCTION `f`", " $$",
                          "/*!40101 SET collation_connection = utf8mb4_bin */ $$");
         },
         {"fonksiyon `f`: collation_connection değeri utf8mb4_bin, yedekte "}},
        {"a collation set before the view",
         [](std::string& s) {
             InsertBefore(s, " VIEW `w` ", ";", "SET collation_connection = utf8mb4_bin;");
         },
         {"görünüm `w`: collation_connection değeri utf8mb4_bin, yedekte "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = Restore({Altered(c.edit), "--drill"});
        EXPECT_EQ(r.status, 3) << r.err << r.out;
        for (const std::string& said : c.said)
            EXPECT_NE(r.out.find(said), std::string::npos) << said << "\n" << r.out;
        EXPECT_NE(r.out.find("yedekten FARKLI"), std::string::npos) << r.out;
    }
}

// The archive as it was made drills equal, the function made by a latin1
// client included, which runs under latin1 after a restore as before it.
TEST_F(DrillContextTest, AnUnalteredArchiveDrillsAndRestoresEachObjectsSettings) {
    auto r = Restore({archive, "--drill"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("tetikleyici `ta`: aynı"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fonksiyon `g`: aynı"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(dumpfp::kSettingsNotCovered), std::string::npos) << r.out;

    target = src->name() + "_back";
    r = Restore({archive, "--database", target});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(dbvtest::Sql("SELECT g(), f()", target), "latin1\t1\n");
    dbvtest::Sql("INSERT INTO t VALUES (3, 10)", target);
    EXPECT_EQ(dbvtest::Sql("SELECT v FROM t WHERE id = 3", target), "21\n");
}

// An archive whose fingerprints have no settings lines (made before they
// were taken) compares texts and rows as before and says what it cannot
// prove: a changed collation passes it.
TEST_F(DrillContextTest, AnOlderArchiveDrillsWithANote) {
    struct Case {
        const char* what;
        std::function<void(std::string&)> edit;
    } cases[] = {
        {"as it was made", WithoutSettingsLines},
        {"with a collation set before the function",
         [](std::string& s) {
             WithoutSettingsLines(s);
             InsertBefore(s, " FUNCTION `f`", " $$",
                          "/*!40101 SET collation_connection = utf8mb4_bin */ $$");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = Restore({Altered(c.edit), "--drill"});
        EXPECT_EQ(r.status, 0) << r.err << r.out;
        EXPECT_NE(r.out.find(std::string("  ") + dumpfp::kSettingsNotCovered + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("tetikleyici `ta`: aynı"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("her tablo ve nesne yedekle aynı"), std::string::npos) << r.out;
    }
    // A changed text is still found.
    const auto r = Restore({Altered([](std::string& s) {
                                WithoutSettingsLines(s);
                                const size_t at = s.find("NEW.v * 2");
                                ASSERT_NE(at, std::string::npos);
                                s.replace(at, 9, "NEW.v * 3");
                            }),
                            "--drill"});
    EXPECT_EQ(r.status, 3) << r.err << r.out;
    EXPECT_NE(r.out.find("tetikleyici `ta`: tanımı farklı"), std::string::npos) << r.out;
}
