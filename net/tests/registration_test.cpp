// The registration address and its request against the loopback HTTP server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "net/cloud_upload.h"
#include "net/tests/cloud_test_support.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cloud::Levhano;
using cloud::RegistrationUrl;
using cloudtest::HttpTargets;
using cloudtest::Unique;

// Waits until the HTTP server has recorded `count` requests containing
// `marker` (the request runs on its own thread), then returns them.
std::vector<std::string> ReceivedRequests(const std::string& marker, size_t count) {
    auto got = HttpTargets(marker);
    // Gives up after 100 x 100 ms, 10 seconds, and returns what there is, so callers must check
    // the size. It also stops as soon as `count` is reached and so cannot show that no further
    // request follows.
    for (int i = 0; i < 100 && got.size() < count; ++i) {
        std::this_thread::sleep_for(100ms);
        got = HttpTargets(marker);
    }
    return got;
}

// Builds strings without any server, so it stands outside the fixture and is not skipped with it.
// An empty plate keeps its "levhano=" key, and a plate holding "&soneklenendb=x" must not add a
// second parameter: its '&' and '=' become %26 and %3D.
TEST(RegistrationUrl, EachValueIsAPercentEncodedUtf8QueryComponent) {
    cloud::CloudSettings s;
    s.host = "bulut.example.com";
    struct Case {
        // Held as a Levhano because the same plate may come in as UTF-8 or as CP1254: there byte
        // 0xDD is U+0130, which goes out as %C4%B0.
        Levhano plate;
        std::string archive;
        std::string query;
    } cases[] = {
        {Levhano::FromUtf8("34"), "magaza-yedek-2024-03-05-14.zip",
         "levhano=34&soneklenendb=magaza-yedek-2024-03-05-14.zip"},
        {Levhano::FromUtf8(""), "a.zip", "levhano=&soneklenendb=a.zip"},
        // latin5 "34 İş" -> UTF-8 bytes, each escaped
        {Levhano::FromCp1254("34 \xDD\xFE"), "a.zip",
         "levhano=34%20%C4%B0%C5%9F&soneklenendb=a.zip"},
        // characters that would otherwise split or end the query
        {Levhano::FromUtf8("a&soneklenendb=x#y"), "b+c d%.zip",
         "levhano=a%26soneklenendb%3Dx%23y&soneklenendb=b%2Bc%20d%25.zip"},
        {Levhano::FromUtf8("~_-.AZaz09"), "?/\\", "levhano=~_-.AZaz09&soneklenendb=%3F%2F%5C"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RegistrationUrl(s, c.plate, c.archive),
                  "http://bulut.example.com/son-eklenen-db-kayit.php?" + c.query);
    }
    s.host = "2001:db8::5";  // an IPv6 address goes in brackets
    EXPECT_EQ(RegistrationUrl(s, Levhano::FromUtf8("34"), "a.zip"),
              "http://[2001:db8::5]/son-eklenen-db-kayit.php?levhano=34&soneklenendb=a.zip");
    // The settings are shared by the whole test, so the IPv6 host is put back before the port is
    // tried. The addresses above, with the port left at its default, carry none.
    s.host = "bulut.example.com";
    s.http_port = 8080;
    EXPECT_EQ(
        RegistrationUrl(s, Levhano::FromUtf8("34"), "a.zip"),
        "http://bulut.example.com:8080/son-eklenen-db-kayit.php?levhano=34&soneklenendb=a.zip");
}

class Registration : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the bodies can take the server's
        // port as given.
        if (dbvtest::Setting("DBV_HTTP_PORT").empty()) GTEST_SKIP() << "no HTTP server";
    }
};

TEST_F(Registration, RequestArrivesOnceWithPathAndQuery) {
    std::string archive = Unique("magaza-yedek") + ".zip";
    auto s = cloudtest::ServerSettings();
    auto plate = Levhano::FromCp1254("34 \xDDzmir");  // "34 İzmir"
    auto reg = cloud::StartRegistration(RegistrationUrl(s, plate, archive));
    EXPECT_TRUE(reg.WaitFor(30s));
    // Waits for the first arrival, since the pause below can reveal a duplicate only if it starts
    // after that.
    auto got = ReceivedRequests(archive, 1);
    std::this_thread::sleep_for(300ms);  // a second copy would show up now
    got = HttpTargets(archive);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0],
              "GET /son-eklenen-db-kayit.php?levhano=34%20%C4%B0zmir&soneklenendb=" + archive);
}

