#include "net/registration.h"

#include <algorithm>
#include <condition_variable>

#include "base/scope_guard.h"
#include "net/curl_library.h"
#include "net/http.h"

namespace cloud {

struct Registration::State {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::string failure;  // set before done
    std::atomic<bool> cancel{false};
};

std::string Registration::Failure() const {
    if (!state_) return {};
    std::lock_guard lock(state_->mutex);
    return state_->done ? state_->failure : std::string();
}

bool Registration::WaitFor(std::chrono::milliseconds limit) const {
    if (!state_) return true;
    std::unique_lock lock(state_->mutex);
    return state_->ended.wait_for(lock, limit, [&] { return state_->done; });
}

namespace {

void Run(const PendingRequests::Work& work, Registration::State& state) {
    // Whoever waits is told the request has ended, however it ended.
    ScopeGuard ended([&state] {
        std::lock_guard lock(state.mutex);
        state.done = true;
        state.ended.notify_all();
    });
    std::string failure;
    try {
        work(state.cancel);
    } catch (const std::exception& e) {
        failure = state.cancel ? "yanıt beklenmeden kesildi" : e.what();
    } catch (...) {
        failure = "?";
    }
    {
        std::lock_guard lock(state.mutex);
        state.failure = failure;
    }
}

}  // namespace

PendingRequests::~PendingRequests() { Finish(std::chrono::milliseconds(0)); }

Registration PendingRequests::Start(Work work) {
    auto state = std::make_shared<Registration::State>();
    std::lock_guard lock(mutex_);
    Reap();
    jobs_.push_back(
        Job{state, std::thread([work = std::move(work), state] { Run(work, *state); })});
    return Registration(state);
}

bool PendingRequests::Finish(std::chrono::milliseconds limit) {
    std::list<Job> jobs;
    {
        std::lock_guard lock(mutex_);
        jobs.swap(jobs_);
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool allEnded = true;
    for (auto& job : jobs) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!Registration(job.state).WaitFor(std::max(left, std::chrono::milliseconds(0)))) {
            allEnded = false;
            job.state->cancel = true;
        }
    }
    for (auto& job : jobs) job.thread.join();
    return allEnded;
}

void PendingRequests::Reap() {
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        bool done;
        {
            std::lock_guard lock(it->state->mutex);
            done = it->state->done;
        }
        if (done) {
            it->thread.join();
            it = jobs_.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {

// Whether TheRegistry() was ever made: a run that registered nothing has
// nothing to wait for at its end, nor a reason to load libcurl for it.
std::atomic<bool> registryMade{false};

PendingRequests& TheRegistry() {
    // Constructed after the libcurl global state, so destroyed before it
    // (where libcurl and its TLS library go away).
    EnsureCurlGlobal();
    static PendingRequests registry;
    registryMade.store(true, std::memory_order_release);
    return registry;
}

}  // namespace

Registration StartRegistration(const std::string& url) {
    return TheRegistry().Start(
        [url](const std::atomic<bool>& cancel) { GetIgnoringAnswer(url, cancel); });
}

bool FinishPendingRegistrations(std::chrono::milliseconds limit) {
    if (!registryMade.load(std::memory_order_acquire)) return true;
    return TheRegistry().Finish(limit);
}

}  // namespace cloud
