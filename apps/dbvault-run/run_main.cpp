// dbvault-run: the backup run of dbvault without a window, for scheduled
// use.  Same files, same working-directory rules, same archive.  Prints the
// report on standard output and an error on standard error; exits 0 only
// when the archive holds the script (and, when asked, the upload succeeded),
// otherwise with the code of the kind of failure (exit_codes.h).
//
// saklama.ini (run_settings.h) and the options below remove old archives
// after a successful run and tell a monitor how the run went (heartbeat.h).
//
// On a terminal, standard error shows a one-line progress display while the
// run goes; --quiet turns it off, and it is never shown when standard error
// is not a terminal.  SIGINT and SIGTERM stop the run the way "DURDUR" does
// in the window: the run ends, leaves nothing of itself behind, and the
// program exits with 128 + the signal's number (130, 143).  A file-size
// limit (SIGXFSZ) ends the run the same way, with the write's error and 153.
//
// --output-dir DIR puts the archive (and the run's lock and temporary file)
// in DIR instead of the default folder (paths::DefaultFilesDir).  --jobs N
// reads the tables with N server sessions in one snapshot (TBackupRun::Jobs).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "age/signature.h"
#include "apps/dbvault-run/console_messages.h"
#include "apps/dbvault-run/console_progress.h"
#include "backup/backup_run.h"
#include "backup/cloud_hooks.h"
#include "backup/exit_codes.h"
#include "backup/heartbeat.h"
#include "backup/run_settings.h"
#include "base/scope_guard.h"
#include "base/stop_signals.h"
#include "mysql/login_file.h"
#include "net/cloud_upload.h"
#include "record/run_record.h"
#include "restore/restore.h"
#include "restore/restore_report.h"

namespace {

using namespace backup;

std::atomic<TRunStop*> g_stop{nullptr};
std::atomic<bool> g_drill_stop{false};

void OnStopSignal(int) {
    g_drill_stop = true;
    if (TRunStop* stop = g_stop.load()) stop->Request();
}

// The exit code of a run that a signal ended: 128 + its number (SIGINT
// when the stop came another way).
int SignalCode() {
    const int sig = sys::TStopSignals::Received();
    return ecSignalBase + (sig ? sig : SIGINT);
}

// The console messages, with the progress line cleared before any of them;
// what they said is kept for the monitor.
class TRunMessages : public TConsoleMessages {
  public:
    std::unique_ptr<TConsoleProgress> display;
    std::string log;

    void ShowMessage(const std::string& text) override {
        Pause();
        Keep(text);
        TConsoleMessages::ShowMessage(text);
    }
    void ShowError(const std::string& text) override {
        Pause();
        Keep(text);
        TConsoleMessages::ShowError(text);
    }
    TFailureAnswer AskProcessFileFailure(const std::string& text, bool canRetry) override {
        Pause();
        Keep(text);
        return TConsoleMessages::AskProcessFileFailure(text, canRetry);
    }

