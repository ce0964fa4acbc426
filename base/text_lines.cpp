#include "base/text_lines.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "base/files.h"

namespace backup {

std::string LineOrEmpty(const std::vector<std::string>& lines, size_t index) {
    return index < lines.size() ? lines[index] : std::string();
}

std::string FullPath(const std::string& path) {
    std::error_code ec;
    auto full = std::filesystem::absolute(path, ec);
    return ec ? path : full.lexically_normal().string();
}

namespace {

std::string ReadAll(const std::string& path, const std::string* private_what) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string data;
    int err = fd ? 0 : errno;
    // The permissions of the very file read, not of whatever the name points
    // to a moment later.
    struct stat st {};
    if (!err && private_what && ::fstat(fd.get(), &st) != 0) err = errno;
    if (!err && private_what && (st.st_mode & (S_IRWXG | S_IRWXO))) {
        const std::string shown = "\"" + FullPath(path) + "\"";
        throw std::runtime_error(*private_what + " " + shown +
                                 " başka kullanıcılar tarafından da erişilebilir durumda. Şifre "
                                 "içerdiği için dosyayı yalnızca sahibine açın: chmod 600 " +
                                 shown);
    }
    if (!err) err = files::ReadSettingsFile(fd.get(), data);
    if (err)
        throw std::runtime_error("Cannot open file \"" + FullPath(path) + "\". " +
                                 files::ReadErrorText(err));
    return data;
}

}  // namespace

std::string ReadWholeFile(const std::string& path) { return ReadAll(path, nullptr); }

std::string ReadPrivateFile(const std::string& path, const std::string& what) {
    return ReadAll(path, &what);
}

}  // namespace backup
