// The FTP control connection, watched while the archive is sent.
//
// A server that runs out of room (or refuses the store for any other reason)
// says so on the control connection while the data connection may still be
// open or already cut.  libcurl reads that reply only after the transfer and
// drops it when sending failed; it is taken here instead, so the user gets
// the server's own words at once.  Only possible while the control
// connection is not encrypted (ReplyLog::tls).
//
// Wired to a transfer's socket handlers (CurlEasy::OnSockets) and progress
// handler (CurlEasy::OnProgress); the session's replies go into the same
// ReplyLog from the debug stream.
#pragma once

#include <string>
#include <vector>

#include "base/files.h"
#include "net/ftp_replies.h"

namespace cloud {

// The longest wait for the store's reply once the data connection broke.
inline constexpr int kStoreReplyWaitMs = 5000;

class ControlWatch {
  public:
    // `port`: the server's FTP control port (the data connections go to
    // other ports).  `replies` outlives the watch.
    ControlWatch(unsigned port, ReplyLog& replies) : port_(port), replies_(&replies) {}

    // A socket of the transfer was made to `peer_port`.
    void Opened(int fd, unsigned peer_port);
    // The socket is about to be closed.  For a control connection libcurl
    // gives up without a QUIT, the replies it left unread are taken; when
    // the store's reply is still to come, a duplicate of the connection is
    // kept to wait for it (Finish).
    void Closing(int fd);
    // True as soon as a whole 4xx/5xx reply is waiting on a control
    // connection while the archive is being stored: the transfer should end.
    // The reply is kept for Finish (once the transfer ends this way libcurl
    // may close the session with a QUIT and take the refusal for its answer).
    bool RefusalWaiting();
    // After the transfer: when `dataBroke` (it ended in a send or receive
    // error), waits at most `waitMs` for the store's reply on the connection
    // kept by Closing; then, when no reply to the store was seen, takes the
    // refusal RefusalWaiting saw.  Afterwards replies.stored_code tells
    // whether the server answered the store.
    void Finish(bool dataBroke, int waitMs);

  private:
    unsigned port_;
    ReplyLog* replies_;
    std::vector<int> sockets_;  // open sockets to that port
    // The control connection libcurl gave up during the store before the
    // server's reply to it came: the server may still be sending it (it cuts
    // the data connection first, then answers).
    UniqueFd given_up_;
    std::string given_up_unread_;  // a part of a line read from it already
    std::string refusal_;          // the refusal that ended the transfer, as seen
};

// Reads the reply to the store from the control connection `fd`, for at
// most `waitMs`: until replies.stored_code is set, or the server closes the
// connection, or the wait is over.  `unread` is a part of a line read
// already.  Never blocks longer than `waitMs`.
void ReadStoreReply(int fd, std::string unread, ReplyLog& replies, int waitMs);

}  // namespace cloud
