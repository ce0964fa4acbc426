// Reading the small plain-text configuration files of the backup tool.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace backup {

// Cuts `bytes` into lines at CR LF, lone CR and lone LF.  Lines are taken
// whole (no trimming); text after the last break is a line of its own, so
// "a\r\nb" and "a\r\nb\r\n" both give two lines.  No byte-order mark handling:
// the files are single-byte Windows-1254 text.
std::vector<std::string> SplitTextLines(std::string_view bytes);

// Line `index` (0-based) of `lines`, or "" when the file is shorter.
std::string LineOrEmpty(const std::vector<std::string>& lines, size_t index);

// Reads a whole file.  Throws std::runtime_error with
// "Cannot open file \"<full path>\". <system text>" when it cannot be opened
// or read.  `path` may be relative to the working directory.
std::string ReadWholeFile(const std::string& path);

// The absolute form of `path` (against the working directory), for messages.
std::string FullPath(const std::string& path);

}  // namespace backup

namespace backup {
// The last `count` bytes of a file (all of it when shorter).  Throws like
// ReadWholeFile.
std::string ReadWholeTail(const std::string& path, size_t count);
}  // namespace backup
