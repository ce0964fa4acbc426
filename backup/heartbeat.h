// Tells a monitoring service how an unattended run goes, in the manner the
// common services share (healthchecks.io, Uptime Kuma's push monitors,
// Cronitor and others):
//
//   <url>/start       when the run starts
//   <url>             when it succeeded
//   <url>/<code>      when it failed, with dbvault-run's exit code (1 to 255)
//
// Each request is a POST whose body is the end of the run's messages (at most
// 10 kB, whole lines, the passwords masked).  A request waits at most 10
// seconds and is tried once more after a failure; a monitor that cannot be
// told gives a warning, never a failed run.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace backup {

inline constexpr size_t kHeartbeatBodyLimit = 10 * 1024;

// The address for a run that starts (`code` < 0), succeeded (0) or failed.
// A query in `base` stays at the end.
std::string HeartbeatUrl(const std::string& base, int code);

// The last lines of `messages` that fit in `limit` bytes (a single longer
// line: its end), with every non-empty `secrets` entry replaced by "****".
std::string HeartbeatBody(const std::string& messages, const std::vector<std::string>& secrets,
                          size_t limit = kHeartbeatBodyLimit);

// "scheme://host[:port]" of `url`: what a warning may show of it (the path
// of a monitor's address is its secret).
std::string ShownMonitor(const std::string& url);

class THeartbeat {
  public:
    // POSTs a body to an address within a time limit; throws on failure.
    using TPost = std::function<void(const std::string& url, const std::string& body,
                                     std::chrono::seconds limit)>;

    THeartbeat(std::string url, TPost post) : url_(std::move(url)), post_(std::move(post)) {}

    bool Enabled() const { return !url_.empty(); }
    // Each returns "" when the monitor was told, otherwise the warning to show.
    std::string Start() { return Send(HeartbeatUrl(url_, -1), {}); }
    std::string Finish(int code, const std::string& messages,
                       const std::vector<std::string>& secrets) {
        return Send(HeartbeatUrl(url_, code), HeartbeatBody(messages, secrets));
    }

    std::chrono::seconds Limit{10};
    std::chrono::milliseconds RetryPause{1000};

  private:
    std::string Send(const std::string& url, const std::string& body);

    std::string url_;
    TPost post_;
};

}  // namespace backup
