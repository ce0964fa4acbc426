/*
 * Drives Tslidepullf in-process against a local HTTP server and checks three things: the files in
 * a scratch folder, the requests the server saw and the errors that came out. Two entry points are
 * used. indirkaydetbtnClick fetches pictures 1 to 10 in order and throws on a broken transfer, a
 * bad picture or a file it cannot write; Run adds the wait for a connection, the reporting of
 * errors and the time limit, and returns 0 when all ten were handled or 1 when the timer ended it.
 * Routes must be set on the server before the form is started.
 */
#include "slides/slidepullf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "slides/picture_file.h"
#include "slides/tests/jpeg_fixtures.h"
#include "slides/tests/test_server.h"
#include "tests/support/test_env.h"

namespace slides {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using slidestest::Jpegs;
using Clock = std::chrono::steady_clock;

// Both ends are included: Paths(1, 3) gives the paths for 1.jpg, 2.jpg and 3.jpg. The address is
// spelled out here and not taken from PictureAddress, so a change there makes the comparisons
// fail.
std::vector<std::string> Paths(int from, int to) {
    std::vector<std::string> paths;
    for (int n = from; n <= to; ++n)
        paths.push_back("/_vantoraslayt/" + std::to_string(n) + ".jpg");
    return paths;
}

// GoogleTest builds a new fixture for each test, so routes, recorded requests, files and reports
// do not carry over from one test to the next.
class SlidepullfTest : public ::testing::Test {
  protected:
    // Gives options that work without a real network or a message box: the probe says online at
    // once, and reports are collected in the fixture. Tests change single fields afterwards. The
    // report callback captures this, so a form must not outlive the fixture; the tests keep theirs
    // as locals.
    SlidepullOptions Options() {
        SlidepullOptions o;
        o.host = server.Host();
        o.folder = dir.path();
        o.online_probe = [] { return true; };
        o.report = [this](const std::string& text, Clock::time_point) { reports.push_back(text); };
        return o;
    }
    std::string Slide(int n) const { return dir / (std::to_string(n) + ".jpg"); }
    bool HasSlide(int n) const { return fs::exists(Slide(n)); }
    // Calling it again for the same number replaces the earlier answer, which the tests that loop
    // over several statuses or bodies rely on.
    void Serve(int n, const std::string& bytes, int status = 200,
               const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        server.Answer(PictureAddress(n), status, bytes, headers);
    }

