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
//
// --output-dir DIR puts the archive (and the run's lock and temporary file)
// in DIR instead of the default folder (paths::DefaultFilesDir).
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

const char kUsage[] =
    "usage: dbvault-run [--quiet] [--output-dir DIR]\n"
    "Backs up the database named in yedekleme.ini with the login in ip.txt (both\n"
    "read from the working folder) into DB-yedek-YYYY-MM-DD-hh.zip, and uploads it\n"
    "with bulut.ini when the site's ayarlar table asks for it.\n"
    "  -q, --quiet         no progress line on a terminal\n"
    "  --output-dir DIR    folder of the archive (default: the working folder when\n"
    "                      installed, the program's folder in a build folder)\n"
    "  -h, --help          show this text\n"
    "exit status: 0 archive written (and uploaded when asked), 1 failed,\n"
    "2 usage error, 130/143 stopped by SIGINT/SIGTERM, 153 file-size limit reached\n";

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
    std::string outputDir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quiet") == 0 || std::strcmp(argv[i], "-q") == 0) {
            quiet = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (std::strcmp(argv[i], "--output-dir") == 0 && i + 1 < argc && *argv[i + 1]) {
            outputDir = argv[++i];
            if (outputDir.back() != '/') outputDir += '/';
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }

    TRunMessages messages;
    try {
        backup::TBackupRun run(messages);
        if (!outputDir.empty()) run.OutputDir = outputDir;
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
