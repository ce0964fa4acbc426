/*
 * Finds the program's folder and name by reading the /proc/self/exe link on each call and cutting
 * it at the last '/', and the configuration folder from the environment. A failed lookup gives a
 * fallback, not an error.
 */
#include "platform/paths.h"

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
    // "/opt/x/run" gives "/opt/x/"; an unreadable link gives the current folder.
    return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

std::string ExecutableName() {
    std::string exe = Executable();
    auto slash = exe.rfind('/');
    return slash == std::string::npos ? exe : exe.substr(slash + 1);
}

std::string ConfigDir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An empty or relative value is passed over, as the XDG rules ask.
    if (xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/root") + "/.config";
}

}  // namespace paths
