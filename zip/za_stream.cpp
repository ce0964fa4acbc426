/*
 * Moves bytes between callers and file descriptors or a growable buffer, resuming descriptor calls
 * that were interrupted or came back partial. The file stream keeps its own offset and size, so
 * each write, read, seek and cut has to leave them in step with the descriptor. StartWriteback
 * runs fdatasync on one background thread; Flush joins that thread, raises the error it saved and
 * then does the final fsync. The source reader tracks no offset, only whether Rewind has anything
 * to undo.
 */
#include "zip/za_stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "zip/za_exception.h"
#include "zip/za_paths.h"

namespace {

// Reads errno itself, so a caller must get here before another system call replaces the value.
[[noreturn]] void ThrowSystem(const std::string& what, const std::string& path) {
    throw std::runtime_error(what + " \"" + path + "\": " + std::strerror(errno));
}

// The errors that mean "no room for these bytes": a full disk or quota, or
// a file size limit.  Writes that fail so come up short; every other error
// (EIO, EBADF, ...) is thrown with the system's text.
bool IsNoSpace(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

// Regular files can be cut and synced; devices such as /dev/full cannot, and
// for them there is nothing to cut or sync.
bool IsRegular(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::unique_ptr<TZAFileStream> TZAFileStream::Create(const std::string& path) {
    const std::string full = za::FullPathForm(path);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw EFCreateError(full, errno);
    // Lock before truncating, so that an archive another writer holds is
    // left alone.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close() may overwrite errno.
        const int err = errno;
        ::close(fd);
        throw EFCreateError(full, err);
    }
    if (IsRegular(fd) && ::ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        throw EFCreateError(full, err);
    }
    return std::unique_ptr<TZAFileStream>(new TZAFileStream(fd, full));
}

std::unique_ptr<TZAFileStream> TZAFileStream::CreateTemp(const std::string& dir,
                                                         std::string& name) {
    std::string folder = dir;
    if (folder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        folder = (tmp && *tmp) ? tmp : "/tmp";
    }
    if (folder.back() != '/') folder += '/';
    std::string pattern = folder + "FCXXXXXX";
    // mkstemp fills in the six X's in place, so `pattern` holds the real name afterwards. The
    // destructor only closes the descriptor; removing the file is left to whoever receives `name`.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw EFCreateError(pattern, errno);
    name = pattern;
    return std::unique_ptr<TZAFileStream>(new TZAFileStream(fd, pattern));
}

TZAFileStream::TZAFileStream(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    struct stat st;
    regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    if (regular_) size_ = st.st_size;
}

TZAFileStream::~TZAFileStream() {
    // The sync thread uses fd_, so it must end before the close, and destroying a std::thread that
    // is still joinable would terminate the process.
    JoinSync();
    ::close(fd_);
}

void TZAFileStream::JoinSync() {
    if (sync_.joinable()) sync_.join();
}

size_t TZAFileStream::Write(const void* data, size_t length) {
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    // With room for 60 of 100 bytes, the first write returns 60, the next fails with ENOSPC, and
    // the result is 60 with the position moved by 60.
    while (done < length) {
        const ssize_t n = ::write(fd_, p + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && !IsNoSpace(errno)) {
            // Bytes written before the error have moved the descriptor's offset, so they are
            // counted even when throwing.
            Advance(done);
            ThrowSystem("Cannot write to", path_);
        }
        if (n <= 0) break;  // no room: the caller sees a short write
        done += static_cast<size_t>(n);
    }
    Advance(done);
    return done;
}

void TZAFileStream::Advance(size_t written) {
    position_ += static_cast<int64_t>(written);
    // Overwriting inside the file leaves the size alone: in a 100-byte file, 30 bytes written at
    // 20 keep it at 100, while 30 written at 90 make it 120.
    if (position_ > size_) size_ = position_;
}

size_t TZAFileStream::Read(void* data, size_t length) {
    auto* p = static_cast<char*>(data);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd_, p + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            position_ += static_cast<int64_t>(done);
            ThrowSystem("Cannot read", path_);
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    position_ += static_cast<int64_t>(done);
    return done;
}

void TZAFileStream::Seek(int64_t position) {
    if (position == position_) return;  // the offset is already there
    if (::lseek(fd_, position, SEEK_SET) < 0) ThrowSystem("Cannot seek in", path_);
    position_ = position;
}

// A device has no useful size, so its position stands in, which makes SeekToEnd() do nothing
// there.
int64_t TZAFileStream::Size() const { return regular_ ? size_ : position_; }

void TZAFileStream::Truncate() {
    if (!regular_) return;
    // ftruncate does not move the offset, so position_ stays valid and becomes the new end.
    if (::ftruncate(fd_, position_) != 0) ThrowSystem("Cannot truncate", path_);
    size_ = position_;
}

void TZAFileStream::Flush() {
    if (!regular_) return;
    JoinSync();
    // The saved error is not cleared, so each later Flush() fails as well.
    if (syncError_ != 0) {
        errno = syncError_;
        ThrowSystem("Cannot flush", path_);
    }
    // Still needed after a successful background sync, which may have missed data written since it
    // began.
    if (::fsync(fd_) != 0) ThrowSystem("Cannot flush", path_);
}

void TZAFileStream::StartWriteback() {
    if (!regular_ || !syncDone_.load(std::memory_order_acquire)) return;  // one at a time
    JoinSync();
    if (syncError_ != 0) return;  // Flush() reports it
    // Must come before the thread starts: a later store could overwrite the thread's `true` and
    // block every further writeback.
    syncDone_.store(false, std::memory_order_relaxed);
    try {
        sync_ = std::thread([this] {
            if (::fdatasync(fd_) != 0) syncError_ = errno;
            syncDone_.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        // No thread to spare: the final fsync does all the work.
        syncDone_.store(true, std::memory_order_relaxed);
    }
}

size_t TZAMemoryStream::Write(const void* data, size_t length) {
    // Writing past the end fills the gap with zeros: with 10 bytes held, 5 bytes at position 15
    // resize the buffer to 20 and leave bytes 10 to 14 zero.
    const size_t end = static_cast<size_t>(position_) + length;
    if (end > bytes_.size()) bytes_.resize(end);
    std::memcpy(bytes_.data() + position_, data, length);
    position_ = static_cast<int64_t>(end);
    return length;
}

size_t TZAMemoryStream::Read(void* data, size_t length) {
    // Also keeps the unsigned subtraction below from wrapping when a seek went beyond the end.
    if (position_ >= Size()) return 0;
    const size_t n = std::min(length, bytes_.size() - static_cast<size_t>(position_));
    std::memcpy(data, bytes_.data() + position_, n);
    position_ += static_cast<int64_t>(n);
    return n;
}

std::unique_ptr<TZAFileSource> TZAFileSource::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    // Read-ahead matters for large files; a small one is read in one call.
    if (st.st_size > (1 << 20)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // The size is a snapshot from opening; Read() goes by the actual end of the file, so a file
    // that changes meanwhile can give a different count.
    return std::unique_ptr<TZAFileSource>(new TZAFileSource(fd, st.st_size));
}

TZAFileSource::~TZAFileSource() { ::close(fd_); }

void TZAFileSource::Rewind() {
    // A source not read yet is still at offset 0 and needs no system call.
    if (read_) ::lseek(fd_, 0, SEEK_SET);
    read_ = false;
}

size_t TZAFileSource::Read(void* data, size_t length) {
    read_ = true;
    auto* p = static_cast<char*>(data);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd_, p + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}
