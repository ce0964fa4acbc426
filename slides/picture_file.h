// Writing a picture file so that a reader never sees half of it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace slides {

// "Cannot create file \"<path>\". <system error text>"
class FileCreateError : public std::runtime_error {
  public:
    FileCreateError(const std::string& path, int error_number);
};

// Creates or replaces `path` with exactly `bytes`.  The bytes go to a fresh
// file beside it first, which is renamed over `path` only when everything is
// written; on failure the earlier file, if any, stays as it was.  The file
// gets the usual permissions (0666 less the umask), also when it replaces one.
// Throws FileCreateError.
void WritePictureFile(const std::string& path, std::string_view bytes);

}  // namespace slides
