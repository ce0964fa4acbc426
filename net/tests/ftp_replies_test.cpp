// The reading of the FTP server's replies, fed the lines a server sends.
#include "net/ftp_replies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cloud::ReplyLog;

// One conversation and the state a ReplyLog must be in after its last line, not after each line.
struct Fed {
    const char* what;
    std::vector<std::string> lines;  // as the server sent them, line ends and all
    // The latest complete reply: its lines without their line ends, joined by a bare CR.
    std::string last;
    int last_code;
    // Stays 0, with `stored` empty, until a reply completes after a 150 or 125.
    int stored_code;
    std::string stored;
    bool tls;
};

// A reply opened by "211-" ends at the line with the same code and a blank: "2110 files" has a
// digit in fourth place, so it is text and "211 End" closes the reply. After "150", "426" and
// "221" the last code is 221, but the stored one stays 426 because a later reply must not replace
// the store's.
TEST(FtpReplies, LinesMakeRepliesWithTheirCodesAndText) {
    const Fed cases[] = {
        {"one line, CR LF dropped", {"220 ready\r\n"}, "220 ready", 220, 0, "", false},
        {"bare code", {"200\r\n"}, "200", 200, 0, "", false},
        {"multi-line reply joined by CR",
         {"220-Welcome\r\n", "220-to the server\r\n", "220 ready\r\n"},
         "220-Welcome\r220-to the server\r220 ready",
         220,
         0,
         "",
         false},
        {"continuation lines without a code",
         {"230-Hello\r\n", "  quota 10 GB\r\n", "230 Login ok.\r\n"},
         "230-Hello\r  quota 10 GB\r230 Login ok.",
         230,
         0,
         "",
         false},
        {"a line of four digits does not end the reply",
         {"211-Status\r\n", "2110 files\r\n", "211 End\r\n"},
         "211-Status\r2110 files\r211 End",
         211,
         0,
         "",
         false},
        {"a reply still open leaves the last one standing",
         {"331 Password please\r\n", "230-Hello\r\n"},
         "331 Password please",
         331,
         0,
         "",
         false},
        {"AUTH TLS taken",
         {"234 Proceed with negotiation.\r\n"},
         "234 Proceed with negotiation.",
         234,
         0,
         "",
         true},
        {"the store's reply is the first after 150",
         {"150 Ok to send data.\r\n", "426 Failure writing network stream.\r\n",
          "221 Goodbye.\r\n"},
         "221 Goodbye.",
         221,
         426,
         "426 Failure writing network stream.",
         false},
        {"125 opens the store too",
         {"125 Data open\r\n", "226 Transfer complete\r\n"},
         "226 Transfer complete",
         226,
         226,
         "226 Transfer complete",
         false},
        {"a multi-line store reply",
         {"150 Ok\r\n", "452-Disk full\r\n", "452 try later\r\n"},
         "452-Disk full\r452 try later",
         452,
         452,
         "452-Disk full\r452 try later",
         false},
        {"no store, no stored reply",
         {"550 No such folder\r\n"},
         "550 No such folder",
         550,
         0,
         "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The log carries state from line to line, so each case needs a new one; a 150 left from
        // an earlier case would turn the next reply into a stored one.
        ReplyLog log;
        for (const auto& line : c.lines) log.Line(line);
        EXPECT_EQ(log.last, c.last);
        EXPECT_EQ(log.last_code, c.last_code);
        EXPECT_EQ(log.stored_code, c.stored_code);
        EXPECT_EQ(log.stored, c.stored);
        EXPECT_EQ(log.tls, c.tls);
    }
}

// The text may hold several lines or half of one. A refusal needs three digits starting with 4 or
// 5 at the start of a line, then a blank, and the line's end; a bare LF is enough. In "150
// Ok\r\n426 Failure\r\n" the first line does not count but the second does.
TEST(FtpReplies, HoldsRefusalOnlyForAWholeFinalErrorLine) {
    const struct {
        const char* text;
        bool refusal;
    } cases[] = {
        {"451 Local error\r\n", true},
        {"552 Quota exceeded\n", true},
        {"150 Ok\r\n426 Failure\r\n", true},
        {"451 Local error", false},      // not ended yet: more may follow
        {"451-Local error\r\n", false},  // opens a multi-line reply
        {"226 Done\r\n", false},
        {"4x1 odd\r\n", false},
        {"45\r\n", false},
        {" 451 indented\r\n", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(cloud::HoldsRefusal(c.text), c.refusal) << c.text;
}

TEST(FtpReplies, TakeLinesKeepsALineStillArriving) {
    ReplyLog log;
    // The piece ends inside a code. Taking "42" as a line would lose the reply, so it has to stay
    // in `unread` until the rest is appended.
    std::string unread = "150 Ok\r\n42";
    cloud::TakeLines(unread, log);
    EXPECT_EQ(unread, "42");
    EXPECT_EQ(log.last_code, 150);
    unread += "6 Failure\r\n";
    cloud::TakeLines(unread, log);
    EXPECT_EQ(unread, "");
    // The 150 from the first call must still be remembered in the log, or the completed 426 would
    // not count as the store's reply.
    EXPECT_EQ(log.stored_code, 426);
    EXPECT_EQ(log.stored, "426 Failure");
}

}  // namespace
