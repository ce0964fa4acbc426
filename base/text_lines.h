// Reading the small plain-text configuration files of the backup tool.
// They are cut into lines with text::SplitLines (CR LF, lone CR, lone LF;
// no trimming: single-byte Windows-1254 text, or UTF-8).  A UTF-8
// byte-order mark at the start, as some Windows editors save one, is not
// part of the text: every reading below drops it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace settings {

// Line `index` (0-based) of `lines`, or "" when the file is shorter.
std::string LineOrEmpty(const std::vector<std::string>& lines, size_t index);

// `text` without a UTF-8 byte-order mark at its start (elsewhere those
// bytes are text).
std::string_view WithoutByteOrderMark(std::string_view text);

// Reads a whole settings file, without its byte-order mark.  Throws std::runtime_error with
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
