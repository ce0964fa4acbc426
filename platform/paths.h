// Places of the running program.
#pragma once

#include <string>

namespace paths {

// The folder of the running executable (/proc/self/exe), ending in '/'.
std::string ExecutableDir();
// The file name of the running executable, without its folder.
std::string ExecutableName();
// $XDG_CONFIG_HOME, or ~/.config, without a trailing '/'.
std::string ConfigDir();

}  // namespace paths
