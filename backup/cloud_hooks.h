// Connects a backup run to the cloud upload (FTP) and the registration
// request, with the settings of bulut.ini in the working directory.
#pragma once

#include "backup/backup_run.h"

namespace backup {

// Installs the upload and the registration as the run's cloud hooks.
void InstallCloud(TBackupRun& run);

// For a program about to exit: gives the registration requests started by
// this process a few seconds, then cancels the rest.  Never throws.
void FinishCloud() noexcept;

}  // namespace backup
