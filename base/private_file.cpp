/*
 * Reads a secret file only after the opened descriptor has passed checks of its type, permission
 * bits and size, in that order, and words the message for a file that others can reach. Each
 * refusal pairs a PrivateFault with an errno value, chosen here where no system call failed.
 */
#include "base/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/files.h"

namespace files {

PrivateRead ReadPrivate(const std::string& path, std::string& out, size_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {PrivateFault::kOpen, errno};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {PrivateFault::kOpen, errno};
    if (!S_ISREG(st.st_mode)) return {PrivateFault::kNotRegular, EISDIR};
    if (st.st_mode & (S_IRWXG | S_IRWXO)) return {PrivateFault::kExposed, EACCES};
    const size_t size = static_cast<size_t>(st.st_size);
    if (size > limit) return {PrivateFault::kRead, EFBIG};
    // What out already holds is counted in: 20 bytes there and a 100-byte file reserve 121.
    out.reserve(out.size() + size + 1);
    const int err = limit == std::numeric_limits<size_t>::max() ? ReadAll(fd.get(), out)
                                                                : ReadLimited(fd.get(), out, limit);
    if (err) return {PrivateFault::kRead, err};
    return {};
}

std::string ExposedFileText(const std::string& what, const std::string& shown,
                            const std::string& holds) {
    const std::string quoted = "\"" + shown + "\"";
    return what + " " + quoted + " başka kullanıcılar tarafından da erişilebilir durumda. " +
           holds + " içerdiği için dosyayı yalnızca sahibine açın: chmod 600 " + quoted;
}

}  // namespace files
