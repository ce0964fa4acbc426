// A private instance of scripts/http_server.py for one test: slidepull always
// asks for the same paths, so tests running side by side each need their own.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/test_env.h"

namespace slidestest {

struct Request {
    std::string method;
    std::string path;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    // The value of the header `name` (any case), or "<absent>".
    std::string Header(std::string_view name) const;
};

class TestServer {
  public:
    TestServer();  // starts the server and waits until it listens
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int Port() const { return port_; }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

    // Scripts the answer for `path`.
    void Answer(const std::string& path, int status, std::string_view body,
                const std::vector<std::pair<std::string, std::string>>& headers = {});
    // Accepts the request for `path` and never answers.
    void Hang(const std::string& path);
    // Answers `path` with a body that never ends (see scripts/http_server.py's
    // "endless"): "plain", "chunked", or "declared" under a Content-Length
    // of `length`.
    void Endless(const std::string& path, const std::string& mode, long long length = 0);
    // What arrived so far, in order.
    std::vector<Request> Requests() const;
    std::vector<std::string> RequestedPaths() const;

  private:
    void Control(const std::string& what, const std::string& json) const;

    pid_t pid_ = -1;
    int port_ = 0;
    std::string dir_;
};

// A TCP port on loopback that refuses connections (tests/support).
using dbvtest::RefusingPort;

std::string Base64(std::string_view bytes);

}  // namespace slidestest
