// Connects a backup run to the cloud upload (FTP) and the registration
// request, with the settings of bulut.ini in the working directory.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "backup/backup_run.h"

namespace backup {

// Installs the upload and the registration as the run's cloud hooks.
// `note`, when given, receives a line for the run's report about what the
// cloud step did beyond its usual course (the site's folder made on the
// server).
void InstallCloud(TBackupRun& run, std::function<void(const std::string&)> note = {});

// For a program about to exit: gives the registration requests started by
// this process a few seconds, then cancels the rest.  Returns a warning line
// for each registration of InstallCloud's runs that got no answer (the
// archive is uploaded all the same; the site's page does not know of it).
// Never throws.
std::vector<std::string> FinishCloud() noexcept;

}  // namespace backup
