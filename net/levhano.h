// The site's plate number (`levhano`): the name of the site's folder on the
// cloud server.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "net/cloud_error.h"

namespace cloud {

// The site's plate number, held as UTF-8.  The database delivers `levhano`
// in the connection's character set latin5 (= Windows-1254): pass those
// bytes to FromCp1254.  FromUtf8 takes text that is already UTF-8.
class Levhano {
  public:
    static Levhano FromCp1254(std::string_view bytes);
    static Levhano FromUtf8(std::string_view text);

    const std::string& Utf8() const { return utf8_; }

    // Throws CloudError (Turkish text quoting the value) unless the value
    // can name one folder: it must not contain '/' or '\', must not be "." or "..",
    // and must not contain control characters (they would end an FTP
    // command line).  The empty value is allowed: the archive then goes into
    // "dbler/" itself.
    void Check() const;

  private:
    explicit Levhano(std::string utf8) : utf8_(std::move(utf8)) {}
    std::string utf8_;
};

}  // namespace cloud
