// SIGINT and SIGTERM as a request to stop instead of the end of the process.
#pragma once

#include <csignal>

namespace sys {

class TStopSignals {
  public:
    // Called from the signal handler: async-signal-safe only (an atomic
    // store, a write()).
    using THandler = void (*)(int signal);

    // From now until the object ends, SIGINT and SIGTERM call `onStop`;
    // with `noteFileSize`, SIGXFSZ is noted too (Received()) instead of
    // killing the process, so that the write that crosses a file-size limit
    // fails with EFBIG and the program can clean up.  The previous handlers
    // come back at the end.  One object at a time in a process.
    explicit TStopSignals(THandler onStop, bool noteFileSize = false);
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    // The first of those signals that arrived, 0 when none did.
    static int Received();

  private:
    bool fileSize_;
    struct sigaction oldInt_ {
    }, oldTerm_{}, oldFileSize_{};
};

}  // namespace sys
