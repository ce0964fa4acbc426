#include "slides/picture_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/scope_guard.h"

namespace slides {
namespace {

class UniqueFd {
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting the result: on some file systems a failed write
    // only shows here.
    int Close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

FileCreateError::FileCreateError(const std::string& path, int error_number)
    : std::runtime_error("Cannot create file \"" + path + "\". " + std::strerror(error_number)) {}

void WritePictureFile(const std::string& path, std::string_view bytes) {
    const std::filesystem::path target(path);
    const std::string stem = (target.parent_path() / ("." + target.filename().string())).string();
    std::string temp;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0; ++attempt) {
        temp = stem + "." + std::to_string(::getpid()) + "." + std::to_string(attempt) + ".part";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) throw FileCreateError(path, errno);
    }
    UniqueFd file(fd);
    // The half-made file goes unless it has been renamed into place.
    ScopeGuard remove_temp([&temp] { ::unlink(temp.c_str()); });
    if (!WriteAll(file.get(), bytes) || ::fsync(file.get()) != 0)
        throw FileCreateError(path, errno);
    if (file.Close() != 0) throw FileCreateError(path, errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) throw FileCreateError(path, errno);
    remove_temp.Dismiss();
}

}  // namespace slides
