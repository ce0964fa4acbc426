// Helpers for the cloud tests: the loopback FTP and HTTP servers of the test
// run, what they saw, and sockets that never answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/cloud_upload.h"
#include "tests/support/test_env.h"

namespace cloudtest {

// Unique per call and per process, so parallel test programs never share a
// folder or a file on the servers.
inline std::string Unique(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}() % 1000000;
    return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(salt) + "-" +
           std::to_string(counter++);
}

inline cloud::CloudSettings ServerSettings() {
    cloud::CloudSettings s;
    s.host = "127.0.0.1";
    s.user = dbvtest::Setting("DBV_FTP_USER");
    s.password = dbvtest::Setting("DBV_FTP_PASSWORD");
    s.ftp_port = unsigned(std::stoul(dbvtest::Setting("DBV_FTP_PORT")));
    s.http_port = unsigned(std::stoul(dbvtest::Setting("DBV_HTTP_PORT")));
    s.tls = cloud::TlsMode::No;  // pyftpdlib here speaks clear text only
    return s;
}

// The FTP server that requires TLS (vsftpd, anonymous login with a password,
// a self-signed certificate for 127.0.0.1): settings without trust in it.
inline cloud::CloudSettings TlsServerSettings() {
    cloud::CloudSettings s;
    s.host = "127.0.0.1";
    s.user = dbvtest::Setting("DBV_FTPS_USER");
    s.password = dbvtest::Setting("DBV_FTPS_PASSWORD");
    s.ftp_port = unsigned(std::stoul(dbvtest::Setting("DBV_FTPS_PORT")));
    s.tls = cloud::TlsMode::Yes;
    return s;
}

inline std::filesystem::path FtpRoot() { return dbvtest::Setting("DBV_FTP_ROOT"); }

// The commands one FTP session sent, as the server logged them ("USER x",
// "PASS ******", "CWD dbler/34", ...): the session in which some command
// contained `marker`.  scripts/ftp_server.py logs beside its root folder.
inline std::vector<std::string> FtpCommands(const std::string& marker) {
    std::filesystem::path log = FtpRoot().parent_path() / "ftp.log";
    std::vector<std::string> lines;
    {
        std::istringstream in(dbvtest::ReadFile(log.string()));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    // "127.0.0.1:PORT-[user] <- COMMAND"
    std::string session;
    size_t hit = 0;
    for (size_t i = lines.size(); i-- > 0;) {
        auto arrow = lines[i].find("] <- ");
        if (arrow != std::string::npos && lines[i].find(marker, arrow) != std::string::npos) {
            session = lines[i].substr(0, lines[i].find("-["));
            hit = i;
            break;
        }
    }
    if (session.empty()) return {};
    size_t first = 0;
    for (size_t i = hit + 1; i-- > 0;) {
        if (lines[i].rfind(session + "-[", 0) == 0 &&
            lines[i].find("FTP session opened") != std::string::npos) {
            first = i;
            break;
        }
    }
    std::vector<std::string> commands;
    for (size_t i = first; i < lines.size(); ++i) {
        if (lines[i].rfind(session + "-[", 0) != 0) continue;
        if (i > first && lines[i].find("FTP session opened") != std::string::npos) break;
        auto arrow = lines[i].find("] <- ");
        if (arrow != std::string::npos) commands.push_back(lines[i].substr(arrow + 5));
        if (lines[i].find("FTP session closed") != std::string::npos) break;
    }
    return commands;
}

// The request targets ("/path?query") the HTTP server received that contain
// `marker`, in order of arrival.
inline std::vector<std::string> HttpTargets(const std::string& marker) {
    static const char* script = R"(
import json, sys, urllib.request
port, marker = sys.argv[1], sys.argv[2]
with urllib.request.urlopen("http://127.0.0.1:%s/__control/requests" % port, timeout=10) as r:
    for q in json.load(r):
        if marker in q["target"]:
            print(q["method"] + " " + q["target"])
)";
    auto r =
        dbvtest::Run({"/usr/bin/python3", "-c", script, dbvtest::Setting("DBV_HTTP_PORT"), marker});
    if (r.status != 0) throw std::runtime_error("control request failed: " + r.err);
    std::vector<std::string> out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Scripts the HTTP server's answer for `path` (JSON fields of
// scripts/http_server.py's route, e.g. R"("hang": true)").
inline void HttpRoute(const std::string& path, const std::string& fields) {
    static const char* script = R"(
import sys, urllib.request
port, body = sys.argv[1], sys.argv[2].encode()
req = urllib.request.Request("http://127.0.0.1:%s/__control/route" % port, data=body, method="POST")
urllib.request.urlopen(req, timeout=10).read()
)";
    std::string body = "{\"path\": \"" + path + "\", " + fields + "}";
    auto r =
        dbvtest::Run({"/usr/bin/python3", "-c", script, dbvtest::Setting("DBV_HTTP_PORT"), body});
    if (r.status != 0) throw std::runtime_error("route request failed: " + r.err);
}

// A TCP socket on loopback that listens and never accepts on its own: the
// kernel completes connections into its backlog, nothing is ever said.
class SilentListener {
  public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd_, 8) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~SilentListener() {
        for (int c : clients_) ::close(c);
        ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    unsigned Port() const { return port_; }

    // Takes a waiting connection, if any, without blocking.  -1 when none.
    int TryAccept() {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c >= 0) clients_.push_back(c);
        return c;
    }

  private:
    int fd_ = -1;
    unsigned port_ = 0;
    std::vector<int> clients_;
};

// A loopback port with nothing listening on it.
inline unsigned FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace cloudtest
