/*
 * Checks how a "host[:port]" setting is split into its parts and how a host is put in brackets
 * again. A table pairs each input with its expected host and port, or with a refusal.
 */
#include "base/host_port.h"

#include <gtest/gtest.h>

namespace {

TEST(HostPort, EveryFormAndEveryMistake) {
    // A port must lie in 1 to 65535, and "000021" is refused although its number is 21. Without
    // brackets, more than one colon makes the whole value an IPv6 address, so "fe80::1:21" has no
    // port 21.
    struct Case {
        const char* value;
        bool valid;
        const char* host;
        std::optional<uint16_t> port;
    } cases[] = {
        {"db.example", true, "db.example", std::nullopt},
        {"127.0.0.1:3307", true, "127.0.0.1", 3307},
        {"[::1]:3307", true, "::1", 3307},
        {"[::1]", true, "::1", std::nullopt},
        {"::1", true, "::1", std::nullopt},  // bare IPv6: no port
        {"fe80::1:21", true, "fe80::1:21", std::nullopt},
        {"host:65535", true, "host", 65535},
        {"host:", false, "", std::nullopt},
        {"host:abc", false, "", std::nullopt},
        {"127.0.0.1:34x3", false, "", std::nullopt},
        {"host:0", false, "", std::nullopt},
        {"host:65536", false, "", std::nullopt},
        {"host:000021", false, "", std::nullopt},
        {"host:-1", false, "", std::nullopt},
        {":21", false, "", std::nullopt},
        {"", false, "", std::nullopt},
        {"[::1", false, "", std::nullopt},
        {"[::1]x", false, "", std::nullopt},
        {"[::1]:", false, "", std::nullopt},
        {"[host]:21", false, "", std::nullopt},  // brackets are for IPv6 only
    };
    for (const auto& c : cases) {
        const auto got = text::SplitHostPort(c.value);
        ASSERT_EQ(got.has_value(), c.valid) << c.value;
        // A refused value has no parts to compare; the host and port in its row are only fillers.
        if (!got) continue;
        EXPECT_EQ(got->host, c.host) << c.value;
        EXPECT_EQ(got->port, c.port) << c.value;
    }
}

TEST(HostPort, BracketsOnlyForIPv6) {
    // The reverse of the bracketed form that SplitHostPort accepts.
    EXPECT_EQ(text::BracketedHost("::1"), "[::1]");
    EXPECT_EQ(text::BracketedHost("db.example"), "db.example");
}

}  // namespace
