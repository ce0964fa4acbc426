// A server's address as the settings files write it: "name", "name:port",
// "[IPv6]", "[IPv6]:port", or a bare IPv6 address (more than one ':' and no
// brackets) without a port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace text {

struct HostPort {
    std::string host;              // without the brackets of an IPv6 address
    std::optional<uint16_t> port;  // absent when the value names none
};

// A TCP port written in decimal (at most five digits), 1 to 65535.
std::optional<uint16_t> PortNumber(const std::string& text);

// `value` split into host and port; nullopt when it has none of the forms
// above: an empty host, a ':' with no port after it, a port that is not a
// number from 1 to 65535, a '[' without its ']' or with something other
// than ":port" after it.
std::optional<HostPort> SplitHostPort(const std::string& value);

// `host` as it goes into a URL or a "host:port" text: an IPv6 address in
// brackets.
std::string BracketedHost(const std::string& host);

}  // namespace text
