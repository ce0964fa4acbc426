// The time limit of the load's statements: a statement that runs on
// without progress is ended on the server (KILL QUERY ID), from a session
// of its own, so that a restore never waits on it for ever.
//
// "Without progress": the same query of a watched session seen running,
// with the same progress the server reports (an ALTER TABLE reports its
// own; most statements none), for the whole limit.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "mysql/mysql.h"

namespace restore {

class TStatementWatch {
  public:
    // Watches the sessions given to Watch(), from a session of `login`'s
    // account (which may end its own queries), looking every second.  A
    // session that cannot be opened leaves the statements unwatched.
    TStatementWatch(const TMySqlConnection& login, std::chrono::seconds limit);
    // Stops watching.
    ~TStatementWatch();
    TStatementWatch(const TStatementWatch&) = delete;
    TStatementWatch& operator=(const TStatementWatch&) = delete;

    // Watches the statements of the session with the server's id
    // `threadId`.  REQUIRES: called before any statement of it runs.
    void Watch(unsigned long threadId);
    // Whether a statement of session `threadId` was ended for its time.
    bool Ended(unsigned long threadId) const;
    std::chrono::seconds Limit() const { return limit_; }

  private:
    void Run();

    struct TWatched {
        unsigned long id = 0;
        std::string query, progress;  // as seen last
        std::chrono::steady_clock::time_point since;
        std::atomic<bool> ended{false};
    };
    const std::chrono::seconds limit_;
    TMySqlConnection session_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<TWatched>> watched_;
    std::thread thread_;
};

}  // namespace restore
