/*
 * Redraws a run's progress line from a thread of its own, with mutex_ guarding the flags and the
 * drawing, until the destructor sets quit_ and joins it.
 */
#include "apps/dbvault-run/console_progress.h"

#include <chrono>
#include <string>

namespace backup {
TConsoleProgress::TConsoleProgress(const TRunProgress& progress, int fd)
    : progress_(progress), line_(fd) {
    thread_ = std::thread([this] {
        // wait_for releases this lock while it sleeps, so Pause() can get in between two draws.
        std::unique_lock lock(mutex_);
        while (!quit_) {
            if (!paused_) Draw();
            wake_.wait_for(lock, std::chrono::milliseconds(250));
        }
    });
}

TConsoleProgress::~TConsoleProgress() {
    Pause();
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TConsoleProgress::Pause() {
    std::lock_guard lock(mutex_);
    if (paused_) return;
    paused_ = true;
    line_.Clear();
}

void TConsoleProgress::Draw() {
    const TProgressSnapshot s = progress_.Snapshot();
    if (s.phase == rpIdle) return;
    line_.Draw(ProgressLine(s));
}

}  // namespace backup
