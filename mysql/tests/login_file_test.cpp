// ip.txt read into a connection's login, in a scratch working folder.
#include "mysql/login_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/scope_guard.h"
#include "tests/support/test_env.h"

namespace {

// Reads `text` as ip.txt; the error's text with the folder shown as DIR, or
// "" with `c` filled in.
std::string Read(const std::string& text, TMySqlConnection& c) {
    dbvtest::TempDir dir;
    dbvtest::WriteFile(dir / "ip.txt", text);
    ::chmod((dir / "ip.txt").c_str(), 0600);
    char* old = ::getcwd(nullptr, 0);
    ScopeGuard back([old] {
        if (::chdir(old) != 0) std::abort();
        std::free(old);
    });
    if (::chdir(dir.path().c_str()) != 0) return "chdir";
    try {
        mysql::ReadLoginFile(c);
    } catch (const std::runtime_error& e) {
        std::string what = e.what();
        char* here = ::getcwd(nullptr, 0);
        const std::string folder = here;
        std::free(here);
        for (size_t at; (at = what.find(folder)) != std::string::npos;)
            what.replace(at, folder.size(), "DIR");
        return what;
    }
    return "";
}

TEST(LoginFile, ServerLineWithAndWithoutPort) {
    struct Case {
        std::string line, host;
        unsigned port;
    } cases[] = {
        {"db.example", "db.example", 3306},
        {"127.0.0.1:3307", "127.0.0.1", 3307},
        {"[::1]:3307", "::1", 3307},
        {"::1", "::1", 3306},  // IPv6 without a port
        {"", "", 3306},        // the client's default: the local server
    };
    for (const auto& c : cases) {
        TMySqlConnection conn;
        conn.Port = 3306;
        ASSERT_EQ(Read(c.line + "\r\nsite\r\npa:ss\r\n", conn), "") << c.line;
        EXPECT_EQ(conn.Server, c.host) << c.line;
        // As a Windows editor saves it: the mark is not part of the server.
        ASSERT_EQ(Read("\xEF\xBB\xBF" + c.line + "\r\nsite\r\npa:ss\r\n", conn), "") << c.line;
        EXPECT_EQ(conn.Server, c.host) << c.line;
        EXPECT_EQ(conn.Port, c.port) << c.line;
        EXPECT_EQ(conn.Username, "site");
        EXPECT_EQ(conn.Password, "pa:ss");
    }
}

// A port that is not one is a mistake in the file, said as such, not a
// server name for the client to look up; a byte-order mark before it
// changes nothing.
TEST(LoginFile, ABadPortIsRefusedNamingTheFile) {
    for (const char* line : {"127.0.0.1:34x3", "host:", "host:70000", "host:0", "[::1]x"}) {
        TMySqlConnection conn;
        EXPECT_EQ(Read("\xEF\xBB\xBF" + std::string(line) + "\nsite\npw\n", conn),
                  "MySQL giriş dosyası \"DIR/ip.txt\" satır 1: sunucu \"" + std::string(line) +
                      "\" geçersiz; yalnızca sunucu adı ya da adresi, istenirse \":port\" ile "
                      "yazılmalı.");
    }
}

}  // namespace
