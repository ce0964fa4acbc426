// Connects a backup run to the cloud upload (the FTP server of [bulut], the
// object store of [s3], or both) and the registration request, with the
// settings of bulut.ini in the working directory.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "backup/backup_run.h"

namespace backup {

// Installs the upload, the registration and the listing and removal of old
// archives as the run's cloud hooks.  The upload goes to each configured
// target (both are tried); it fails, naming each failed target's server or
// store and key, when either failed.  Before the store upload the site's
// unfinished multipart uploads older than a day are aborted (a failure to
// is ignored).  The registration is made only with [bulut] (its host is the
// page's).  Without [bulut] the FTP listing is empty; without [s3] the
// store's.  `note`, when given, receives a line for the run's report about
// what the cloud step did beyond its usual course (the site's folder made
// on the FTP server).
void InstallCloud(TBackupRun& run, std::function<void(const std::string&)> note = {});

// For a program about to exit: gives the registration requests started by
// this process a few seconds, then cancels the rest.  Returns a warning line
// for each registration of InstallCloud's runs that got no answer (the
// archive is uploaded all the same; the site's page does not know of it).
// Never throws.
std::vector<std::string> FinishCloud() noexcept;

}  // namespace backup
