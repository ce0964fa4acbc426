// Stopping a backup run on request ("DURDUR", SIGINT, SIGTERM).
//
// TRunStop is the request: any thread, and a signal handler, may call
// Request(); the run checks Requested() in its line sink and between its
// steps and then throws EBackupStopped.  A run blocked in the server (a long
// read, a lock wait) is woken by TQueryKiller, which ends the connection's
// current statement from a second connection (KILL QUERY) as soon as a stop
// is requested.  The run then unwinds like any failed run: its temporary
// files go, the previous archive stays.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/files.h"

class TMySqlConnection;

namespace backup {

// The report of a stopped run.
inline constexpr const char* kBackupStopped = "Yedekleme durduruldu.";

// A run ended because a stop was requested.  what() is kBackupStopped.
class EBackupStopped : public std::runtime_error {
  public:
    EBackupStopped() : std::runtime_error(kBackupStopped) {}
};

class TRunStop {
  public:
    TRunStop();
    TRunStop(const TRunStop&) = delete;
    TRunStop& operator=(const TRunStop&) = delete;

    // Asks the run to stop.  Any thread; async-signal-safe (an atomic store
    // and a write(2)), so a signal handler may call it.
    void Request() noexcept;
    bool Requested() const noexcept { return requested_.load(std::memory_order_relaxed); }
    // The request as a flag, for a transfer that watches one itself (the
    // object store's upload); it lives as long as this object.
    const std::atomic<bool>& Flag() const noexcept { return requested_; }
    // Throws EBackupStopped when a stop was requested.
    void ThrowIfRequested() const {
        if (Requested()) throw EBackupStopped();
    }
    // Forgets an earlier request; call before a new run, never during one.
    void Reset() noexcept;
    // Readable once a stop was requested (until Reset).
    int WaitFd() const { return fd_.get(); }

  private:
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::atomic<bool> requested_{false};
    UniqueFd fd_;  // eventfd
};

// For its lifetime, waits for a stop request and then ends whatever
// statement `connection` is running, with KILL QUERY sent over a second
// connection with the same server and login.  The connection itself stays
// open and usable.  Failures of the kill (server gone) are ignored: the run
// notices the stop at its next line anyway.
class TQueryKiller {
  public:
    // REQUIRES: `connection` is open.
    TQueryKiller(TRunStop& stop, const TMySqlConnection& connection);
    // Waits for a kill that has begun, so no KILL reaches a later statement.
    ~TQueryKiller();
    TQueryKiller(const TQueryKiller&) = delete;
    TQueryKiller& operator=(const TQueryKiller&) = delete;

    // Returns once the kill for a requested stop has been sent (or failed).
    // REQUIRES: a stop was requested.
    void WaitForKill();

  private:
    void Watch();

    TRunStop& stop_;
    std::string server_, user_, password_;
    unsigned port_ = 0;
    unsigned long thread_id_ = 0;
    UniqueFd quit_fd_;  // eventfd: the destructor's wake-up
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread watcher_;
};

}  // namespace backup
