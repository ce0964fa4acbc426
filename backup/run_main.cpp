// dbvault-run: the backup run of dbvault without a window, for scheduled
// use.  Same files, same working-directory rules, same archive.  Prints the
// report on standard output and an error on standard error; exits 0 only
// when the archive holds the script (and, when asked, the upload succeeded).
#include <exception>

#include "backup/backup_run.h"
#include "backup/cloud_hooks.h"
#include "backup/console_messages.h"

int main() {
    backup::TConsoleMessages messages;
    try {
        backup::TBackupRun run(messages);
        backup::InstallCloud(run);
        if (run.Start() != backup::TBackupRun::srStarted) return 1;
        const bool done = run.Backup();
        backup::FinishCloud();
        return done ? 0 : 1;
    } catch (const std::exception& e) {
        messages.ShowError(e.what());
        return 1;
    }
}
