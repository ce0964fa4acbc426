// The failures of the age library: one exception type whose what() is the
// text to show the user and whose kind says what went wrong.  No message
// ever contains a secret key.
#pragma once

#include <stdexcept>
#include <string>

namespace age {

enum class ErrorKind {
    BadKey,              // a recipient or identity text is not a valid key
    IdentityFile,        // the identity file cannot be used (missing, open to others, bad line)
    NoMatchingIdentity,  // the file is not encrypted to any of the identities given
    BadHeader,           // the header is malformed or its MAC is wrong
    Damaged,             // a payload chunk failed authentication (changed, cut or extended)
    Truncated,           // the file ends before its final chunk
    Library,             // OpenSSL failed
};

class AgeError : public std::runtime_error {
  public:
    AgeError(ErrorKind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    ErrorKind Kind() const { return kind_; }

  private:
    ErrorKind kind_;
};

}  // namespace age