  private:
    void Pause() {
        if (display) display->Pause();
    }
    void Keep(const std::string& text) { log += DisplayText(text) + "\n"; }
};

constexpr const char* kHelp =
    "Kullanım: dbvault-run [seçenekler]\n"
    "Çalışma klasöründeki ip.txt, yedekleme.ini (ve varsa saklama.ini, bulut.ini) ile\n"
    "veritabanının yedeğini alır.\n"
    "\n"
    "  -q, --quiet           ilerleme satırını gösterme\n"
    "  --keep-hourly N       son N saatin her birinin en yeni arşivini sakla\n"
    "  --keep-daily N        son N günün ...\n"
    "  --keep-weekly N       son N haftanın (ISO) ...\n"
    "  --keep-monthly N      son N ayın ...\n"
    "  --keep-yearly N       son N yılın ...\n"
    "                        (saklama.ini'deki sayıların yerine geçer; hiçbiri yoksa\n"
    "                        hiçbir arşiv silinmez)\n"
    "  --dry-run             hiçbir arşivi silme; kalacakları onları tutan kurallarla\n"
    "                        (saatlik, günlük, ...), silinecekleri de listele\n"
    "  --drill               yedekten sonra geçici bir veritabanına geri yükleme denemesi\n"
    "                        yap, yedekle karşılaştır, veritabanını sil\n"
    "  --ping-url URL        izleme adresi: URL/start, başarıda URL, hatada URL/<kod>\n"
    "  --output-dir DIR      arşivlerin klasörü (varsayılan: kurulu programda çalışma\n"
    "                        klasörü, derleme klasöründe programın klasörü)\n"
    "  -j, --jobs N          tabloları aynı anlık görüntüde N oturumla oku (1-64;\n"
    "                        saklama.ini'deki jobs'un yerine geçer; varsayılan 2)\n"
    "  -h, --help            bu yardım\n"
    "\n";

struct TOptions {
    bool quiet = false;
    bool dryRun = false;
    bool drill = false;
    bool help = false;
    std::optional<unsigned> keep[5];
    std::optional<std::string> pingUrl;
    std::optional<std::string> outputDir;
    std::optional<unsigned> jobs;
};

// Throws std::runtime_error with the text to show for an unusable option.
TOptions ParseOptions(int argc, char** argv) {
    static const char* const keepOptions[] = {"--keep-hourly", "--keep-daily", "--keep-weekly",
                                              "--keep-monthly", "--keep-yearly"};
    TOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(arg + " bir değer ister");
            return argv[++i];
        };
        if (arg == "--quiet" || arg == "-q") {
            options.quiet = true;
        } else if (arg == "--dry-run") {
            options.dryRun = true;
        } else if (arg == "--drill") {
            options.drill = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--ping-url") {
            options.pingUrl = value();
            if (options.pingUrl->rfind("http://", 0) != 0 &&
                options.pingUrl->rfind("https://", 0) != 0)
                throw std::runtime_error("--ping-url bir http:// ya da https:// adresi olmalı");
        } else if (arg == "--output-dir") {
            options.outputDir = value();
        } else if (arg == "--jobs" || arg == "-j") {
            const std::string count = value();
            options.jobs = ParseJobs(count);
            if (!options.jobs)
                throw std::runtime_error(arg + " değeri \"" + count + "\" geçersiz; 1 ile " +
                                         std::to_string(kMaxJobs) +
                                         " arasında bir tam sayı olmalı");
        } else {
            size_t rule = 0;
            while (rule < 5 && arg != keepOptions[rule]) ++rule;
            if (rule == 5) throw std::runtime_error("bilinmeyen seçenek: " + arg);
            const std::string count = value();
            options.keep[rule] = ParseKeepCount(count);
            if (!options.keep[rule])
                throw std::runtime_error(arg + " değeri \"" + count +
                                         "\" geçersiz; 0 ya da bir tam sayı olmalı");
        }
    }
    return options;
}

// What a run whose cloud step failed still made, and the archives local
// retention removed (`removals`, each line after a CR).  Begins with the
// words of the report of a run that succeeded.
std::string ArchiveInPlaceReport(const std::string& archivePath, const std::string& removals) {
    return "Dosyaya başarıyla kaydedildi...\r" + archivePath + removals +
           "\rArşiv yerinde, ama bulut adımı başarısız oldu:";
}

// A restore drill of the archive just made, on the same server: its exit
// code.  `outcome` receives what the run's record says of it.
int Drill(const TBackupRun& run, TRunMessages& messages, record::TDrillResult& outcome) {
    TMySqlConnection login;
    login.SetLogin(run.baglanti);
    restore::TRestore drill(login);
    drill.Archive = run.LastArchivePath();
    drill.Drill = true;
    drill.LoginSource = mysql::LoginFileSource();
    drill.StopFlag = &g_drill_stop;
    outcome.archive = run.LastRecord().archive ? run.LastRecord().archive->name : "";
    const auto started = std::chrono::steady_clock::now();
    auto finish = [&](int code, const std::string& message) {
        outcome.exit_code = code;
        outcome.ok = code == ecSuccess;
        outcome.message = message;
        outcome.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return code;
    };
    try {
        // The signature just written is checked as an operator's restore
        // checks it, so the drill's report names the signer.
        if (!run.SignKeyFile.empty())
            drill.VerifyKey = age::SignKey::ReadFile(run.SignKeyFile).Public();
        const restore::TRestoreResult result = drill.Run();
        messages.ShowMessage(restore::ReportText(result, true));
        return finish(result.differences ? ecDrillFailed : ecSuccess,
                      result.differences ? std::to_string(result.differences) + " fark" : "");
    } catch (const restore::ERestoreStopped& e) {
        messages.ShowError(e.what());
        return finish(SignalCode(), e.what());
    } catch (const restore::EArchiveFault& e) {
        const std::string text = std::string("Geri yükleme denemesi başarısız: ") + e.what();
        messages.ShowError(text);
        return finish(ecDrillFailed, text);
    } catch (const std::exception& e) {
        const std::string text = std::string("Geri yükleme denemesi yapılamadı: ") + e.what();
        messages.ShowError(text);
        return finish(ecDrillNotRun, text);
    }
}

