// The failures of a backup run that are not the server's: what the run's
// parts throw, and what TBackupRun turns into its exit codes.
#pragma once

#include <stdexcept>

namespace backup {

// The archive could not be written, closed, read back or put in place.
class EArchiveError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Another run of the same database holds its lock.
class ERunLocked : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace backup