TEST_F(Registration, StartReturnsAtOnceAndAHangingPageCanBeAbandoned) {
    // The path is unique so that the hanging route cannot hold up another test's request.
    std::string path = "/" + Unique("hang") + "/son-eklenen-db-kayit.php";
    cloudtest::HttpRoute(path, R"("hang": true)");
    std::string url = "http://127.0.0.1:" + dbvtest::Setting("DBV_HTTP_PORT") + path + "?x=1";

    auto start = std::chrono::steady_clock::now();
    auto reg = cloud::StartRegistration(url);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the caller was made to wait";
    // Running out of time here does not cancel the request; it goes on until
    // FinishPendingRegistrations ends it.
    EXPECT_FALSE(reg.WaitFor(500ms));
    EXPECT_EQ(ReceivedRequests(path, 1).size(), 1u);  // it did reach the server

    start = std::chrono::steady_clock::now();
    // False means that something outlived the 500 ms and was cancelled. The 15 seconds below leave
    // room for the cancelling but would catch a wait for the page itself.
    EXPECT_FALSE(cloud::FinishPendingRegistrations(500ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_TRUE(reg.WaitFor(0ms));  // cancelled and ended
}

// WaitFor tells that the request has ended, not that it succeeded: with nothing expected to listen
// on the port it fails, and no error reaches the caller.
TEST_F(Registration, UnreachablePageIsIgnored) {
    std::string url =
        "http://127.0.0.1:" + std::to_string(cloudtest::FreePort()) + "/son-eklenen-db-kayit.php";
    auto reg = cloud::StartRegistration(url);
    EXPECT_TRUE(reg.WaitFor(30s));
    EXPECT_TRUE(cloud::FinishPendingRegistrations(1s));
}

// Upload and registration together, as the backup run uses them.
class UploadAndRegister : public Registration {
  protected:
    void SetUp() override {
        // A skip in the base returns from that function alone and the FTP check below still runs;
        // either skip is enough to keep the body from running.
        Registration::SetUp();
        if (dbvtest::Setting("DBV_FTP_PORT").empty()) GTEST_SKIP() << "no FTP server";
    }
    dbvtest::TempDir local_;
};

TEST_F(UploadAndRegister, StoresThenRegistersTheStoredName) {
    // A blank and a non-ASCII letter make the two forms differ: the folder bears the plate's UTF-8
    // bytes as they are, the address their percent-encoded form.
    std::string plate = Unique("34 Ş");
    fs::path folder = cloudtest::FtpRoot() / "dbler" / plate;
    fs::create_directories(folder);
    std::string name = Unique("magaza-yedek-2024-03-05") + "-14.zip";
    dbvtest::WriteFile(local_ / name, "PK\x05\x06");

    auto reg = cloud::UploadAndRegister(cloudtest::ServerSettings(), local_ / name,
                                        Levhano::FromUtf8(plate));
    EXPECT_TRUE(reg.WaitFor(30s));
    EXPECT_EQ(dbvtest::ReadFile((folder / name).string()), "PK\x05\x06");
    auto got = ReceivedRequests(name, 1);
    // Must hold before got[0] is read; it also fails if the name was registered twice by then.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "GET /son-eklenen-db-kayit.php?levhano=" + cloud::PercentEncode(plate) +
                          "&soneklenendb=" + name);
    fs::remove_all(folder);
}

TEST_F(UploadAndRegister, FailedUploadRegistersNothing) {
    std::string name = Unique("magaza-yedek") + ".zip";
    dbvtest::WriteFile(local_ / name, "x");
    // A file holds the folder's name: the server can neither enter nor make it.
    std::string plate = Unique("dosya");
    // Makes the parent alone, so that the plate's own name is free for the file written next.
    fs::create_directories(cloudtest::FtpRoot() / "dbler");
    dbvtest::WriteFile((cloudtest::FtpRoot() / "dbler" / plate).string(), "not a folder");
    EXPECT_THROW(cloud::UploadAndRegister(cloudtest::ServerSettings(), local_ / name,
                                          Levhano::FromUtf8(plate)),
                 cloud::CloudError);
    fs::remove(cloudtest::FtpRoot() / "dbler" / plate);
    // Run before the server's record is read: a request wrongly started would be ended by now, so
    // finding none is not just a matter of looking too early.
    EXPECT_TRUE(cloud::FinishPendingRegistrations(5s));
    EXPECT_TRUE(HttpTargets(name).empty());
}

}  // namespace
