// What a backup run asks of the operating system besides the database and
// the archive's bytes: the clock, and the files it makes, renames, lists
// and removes.  All of it goes through TRunEnv, so a test can hand the run
// an environment that fails where it wants (a clock that crosses midnight,
// a file that vanishes, a full disk) without a hook in the run.  The
// archive's own bytes are written by the ZIP library under the name the run
// made (CreateTemp) and are not seen here.
//
// Every operation that can fail returns 0 or the errno of its failure and
// changes nothing else then.  Paths are used as given.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace backup {

class TRunEnv {
  public:
    virtual ~TRunEnv() = default;

    // An exclusive lock held until the object is destroyed.  The destructor
    // removes the lock's file, then lets go of the lock.
    class TLock {
      public:
        virtual ~TLock() = default;
    };

    // The current time.
    virtual std::time_t Now() = 0;

    // Makes a new empty file from `pathTemplate`, whose last six characters
    // are "XXXXXX": they are replaced by ones that give a name no entry has
    // (never a link followed), and the file gets mode 0666 less the umask.
    virtual int CreateTemp(std::string& pathTemplate) = 0;

    // Renames the finished file `temp` over `path` (same folder) and syncs
    // the folder, as files::CommitReplacement.
    virtual int Rename(const std::string& temp, const std::string& path) = 0;

    // Removes the file `path`.
    virtual int Unlink(const std::string& path) = 0;

    // The names of the entries of folder `dir` ("." and ".." among them), in
    // no particular order, into `names` (replaced).
    virtual int ListFolder(const std::string& dir, std::vector<std::string>& names) = 0;

    // The size of the file `path`.
    virtual int FileSize(const std::string& path, uint64_t& size) = 0;

    // Takes an exclusive lock on the file `path` (made, mode 0600, when
    // missing; never through a link) without waiting: EWOULDBLOCK when
    // another holder has it.  The lock is held on the file that has the name
    // at the time it is taken.
    virtual int Lock(const std::string& path, std::unique_ptr<TLock>& lock) = 0;
};

// The environment over POSIX and the system clock; the one a run uses
// unless given another.  Lives as long as the process.
TRunEnv& DefaultRunEnv();

}  // namespace backup
