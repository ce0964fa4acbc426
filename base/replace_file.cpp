/*
 * Replaces a file by writing a hidden temporary beside it, syncing and closing that, renaming it
 * over the target and then syncing the folder. The order matters: a rename before the data sync
 * could leave the new name on incomplete data after a power cut.
 */
#include "base/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "base/files.h"
#include "base/scope_guard.h"

namespace files {

namespace {

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write() may take only part of the bytes, so the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string Folder(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare name such as "a.ini" has an empty parent, which open() would reject.
    return folder.empty() ? "." : folder;
}

}  // namespace

std::string HiddenTempName(const std::string& path, const std::string& suffix) {
    const std::filesystem::path p(path);
    return (p.parent_path() / ("." + p.filename().string() + suffix)).string();
}

int CommitReplacement(const std::string& temp, const std::string& path) {
    if (::rename(temp.c_str(), path.c_str()) != 0) return errno;
    if (UniqueFd folder(::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder)
        ::fsync(folder.get());
    return 0;
}

int ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode) {
    // mkstemp() would make the file 0600 whatever the umask says; the name
    // is drawn here so that open() applies the umask to `mode`.
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device entropy;
    std::string temp;
    UniqueFd fd;
    for (int attempt = 0; !fd; ++attempt) {
        std::string suffix = ".";
        for (int i = 0; i < 6; ++i) suffix += kLetters[entropy() % (sizeof kLetters - 1)];
        temp = HiddenTempName(path, suffix);
        fd = UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        // O_EXCL makes a taken name fail with EEXIST instead of opening that file; only then is
        // another name drawn, up to 101 in all.
        if (!fd && (errno != EEXIST || attempt >= 100)) return errno;
    }
    // Set only once the file is ours. The returned errno is read before this guard's unlink() can
    // change it.
    ScopeGuard removeTemp([&temp] { ::unlink(temp.c_str()); });
    if (!WriteAll(fd.get(), bytes) || ::fsync(fd.get()) != 0) return errno;
    if (fd.reset() != 0) return errno;
    if (int err = CommitReplacement(temp, path)) return err;
    removeTemp.Dismiss();
    return 0;
}

}  // namespace files
