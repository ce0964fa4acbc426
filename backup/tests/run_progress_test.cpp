// The progress of a run: the figures as the user reads them, and the model
// following a real run over a large table.
#include "backup/run_progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "backup/backup_run.h"
#include "base/terminal_line.h"
#include "tests/support/backup_fixture.h"

using backup::TProgressSnapshot;

namespace {

TEST(ProgressText, FiguresAreWrittenTheTurkishWay) {
    struct Case {
        uint64_t bytes;
        const char* size;
    } sizes[] = {
        {0, "0 bayt"},
        {1023, "1023 bayt"},
        {1024, "1,0 KB"},
        {1536, "1,5 KB"},
        {(1u << 20) - 1, "1024,0 KB"},
        {1u << 20, "1,0 MB"},
        {130u << 20, "130,0 MB"},
        {5ull << 30, "5,00 GB"},
    };
    for (const auto& c : sizes) EXPECT_EQ(backup::FormatSize(c.bytes), c.size) << c.bytes;

    EXPECT_EQ(backup::FormatCount(0), "0");
    EXPECT_EQ(backup::FormatCount(999), "999");
    EXPECT_EQ(backup::FormatCount(1000), "1.000");
    EXPECT_EQ(backup::FormatCount(1234567), "1.234.567");
}

TEST(ProgressText, LinesNameTableShareSizeTimeAndRate) {
    TProgressSnapshot s;
    s.phase = backup::rpDump;
    s.table = "müşteri";
    s.tableNumber = 2;
    s.tableCount = 5;
    s.rows = 12345;
    s.estimatedRows = 50000;
    s.bytes = 10 << 20;
    s.fraction = 0.25;
    s.elapsedSeconds = 10;
    EXPECT_EQ(backup::ProgressLine(s), " 25%  müşteri (2/5)  10,0 MB  00:10  1,0 MB/s");
    EXPECT_EQ(backup::ProgressCaption(s), "Tablo: müşteri (2/5)");
    EXPECT_EQ(backup::ProgressDetails(s),
              "12.345 / ~50.000 satır, 10,0 MB\nGeçen 00:10, kalan ~00:30");

    s.phase = backup::rpArchive;
    s.fraction = 0.5;
    EXPECT_EQ(backup::ProgressLine(s), " 50%  Arşiv yazılıyor...  10,0 MB  00:10  1,0 MB/s");
    // No time left is guessed outside the dump, nor before there is a basis.
    EXPECT_EQ(backup::ProgressDetails(s), "12.345 / ~50.000 satır, 10,0 MB\nGeçen 00:10");
}

// The row goes on showing the run after it ended (under the report): its
// clock stops with the run, so it shows the time the report gives.
TEST(RunClock, StopsWhenTheRunEnds) {
    backup::TRunProgress progress;
    progress.Begin();
    progress.SetPhase(backup::rpArchive);
    const double running = progress.Snapshot().elapsedSeconds;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(progress.Snapshot().elapsedSeconds, running);
    progress.SetPhase(backup::rpDone);
    const double atEnd = progress.Snapshot().elapsedSeconds;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(progress.Snapshot().elapsedSeconds, atEnd);
    EXPECT_GT(atEnd, running);
    // A new run counts from its own start.
    progress.Begin();
    EXPECT_LT(progress.Snapshot().elapsedSeconds, atEnd);
}

// Rows and bytes are counted alike whether a line comes whole or in parts
// (a line holding a large value), wherever it is cut.
TEST(RunProgressLines, LinesInPartsCountAsWholeLines) {
    const std::vector<std::string> script = {"INSERT INTO `t` VALUES",
                                             " (1,0xABCDEF,'x;'),",
                                             " (2,NULL,'y');",
                                             " (9);",
                                             "INSERT INTO `t` VALUES (3,'z');",
                                             "SELECT 1;",
                                             "REPLACE INTO `u` VALUES",
                                             " (4,';'),",
                                             " (5,'')",
                                             ";"};
    auto count = [&](size_t cut) {
        backup::TRunProgress p;
        p.Begin();
        for (const std::string& line : script) {
            // As the dump writer cuts: the first part holds the statement's
            // words and the row's opening parenthesis; then parts of `cut`
            // bytes, and an empty last part when the rest is a multiple of
            // them.
            std::string_view rest = line;
            const size_t open = rest.find('(');
            if (cut == 0 || open == std::string_view::npos) {
                p.OnLine(rest);
                continue;
            }
            p.OnLine(rest.substr(0, open + 1), false);
            rest.remove_prefix(open + 1);
            while (rest.size() >= cut) {
                p.OnLine(rest.substr(0, cut), false);
                rest.remove_prefix(cut);
            }
            p.OnLine(rest);
        }
        const TProgressSnapshot s = p.Snapshot();
        return std::pair(s.rows, s.bytes);
    };
    const auto whole = count(0);
    // Rows 1, 2 (the extended INSERT ends there, so " (9);" is none), 3, 4
    // and 5 (whose statement's ';' comes on a line of its own: not a row).
    EXPECT_EQ(whole.first, 5);
    for (size_t cut : {1, 2, 3, 5, 8, 13})
        EXPECT_EQ(count(cut), whole) << "parts of " << cut << " bytes";
}

class RunProgressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        db = std::make_unique<dbvtest::ScratchDatabase>("pg");
    }
    std::unique_ptr<dbvtest::ScratchDatabase> db;
    dbvtest::TempDir dir;
    backuptest::TRecordingMessages messages;
};

