#include "slides/settings.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "base/files.h"
#include "base/text.h"

namespace slides {
namespace {

std::string_view Trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values, which a plain char holds for bytes
               // above 0x7F where char is signed, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool AllDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks the DNS length limits, 253 characters in all and 63 for a label, while counting the
// current label. A dot with no label before it fails, so ".a" and "a..b" are refused, while one
// trailing dot, as in "a.b.", passes.
bool IsValidName(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    size_t label = 0;
    for (char c : name) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
        if (++label > 63) return false;
    }
    return true;
}

bool IsValidIpv6(std::string_view addr) {
    if (addr.size() < 2) return false;
    return std::all_of(addr.begin(), addr.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
}

bool IsValidPort(std::string_view port) {
    // At most five digits reach stoi, so it can neither throw nor overflow; "70000" gets this far
    // and fails the range check below.
    if (!AllDigits(port) || port.size() > 5) return false;
    const int value = std::stoi(std::string(port));
    return value >= 1 && value <= 65535;
}

using text::QuotedForMessage;

}  // namespace

std::optional<std::string> IniValue(std::string_view text, std::string_view section,
                                    std::string_view key) {
    // A UTF-8 byte order mark would otherwise stick to the first line and hide a section header
    // there.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::optional<std::string> value;
    bool in_section = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // Every header line decides afresh, so a section may appear more than once, and a
            // header without "]" ends the current one.
            in_section = close != std::string_view::npos &&
                         SameName(Trim(line.substr(1, close - 1)), section);
            continue;
        }
        // The first "=" splits the line, so "key=a=b" gives "a=b". "key=" gives an empty string,
        // which callers can tell from nullopt.
        const size_t eq = line.find('=');
        if (in_section && eq != std::string_view::npos && SameName(Trim(line.substr(0, eq)), key))
            value = std::string(Trim(line.substr(eq + 1)));
    }
    return value;
}

bool IsValidHost(std::string_view host) {
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
            if (!IsValidPort(port)) return false;
        }
        return IsValidIpv6(host.substr(1, close - 1));
    }
    // The first colon starts the port, so an IPv6 address without brackets fails: "::1" leaves
    // ":1" as its port.
    const size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
        if (!IsValidPort(host.substr(colon + 1))) return false;
        host = host.substr(0, colon);
    }
    return IsValidName(host);
}

SlideSettings LoadSettings(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string content;
    // One error number covers both steps: errno when open failed, else what the read returned,
    // with 0 for success.
    if (const int error = fd ? files::ReadSettingsFile(fd.get(), content) : errno)
        throw SettingsError("Ayar dosyası okunamıyor: \"" + path + "\". " +
                            files::ReadErrorText(error));

    SlideSettings settings;
    const auto host = IniValue(content, "slaytlar", "host");
    if (!host || host->empty())
        throw SettingsError("\"" + path + "\" dosyasının [slaytlar] bölümünde host ayarı yok.");
    if (!IsValidHost(*host))
        throw SettingsError("\"" + path +
                            "\" dosyasındaki host ayarı geçersiz: " + QuotedForMessage(*host));
    settings.host = *host;

    if (const auto limit = IniValue(content, "test", "time_limit_ms")) {
        // Nine digits fit even a 32-bit long, so stol cannot throw; "0" and "000" are refused as
        // zero.
        if (!AllDigits(*limit) || limit->size() > 9 || std::stol(*limit) == 0)
            throw SettingsError("\"" + path + "\" dosyasındaki time_limit_ms ayarı geçersiz: " +
                                QuotedForMessage(*limit));
        // A value of 600000 is cut to the 300000 of kRunLimit, while 2000 is kept.
        settings.time_limit = std::min(kRunLimit, std::chrono::milliseconds(std::stol(*limit)));
    }
    return settings;
}

}  // namespace slides