    slidestest::TestServer server;
    dbvtest::TempDir dir;
    std::vector<std::string> reports;
};

TEST_F(SlidepullfTest, StoresEveryPictureTheHostHasByteForByte) {
    // The truncated JPEG and the empty body are stored like the others, so a picture need not be
    // complete to be kept.
    const std::string pictures[] = {Jpegs().baseline, Jpegs().progressive, Jpegs().cmyk,
                                    Jpegs().truncated, ""};
    Serve(1, pictures[0]);
    Serve(2, pictures[1]);
    Serve(3, pictures[2]);
    Serve(7, pictures[3]);
    Serve(10, pictures[4]);  // an empty body still makes a file
    Tslidepullf form(Options());
    EXPECT_TRUE(form.indirkaydetbtnClick());

    EXPECT_EQ(dbvtest::ReadFile(Slide(1)), pictures[0]);
    EXPECT_EQ(dbvtest::ReadFile(Slide(2)), pictures[1]);
    EXPECT_EQ(dbvtest::ReadFile(Slide(3)), pictures[2]);
    EXPECT_EQ(dbvtest::ReadFile(Slide(7)), pictures[3]);
    EXPECT_EQ(dbvtest::ReadFile(Slide(10)), "");
    // These numbers have no route on the server, and its answer for them must neither stop the run
    // nor leave a file.
    for (int n : {4, 5, 6, 8, 9}) EXPECT_FALSE(HasSlide(n)) << n;
    // Numbering starts at 1 and has no leading zeros.
    EXPECT_FALSE(HasSlide(0));
    EXPECT_FALSE(fs::exists(dir / "01.jpg"));
    // All ten numbers are requested once each and in rising order, including those the server does
    // not have.
    EXPECT_EQ(server.RequestedPaths(), Paths(1, 10));
    EXPECT_TRUE(reports.empty());
}

// Statuses outside 200-299 skip the number without touching its file;
// redirects are not followed.
TEST_F(SlidepullfTest, StatusOutsideSuccessSkipsTheNumber) {
    // The target does exist and would answer 200, so a followed redirect would overwrite 3.jpg and
    // appear in the request list. The header goes out with the non-redirect statuses too, where it
    // must have no effect.
    const std::vector<std::pair<std::string, std::string>> to_elsewhere = {
        {"Location", "/_vantoraslayt/elsewhere.jpg"}};
    server.Answer("/_vantoraslayt/elsewhere.jpg", 200, Jpegs().progressive);
    for (int status : {404, 301, 302, 303, 307, 304, 401, 500, 503}) {
        SCOPED_TRACE(status);
        // Puts both files back to the same start for every status. Without removing 4.jpg, the
        // copy from the previous round would satisfy the check even if the run had stopped at 3.
        dbvtest::WriteFile(Slide(3), "earlier 3");
        fs::remove(Slide(4));
        // A 304 carries no body by definition.
        Serve(3, status == 304 ? "" : Jpegs().baseline, status, to_elsewhere);
        Serve(4, Jpegs().cmyk);
        Tslidepullf form(Options());
        EXPECT_TRUE(form.indirkaydetbtnClick());
        EXPECT_EQ(dbvtest::ReadFile(Slide(3)), "earlier 3");
        EXPECT_EQ(dbvtest::ReadFile(Slide(4)), Jpegs().cmyk);
    }
    // The server keeps its request list across the rounds, so one look at the end covers all nine
    // statuses.
    const auto paths = server.RequestedPaths();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/_vantoraslayt/elsewhere.jpg"), 0);
}

// A success status with a body that is no JPEG is fatal, unlike a bad status, which is only
// skipped. Pictures stored before the error stay, and the old file for the failing number is left
// as it was.
TEST_F(SlidepullfTest, HtmlPageStopsTheRoutineWithJpegError) {
    Serve(1, Jpegs().baseline);
    Serve(2, Jpegs().progressive);
    Serve(3, Jpegs().html, 200, {{"Content-Type", "text/html"}});
    // Would be stored if the routine went on after the error, so its absence below shows the stop.
    Serve(4, Jpegs().baseline);
    dbvtest::WriteFile(Slide(3), "earlier 3");
    Tslidepullf form(Options());
    try {
        form.indirkaydetbtnClick();
        ADD_FAILURE() << "no error";
    } catch (const JpegError& e) {
        EXPECT_EQ(std::string(e.what()), "JPEG error #53");  // libjpeg: not a JPEG file
    }
    EXPECT_EQ(dbvtest::ReadFile(Slide(1)), Jpegs().baseline);
    EXPECT_EQ(dbvtest::ReadFile(Slide(2)), Jpegs().progressive);
    EXPECT_EQ(dbvtest::ReadFile(Slide(3)), "earlier 3");
    EXPECT_FALSE(HasSlide(4));
    EXPECT_EQ(server.RequestedPaths(), Paths(1, 3));  // later numbers are not asked for
}

TEST_F(SlidepullfTest, PictureFileThatCannotBeWritten) {
    Serve(1, Jpegs().baseline);
    Serve(2, Jpegs().baseline);
    Serve(3, Jpegs().baseline);
    // A folder with the picture's name makes the write fail even when the tests run as root, which
    // removing write permission would not.
    fs::create_directory(Slide(2));
    Tslidepullf form(Options());
    try {
        form.indirkaydetbtnClick();
        ADD_FAILURE() << "no error";
    } catch (const FileCreateError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + Slide(2) + "\". Is a directory");
    }
    EXPECT_EQ(dbvtest::ReadFile(Slide(1)), Jpegs().baseline);
    EXPECT_FALSE(HasSlide(3));
    // Number 2 was fetched before its file failed; number 3 was never asked for.
    EXPECT_EQ(server.RequestedPaths(), Paths(1, 2));
}

