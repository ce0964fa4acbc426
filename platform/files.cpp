/*
 * Reads a descriptor to its end, appending to the caller's string, and returns 0 or the errno; an
 * interrupted read is retried.
 */
#include "platform/files.h"

#include <cerrno>

namespace files {

int ReadAll(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            return 0;
        } else if (errno != EINTR) {
            return errno;
        }
    }
}

}  // namespace files
