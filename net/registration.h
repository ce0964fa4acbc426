// The registration request that tells the operator's web site about a
// stored archive: a GET of RegistrationUrl (urls.h) on a background thread,
// whose answer is never looked at.
//
//   cloud::Registration reg = cloud::StartRegistration(url);
//   // window program: drop `reg`, nothing waits for the page.
//   // dbvault-run: before exit, cloud::FinishPendingRegistrations(3s).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace cloud {

// A registration GET running in the background.  Its answer's body is never
// looked at; whether one came is kept (Failure).  Dropping the handle does
// not stop or wait for the request.
class Registration {
  public:
    Registration() = default;  // no request
    // Waits at most `limit` for the request to end (answered, failed or
    // cancelled).  True when it has ended.
    bool WaitFor(std::chrono::milliseconds limit) const;
    // Once the request has ended: "" when the page answered (2xx), otherwise
    // why not (the connection's error, "HTTP <status>", or that it was
    // cancelled before an answer came).  "" while it runs and for no request.
    std::string Failure() const;

    struct State;  // internal
    explicit Registration(std::shared_ptr<State> state) : state_(std::move(state)) {}

  private:
    std::shared_ptr<State> state_;
};

// Starts the GET of `url` on a background thread and returns at once.
// Never throws for network trouble (the answer is never looked at, so a
// failure changes nothing); the request gives up on its own after about a minute.
Registration StartRegistration(const std::string& url);

// Gives the pending registration requests at most `limit` to end, then
// cancels the rest and waits for their threads (a cancelled request ends
// within about a second).  For a program that is about to exit.  Returns
// true when every request had ended on its own.  Requests still running at
// process exit are cancelled the same way.
bool FinishPendingRegistrations(std::chrono::milliseconds limit);

// The threads of background requests, each owned until it has been joined,
// so that none is left running into the process's static destruction.  The
// process-wide one serves StartRegistration; the class is here for its tests.
class PendingRequests {
  public:
    // A request: runs on its own thread; should end soon once `cancel` is
    // set.  What it throws is dropped (nobody is there to tell).
    using Work = std::function<void(const std::atomic<bool>& cancel)>;

    PendingRequests() = default;
    // Finish(0): cancels what still runs and joins every thread.
    ~PendingRequests();
    PendingRequests(const PendingRequests&) = delete;
    PendingRequests& operator=(const PendingRequests&) = delete;

    // Starts `work` on a new thread and returns at once; the handle ends
    // (WaitFor true) when `work` has returned or thrown.  Threads of earlier
    // requests that have ended are joined first.
    Registration Start(Work work);

    // Waits until `limit` from now for the requests started so far to end,
    // then sets `cancel` for those still running and joins every thread
    // (returns when the cancelled requests have ended).  True when all had
    // ended within `limit`.  Requests started meanwhile are not waited for.
    bool Finish(std::chrono::milliseconds limit);

  private:
    struct Job {
        std::shared_ptr<Registration::State> state;
        std::thread thread;
    };
    void Reap();  // REQUIRES: mutex_ held

    std::mutex mutex_;
    std::list<Job> jobs_;
};

}  // namespace cloud