// The host sees exactly these headers; a cookie it sets comes back on every
// later request of the run.
TEST_F(SlidepullfTest, RequestAsTheHostSeesIt) {
    Serve(1, Jpegs().baseline);
    // The cookie arrives with a 404, so cookies must be kept even from an answer whose body is
    // skipped.
    Serve(2, "", 404, {{"Set-Cookie", "oturum=abc123; Path=/"}});
    Tslidepullf form(Options());
    EXPECT_TRUE(form.indirkaydetbtnClick());

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 10u);
    for (size_t i = 0; i < requests.size(); ++i) {
        const auto& r = requests[i];
        SCOPED_TRACE(r.path);
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.version, "HTTP/1.1");
        EXPECT_EQ(r.Header("Host"), server.Host());
        EXPECT_EQ(r.Header("Accept"), "text/html, */*");
        EXPECT_EQ(r.Header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
        EXPECT_EQ(r.Header("Content-Type"), "text/html");
        EXPECT_EQ(r.Header("Content-Length"), "<absent>");
        // Indexes 0 and 1 are the requests for 1.jpg and 2.jpg, sent before the cookie was known.
        // From index 2 on it is returned, without the Path attribute.
        EXPECT_EQ(r.Header("Cookie"), i < 2 ? "<absent>" : "oturum=abc123");
        // The four are Host, Accept, User-Agent and Content-Type; Cookie makes the fifth. The
        // count catches headers that the HTTP library might add by itself.
        EXPECT_EQ(r.headers.size(), i < 2 ? 4u : 5u);  // nothing else
    }
}

// A proxy named in the environment is not taken: the host is reached
// directly.
TEST_F(SlidepullfTest, ProxyFromEnvironmentIsNotUsed) {
    // Nothing listens on this port, so a run that took the proxy would fail to connect instead of
    // quietly passing.
    slidestest::RefusingPort dead_proxy;
    const std::string proxy = "http://127.0.0.1:" + std::to_string(dead_proxy.Port());
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"})
        setenv(name, proxy.c_str(), 1);
    // An exclusion list covering the local address would bypass the proxy and let the test pass
    // for the wrong reason.
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    Serve(1, Jpegs().baseline);
    // The result is kept and exceptions are caught so that the proxy variables are cleared before
    // anything is judged. They belong to the whole process and would otherwise reach later tests.
    bool completed = false;
    try {
        Tslidepullf form(Options());
        completed = form.indirkaydetbtnClick();
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(name);
    EXPECT_TRUE(completed);
    EXPECT_EQ(dbvtest::ReadFile(Slide(1)), Jpegs().baseline);
}

// A refused connection stops the routine with the transport's text; the
// program then keeps to its timer.
TEST_F(SlidepullfTest, RefusedConnectionIsReportedAndTheTimerEndsTheRun) {
    slidestest::RefusingPort refusing;
    SlidepullOptions o = Options();
    o.host = "127.0.0.1:" + std::to_string(refusing.Port());
    o.time_limit = 1500ms;
    const auto start = Clock::now();
    // The form counts its limit from the same instant the test measures from, so the lower bound
    // of 1500 ms below holds exactly, without allowance for the time spent building the form.
    o.start = start;
    Tslidepullf form(o);
    EXPECT_EQ(form.Run(), 1);
    const auto took = Clock::now() - start;
    // Exactly one report: the routine stops at the first refused connection and does not try the
    // other nine numbers.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("Couldn't connect to server"), std::string::npos) << reports[0];
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 20s);
    EXPECT_FALSE(HasSlide(1));
}

// A host that accepts and then says nothing: the stall limit breaks the
// transfer like a lost connection.
TEST_F(SlidepullfTest, StalledTransferCountsAsConnectionError) {
    Serve(1, Jpegs().baseline);
    server.Hang(PictureAddress(2));
    SlidepullOptions o = Options();
    // Short enough for a test. The run time limit plays no part here, because the button handler
    // is called directly and not through Run.
    o.stall_limit = 1s;
    Tslidepullf form(o);
    const auto start = Clock::now();
    try {
        form.indirkaydetbtnClick();
        ADD_FAILURE() << "no error";
    } catch (const HttpError& e) {
        EXPECT_NE(std::string(e.what()).find("too slow"), std::string::npos) << e.what();
    }
    EXPECT_LT(Clock::now() - start, 20s);
    EXPECT_EQ(dbvtest::ReadFile(Slide(1)), Jpegs().baseline);
    EXPECT_FALSE(HasSlide(2));
}

