// What dbvault-restore (and dbvault-run --drill) show: the progress line on
// a terminal and the report at the end.
#pragma once

#include <chrono>
#include <string>

#include "base/terminal_line.h"
#include "restore/restore.h"

namespace restore {

// The report: the comparison, table by table, then one line that says what
// was done and whether the database equals the backup.
std::string ReportText(const TRestoreResult& result, bool drill);

// One progress line on a terminal, redrawn at most a few times a second.
class TProgressLine {
  public:
    explicit TProgressLine(int fd) : line_(fd) {}
    void Show(const TRestoreProgress& progress);
    // Removes the line (before any other output).
    void Clear();

  private:
    sys::TTerminalLine line_;
    TRestoreProgress::Phase phase_ = TRestoreProgress::kChecking;
    std::chrono::steady_clock::time_point phase_start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace restore
