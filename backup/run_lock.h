// The lock that lets one run at a time write a database's files: an
// exclusive lock on a small hidden file beside them (RunLockFileName),
// removed when the run ends.
#pragma once

#include <memory>
#include <string>

#include "backup/run_env.h"

namespace backup {

class TRunLock {
  public:
    // Takes the lock at `path` for `database` (UTF-8, as the message names
    // it).  Throws ERunLocked ("Bu veritabanının yedeği zaten alınıyor: ...",
    // with the lock file's absolute path) when another run holds it, EArchiveError ("Cannot create
    // file
    // "<pathForErrors>". <reason>") when it cannot be made: `pathForErrors`
    // is the archive, which could not be made in that folder either.
    // `env` must outlive the lock.
    TRunLock(TRunEnv& env, const std::string& path, const std::string& database,
             const std::string& pathForErrors);
    TRunLock(const TRunLock&) = delete;
    TRunLock& operator=(const TRunLock&) = delete;

  private:
    std::unique_ptr<TRunEnv::TLock> lock_;
};

}  // namespace backup
