// Reading a file that holds a secret (a password, a private key): the very
// file opened must be a regular file that neither its group nor others can
// reach, or it is refused unread.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace files {

// Why a private file was not read.
enum class PrivateFault {
    kNone,
    kOpen,        // open() failed: `error` holds its errno
    kNotRegular,  // a folder, a device, a pipe
    kExposed,     // group or others have some access to it
    kRead,        // a read failed (`error`), or EFBIG: larger than `limit`
};

struct PrivateRead {
    PrivateFault fault = PrivateFault::kNone;
    int error = 0;
    explicit operator bool() const { return fault == PrivateFault::kNone; }
};

// Reads the whole of `path` into `out` after checking, with fstat() of the
// open descriptor (not of whatever the name points to a moment later), that
// it is private.  `out` is reserved to the file's size first, so that a
// caller that wipes the secret afterwards finds no copy left behind by a
// reallocation.  A file larger than `limit` bytes is refused with EFBIG (one
// byte past the limit is read, no more).  On a fault `out` holds what was
// read, if anything.
PrivateRead ReadPrivate(const std::string& path, std::string& out,
                        size_t limit = std::numeric_limits<size_t>::max());

// The sentence shown for kExposed, in the program's words:
//   <what> "<shown>" başka kullanıcılar tarafından da erişilebilir durumda.
//   <holds> içerdiği için dosyayı yalnızca sahibine açın: chmod 600 "<shown>"
// (`holds`: "Şifre", "Gizli anahtar").
std::string ExposedFileText(const std::string& what, const std::string& shown,
                            const std::string& holds);

}  // namespace files
