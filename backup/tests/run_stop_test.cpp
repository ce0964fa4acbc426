// Stopping a run: the server's statement ends, nothing of the run is left,
// the previous archive of the hour stays, and the tool can run again.
#include "backup/run_stop.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "backup/backup_run.h"
#include "backup/tests/fault_env.h"
#include "mysql/mysql.h"
#include "tests/support/backup_fixture.h"
#include "tests/support/test_mysql.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(RunStop, RequestIsSeenThroughTheFlagAndTheDescriptorUntilReset) {
    backup::TRunStop stop;
    EXPECT_FALSE(stop.Requested());
    EXPECT_NO_THROW(stop.ThrowIfRequested());
    stop.Request();
    stop.Request();
    EXPECT_TRUE(stop.Requested());
    pollfd p{stop.WaitFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 1);
    try {
        stop.ThrowIfRequested();
        ADD_FAILURE() << "no exception";
    } catch (const backup::EBackupStopped& e) {
        EXPECT_STREQ(e.what(), "Yedekleme durduruldu.");
    }
    stop.Reset();
    EXPECT_FALSE(stop.Requested());
    EXPECT_EQ(::poll(&p, 1, 0), 0);
}

class RunStopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        db = std::make_unique<dbvtest::ScratchDatabase>("st");
        db->Exec(
            "ALTER DATABASE CHARACTER SET latin5;"
            "CREATE TABLE buyuk (id INT PRIMARY KEY, ad VARCHAR(200));"
            "INSERT INTO buyuk SELECT seq, REPEAT('x', 100) FROM seq_1_to_300000;"
            "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
            "INSERT INTO ayarlar VALUES (0, '34');");
        backuptest::WriteConfig(dir.path(), db->name());
        cwd = std::make_unique<backuptest::TCurrentDir>(dir.path());
        run = std::make_unique<backup::TBackupRun>(messages);
        run->OutputDir = dir.path().string() + "/";
        const std::time_t now = std::time(nullptr);
        env.FixClock(now);
        run->Env = &env;
        ASSERT_EQ(run->Start(), backup::TBackupRun::srStarted);
        // The archive an earlier run of this hour left.
        std::tm local{};
        localtime_r(&now, &local);
        previous = dir / backup::ArchiveFileName(db->name(), local);
        dbvtest::WriteFile(previous, "the earlier archive");
    }

    // The run's connection as the server's process list shows it.
    std::string ServerCommand(unsigned long id) {
        return dbvtest::Sql(
            "SELECT CONCAT(COMMAND, '/', IFNULL(STATE, '')) FROM "
            "information_schema.PROCESSLIST WHERE ID = " +
            std::to_string(id));
    }

    std::unique_ptr<dbvtest::ScratchDatabase> db;
    dbvtest::TempDir dir;
    backuptest::TFaultEnv env;
    backuptest::TRecordingMessages messages;
    std::unique_ptr<backuptest::TCurrentDir> cwd;
    std::unique_ptr<backup::TBackupRun> run;
    std::string previous;
};

TEST_F(RunStopTest, StopEndsTheServersStatementAndLeavesTheFolderAsItWas) {
    const unsigned long id = run->baglanti.ThreadId();
    // Holds the large table so the run's read waits in the server, where
    // only ending the statement can wake it.  Released late in any case, so
    // a run that is never woken still ends.
    TMySqlConnection locker;
    dbvtest::UseTestServer(locker, db->name());
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::function<bool()> ready;  // when to press stop
    } cases[] = {
        {"while reading a large table", [] {},
         [&] { return run->Progress.Snapshot().rows > 1000; }},
        {"while waiting in the server for a table lock",
         [&] {
             locker.Open();
             locker.Execute("LOCK TABLES buyuk WRITE");
         },
         [&] { return ServerCommand(id).find("metadata lock") != std::string::npos; }},
    };
    const auto before = backuptest::FilesIn(dir.path());
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        run->Stop.Reset();
        c.prepare();
        Clock::time_point pressed{};
        std::thread presser([&] {
            const auto giveUp = Clock::now() + std::chrono::seconds(60);
            while (!c.ready() && Clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            pressed = Clock::now();
            run->Stop.Request();
        });
        // A run that is never woken still ends when the lock goes.
        std::mutex m;
        std::condition_variable cv;
        bool returned = false;
        std::thread watchdog([&] {
            std::unique_lock lock(m);
            if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return returned; }))
                locker.Close();
        });
        std::string error;
        try {
            run->Backup();
        } catch (const backup::EBackupStopped& e) {
            error = e.what();
        } catch (const std::exception& e) {
            error = std::string("another error: ") + e.what();
        }
        const auto end = Clock::now();
        {
            std::lock_guard lock(m);
            returned = true;
        }
        cv.notify_all();
        watchdog.join();
        presser.join();
        const auto took = end - pressed;

        EXPECT_EQ(error, "Yedekleme durduruldu.");
        // Well within a second on any machine; the bound only tells a stop
        // from a run that waited for the lock or read the whole table.
        EXPECT_LT(took, std::chrono::seconds(10));
        EXPECT_EQ(ServerCommand(id), "Sleep/\n") << "the run's statement still runs";
        EXPECT_EQ(backuptest::FilesIn(dir.path()), before);
        EXPECT_EQ(dbvtest::ReadFile(previous), "the earlier archive");
        EXPECT_TRUE(messages.messages.empty());
        EXPECT_EQ(messages.busyDepth, 0);
        locker.Close();
    }

    // The tool runs again on the same connection, and this time to the end.
    run->Stop.Reset();
    ASSERT_TRUE(run->Backup());
    backuptest::ExpectArchiveSound(previous);
    EXPECT_EQ(run->Progress.Snapshot().rows, 300001);
}

}  // namespace
