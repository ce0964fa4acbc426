#include "backup/text_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "backup/unique_fd.h"

namespace backup {

std::vector<std::string> SplitTextLines(std::string_view bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < bytes.size()) {
        char c = bytes[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(bytes.substr(start, i - start));
            i += (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < bytes.size()) lines.emplace_back(bytes.substr(start));
    return lines;
}

std::string LineOrEmpty(const std::vector<std::string>& lines, size_t index) {
    return index < lines.size() ? lines[index] : std::string();
}

std::string FullPath(const std::string& path) {
    std::error_code ec;
    auto full = std::filesystem::absolute(path, ec);
    return ec ? path : full.lexically_normal().string();
}

std::string ReadWholeFile(const std::string& path) {
    auto fail = [&](int err) {
        return std::runtime_error("Cannot open file \"" + FullPath(path) + "\". " +
                                  std::strerror(err));
    };
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw fail(errno);
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw fail(errno);
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    return data;
}

}  // namespace backup

namespace backup {

std::string ReadWholeTail(const std::string& path, size_t count) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        throw std::runtime_error("Cannot open file \"" + FullPath(path) + "\". " +
                                 std::strerror(errno));
    }
    off_t size = ::lseek(fd.get(), 0, SEEK_END);
    if (size < 0) throw std::runtime_error(std::strerror(errno));
    off_t start = size > static_cast<off_t>(count) ? size - static_cast<off_t>(count) : 0;
    std::string data(static_cast<size_t>(size - start), '\0');
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::pread(fd.get(), data.data() + done, data.size() - done,
                            start + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error(std::strerror(n < 0 ? errno : EIO));
        done += static_cast<size_t>(n);
    }
    return data;
}

}  // namespace backup
