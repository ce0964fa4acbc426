/*
 * Runs helper programs for tests and ties outside resources to object lifetimes. Run starts a
 * child through pipes and collects its output and status; SQL, script loading and the private
 * server go through it, while Background starts its own child and tracks it by pid. Connection
 * data comes from Setting, which looks in the process environment and then in the services env
 * file. The classes acquire a database, folder, port, process or server in the constructor and
 * release it in the destructor, so tests clean up on scope exit too. Code that needs a server must
 * first check that one is configured.
 */
#include "tests/support/test_env.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace dbvtest {
namespace {

// The KEY=value lines of an env file of scripts/services.
std::map<std::string, std::string> LoadEnvFile(const char* file) {
    // A null or unreadable file gives an empty map. Each line is split at its first '=', so
    // "A=b=c" gives A the value "b=c"; lines without '=' are skipped and a repeated key keeps its
    // last value.
    std::map<std::string, std::string> values;
    if (!file) return values;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::string UniqueSuffix() {
    // The counter separates calls within one process, the pid separates test programs running at
    // the same time.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    return std::to_string(getpid()) + "_" + std::to_string(rd() % 100000) + "_" +
           std::to_string(counter++);
}

}  // namespace

std::string Setting(const std::string& name) {
    // A variable that is set but empty still wins over the file, which lets a caller switch a
    // service off for one run.
    if (const char* v = std::getenv(name.c_str())) return v;
    // Read once, at the first lookup that the environment does not answer; later changes to the
    // file or to DBV_SERVICES_ENV are not seen.
    static const auto values = LoadEnvFile(std::getenv("DBV_SERVICES_ENV"));
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
}

std::string SourceDir() { return DBV_SOURCE_DIR; }
std::string BinDir() { return DBV_BIN_DIR; }

bool ServerAvailable() { return !Setting("DBV_MYSQL_PORT").empty(); }

MariaDb Server() {
    MariaDb s;
    s.host = Setting("DBV_MYSQL_HOST");
    // std::stoul throws on an empty string, so callers check ServerAvailable() first.
    s.port = static_cast<unsigned>(std::stoul(Setting("DBV_MYSQL_PORT")));
    s.user = Setting("DBV_MYSQL_USER");
    s.password = Setting("DBV_MYSQL_PASSWORD");
    s.socket = Setting("DBV_MYSQL_SOCKET");
    return s;
}

bool S3StoreAvailable() { return !Setting("DBV_S3_ENDPOINT").empty(); }

S3Store S3StoreOfServices() {
    // Positional initialisation: the order must match the field order of S3Store.
    return {Setting("DBV_S3_ENDPOINT"),     Setting("DBV_S3_REGION"),
            Setting("DBV_S3_ACCESS_KEY"),   Setting("DBV_S3_SECRET_KEY"),
            Setting("DBV_S3_TLS_ENDPOINT"), Setting("DBV_S3_TLS_CERT"),
            Setting("DBV_S3_TLS_PIN")};
}

CommandResult Run(const std::vector<std::string>& argv, std::string_view input,
                  const std::vector<std::string>& env, const std::string& workdir) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the child; the dup2 copies on 0, 1 and 2
    // lose the flag. Without it the child would hold the write end of its own input and never see
    // end of file.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&fa, workdir.c_str());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    for (auto& e : env) envs.push_back(e);
    // Pointers are taken only once envs is complete, since growing the vector could move the
    // strings.
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop the child's ends: while it held out[1] or err[1], the reads below would
    // never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    CommandResult result;
    size_t written = 0;
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    } else {
        // A blocking write of a large input would stall while the child
        // waits for us to drain its output.
        fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
    }
    // Writing to a child that has stopped reading then fails with EPIPE instead of killing the
    // test program. The setting is process-wide and outlasts this call.
    signal(SIGPIPE, SIG_IGN);
    bool outOpen = true, errOpen = true;
    char buf[65536];
    // Ends when every holder of the output pipes has closed them, so a process left running by the
    // child must not keep them open.
    while (outOpen || errOpen) {
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        // poll ignores negative descriptors and reports no events for them, which takes a finished
        // stream out of the set.
        fds[0].fd = outOpen ? out[0] : -1;
        fds[1].fd = errOpen ? err[0] : -1;
        poll(fds, 3, -1);
        if (fds[2].revents && in[1] >= 0) {
            // A write may take only part: of 100000 bytes a 65536-byte pipe accepts at most that
            // much at first, and later rounds send the rest from `written`.
            ssize_t n = write(in[1], input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents) {
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                // Zero is end of file and a negative count an error; both finish this stream.
                if (n <= 0) {
                    (i == 0 ? outOpen : errOpen) = false;
                } else {
                    (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
                }
            }
        }
    }
    // Still open when the child closed its outputs without taking all its input.
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    // Waiting comes after draining, because a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string Sql(const std::string& sql, const std::string& database) {
    MariaDb s = Server();
    // The client accepts --no-defaults only as its first option. The binary character set keeps
    // bytes unconverted, and rows come back tab-separated without a header.
    std::vector<std::string> argv = {
        "mariadb", "--no-defaults",       "--socket=" + s.socket,          "-uroot",
        "--batch", "--skip-column-names", "--default-character-set=binary"};
    if (!database.empty()) argv.push_back(database);
    CommandResult r = Run(argv, sql);
    if (r.status != 0) throw std::runtime_error("mariadb client failed: " + r.err);
    return r.out;
}

