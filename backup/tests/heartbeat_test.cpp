// The monitor's addresses and the body sent to it.
#include "backup/heartbeat.h"

#include <gtest/gtest.h>

namespace {

TEST(HeartbeatTest, AddressesForStartSuccessAndEachFailure) {
    struct {
        const char* base;
        int code;
        const char* url;
    } cases[] = {
        {"https://hc.example/ping/abc", -1, "https://hc.example/ping/abc/start"},
        {"https://hc.example/ping/abc", 0, "https://hc.example/ping/abc"},
        {"https://hc.example/ping/abc", 3, "https://hc.example/ping/abc/3"},
        {"https://hc.example/ping/abc/", 143, "https://hc.example/ping/abc/143"},
        {"https://hc.example/ping/abc/", 0, "https://hc.example/ping/abc/"},
        {"http://kuma.example/api/push/x?status=up", -1,
         "http://kuma.example/api/push/x/start?status=up"},  // the query stays last
        {"http://h:8080/p#frag", 5, "http://h:8080/p/5#frag"},
    };
    for (auto& c : cases) EXPECT_EQ(backup::HeartbeatUrl(c.base, c.code), c.url) << c.base;
}

TEST(HeartbeatTest, BodyIsTheEndOfTheMessagesInWholeLinesWithoutPasswords) {
    const std::string line(99, 'x');  // 100 bytes with its line end
    std::string many;
    for (int i = 0; i < 150; ++i) many += line + "\n";
    struct {
        const char* what;
        std::string messages;
        std::vector<std::string> secrets;
        size_t limit;
        std::string body;
    } cases[] = {
        {"short", "a\nb\n", {}, 10240, "a\nb\n"},
        {"whole lines from the end", many, {}, 10240, many.substr(many.size() - 10200)},
        {"a limit on a line start", "aaaa\nbbbb\n", {}, 5, "bbbb\n"},
        {"a limit inside a line", "aaaa\nbbbb\n", {}, 7, "bbbb\n"},
        {"one long line: its end", "abcdefghij", {}, 4, "ghij"},
        {"not inside a UTF-8 letter", "aaaaÇÇ", {}, 3, "Ç"},
        {"passwords masked",
         "Access denied s3cret; again s3cret\n",
         {"s3cret", ""},
         10240,
         "Access denied ****; again ****\n"},
        {"masked before the cut", "pw-pw-pw-pw\nend\n", {"pw-pw-pw-pw"}, 9, "****\nend\n"},
    };
    for (auto& c : cases) {
        const std::string body = backup::HeartbeatBody(c.messages, c.secrets, c.limit);
        EXPECT_EQ(body, c.body) << c.what;
        EXPECT_LE(body.size(), c.limit) << c.what;
    }
}

TEST(HeartbeatTest, WarningsShowTheMonitorWithoutItsPathOrLogin) {
    struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"https://hc-ping.com/0b1c2d3e-secret", "https://hc-ping.com"},
        {"http://user:pass@mon.example:8080/push/tok?x=1", "http://mon.example:8080"},
        {"http://127.0.0.1:9", "http://127.0.0.1:9"},
    };
    for (auto& c : cases) EXPECT_EQ(backup::ShownMonitor(c.url), c.shown);
}

}  // namespace
