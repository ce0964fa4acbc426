// Places of the running program.
#pragma once

#include <string>

namespace paths {

// The folder of the running executable (/proc/self/exe), ending in '/'.
std::string ExecutableDir();
// True when the running executable lies in the folder the programs are
// installed to (the install prefix's bindir, fixed when it was built), as
// opposed to a build folder or a copy elsewhere.
bool RunsInstalled();
// The folder a program keeps its files in when it is told none, ending in
// '/': beside the executable when it runs from where it was built (so a
// build folder works as a self-contained site), the working folder when it
// is installed (an installed program never writes into its bindir).
std::string DefaultFilesDir();
// The file name of the running executable, without its folder.
std::string ExecutableName();
// $XDG_CONFIG_HOME, or ~/.config, without a trailing '/'.
std::string ConfigDir();

}  // namespace paths