// `text` without the password.
std::string Masked(std::string text, const std::string& secret) {
    if (secret.empty()) return text;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
    return text;
}

// The records of a run that ended with `code`: the backup's (with the
// drill's result when there was one) and the drill's.  `startError`: the
// failure that came before Backup() was called.
void SaveRecords(TBackupRun& run, int code, const std::optional<record::TDrillResult>& drill,
                 bool backupCalled, const std::string& startError) {
    const std::string secret = run.baglanti.Password;
    record::TRunRecord r = run.LastRecord();
    if (!backupCalled) {
        r = record::TRunRecord{};
        r.program = "dbvault-run";
        r.site = run.DatabaseName() == "---" ? "" : run.DatabaseName();
        r.started = r.ended = std::chrono::system_clock::now();
        r.outcome = "failure";
        r.message = startError;
    }
    r.version = DBV_VERSION;
    r.exit_code = code;
    if (code >= ecSignalBase && r.outcome != "success") r.outcome = "stopped";
    r.message = Masked(r.message, secret);
    if (drill) {
        r.drill = *drill;
        r.drill->message = Masked(r.drill->message, secret);
    }
    // The backup's own outcome: a failed drill is the drill record's.
    if (drill && r.outcome == "success") r.exit_code = ecSuccess;
    run.SaveRecord(r);
    if (drill) {
        record::TRunRecord d = r;
        d.kind = "drill";
        d.started = r.ended;
        d.ended = std::chrono::system_clock::now();
        d.outcome = drill->ok ? "success" : (code >= ecSignalBase ? "stopped" : "failure");
        d.exit_code = drill->exit_code;
        d.message = r.drill->message;
        d.uploads.clear();
        d.removed.clear();
        run.SaveRecord(d);
    }
}

