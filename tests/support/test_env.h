// Helpers shared by the tests: where the loopback servers are, scratch
// folders and databases, and running programs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dbvtest {

// A setting of the test run: the process environment first, then the file
// named by DBV_SERVICES_ENV (written by scripts/services).  Empty when unset.
std::string Setting(const std::string& name);

std::string SourceDir();  // the project's source tree
std::string BinDir();     // build/bin

// The MariaDB server of the services fixture, reached by TCP.
struct MariaDb {
    std::string host;
    unsigned port = 0;
    std::string user;
    std::string password;
    std::string socket;  // for the mariadb client, as root
};
// Skips the calling test (GTEST_SKIP semantics are up to the caller) when no
// server is configured: check `Available()`.
MariaDb Server();
bool ServerAvailable();

// The S3 store of the services fixture (Ceph's radosgw), when Ceph is
// installed: check `S3StoreAvailable()` and skip the calling test without.
struct S3Store {
    std::string endpoint;  // "http://127.0.0.1:<port>"
    std::string region;
    std::string access_key;
    std::string secret_key;
    // The same store with TLS: "https://127.0.0.1:<port>", its self-signed
    // certificate (PEM) and its public key's pin ("sha256//...").
    std::string tls_endpoint;
    std::string tls_cert;
    std::string tls_pin;
};
S3Store S3StoreOfServices();
bool S3StoreAvailable();

struct CommandResult {
    int status = -1;  // exit status, or 128+signal
    std::string out;  // standard output
    std::string err;  // standard error
};
// Runs argv[0] with the given arguments (no shell), feeding `input` to its
// standard input.  Extra environment entries are "NAME=value".
CommandResult Run(const std::vector<std::string>& argv, std::string_view input = {},
                  const std::vector<std::string>& env = {}, const std::string& workdir = {});

// Loads `script` into `database` of the test server with the mariadb client
// (as root, over the socket), whose default character set is
// `clientCharset`; `binaryMode` adds --binary-mode.  Throws
// std::runtime_error with the client's error text.
void LoadScript(const std::string& script, const std::string& database,
                const std::string& clientCharset, bool binaryMode = false);

// Runs SQL with the mariadb command-line client as root over the socket.
// Throws std::runtime_error with the client's error output on failure.
std::string Sql(const std::string& sql, const std::string& database = {});

// A database that exists for the life of the object, with a unique name.
class ScratchDatabase {
  public:
    explicit ScratchDatabase(const std::string& prefix = "t");
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;
    const std::string& name() const { return name_; }
    // Runs SQL in this database (see Sql).
    std::string Exec(const std::string& sql) const { return Sql(sql, name_); }

  private:
    std::string name_;
};

// A folder that exists for the life of the object, removed with its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// A TCP port on loopback that refuses connections for the life of the object:
// bound, never listening, so no other test can take it meanwhile.
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int Port() const { return port_; }
    std::string Text() const { return std::to_string(port_); }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A program running beside the test, started in `workdir` with its standard
// output and error written to files (`out`, `err`).  Killed and waited for
// with the object if it still runs.
class Background {
  public:
    Background(const std::vector<std::string>& argv, const std::string& workdir,
               const std::string& out, const std::string& err);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    bool Running();  // false once it has ended (and was waited for)
    void Signal(int signal) const;
    // Waits up to `seconds` for its end; true with its waitpid status in
    // `status` if it ended.
    bool WaitFor(double seconds, int& status);
    int Wait();  // its waitpid status, however long it takes

  private:
    int pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

// A MariaDB server of the test's own, for a test that needs one set otherwise
// than the shared one: started by `scripts/services start-mariadb` in a
// folder of its own with the mariadbd options given, stopped with the object.
class PrivateMariaDb {
  public:
    explicit PrivateMariaDb(const std::vector<std::string>& options);
    ~PrivateMariaDb();
    PrivateMariaDb(const PrivateMariaDb&) = delete;
    PrivateMariaDb& operator=(const PrivateMariaDb&) = delete;
    const MariaDb& Server() const { return server_; }
    // Runs SQL there (in `database`, when given) with the mariadb client as
    // root over its socket.  Throws std::runtime_error as dbvtest::Sql.
    std::string Sql(const std::string& sql, const std::string& database = {}) const;

  private:
    TempDir dir_;
    MariaDb server_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);

}  // namespace dbvtest
