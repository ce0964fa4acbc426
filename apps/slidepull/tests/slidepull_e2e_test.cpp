// Runs the real slidepull program, copied into a scratch folder so that its
// settings and pictures live beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "slides/connectivity.h"
#include "slides/tests/jpeg_fixtures.h"
#include "slides/tests/test_server.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using slidestest::Jpegs;

class SlidepullProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Errors go to standard error unless a test asks for a display.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
        fs::copy_file(dbvtest::BinDir() + "/slidepull", program());
    }
    std::string program() const { return dir / "slidepull"; }
    void Settings(const std::string& host, int limit_ms = 0) {
        std::string ini = "[slaytlar]\r\nhost=" + host + "\r\n";
        if (limit_ms) ini += "[test]\r\ntime_limit_ms=" + std::to_string(limit_ms) + "\r\n";
        dbvtest::WriteFile(dir / "slidepull.ini", ini);
    }
    void RequireConnection() {
        if (!slides::SystemReportsConnection())
            GTEST_SKIP() << "this machine reports no network connection, so slidepull waits";
    }
    dbvtest::CommandResult Run(const std::vector<std::string>& env = {}) {
        const auto start = Clock::now();
        // From another folder: the settings and pictures belong beside the
        // program, not in the working directory.
        auto r = dbvtest::Run({program()}, {}, env, elsewhere.path().string());
        took = Clock::now() - start;
        return r;
    }

    dbvtest::TempDir dir;
    dbvtest::TempDir elsewhere;
    Clock::duration took{};
};

TEST_F(SlidepullProgramTest, FetchesBesideItselfAndEndsWhenDone) {
    RequireConnection();
    slidestest::TestServer server;
    server.Answer("/_vantoraslayt/1.jpg", 200, Jpegs().progressive);
    server.Answer("/_vantoraslayt/10.jpg", 200, Jpegs().cmyk);
    dbvtest::WriteFile(dir / "5.jpg", "earlier 5");
    Settings(server.Host());
    const auto r = Run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dbvtest::ReadFile(dir / "1.jpg"), Jpegs().progressive);
    EXPECT_EQ(dbvtest::ReadFile(dir / "10.jpg"), Jpegs().cmyk);
    EXPECT_EQ(dbvtest::ReadFile(dir / "5.jpg"), "earlier 5");
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_EQ(server.Requests().size(), 10u);
    EXPECT_LT(took, 60s);  // did not wait for its five minutes
}

TEST_F(SlidepullProgramTest, MissingSettingsFetchNothing) {
    const auto r = Run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Ayar dosyası okunamıyor: \"" + dir / "slidepull.ini" +
                         "\". No such file or directory\n");
    dbvtest::WriteFile(dir / "slidepull.ini", "[slaytlar]\nhost=\n");
    const auto r2 = Run();
    EXPECT_EQ(r2.status, 1);
    EXPECT_NE(r2.err.find("host ayarı yok"), std::string::npos) << r2.err;
}

TEST_F(SlidepullProgramTest, RefusedConnectionIsReportedAndTheTimerEndsTheProgram) {
    RequireConnection();
    slidestest::RefusingPort refusing;
    Settings("127.0.0.1:" + std::to_string(refusing.Port()), 2000);
    const auto r = Run();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Couldn't connect to server"), std::string::npos) << r.err;
    EXPECT_GE(took, 2000ms);  // it does not end by itself after the error
    EXPECT_LT(took, 30s);
}

TEST_F(SlidepullProgramTest, EndsOnTimeAgainstAHostThatNeverAnswers) {
    RequireConnection();
    slidestest::TestServer server;
    server.Answer("/_vantoraslayt/1.jpg", 200, Jpegs().baseline);
    server.Hang("/_vantoraslayt/2.jpg");
    Settings(server.Host(), 2000);
    const auto r = Run();
    EXPECT_EQ(r.status, 1);
    EXPECT_GE(took, 2000ms);
    EXPECT_LT(took, 30s);
    EXPECT_EQ(dbvtest::ReadFile(dir / "1.jpg"), Jpegs().baseline);
    EXPECT_FALSE(fs::exists(dir / "2.jpg"));
}

// With a display the error goes to a message box, which nobody closes here:
// the program must still end by its time.
TEST_F(SlidepullProgramTest, UnansweredMessageBoxDoesNotHoldTheProgram) {
    RequireConnection();
    slidestest::TestServer server;
    server.Answer("/_vantoraslayt/1.jpg", 200, Jpegs().html);
    Settings(server.Host(), 3000);
    const auto r = Run({"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("JPEG error"), std::string::npos) << r.err;  // shown, not printed
    EXPECT_GE(took, 3000ms);
    EXPECT_LT(took, 40s);
    EXPECT_FALSE(fs::exists(dir / "1.jpg"));
}

}  // namespace
