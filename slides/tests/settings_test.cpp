/*
 * Tests the settings reader from the inside out: IniValue picks one value out of INI text,
 * IsValidHost judges a host string, and LoadSettings reads a file and either returns a
 * SlideSettings or throws SettingsError. The first two run over tables of inputs, while the
 * LoadSettings tests rewrite one scratch file before each call. Messages are compared word for
 * word in most cases, since the user sees them as they are.
 */
#include "slides/settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_env.h"

namespace slides {
namespace {

// An absent key gives nullopt and a key with nothing after the equals sign gives an empty string,
// so the table keeps the two apart. The host=a, [x], host=b case shows that a later section does
// not override an earlier one, though a later line in the same section does.
TEST(SlideSettingsTest, IniValue) {
    struct Case {
        const char* text;
        std::optional<std::string> host;
    } cases[] = {
        {"[slaytlar]\nhost=a.example\n", "a.example"},
        {"[SLAYTLAR]\r\nHost = a.example:8080 \r\n",
         "a.example:8080"},                         // names without case, CR LF
        {"\xEF\xBB\xBF[slaytlar]\nhost=a\n", "a"},  // byte-order mark
        {"[slaytlar]\n; host=commented\nhost=b\n", "b"},
        {"[slaytlar]\nhost=a\nhost=b\n", "b"},   // later wins
        {"[other]\nhost=a\n", std::nullopt},     // wrong section
        {"host=a\n[slaytlar]\n", std::nullopt},  // before any section
        {"[slaytlar]\nhostname=a\n", std::nullopt},
        {"[slaytlar]\nhost=a\n[x]\nhost=b\n", "a"},
        {"[slaytlar]\nhost=\n", ""},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IniValue(c.text, "slaytlar", "host"), c.host);
    }
}

// A host is a name, an IPv4 address or a bracketed IPv6 address, with an optional port from 1 to
// 65535. Both ends of the port range are probed from outside with 0 and 65536. Anything that would
// make the string more than a host inside a URL, such as a scheme, user, path, query or fragment,
// must be refused.
TEST(SlideSettingsTest, IsValidHost) {
    struct Case {
        const char* host;
        bool valid;
    } cases[] = {
        {"slides.example.com", true},
        {"slides.example.com.", true},
        {"127.0.0.1:8080", true},
        {"localhost:65535", true},
        {"[::1]:80", true},
        {"[2001:db8::1]", true},
        {"", false},
        {"a.example:0", false},  // no port 0
        {"a.example:65536", false},
        {"a.example:", false},
        {"a.example:80x", false},
        {"user@a.example", false},   // would send credentials elsewhere
        {"a.example/other", false},  // would change the path
        {"a.example?x", false},
        {"a.example#x", false},
        {"a b", false},
        {"a..example", false},
        {"[::1", false},
        {"[::1]x", false},
        {"http://a.example", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(IsValidHost(c.host), c.valid);
    }
}

TEST(SlideSettingsTest, LoadSettings) {
    dbvtest::TempDir dir;
    const std::string ini = dir / "slidepull.ini";

    // ADD_FAILURE does not throw, so a call that wrongly succeeds is recorded and the test goes on
    // to the next file. Another exception type would escape the handler and fail the test.
    try {
        LoadSettings(ini);
        ADD_FAILURE() << "missing file accepted";
    } catch (const SettingsError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Ayar dosyası okunamıyor: \"" + ini + "\". No such file or directory");
    }

    // The section is present but the key is not, which must give a different message from an
    // unreadable file.
    dbvtest::WriteFile(ini, "[slaytlar]\n");
    try {
        LoadSettings(ini);
        ADD_FAILURE() << "missing key accepted";
    } catch (const SettingsError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "\"" + ini + "\" dosyasının [slaytlar] bölümünde host ayarı yok.");
    }

    // The host breaks two rules at once, a user part and a path; LoadSettings must apply the host
    // check itself and not hand the value on.
    dbvtest::WriteFile(ini, "[slaytlar]\nhost=evil@a.example/x\n");
    EXPECT_THROW(LoadSettings(ini), SettingsError);

    dbvtest::WriteFile(ini, "[slaytlar]\nhost=a.example:81\n");
    SlideSettings s = LoadSettings(ini);
    EXPECT_EQ(s.host, "a.example:81");
    // With no [test] section the limit stays at its full default.
    EXPECT_EQ(s.time_limit, kRunLimit);

