// The watch on the FTP control connection, over a local socket pair standing
// in for the server's end.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "base/files.h"
#include "net/ftp_control_watch.h"

namespace {

using namespace std::chrono_literals;
using cloud::ReplyLog;
using Clock = std::chrono::steady_clock;

// Our end and the server's end of one connection.
struct Connection {
    UniqueFd ours, server;
    Connection() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) ADD_FAILURE();
        ours = UniqueFd(fds[0]);
        server = UniqueFd(fds[1]);
    }
    void Say(const std::string& text) {
        ASSERT_EQ(::send(server.get(), text.data(), text.size(), MSG_NOSIGNAL),
                  ssize_t(text.size()));
    }
};

ReplyLog Storing() {
    ReplyLog log;
    log.Line("150 Ok to send data.\r\n");
    return log;
}

TEST(ReadStoreReply, TakesTheReplyWhateverPiecesItCameIn) {
    const struct {
        const char* what;
        std::string unread;  // read before
        std::string said;    // waiting on the connection
        int code;
        std::string text;
    } cases[] = {
        {"whole", "", "426 Failure writing network stream.\r\n", 426,
         "426 Failure writing network stream."},
        {"begun before", "45", "2 Disk full\r\n", 452, "452 Disk full"},
        {"multi-line", "", "552-Quota\r\n552 exceeded\r\n", 552, "552-Quota\r552 exceeded"},
        {"success", "", "226 Transfer complete\r\n", 226, "226 Transfer complete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Connection conn;
        conn.Say(c.said);
        ReplyLog log = Storing();
        cloud::ReadStoreReply(conn.ours.get(), c.unread, log, 30000);
        EXPECT_EQ(log.stored_code, c.code);
        EXPECT_EQ(log.stored, c.text);
    }
}

TEST(ReadStoreReply, EndsWhenTheServerClosesOrTheWaitIsOver) {
    {
        Connection conn;
        conn.Say("426 Fail");  // cut in the middle of the line
        conn.server.reset();
        ReplyLog log = Storing();
        const auto start = Clock::now();
        cloud::ReadStoreReply(conn.ours.get(), "", log, 30000);
        EXPECT_LT(Clock::now() - start, 20s) << "waited although the server had closed";
        EXPECT_EQ(log.stored_code, 0);
    }
    {
        Connection conn;  // the server says nothing
        ReplyLog log = Storing();
        const auto start = Clock::now();
        cloud::ReadStoreReply(conn.ours.get(), "", log, 200);
        const auto took = Clock::now() - start;
        EXPECT_GE(took, 150ms);  // it did wait (poll counts whole milliseconds)
        EXPECT_LT(took, 20s);
        EXPECT_EQ(log.stored_code, 0);
    }
}

TEST(ControlWatch, SeesARefusalOnlyOnTheControlConnectionOfAPlainStore) {
    const struct {
        const char* what;
        bool storing;
        bool tls;
        unsigned peer;  // the port the socket goes to; the server's is 21
        std::string said;
        bool refusal;
    } cases[] = {
        {"refused during the store", true, false, 21, "451 No room\r\n", true},
        {"line not complete yet", true, false, 21, "451 No ro", false},
        {"before the store", false, false, 21, "451 No room\r\n", false},
        {"encrypted control connection", true, true, 21, "451 No room\r\n", false},
        {"a data connection", true, false, 40000, "451 No room\r\n", false},
        {"no refusal", true, false, 21, "226 Done\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Connection conn;
        ReplyLog log;
        if (c.tls) log.Line("234 Proceed\r\n");
        if (c.storing) log.Line("150 Ok\r\n");
        cloud::ControlWatch watch(21, log);
        watch.Opened(conn.ours.get(), c.peer);
        conn.Say(c.said);
        EXPECT_EQ(watch.RefusalWaiting(), c.refusal);
        // The refusal seen becomes the store's reply; it was only peeked at.
        watch.Finish(false, 0);
        EXPECT_EQ(log.stored_code, c.refusal ? 451 : 0);
        watch.Closing(conn.ours.get());
    }
}

// libcurl gives the control connection up while the store's reply is still
// to come: the watch keeps it and reads the reply after the transfer.
TEST(ControlWatch, AGivenUpConnectionStillDeliversTheStoresReply) {
    Connection conn;
    ReplyLog log = Storing();
    cloud::ControlWatch watch(21, log);
    watch.Opened(conn.ours.get(), 21);
    conn.Say("42");
    watch.Closing(conn.ours.get());
    conn.ours.reset();  // as libcurl closes it
    conn.Say("6 Failure writing network stream.\r\n");
    watch.Finish(true, 30000);
    EXPECT_EQ(log.stored_code, 426);
    EXPECT_EQ(log.stored, "426 Failure writing network stream.");
}

}  // namespace
