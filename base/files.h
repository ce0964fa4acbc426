// Owned file descriptors and whole-file reads.
#pragma once

#include <unistd.h>

#include <string>
#include <utility>

// An owned POSIX file descriptor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    explicit operator bool() const { return fd_ >= 0; }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    // Closes now; returns close()'s result (0 when nothing was open).
    int reset() { return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0; }

  private:
    int fd_ = -1;
};

namespace files {

// Appends everything left to read from `fd` to `out`.  Returns 0, or the
// errno of the failed read (what was read before it stays in `out`).
int ReadAll(int fd, std::string& out);

// No settings file of ours comes near this size; a larger one is a mistake
// (or not a settings file at all) and is refused without being read.
inline constexpr size_t kSettingsFileLimit = 64 * 1024;

// ReadAll of at most `limit` bytes: EFBIG when `fd` holds more (one byte
// past the limit is read, no more).
int ReadLimited(int fd, std::string& out, size_t limit);

// ReadAll for a settings file: EFBIG when `fd` holds more than
// kSettingsFileLimit bytes (one byte past the limit is read, no more).
int ReadSettingsFile(int fd, std::string& out);

// What the user is told for an error of the reads above: the system's text,
// or for EFBIG that the file is too large to be a settings file.
std::string ReadErrorText(int err);

}  // namespace files