// One backup run; returns its exit code.  `secret` receives the database
// password, which the monitor is never sent.
int RunOnce(const TOptions& options, const TRunSettings& settings, TRunMessages& messages,
            std::string& secret) {
    try {
        TBackupRun run(messages);
        ScopeGuard keepSecret([&] { secret = run.baglanti.Password; });
        // The records are written here, with the program's exit code.
        run.RecordEachRun = false;
        run.RecordProgram = "dbvault-run";
        bool backupCalled = false;
        std::string startError;
        std::optional<record::TDrillResult> drill;
        const int code = [&]() -> int {
            // What the cloud step says of itself goes with the report.
            std::vector<std::string> notes;
            InstallCloud(run, [&notes](const std::string& text) { notes.push_back(text); });
            auto showNotes = [&](bool failed) {
                for (const auto& n : notes)
                    failed ? messages.ShowError(n) : messages.ShowMessage(n);
                notes.clear();
            };
            ApplyRunSettings(settings, run);
            run.DryRun = options.dryRun;
            run.EmptyDatabaseNameAllowed = false;

            // Over a file-size limit (ulimit -f, a service's LimitFSIZE) the write
            // that crosses it fails with EFBIG instead of the process being
            // killed, so the run ends through its own cleanup, which removes its
            // partial files.
            g_stop = &run.Stop;
            ScopeGuard unhook([] { g_stop = nullptr; });
            sys::TStopSignals signals(OnStopSignal, /*noteFileSize=*/true);

            try {
                if (run.Start() != TBackupRun::srStarted) {
                    startError = "Aranan dosya: " + mysql::LoginFileSource();
                    messages.ShowError(startError);
                    return ecSettings;
                }
            } catch (const EMySqlError& e) {
                // The server of ip.txt refused or did not answer: say which.
                startError =
                    run.FailureCode() == ecDatabase
                        ? mysql::UnreachableText(run.baglanti, mysql::LoginFileSource(), e.what())
                        : std::string(e.what());
                messages.ShowError(startError);
                return run.FailureCode();
            } catch (const std::exception& e) {
                startError = e.what();
                messages.ShowError(e.what());
                return run.FailureCode();
            }
            // The display reads the run's progress: it ends before the run does.
            ScopeGuard noDisplay([&] { messages.display.reset(); });
            if (!options.quiet && ::isatty(2))
                messages.display = std::make_unique<TConsoleProgress>(run.Progress, 2);
            bool done = false;
            try {
                backupCalled = true;
                done = run.Backup();
            } catch (const EBackupStopped& e) {
                messages.ShowError(e.what());
                return SignalCode();
            } catch (const std::exception& e) {
                const int code = sys::TStopSignals::Received() ? SignalCode() : run.FailureCode();
                // The archive is in place and only the cloud step failed: what
                // was made goes before the error (both on standard error, where a
                // failed run writes), so that the monitor's body holds both.
                showNotes(true);
                if (code == ecUpload && !run.LastArchivePath().empty())
                    messages.ShowError(
                        ArchiveInPlaceReport(run.LastArchivePath(), run.LastRemovals()));
                messages.ShowError(e.what());
                return code;
            }
            messages.display.reset();
            showNotes(false);
            for (const std::string& warning : FinishCloud()) messages.ShowError(warning);
            if (!done) return ecOther;
            if (!options.drill) return ecSuccess;
            drill.emplace();
            return Drill(run, messages, *drill);
        }();
        SaveRecords(run, code, drill, backupCalled, startError);
        return code;
    } catch (const std::exception& e) {
        messages.ShowError(e.what());
        return sys::TStopSignals::Received() ? SignalCode() : ecOther;
    }
}

// A run stopped by its settings still leaves its record, where the command
// line names the archive folder (as the units do): the status then shows the
// site failing, and why, instead of only late at its deadline.
void RecordSettingsFailure(const TOptions& options, TRunMessages& messages,
                           const std::string& error) {
    if (!options.outputDir) return;
    TBackupRun run(messages);
    try {
        run.OutputDir = OutputFolder(*options.outputDir, "--output-dir");
    } catch (const std::exception&) {
        return;  // the folder itself is what cannot be used
    }
    SaveRecords(run, ecSettings, std::nullopt, /*backupCalled=*/false, error);
}

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dbvault-run: %s\n%s", e.what(), kHelp);
        return ecSettings;
    }
    if (options.help) {
        std::fputs(kHelp, stdout);
        std::fputs(kExitCodeHelp, stdout);
        return ecSuccess;
    }

    TRunMessages messages;
    TRunSettings settings;
    std::string settingsError;
    try {
        settings = LoadRunSettings();
        CheckCloudSettingsFile();
        for (size_t rule = 0; rule < 5; ++rule)
            if (options.keep[rule]) KeepCount(settings.keep, rule) = *options.keep[rule];
        if (options.outputDir)
            settings.outputDir = OutputFolder(*options.outputDir, "--output-dir");
        if (options.jobs) settings.jobs = options.jobs;
    } catch (const std::exception& e) {
        settingsError = e.what();
    }

    THeartbeat heartbeat(options.pingUrl ? *options.pingUrl : settings.pingUrl, &cloud::PostText);
    if (std::string warning = heartbeat.Start(); !warning.empty()) messages.ShowError(warning);
    std::string secret;
    int code = ecSettings;
    if (settingsError.empty())
        code = RunOnce(options, settings, messages, secret);
    else {
        messages.ShowError(settingsError);
        RecordSettingsFailure(options, messages, settingsError);
    }
    if (std::string warning = heartbeat.Finish(code, messages.log, {secret}); !warning.empty())
        messages.ShowError(warning);
    return code;
}
