/*
 * Reads settings files into memory and turns failures into exceptions that show the full path.
 * Both readers drop the byte-order mark last, on the complete data. The private one leaves the
 * permission check to files::ReadPrivate and words its refusal differently from other failures.
 */
#include "base/text_lines.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "base/files.h"
#include "base/private_file.h"

namespace settings {

std::string LineOrEmpty(const std::vector<std::string>& lines, size_t index) {
    return index < lines.size() ? lines[index] : std::string();
}

std::string_view WithoutByteOrderMark(std::string_view text) {
    // substr from position 0 is valid for text shorter than three bytes too; the comparison then
    // just fails.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

std::string FullPath(const std::string& path) {
    // The error_code form does not throw, so a failure here cannot replace the error being
    // reported. The path is then shown as given.
    std::error_code ec;
    auto full = std::filesystem::absolute(path, ec);
    return ec ? path : full.lexically_normal().string();
}

namespace {

[[noreturn]] void ThrowCannotOpen(const std::string& path, int err) {
    throw std::runtime_error("Cannot open file \"" + FullPath(path) + "\". " +
                             files::ReadErrorText(err));
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // errno is passed by value at once, before the calls that build the message can change it.
    if (!fd) ThrowCannotOpen(path, errno);
    std::string data;
    if (int err = files::ReadSettingsFile(fd.get(), data)) ThrowCannotOpen(path, err);
    // Copied into a new string, since the view points into the local buffer.
    return std::string(WithoutByteOrderMark(data));
}

std::string ReadPrivateFile(const std::string& path, const std::string& what) {
    std::string data;
    const files::PrivateRead r = files::ReadPrivate(path, data, files::kSettingsFileLimit);
    // Checked before the general failure, so that the user gets the chmod command and not just a
    // system error text.
    if (r.fault == files::PrivateFault::kExposed)
        throw std::runtime_error(files::ExposedFileText(what, FullPath(path), "Şifre"));
    if (!r) ThrowCannotOpen(path, r.error);
    return std::string(WithoutByteOrderMark(data));
}

}  // namespace settings
