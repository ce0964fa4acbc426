// A TCP relay on loopback that breaks a connection in the middle: a fault
// injector between a client and a real server (the S3 store), header only.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace dbvtest {

// A TCP relay on loopback between the client and the store that cuts the
// first connection to carry more than `cut_after` bytes in one direction
// (from the client, or to it): a line that breaks in the middle of a
// transfer.  With `every`, each such connection is cut: a line that breaks
// again and again.  With `stays_broken`, every connection after the cut is
// reset as soon as it is accepted: a line that breaks and does not come
// back.  Slow() makes a relay that cuts nothing and carries what the client
// sends at a pace: a slow line.  Its port is bound from the start until the
// relay ends.
class CuttingRelay {
  public:
    enum class Direction { kToStore, kFromStore };

    // A line that carries `rate` bytes a second to the store, and never
    // breaks.
    static std::unique_ptr<CuttingRelay> Slow(unsigned store_port, uint64_t rate) {
        auto relay = std::make_unique<CuttingRelay>(store_port, Direction::kToStore, kNever);
        relay->rate_ = rate;
        return relay;
    }

    CuttingRelay(unsigned store_port, Direction direction, uint64_t cut_after, bool every = false,
                 bool stays_broken = false)
        : store_port_(store_port),
          direction_(direction),
          cut_after_(cut_after),
          every_(every),
          stays_broken_(stays_broken) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_, 16) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("relay: no listening socket");
        port_ = ntohs(a.sin_port);
        if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("relay: no pipe");
        acceptor_ = std::thread([this] { Accept(); });
    }

    ~CuttingRelay() {
        const char c = 0;
        (void)!::write(wake_[1], &c, 1);
        acceptor_.join();
        for (auto& t : relays_) t.join();
        ::close(listen_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    unsigned Port() const { return port_; }
    int Cuts() const { return cuts_; }
    int Connections() const { return connections_; }

  private:
    void Accept() {
        for (;;) {
            pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            if (p[1].revents) return;
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            if (stays_broken_ && cut_done_) {
                linger hard{1, 0};
                ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                ::close(client);
                continue;
            }
            const int store = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(uint16_t(store_port_));
            if (store < 0 || ::connect(store, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(client);
                if (store >= 0) ::close(store);
                continue;
            }
            ++connections_;
            relays_.emplace_back([this, client, store] { Relay(client, store); });
        }
    }

    // Copies both ways until one side closes, the relay ends, or the cut.
    void Relay(int client, int store) {
        const auto start = std::chrono::steady_clock::now();
        uint64_t carried = 0;  // in the cut's direction
        char buffer[64 * 1024];
        for (bool open = true; open;) {
            pollfd p[3] = {{client, POLLIN, 0}, {store, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, 3, -1) < 0) continue;
            if (p[2].revents) break;
            for (int side = 0; side < 2 && open; ++side) {
                if (!p[side].revents) continue;
                const int from = side == 0 ? client : store;
                const int to = side == 0 ? store : client;
                size_t want = sizeof buffer;
                const bool counted = (side == 0) == (direction_ == Direction::kToStore);
                if (counted && cut_after_ != kNever && (every_ || !cut_done_))
                    want = size_t(std::min<uint64_t>(want, cut_after_ + 1 - carried));
                const ssize_t n = ::read(from, buffer, want);
                if (n <= 0 || ::send(to, buffer, size_t(n), MSG_NOSIGNAL) != n) {
                    open = false;
                    break;
                }
                if (!counted) continue;
                carried += uint64_t(n);
                // The line's pace, not a wait for anything.
                if (rate_)
                    std::this_thread::sleep_until(
                        start + std::chrono::microseconds(carried * 1000000 / rate_));
                bool expected = false;
                if (carried > cut_after_ &&
                    (every_ || cut_done_.compare_exchange_strong(expected, true))) {
                    ++cuts_;
                    open = false;
                }
            }
        }
        // A reset, as a broken line gives, not an orderly end.
        linger hard{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(client);
        ::close(store);
    }

    static constexpr uint64_t kNever = UINT64_MAX;

    unsigned store_port_;
    Direction direction_;
    uint64_t cut_after_;
    uint64_t rate_ = 0;  // bytes a second in the cut's direction; 0: as fast as it goes
    bool every_;
    bool stays_broken_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    unsigned port_ = 0;
    std::atomic<bool> cut_done_{false};
    std::atomic<int> cuts_{0};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::vector<std::thread> relays_;  // joined by the destructor
};

}  // namespace dbvtest
