#include "slides/tests/test_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/test_env.h"

extern char** environ;

namespace slidestest {
namespace {

// Absolute because posix_spawn, unlike posix_spawnp, does not search PATH.
constexpr const char* kPython = "/usr/bin/python3";

// The control requests go straight to the server, even when a test has put
// a proxy into the environment.
constexpr const char* kPost = R"(
import sys, urllib.request
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
req = urllib.request.Request(sys.argv[1], data=sys.stdin.buffer.read(), method="POST")
opener.open(req, timeout=20).read()
)";

// One line per request ("R\tmethod\tpath\tversion"), one per header
// ("H\tname\tvalue").
constexpr const char* kList = R"(
import json, sys, urllib.request
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
for r in json.load(opener.open(sys.argv[1], timeout=20)):
    print("R\t%s\t%s\t%s" % (r["method"], r["path"], r["version"]))
    for name, value in r["headers"]:
        print("H\t%s\t%s" % (name, value))
)";

std::string JsonString(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // Six characters and the closing zero need 7 bytes.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

// Header names are compared without case and the first match wins. The "<absent>" result lets a
// test tell a missing header from one that was sent empty.
std::string Request::Header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        // The sizes must match first: this form of std::equal takes no end for the second range
        // and would read past a shorter name.
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return v;
    }
    return "<absent>";
}

std::string Base64(std::string_view bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter where char is signed: 0xFF would otherwise become -1 and spill ones
        // over the other bytes.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    // One or two bytes remain; the missing ones count as zero bits and are marked by padding. "a"
    // gives "YQ==" and "ab" gives "YWI=".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

TestServer::TestServer() {
    // An array and not a pointer to a literal, since mkdtemp writes the final name into it.
    char templ[] = "/tmp/slides-http-XXXXXX";
    if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
    const std::string port_file = dir_ + "/port";
    const std::string script = dbvtest::SourceDir() + "/scripts/http_server.py";
    // Port 0 asks for a free port, so tests running side by side do not collide; the number chosen
    // comes back through the port file.
    std::vector<std::string> args = {kPython, script, "--port", "0", "--port-file", port_file};
    std::vector<char*> argv;
    // argv only points into the strings of args, so args must stay unchanged until the spawn. The
    // list has to end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Input and output are cut off from the test's own; standard error is inherited, so a Python
    // traceback still shows.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, kPython, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns the error number itself and does not report through errno.
    if (rc != 0) throw std::runtime_error("cannot start the HTTP test server");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(port_file)) {
        if (std::chrono::steady_clock::now() > until) {
            // The destructor does not run for an object whose constructor throws, so the child has
            // to be ended and reaped here.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            throw std::runtime_error("the HTTP test server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    port_ = std::stoi(dbvtest::ReadFile(port_file));
}

TestServer::~TestServer() {
    if (pid_ > 0) {
        // Waiting reaps the child and makes sure it is gone before its folder is removed. The
        // error_code form of remove_all keeps a failed clean-up from throwing out of the
        // destructor.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// Returns only after the server has answered, so a route is in place before the test sends its
// next request. The JSON goes in on standard input, where a large body does not meet the length
// limit of command arguments. urllib raises on an error status, which ends the helper with a
// non-zero status and becomes an exception here.
void TestServer::Control(const std::string& what, const std::string& json) const {
    const auto r =
        dbvtest::Run({kPython, "-c", kPost, "http://" + Host() + "/__control/" + what}, json);
    if (r.status != 0) throw std::runtime_error("control request failed: " + r.err);
}

void TestServer::Answer(const std::string& path, int status, std::string_view body,
                        const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string json = "{\"path\": " + JsonString(path) +
                       ", \"status\": " + std::to_string(status) + ", \"body_b64\": \"" +
                       Base64(body) + "\", \"headers\": [";
    // Builds an array of pairs, such as [["Location", "/x"], ["A", "b"]]; an empty list leaves
    // just the brackets.
    for (size_t i = 0; i < headers.size(); ++i) {
        json += (i ? ", [" : "[") + JsonString(headers[i].first) + ", " +
                JsonString(headers[i].second) + "]";
    }
    Control("route", json + "]}");
}

void TestServer::Hang(const std::string& path) {
    Control("route", "{\"path\": " + JsonString(path) + ", \"hang\": true}");
}

// The mode and length go to the server as given. The tests pass a length of 0 for the modes that
// announce none.
void TestServer::Endless(const std::string& path, const std::string& mode, long long length) {
    Control("route", "{\"path\": " + JsonString(path) + ", \"endless\": " + JsonString(mode) +
                         ", \"length\": " + std::to_string(length) + "}");
}

std::vector<Request> TestServer::Requests() const {
    const auto r = dbvtest::Run({kPython, "-c", kList, "http://" + Host() + "/__control/requests"});
    if (r.status != 0) throw std::runtime_error("listing requests failed: " + r.err);
    std::vector<Request> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) f.push_back(field);
        // Starts a request with no headers yet; the H lines after it are added to the latest one,
        // so the order of the lines is what ties headers to their request.
        if (f.size() == 4 && f[0] == "R") out.push_back({f[1], f[2], f[3], {}});
        // getline yields no field after a trailing tab, so a header with an empty value arrives as
        // two fields and not three.
        if (f.size() >= 2 && f[0] == "H" && !out.empty())
            out.back().headers.emplace_back(f[1], f.size() > 2 ? f[2] : "");
    }
    return out;
}

std::vector<std::string> TestServer::RequestedPaths() const {
    std::vector<std::string> paths;
    for (const auto& r : Requests()) paths.push_back(r.path);
    return paths;
}

}  // namespace slidestest