// A body far larger than any slide is refused like a broken connection,
// before it fills the memory, and nothing is stored for its number.
TEST_F(SlidepullfTest, EndlessBodyIsRefusedAndNothingStored) {
    // The three modes differ in what the client can know beforehand: only the declared length
    // allows a refusal from the headers, while the other two must be stopped by counting the bytes
    // received.
    struct Case {
        std::string mode;
        long long length;
    } cases[] = {
        {"plain", 0},                            // no length: the connection would end it
        {"chunked", 0},                          // chunks without end
        {"declared", 2LL * 1024 * 1024 * 1024},  // a 2 GB Content-Length
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Clears the result of the previous mode, so 1.jpg must be fetched anew each time.
        fs::remove(Slide(1));
        dbvtest::WriteFile(Slide(2), "earlier 2");
        Serve(1, Jpegs().baseline);
        server.Endless(PictureAddress(2), c.mode, c.length);
        Serve(3, Jpegs().baseline);
        Tslidepullf form(Options());
        try {
            form.indirkaydetbtnClick();
            ADD_FAILURE() << "no error";
        } catch (const HttpError& e) {
            // 33554432 bytes is 32 MiB. All three modes must give the same text, whether the size
            // was announced or counted.
            EXPECT_EQ(std::string(e.what()),
                      "The answer for /_vantoraslayt/2.jpg is larger than 33554432 bytes");
        }
        EXPECT_EQ(dbvtest::ReadFile(Slide(1)), Jpegs().baseline);
        EXPECT_EQ(dbvtest::ReadFile(Slide(2)), "earlier 2");
        EXPECT_FALSE(HasSlide(3));
        // Far below the 32 MiB limit, so the partial body was not handed to the image before the
        // refusal.
        EXPECT_TRUE(form.Image1().Bytes().size() < 1024 * 1024);
    }
    // Nothing half-written is left beside the pictures.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().extension(), ".jpg") << entry.path();
}

// Whatever the host does, the run ends by its time limit.
TEST_F(SlidepullfTest, SilentHostCannotHoldTheRunPastItsTime) {
    // The very first request hangs and the stall limit is left at its default, so the run's own
    // deadline has to break off a transfer in progress.
    server.Hang(PictureAddress(1));
    SlidepullOptions o = Options();
    o.time_limit = 1500ms;
    const auto start = Clock::now();
    o.start = start;
    Tslidepullf form(o);
    EXPECT_EQ(form.Run(), 1);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 20s);
}

TEST_F(SlidepullfTest, WaitsForTheSystemToReportAConnection) {
    Serve(1, Jpegs().baseline);
    int asked = 0;
    SlidepullOptions o = Options();
    o.online_poll = 100ms;
    // Answers no, no, yes. The exact count of 3 below also shows that the probe is not asked again
    // once it has said yes.
    o.online_probe = [&asked] { return ++asked >= 3; };
    Tslidepullf form(o);
    EXPECT_EQ(form.Run(), 0);  // all ten handled: ends at once
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(dbvtest::ReadFile(Slide(1)), Jpegs().baseline);
}

// Being offline is not an error: nothing is reported and no request is sent, but the result is
// still 1 because the pictures were not handled.
TEST_F(SlidepullfTest, NeverOnlineFetchesNothingAndEndsByTheTimer) {
    int asked = 0;
    SlidepullOptions o = Options();
    o.online_poll = 100ms;
    o.time_limit = 1000ms;
    const auto start = Clock::now();
    o.start = start;
    o.online_probe = [&asked] {
        ++asked;
        return false;
    };
    Tslidepullf form(o);
    EXPECT_EQ(form.Run(), 1);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 1000ms);
    EXPECT_LT(took, 20s);
    // At 100 ms per poll about ten questions fit into the second. Only two are required, so a slow
    // machine does not fail the test.
    EXPECT_GE(asked, 2);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(reports.empty());
}

// The cap is read from Deadline and not waited for. An hour is asked for, and the deadline must
// still lie within kRunLimit of the start.
TEST_F(SlidepullfTest, RunsNoLongerThanFiveMinutesWhateverItIsTold) {
    SlidepullOptions o = Options();
    o.time_limit = std::chrono::hours(1);
    Tslidepullf form(o);
    EXPECT_LE(form.Deadline() - o.start, kRunLimit);
}

}  // namespace
}  // namespace slides
