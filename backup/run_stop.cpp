#include "backup/run_stop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "base/contract.h"
#include "mysql/mysql.h"

namespace backup {
namespace {

UniqueFd MakeEventFd() {
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    return UniqueFd(fd);
}

void Signal(int fd) noexcept {
    const uint64_t one = 1;
    // A full counter or an interrupted call still leaves the fd readable or
    // is retried; nothing else can fail here.
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

}  // namespace

TRunStop::TRunStop() : fd_(MakeEventFd()) {}

void TRunStop::Request() noexcept {
    const int saved = errno;  // a signal handler must leave errno as it found it
    requested_.store(true, std::memory_order_relaxed);
    Signal(fd_.get());
    errno = saved;
}

void TRunStop::Reset() noexcept {
    requested_.store(false, std::memory_order_relaxed);
    uint64_t count;
    while (::read(fd_.get(), &count, sizeof count) > 0) {
    }
}

TQueryKiller::TQueryKiller(TRunStop& stop, const TMySqlConnection& connection)
    : stop_(stop),
      server_(connection.Server),
      user_(connection.Username),
      password_(connection.Password),
      port_(connection.Port),
      thread_id_(connection.ThreadId()),
      quit_fd_(MakeEventFd()) {
    DBV_CHECK(thread_id_ != 0);
    watcher_ = std::thread([this] { Watch(); });
}

TQueryKiller::~TQueryKiller() {
    Signal(quit_fd_.get());
    watcher_.join();
}

void TQueryKiller::WaitForKill() {
    DBV_CHECK(stop_.Requested());
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [this] { return done_; });
}

void TQueryKiller::Watch() {
    pollfd fds[2] = {{stop_.WaitFd(), POLLIN, 0}, {quit_fd_.get(), POLLIN, 0}};
    while (!stop_.Requested()) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) break;
    }
    if (stop_.Requested()) {
        try {
            TMySqlConnection killer;
            killer.Server = server_;
            killer.Port = port_;
            killer.Username = user_;
            killer.Password = password_;
            killer.ConnectionTimeout = 5;
            killer.ReadTimeout = 5;
            killer.Open();
            killer.Execute("KILL QUERY " + std::to_string(thread_id_));
        } catch (const std::exception&) {
            // The statement then ends on its own; the stop is seen at the
            // next line the run writes.
        }
    }
    std::lock_guard lock(mutex_);
    done_ = true;
    done_cv_.notify_all();
}

}  // namespace backup
