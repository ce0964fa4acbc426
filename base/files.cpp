#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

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

int ReadLimited(int fd, std::string& out, size_t limit) {
    char buf[4096];
    const size_t start = out.size();
    for (;;) {
        const size_t have = out.size() - start;
        const size_t room = limit + 1 - std::min(have, limit);
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, room));
        if (n > 0) {
            if (have + static_cast<size_t>(n) > limit) return EFBIG;
            out.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            return 0;
        } else if (errno != EINTR) {
            return errno;
        }
    }
}

int ReadSettingsFile(int fd, std::string& out) { return ReadLimited(fd, out, kSettingsFileLimit); }

std::string ReadErrorText(int err) {
    if (err == EFBIG)
        return "Dosya " + std::to_string(kSettingsFileLimit / 1024) +
               " KiB'den büyük; bir ayar dosyası bu kadar büyük olamaz.";
    return std::strerror(err);
}

}  // namespace files
