/*
 * Passes jobs to a lazily started thread through a one-job slot guarded by mutex_. Start() fills
 * the slot, Run() empties it, runs the job unlocked and posts done_ and the error, which Wait()
 * collects. pending_ and deferred_ are used without the lock, so calls from several threads need
 * outside ordering.
 */
#include "zip/za_worker.h"

#include <system_error>
#include <utility>

#include "base/contract.h"

namespace za {

TZAWorker::~TZAWorker() {
    WaitQuietly();
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void TZAWorker::Start(std::function<void()> job) {
    DBV_CHECK(!pending_);
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            // thread_ stays unjoinable here, so the next Start() tries again to create a thread.
            deferred_ = std::move(job);
            pending_ = true;
            return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = std::move(job);
        hasJob_ = true;
        // Still true from the previous job; left so, Wait() would return before this one ran.
        done_ = false;
        error_ = nullptr;
    }
    pending_ = true;
    cv_.notify_all();
}

void TZAWorker::Wait() {
    DBV_CHECK(pending_);
    // Cleared before anything can throw, so a failed job still leaves the worker ready for
    // Start().
    pending_ = false;
    if (deferred_) {
        std::function<void()> job = std::move(deferred_);
        deferred_ = nullptr;
        job();
        return;
    }
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return done_; });
        error = std::exchange(error_, nullptr);
    }
    if (error) std::rethrow_exception(error);
}

void TZAWorker::WaitQuietly() noexcept {
    if (!pending_) return;
    try {
        Wait();
    } catch (...) {
    }
}

void TZAWorker::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return hasJob_ || stop_; });
        // A job in the slot goes before stop_.
        if (!hasJob_) return;
        std::function<void()> job = std::move(job_);
        job_ = nullptr;
        hasJob_ = false;
        lock.unlock();
        std::exception_ptr error;
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        job = nullptr;  // its captures end before the caller goes on
        lock.lock();
        error_ = error;
        done_ = true;
        cv_.notify_all();
    }
}

}  // namespace za
