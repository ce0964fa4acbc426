#include "net/ftp_control_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>

namespace cloud {

void ReadStoreReply(int fd, std::string unread, ReplyLog& replies, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (replies.stored_code == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        unread.append(buffer, size_t(n));
        TakeLines(unread, replies);
    }
}

void ControlWatch::Opened(int fd, unsigned peer_port) {
    if (peer_port == port_) sockets_.push_back(fd);
}

void ControlWatch::Closing(int fd) {
    auto it = std::find(sockets_.begin(), sockets_.end(), fd);
    if (it == sockets_.end()) return;
    sockets_.erase(it);
    // Replies libcurl left unread, when it gave up on the session without a
    // QUIT.
    ReplyLog& replies = *replies_;
    if (replies.tls || replies.closing) return;
    std::string unread;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        unread.append(buffer, size_t(n));
    TakeLines(unread, replies);
    // The store's reply is still to come: keep the connection for the wait
    // after the transfer.
    if (replies.storing && replies.stored_code == 0) {
        given_up_ = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        given_up_unread_ = unread;
    }
}

bool ControlWatch::RefusalWaiting() {
    if (!replies_->storing || replies_->tls) return false;
    for (int fd : sockets_) {
        char buffer[512];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0 && HoldsRefusal(std::string_view(buffer, size_t(n)))) {
            refusal_.assign(buffer, size_t(n));
            return true;
        }
    }
    return false;
}

void ControlWatch::Finish(bool dataBroke, int waitMs) {
    // The data connection broke during the store: the server's reply (a
    // full disk, a quota) says why, and it may arrive just after.
    if (given_up_ && dataBroke)
        ReadStoreReply(given_up_.get(), given_up_unread_, *replies_, waitMs);
    given_up_.reset();
    if (replies_->stored_code == 0 && !refusal_.empty()) TakeLines(refusal_, *replies_);
}

}  // namespace cloud
