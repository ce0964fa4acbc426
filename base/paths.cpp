/*
 * Locates the program and its folders from the /proc/self/exe link, the environment and the
 * working directory. The link is read afresh on each call, and a failed read becomes an empty
 * string, which the callers turn into "./", false or an empty name.
 */
#include "base/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace paths {

namespace {
std::string Executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}
}  // namespace

std::string ExecutableDir() {
    std::string exe = Executable();
    auto slash = exe.rfind('/');
    return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

bool RunsInstalled() {
    std::error_code ec;
    // Links in the configured folder are resolved too, because the comparison below matches path
    // text, not the folders themselves.
    const std::filesystem::path bindir = std::filesystem::weakly_canonical(DBV_INSTALL_BINDIR, ec);
    if (ec) return false;
    // /proc/self/exe names the file with every link resolved (/bin on a
    // merged-/usr system reads as /usr/bin).
    const std::filesystem::path exe = Executable();
    return !exe.empty() && exe.parent_path() == bindir;
}

std::string DefaultFilesDir() {
    if (!RunsInstalled()) return ExecutableDir();
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    if (ec || cwd.empty()) return "./";
    return cwd.back() == '/' ? cwd : cwd + "/";
}

std::string ExecutableName() {
    std::string exe = Executable();
    auto slash = exe.rfind('/');
    return slash == std::string::npos ? exe : exe.substr(slash + 1);
}

std::string ConfigDir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An empty or relative XDG_CONFIG_HOME is passed over, and HOME is tried next.
    if (xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/root") + "/.config";
}

}  // namespace paths
