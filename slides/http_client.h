// The HTTP client that fetches slide pictures.  It keeps one connection and
// one cookie store for its whole life, so cookies the slide host sets on one
// answer go back with every later request of the same run.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace slides {

// The largest answer body taken, far above any slide picture.  A larger one
// is refused as a broken transfer before it fills the memory.
inline constexpr size_t kMaxBodySize = size_t(32) << 20;

// A request that got no complete answer: host not found, connection refused,
// broken or stalled, time used up.  what() is the transport's own text.
class HttpError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class HttpClient {
  public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends one GET for `path` (starting with '/') to `host` (a name or
    // address, optionally with ":port"), HTTP/1.1, without following
    // redirects and without any proxy.  The answer's body replaces `body`;
    // returns the status code, whatever it is.  A body over kMaxBodySize
    // (announced or received) ends the request with HttpError.
    // `total` bounds the whole exchange; `stall` is how long the transfer
    // may go without receiving a byte.
    // REQUIRES: `total` and `stall` are positive.
    // Throws HttpError when no complete answer arrives.
    long Get(const std::string& host, const std::string& path, std::string& body,
             std::chrono::milliseconds total, std::chrono::milliseconds stall);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace slides