Background::Background(const std::vector<std::string>& argv, const std::string& workdir,
                       const std::string& out, const std::string& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in order, so relative output paths are resolved before the change to
    // workdir.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // Unlike Run, there is no PATH search: argv[0] must be a path.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv.at(0));
    pid_ = pid;
}

Background::~Background() {
    // Once waited for, the pid may belong to another process, so it must not be signalled.
    if (ended_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
}

bool Background::Running() {
    // With WNOHANG, waitpid returns 0 while the child runs; the pid comes back once, when it is
    // reaped, and status_ keeps the result.
    if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return !ended_;
}

void Background::Signal(int signal) const {
    if (!ended_) ::kill(pid_, signal);
}

bool Background::WaitFor(double seconds, int& status) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Running() is tested before the clock, so zero seconds still makes one check and an end
    // during the last sleep is noticed.
    while (Running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // This is the raw wait status, unlike CommandResult::status: exit code 3 appears as 768 until
    // WEXITSTATUS is applied.
    status = status_;
    return ended_;
}

int Background::Wait() {
    if (!ended_ && ::waitpid(pid_, &status_, 0) == pid_) ended_ = true;
    return status_;
}

PrivateMariaDb::PrivateMariaDb(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {SourceDir() + "/scripts/services", "start-mariadb",
                                     dir_ / "services"};
    argv.insert(argv.end(), options.begin(), options.end());
    const CommandResult r = Run(argv);
    if (r.status != 0) throw std::runtime_error("a MariaDB server of its own: " + r.err);
    // The start script leaves the login data in this file; at() throws if an entry is absent.
    const auto values = LoadEnvFile((dir_ / "services/env").c_str());
    server_.host = values.at("DBV_MYSQL_HOST");
    server_.port = static_cast<unsigned>(std::stoul(values.at("DBV_MYSQL_PORT")));
    server_.user = values.at("DBV_MYSQL_USER");
    server_.password = values.at("DBV_MYSQL_PASSWORD");
    server_.socket = values.at("DBV_MYSQL_SOCKET");
}

PrivateMariaDb::~PrivateMariaDb() {
    // Runs before the member dir_ is destroyed, so the server is told to stop while its folder
    // still exists.
    Run({SourceDir() + "/scripts/services", "stop", dir_ / "services"});
}

std::string PrivateMariaDb::Sql(const std::string& sql, const std::string& database) const {
    std::vector<std::string> argv = {
        "mariadb", "--no-defaults",       "--socket=" + server_.socket,    "-uroot",
        "--batch", "--skip-column-names", "--default-character-set=binary"};
    if (!database.empty()) argv.push_back(database);
    const CommandResult r = Run(argv, sql);
    if (r.status != 0) throw std::runtime_error("mariadb client failed: " + r.err);
    return r.out;
}

// Gives names such as "t_4711_52033_0". The name is put between backticks in SQL, so the prefix
// must not contain one.
ScratchDatabase::ScratchDatabase(const std::string& prefix) : name_(prefix + "_" + UniqueSuffix()) {
    Sql("CREATE DATABASE `" + name_ + "`");
}

ScratchDatabase::~ScratchDatabase() {
    // An exception leaving a destructor would end the program, so a failed drop is ignored; IF
    // EXISTS covers a test that dropped the database itself.
    try {
        Sql("DROP DATABASE IF EXISTS `" + name_ + "`");
    } catch (...) {
    }
}

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "dbvtest-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's writable buffer.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, as a destructor needs.
    std::filesystem::remove_all(path_, ec);
}

RefusingPort::RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port lets the kernel pick a free one, which getsockname then reads back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // The destructor does not run for an object whose constructor throws, so the socket is
        // closed here.
        if (fd_ >= 0) close(fd_);
        throw std::runtime_error("cannot reserve a port");
    }
    port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() { close(fd_); }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    // An empty file sets the fail bit on ss, but str() still gives the empty string.
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void LoadScript(const std::string& script, const std::string& database,
                const std::string& clientCharset, bool binaryMode) {
    std::vector<std::string> argv = {"mariadb", "--no-defaults", "--socket=" + Server().socket,
                                     "-uroot", "--default-character-set=" + clientCharset};
    if (binaryMode) argv.push_back("--binary-mode");
    argv.push_back(database);
    const CommandResult r = Run(argv, script);
    if (r.status != 0) throw std::runtime_error("loading the script failed: " + r.err);
}

}  // namespace dbvtest
