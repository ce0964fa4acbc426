/*
 * Carries out the run's file and clock requests with plain POSIX calls, handing back 0 or the
 * errno of the call that failed. The environment itself holds no state, so one shared object
 * serves every caller. A lock is the exception: it is an object of its own that owns the
 * descriptor and the path, and its release and the retry loop that takes it depend on each other.
 */
#include "backup/run_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/files.h"
#include "base/replace_file.h"

namespace backup {
namespace {

class TPosixLock : public TRunEnv::TLock {
  public:
    TPosixLock(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    // The name goes first, while the lock is still held. The other way round, another run could
    // lock this file in between and then lose its name, and a third could make and lock a new file
    // beside it.
    ~TPosixLock() override {
        ::unlink(path_.c_str());
        fd_.reset();
    }

  private:
    std::string path_;
    UniqueFd fd_;
};

class TPosixRunEnv : public TRunEnv {
  public:
    std::time_t Now() override {
        return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    }

    int CreateTemp(std::string& pathTemplate) override {
        // The umask can be read only by setting it, so it is put back at once. mkostemp makes the
        // file with mode 0600; the fchmod widens it, to 0644 under a umask of 022.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        UniqueFd fd(::mkostemp(pathTemplate.data(), O_CLOEXEC));
        if (!fd) return errno;
        ::fchmod(fd.get(), 0666 & ~mask);
        return 0;
    }

    int Rename(const std::string& temp, const std::string& path) override {
        return files::CommitReplacement(temp, path);
    }

    int Unlink(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

    int ListFolder(const std::string& dir, std::vector<std::string>& names) override {
        std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(dir.c_str()), &::closedir);
        if (!folder) return errno;
        // Cleared only once the folder is open, so a failed call leaves the caller's list as it
        // was.
        names.clear();
        while (const dirent* entry = ::readdir(folder.get())) names.emplace_back(entry->d_name);
        return 0;
    }

    int FileSize(const std::string& path, uint64_t& size) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return errno;
        size = static_cast<uint64_t>(st.st_size);
        return 0;
    }

    int Lock(const std::string& path, std::unique_ptr<TLock>& lock) override {
        // A holder removes the file when it lets go: a lock taken on a file
        // just removed holds nothing, and is taken again on the new one.
        for (;;) {
            // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
            UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
            if (!fd) return errno;
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return errno;
            struct stat held {
            }, named{};
            // Compares the file that is locked with the one that now has the name. If the old
            // holder unlinked it between the open and the flock, the path is missing or shows
            // another inode, and the loop opens it afresh.
            if (::fstat(fd.get(), &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                lock = std::make_unique<TPosixLock>(path, std::move(fd));
                return 0;
            }
        }
    }
};

}  // namespace

TRunEnv& DefaultRunEnv() {
    static TPosixRunEnv env;
    return env;
}

}  // namespace backup
