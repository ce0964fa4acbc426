// dbvault-run's one-line progress display: every quarter second the line of
// ProgressLine() is redrawn in place on a terminal.  Only for a terminal;
// the caller decides (isatty) and never starts it for cron or a pipe.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "backup/run_progress.h"
#include "base/terminal_line.h"

namespace backup {

class TConsoleProgress {
  public:
    // Starts drawing to `fd` (a terminal).
    TConsoleProgress(const TRunProgress& progress, int fd);
    // Pause() and ends the drawing thread.
    ~TConsoleProgress();
    TConsoleProgress(const TConsoleProgress&) = delete;
    TConsoleProgress& operator=(const TConsoleProgress&) = delete;

    // Clears the line and draws nothing more; for text that must stand on a
    // line of its own (the report, an error, a question).
    void Pause();

  private:
    void Draw();

    const TRunProgress& progress_;
    sys::TTerminalLine line_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool paused_ = false;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace backup
