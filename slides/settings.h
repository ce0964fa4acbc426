// slidepull.ini, beside the executable:
//
//   [slaytlar]
//   host=slides.example.com:8080
//
// The section and key names are matched without regard to case, as the
// classic INI readers do.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace slides {

// The longest a run may take, and the default.
inline constexpr std::chrono::milliseconds kRunLimit{300000};

class SettingsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct SlideSettings {
    std::string host;  // name or address, optionally with ":port"
    // How long the run may take.  Only the test suite sets it, through the
    // undocumented key [test] time_limit_ms; it can shorten the run, never
    // lengthen it past kRunLimit.
    std::chrono::milliseconds time_limit = kRunLimit;
};

// The value of `key` in `section` of the INI text, trimmed; nullopt when
// absent.  Later duplicates win.  Lines starting with ';' or '#' are comments.
std::optional<std::string> IniValue(std::string_view text, std::string_view section,
                                    std::string_view key);

// A host as it may appear in a URL's authority without changing what the URL
// means: a DNS name or IPv4 address, or an IPv6 address in brackets,
// optionally followed by ":port" (1-65535).  No user part, no path.
bool IsValidHost(std::string_view host);

// Reads the settings from the INI file at `path`.
// Throws SettingsError with a message for the user (values quoted in it are
// cut as text::QuotedForMessage cuts them); a file larger than
// files::kSettingsFileLimit is refused unread.
SlideSettings LoadSettings(const std::string& path);

}  // namespace slides
