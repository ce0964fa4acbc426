// The one error type of the network transfers.
#pragma once

#include <stdexcept>

namespace cloud {

// Every failure of an upload, a listing, a deletion, a request or of reading
// bulut.ini: what() is the text to show the user.  No message ever contains
// the password.
class CloudError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace cloud
