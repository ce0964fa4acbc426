// dbvault-run: the backup run of dbvault without a window, for scheduled
// use.  Same files, same working-directory rules, same archive.  Prints the
// report on standard output and an error on standard error; exits 0 only
// when the archive holds the script (and, when asked, the upload succeeded).
//
// On a terminal, standard error shows a one-line progress display while the
// run goes; --quiet turns it off, and it is never shown when standard error
// is not a terminal.  SIGINT and SIGTERM stop the run the way "DURDUR" does
// in the window: the run ends, leaves nothing of itself behind, and the
// program exits with 128 + the signal's number (130, 143).  A file-size
// limit (SIGXFSZ) ends the run the same way, with the write's error and 153.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "backup/backup_run.h"
#include "backup/cloud_hooks.h"
#include "backup/console_messages.h"
#include "backup/console_progress.h"
#include "platform/scope_guard.h"

namespace {

backup::TRunStop* g_stop = nullptr;
volatile std::sig_atomic_t g_signal = 0;

// Over a file-size limit (ulimit -f, a service's LimitFSIZE) the write that
// crosses it fails with EFBIG instead of the process being killed, so the
// run ends through its own cleanup, which removes its partial files.
extern "C" void OnFileSizeSignal(int sig) {
    if (g_signal == 0) g_signal = sig;
}

extern "C" void OnStopSignal(int sig) {
    if (g_signal == 0) g_signal = sig;
    if (g_stop) g_stop->Request();
}

// The console messages, with the progress line cleared before any of them.
class TRunMessages : public backup::TConsoleMessages {
  public:
    std::unique_ptr<backup::TConsoleProgress> display;

    void ShowMessage(const std::string& text) override {
        Pause();
        TConsoleMessages::ShowMessage(text);
    }
    void ShowError(const std::string& text) override {
        Pause();
        TConsoleMessages::ShowError(text);
    }
    TZAAction AskProcessFileFailure(const std::string& text, bool canRetry) override {
        Pause();
        return TConsoleMessages::AskProcessFileFailure(text, canRetry);
    }

  private:
    void Pause() {
        if (display) display->Pause();
    }
};

}  // namespace

int main(int argc, char** argv) {
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quiet") == 0 || std::strcmp(argv[i], "-q") == 0) {
            quiet = true;
        } else {
            std::fputs("usage: dbvault-run [--quiet]\n", stderr);
            return 2;
        }
    }

    TRunMessages messages;
    try {
        backup::TBackupRun run(messages);
        backup::InstallCloud(run);

        g_stop = &run.Stop;
        struct sigaction sa {};
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        struct sigaction fsize {};
        fsize.sa_handler = OnFileSizeSignal;
        sigemptyset(&fsize.sa_mask);
        sigaction(SIGXFSZ, &fsize, nullptr);
        struct Unhook {
            ~Unhook() {
                std::signal(SIGINT, SIG_DFL);
                std::signal(SIGTERM, SIG_DFL);
                g_stop = nullptr;
            }
        } unhook;

        if (run.Start() != backup::TBackupRun::srStarted) return 1;
        // The display reads the run's progress: it ends before the run does.
        ScopeGuard noDisplay([&] { messages.display.reset(); });
        if (!quiet && ::isatty(2))
            messages.display = std::make_unique<backup::TConsoleProgress>(run.Progress, 2);
        bool done = false;
        try {
            done = run.Backup();
        } catch (const backup::EBackupStopped& e) {
            messages.ShowError(e.what());
            return 128 + (g_signal ? static_cast<int>(g_signal) : SIGINT);
        }
        messages.display.reset();
        backup::FinishCloud();
        return done ? 0 : 1;
    } catch (const std::exception& e) {
        messages.ShowError(e.what());
        return g_signal ? 128 + static_cast<int>(g_signal) : 1;
    }
}
