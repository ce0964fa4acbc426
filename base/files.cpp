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

int ReadSettingsFile(int fd, std::string& out) {
    char buf[4096];
    for (;;) {
        const size_t room = kSettingsFileLimit + 1 - std::min(out.size(), kSettingsFileLimit);
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, room));
        if (n > 0) {
            if (out.size() + static_cast<size_t>(n) > kSettingsFileLimit) return EFBIG;
            out.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            return 0;
        } else if (errno != EINTR) {
            return errno;
        }
    }
}

std::string ReadErrorText(int err) {
    if (err == EFBIG)
        return "Dosya " + std::to_string(kSettingsFileLimit / 1024) +
               " KiB'den büyük; bir ayar dosyası bu kadar büyük olamaz.";
    return std::strerror(err);
}

}  // namespace files