TEST_F(RunProgressTest, FollowsTheRunWithinALargeTableByTheServersStatistics) {
    db->Exec(
        "ALTER DATABASE CHARACTER SET latin5;"
        "CREATE TABLE buyuk (id INT PRIMARY KEY, ad VARCHAR(200));"
        "INSERT INTO buyuk SELECT seq, REPEAT('x', 100) FROM seq_1_to_200000;"
        "CREATE TABLE kucuk (id INT PRIMARY KEY);"
        "INSERT INTO kucuk VALUES (1), (2), (3);"
        "CREATE VIEW gorunum AS SELECT id FROM kucuk;"
        "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
        "INSERT INTO ayarlar VALUES (0, '34');"
        "ANALYZE TABLE buyuk, kucuk, ayarlar;");
    backuptest::WriteConfig(dir.path(), db->name());
    backuptest::TCurrentDir cwd(dir.path());
    backup::TBackupRun run(messages);
    run.OutputDir = dir.path().string() + "/";
    ASSERT_EQ(run.Start(), backup::TBackupRun::srStarted);

    std::vector<TProgressSnapshot> samples;
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            samples.push_back(run.Progress.Snapshot());
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    bool ok = false;
    try {
        ok = run.Backup();
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    done = true;
    sampler.join();
    ASSERT_TRUE(ok);

    const TProgressSnapshot end = run.Progress.Snapshot();
    EXPECT_EQ(end.phase, backup::rpDone);
    // The report gives the duration the row shows from then on.
    EXPECT_TRUE(run.LastReport().ends_with(", süre: " + text::ClockText(end.elapsedSeconds)))
        << run.LastReport();
    EXPECT_EQ(run.Progress.Snapshot().elapsedSeconds, end.elapsedSeconds);
    EXPECT_EQ(end.rows, 200000 + 3 + 1);  // every row of every table, the view has none
    EXPECT_EQ(end.tableCount, 4);
    EXPECT_EQ(end.fraction, 1);
    // InnoDB's statistics are estimates; they must be in the right range.
    EXPECT_GT(end.estimatedRows, 100000);
    EXPECT_LT(end.estimatedRows, 400000);
    EXPECT_GT(end.bytes, 200000 * 100);

    // Within the large table the share moves, and it never goes back.
    std::set<int> percentsInLargeTable;
    double last = 0;
    for (const auto& s : samples) {
        if (s.phase != backup::rpDump) continue;
        EXPECT_GE(s.fraction, last);
        last = s.fraction;
        EXPECT_LT(s.fraction, 1);
        if (s.table == "buyuk") percentsInLargeTable.insert(static_cast<int>(s.fraction * 100));
    }
    EXPECT_GE(percentsInLargeTable.size(), 3u);
}

}  // namespace
