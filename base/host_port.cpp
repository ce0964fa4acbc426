#include "base/host_port.h"

namespace text {

std::optional<uint16_t> PortNumber(const std::string& text) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long value = std::stoul(text);
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::optional<HostPort> SplitHostPort(const std::string& value) {
    HostPort out;
    std::string port;
    bool hasPort = false;
    if (!value.empty() && value[0] == '[') {
        const size_t close = value.find(']');
        if (close == std::string::npos) return std::nullopt;
        out.host = value.substr(1, close - 1);
        if (out.host.find(':') == std::string::npos) return std::nullopt;
        if (close + 1 < value.size()) {
            if (value[close + 1] != ':') return std::nullopt;
            port = value.substr(close + 2);
            hasPort = true;
        }
    } else {
        const size_t colon = value.find(':');
        if (colon == std::string::npos || value.find(':', colon + 1) != std::string::npos) {
            out.host = value;  // a name, or a bare IPv6 address
        } else {
            out.host = value.substr(0, colon);
            port = value.substr(colon + 1);
            hasPort = true;
        }
    }
    if (out.host.empty()) return std::nullopt;
    if (hasPort) {
        out.port = PortNumber(port);
        if (!out.port) return std::nullopt;
    }
    return out;
}

std::string BracketedHost(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace text
