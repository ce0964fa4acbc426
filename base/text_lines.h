// Reading the small plain-text configuration files of the backup tool.
// They are cut into lines with text::SplitLines (CR LF, lone CR, lone LF;
// no trimming, no byte-order mark handling: single-byte Windows-1254 text).
#pragma once

#include <string>
#include <vector>

namespace settings {

// Line `index` (0-based) of `lines`, or "" when the file is shorter.
std::string LineOrEmpty(const std::vector<std::string>& lines, size_t index);

// Reads a whole settings file.  Throws std::runtime_error with
// "Cannot open file \"<full path>\". <system text>" when it cannot be opened
// or read, or is larger than any settings file (files::kSettingsFileLimit).
// `path` may be relative to the working directory.
std::string ReadWholeFile(const std::string& path);

// The same for a file that holds a password: refused, with the command that
// mends it, when its group or others have any access to it.  `what` names
// the file for the user ("MySQL giriş dosyası").
std::string ReadPrivateFile(const std::string& path, const std::string& what);

// The absolute form of `path` (against the working directory), for messages.
std::string FullPath(const std::string& path);

}  // namespace settings
