#include "backup/text_lines.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/files.h"

namespace backup {

std::string LineOrEmpty(const std::vector<std::string>& lines, size_t index) {
    return index < lines.size() ? lines[index] : std::string();
}

std::string FullPath(const std::string& path) {
    // A path that cannot be made absolute comes back as given, so an error message can still be
    // built.
    std::error_code ec;
    auto full = std::filesystem::absolute(path, ec);
    return ec ? path : full.lexically_normal().string();
}

std::string ReadWholeFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string data;
    int err = fd ? files::ReadAll(fd.get(), data) : errno;
    if (err)
        throw std::runtime_error("Cannot open file \"" + FullPath(path) + "\". " +
                                 std::strerror(err));
    return data;
}

}  // namespace backup
