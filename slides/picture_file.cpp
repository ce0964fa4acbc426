#include "slides/picture_file.h"

#include <cstring>

#include "base/replace_file.h"

namespace slides {

FileCreateError::FileCreateError(const std::string& path, int error_number)
    : std::runtime_error("Cannot create file \"" + path + "\". " + std::strerror(error_number)) {}

void WritePictureFile(const std::string& path, std::string_view bytes) {
    if (int err = files::ReplaceFile(path, bytes, 0666)) throw FileCreateError(path, err);
}

}  // namespace slides
