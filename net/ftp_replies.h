// The FTP server's replies as a session goes, so that a refusal can be
// reported with the server's own words.  Pure text work: fed the lines the
// server sent, in order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cloud {

// A reply ends with a line "ddd text" or just "ddd" (RFC 959 4.2); the lines
// before it ("ddd-..." opens a multi-line reply, any other line continues
// it) belong to the same reply.
struct ReplyLog {
    std::vector<std::string> pending;  // lines of a multi-line reply in progress
    // The last complete reply, its lines joined by '\r' (the message box's
    // line separator), each line without its CR LF.
    std::string last;
    int last_code = 0;
    bool closing = false;  // QUIT has gone out: the caller stops feeding lines
    bool tls = false;      // the control connection is encrypted (234 to AUTH)
    bool storing = false;  // the server took the STOR (125/150): the archive is on its way
    // The server's reply to the store, once it came: the first after that
    // (a reply read later must not hide it).
    int stored_code = 0;
    std::string stored;

    // One line the server sent, with or without its line end.
    void Line(std::string_view raw);
};

// True when `text` holds a whole reply line ("ddd text" ended by '\n') of a
// 4xx or 5xx code.  A line not yet ended by '\n' does not count.
bool HoldsRefusal(std::string_view text);

// Adds the complete ('\n'-ended) lines of `unread` to `replies`; the rest
// (a line still arriving) stays in `unread`.
void TakeLines(std::string& unread, ReplyLog& replies);

}  // namespace cloud