    // The test-only limit shortens the run and can never lengthen it.
    dbvtest::WriteFile(ini, "[slaytlar]\nhost=a\n[test]\ntime_limit_ms=2500\n");
    EXPECT_EQ(LoadSettings(ini).time_limit, std::chrono::milliseconds(2500));
    // 900000 ms is 15 minutes, above kRunLimit, so the value is capped and not rejected. The 2500
    // ms above lies below the cap and is taken as it is.
    dbvtest::WriteFile(ini, "[slaytlar]\nhost=a\n[test]\ntime_limit_ms=900000\n");
    EXPECT_EQ(LoadSettings(ini).time_limit, kRunLimit);
    // Zero, negative, non-numeric and far too large values are errors, not silently replaced by
    // the default. 99999999999 does not fit in 32 bits, so it also catches a parser that wraps
    // around. These files end without a newline, so the last line must still be read.
    for (const char* bad : {"0", "-5", "abc", "99999999999"}) {
        SCOPED_TRACE(bad);
        dbvtest::WriteFile(ini, std::string("[slaytlar]\nhost=a\n[test]\ntime_limit_ms=") + bad);
        EXPECT_THROW(LoadSettings(ini), SettingsError);
    }
}

// A value quoted in a message is cut: a host line of megabytes must not come
// back whole in a message box.
TEST(SlideSettingsTest, LongValuesAreCutInMessages) {
    dbvtest::TempDir dir;
    const std::string ini = dir / "slidepull.ini";
    // The final slash is what makes this host invalid. Its size is 1 + 40000 + 1 = 40002 bytes,
    // which keeps the file under the 64 KiB limit, so the value is parsed and the size refusal
    // tested further down does not come first.
    const std::string host = "a" + std::string(40000, 'b') + "/";
    struct Case {
        std::string text;
        std::string start;  // the message up to the cut value
        // The message must name this full size, for example "(40002 bayt)", although it shows only
        // the start of the value.
        size_t size;        // of the whole value
    } cases[] = {
        {"[slaytlar]\nhost=" + host + "\n",
         "\"" + ini + "\" dosyasındaki host ayarı geçersiz: \"abbb", host.size()},
        {"[slaytlar]\nhost=a\n[test]\ntime_limit_ms=" + std::string(40000, '7') + "\n",
         "\"" + ini + "\" dosyasındaki time_limit_ms ayarı geçersiz: \"777", 40000},
    };
    for (const auto& c : cases) {
        dbvtest::WriteFile(ini, c.text);
        try {
            LoadSettings(ini);
            ADD_FAILURE() << "accepted";
        } catch (const SettingsError& e) {
            const std::string msg = e.what();
            // rfind with position 0 can match only at the very start, so this is a prefix test
            // that does not search the rest of the message. The output on failure is cut to 300
            // bytes for the same reason as the messages themselves.
            EXPECT_EQ(msg.rfind(c.start, 0), 0u) << msg.substr(0, 300);
            // The path appears in the message and its length varies with the scratch folder, so
            // the bound is relative to it: 300 bytes for the fixed text and the cut value
            // together.
            EXPECT_LT(msg.size(), ini.size() + 300) << msg.substr(0, 300);
            EXPECT_NE(msg.find("(" + std::to_string(c.size) + " bayt)"), std::string::npos)
                << msg.substr(0, 300);
        }
    }
    // A file larger than any settings file is refused unread.
    dbvtest::WriteFile(ini, "[slaytlar]\nhost=a\n");
    // 100 << 20 is 100 MiB. The text at the start is still a valid settings file, so only the size
    // can be the reason for the refusal.
    std::filesystem::resize_file(ini, 100 << 20);
    try {
        LoadSettings(ini);
        ADD_FAILURE() << "accepted";
    } catch (const SettingsError& e) {
        EXPECT_EQ(std::string(e.what()), "Ayar dosyası okunamıyor: \"" + ini +
                                             "\". Dosya 64 KiB'den büyük; bir ayar dosyası bu "
                                             "kadar büyük olamaz.");
    }
    // A value that is short enough stays whole.
    dbvtest::WriteFile(ini, "[slaytlar]\nhost=evil@a.example/x\n");
    // Compared whole, so neither a cut nor a byte count may be added to a short value.
    try {
        LoadSettings(ini);
        ADD_FAILURE() << "accepted";
    } catch (const SettingsError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "\"" + ini + "\" dosyasındaki host ayarı geçersiz: \"evil@a.example/x\"");
    }
}

}  // namespace
}  // namespace slides
