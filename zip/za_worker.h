// The archiver's helper thread: runs one job at a time beside the caller.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace za {

// One thread, started by the first job and kept until the object ends, so a
// member of many blocks, or many members, do not start a thread each.  The
// caller hands a job over with Start() and takes its end with Wait(); only
// one job is pending at a time.  Everything the job wrote is visible to the
// caller after Wait() (the hand-over goes through a mutex), and the caller
// must not touch what the job uses between Start() and Wait().
class TZAWorker {
  public:
    TZAWorker() = default;
    // Waits for a pending job (its exception is dropped) and ends the thread.
    ~TZAWorker();
    TZAWorker(const TZAWorker&) = delete;
    TZAWorker& operator=(const TZAWorker&) = delete;

    // Hands `job` to the thread.  When no thread can be started the job
    // runs on the caller's thread at Wait().  REQUIRES: no job pending.
    void Start(std::function<void()> job);
    // Waits for the pending job and rethrows what it threw.
    // REQUIRES: a job pending.
    void Wait();
    // Wait() that never throws; nothing happens without a job pending.
    void WaitQuietly() noexcept;
    bool Pending() const { return pending_; }

  private:
    void Run();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::function<void()> job_;  // handed over, not yet taken by the thread
    bool hasJob_ = false;
    bool done_ = false;  // the job taken has ended
    bool stop_ = false;
    std::exception_ptr error_;
    std::thread thread_;
    // The caller's side: a job started and not yet waited for.
    bool pending_ = false;
    std::function<void()> deferred_;  // a job to run at Wait() (no thread)
};

}  // namespace za
