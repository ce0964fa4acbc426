// The addresses built for the FTP server and the registration page.
#include "net/urls.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

using cloud::Levhano;

// The inverse of PercentEncode, to check it loses nothing.
std::string Decoded(const std::string& s) {
    // A char-by-char copy in which each escape turns back into its single byte; the result may
    // hold NUL and bytes above 0x7F.
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the string: for "%20" the size is 3 and 0 + 2 < 3 holds. A
        // '%' nearer the end is copied as it stands.
        if (s[i] == '%' && i + 2 < s.size()) {
            out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

TEST(PercentEncode, EveryByteButTheUnreservedBecomesUpperCaseHex) {
    std::string all;
    // The counter is an int because an 8-bit one would never reach 256. Byte 0 comes first, so an
    // encoder that stopped at a NUL would return nothing and fail the round trip.
    for (int c = 0; c < 256; ++c) all += char(c);
    const std::string encoded = cloud::PercentEncode(all);
    EXPECT_EQ(Decoded(encoded), all);
    for (size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '%') {
            // Lower-case digits would decode to the same bytes, so the round trip above cannot
            // notice them; the case is checked here.
            for (char h : encoded.substr(i + 1, 2))
                EXPECT_TRUE((h >= '0' && h <= '9') || (h >= 'A' && h <= 'F')) << encoded;
            i += 2;
        } else {
            // The cast matters where char is signed: a byte from 0x80 up would reach isalnum as a
            // negative number, which is undefined.
            EXPECT_TRUE(std::isalnum((unsigned char)c) || c == '-' || c == '.' || c == '_' ||
                        c == '~')
                << "left as it is: " << c;
        }
    }
    EXPECT_EQ(cloud::PercentEncode(""), "");
    EXPECT_EQ(cloud::PercentEncode(" "), "%20");
}

TEST(FtpUrl, HostPortFolderAndNameAsLibcurlTakesThem) {
    cloud::CloudSettings s;
    s.host = "bulut.example.com";
    s.ftp_port = 21;
    // Each row gives the inputs and the whole address expected. In the Turkish row the CP1254
    // bytes DD and FE become UTF-8 C4 B0 and C5 9F before they are escaped. In the row after it
    // the '%' of "a%2Fb" is itself escaped to "%25", so the server sees the name "a%2Fb" and no
    // extra folder.
    const struct {
        const char* what;
        std::string host;
        unsigned port;
        Levhano plate;
        std::string name;
        std::string url;
    } cases[] = {
        {"plain", "bulut.example.com", 21, Levhano::FromUtf8("34"), "a.zip",
         "ftp://bulut.example.com:21/dbler/34/a.zip"},
        {"other port", "10.0.0.5", 2121, Levhano::FromUtf8("34"), "a.zip",
         "ftp://10.0.0.5:2121/dbler/34/a.zip"},
        {"IPv6 in brackets", "2001:db8::5", 21, Levhano::FromUtf8("34"), "a.zip",
         "ftp://[2001:db8::5]:21/dbler/34/a.zip"},
        {"blanks and Turkish letters", "h", 21, Levhano::FromCp1254("34 \xDD\xFE"), "a b.zip",
         "ftp://h:21/dbler/34%20%C4%B0%C5%9F/a%20b.zip"},
        // A ";type=a" left as it is would switch libcurl to ASCII mode, a '#'
        // or '?' would end the path, a '%' would be decoded.
        {"characters libcurl would read", "h", 21, Levhano::FromUtf8("a%2Fb"), "x;type=a?#.zip",
         "ftp://h:21/dbler/a%252Fb/x%3Btype%3Da%3F%23.zip"},
        {"empty plate: dbler itself", "h", 21, Levhano::FromUtf8(""), "a.zip",
         "ftp://h:21/dbler//a.zip"},
        {"empty name: the folder", "h", 21, Levhano::FromUtf8("34"), "", "ftp://h:21/dbler/34/"},
    };
    // One settings object serves all rows; host and port are overwritten each time, so no row
    // depends on the one before.
    for (const auto& c : cases) {
        s.host = c.host;
        s.ftp_port = c.port;
        EXPECT_EQ(cloud::FtpUrl(s, c.plate, c.name), c.url) << c.what;
    }
}

TEST(RegistrationUrl, IPv6HostWithAPortIsBracketedBeforeThePort) {
    cloud::CloudSettings s;
    // Without brackets "::1:8080" would itself read as an IPv6 address, with the port lost in it.
    s.host = "::1";
    s.http_port = 8080;
    EXPECT_EQ(cloud::RegistrationUrl(s, Levhano::FromUtf8("34"), "a.zip"),
              "http://[::1]:8080/son-eklenen-db-kayit.php?levhano=34&soneklenendb=a.zip");
}

// The locations a run's record names: the plate as it is (no encoding: a
// record is read by eye and by the status, never by libcurl), no login.
TEST(Locations, TheFtpFolderAndTheStorePrefixWithoutALogin) {
    // User and password are set only so that a location carrying them would differ from the
    // expected text; the same goes for the store's keys below.
    cloud::CloudSettings s;
    s.user = "yedek";
    s.password = "gizli";
    cloud::S3Target t;
    t.store.bucket = "kova";
    t.store.access_key = "erisim";
    t.store.secret_key = "anahtar";
    // The FTP folder is "dbler" in every row, while the store's folder follows key_prefix, as the
    // second row shows. An empty plate must give one '/' after "dbler", unlike FtpUrl, which gives
    // two.
    const struct {
        const char* what;
        std::string host;
        unsigned port;
        std::string prefix;
        Levhano plate;
        std::string ftp, s3;
    } cases[] = {
        {"plain", "bulut.example.com", 21, "dbler/", Levhano::FromUtf8("34"),
         "ftp://bulut.example.com:21/dbler/34/", "s3://kova/dbler/34/"},
        {"IPv6, other port and prefix", "2001:db8::5", 2121, "yedek/2027/", Levhano::FromUtf8("34"),
         "ftp://[2001:db8::5]:2121/dbler/34/", "s3://kova/yedek/2027/34/"},
        {"blanks and Turkish letters", "h", 21, "dbler/", Levhano::FromCp1254("34 \xDD\xFE"),
         "ftp://h:21/dbler/34 \xC4\xB0\xC5\x9F/", "s3://kova/dbler/34 \xC4\xB0\xC5\x9F/"},
        {"empty plate: dbler itself", "h", 21, "dbler/", Levhano::FromUtf8(""), "ftp://h:21/dbler/",
         "s3://kova/dbler/"},
    };
    for (const auto& c : cases) {
        s.host = c.host;
        s.ftp_port = c.port;
        t.store.key_prefix = c.prefix;
        EXPECT_EQ(cloud::FtpFolderLocation(s, c.plate), c.ftp) << c.what;
        EXPECT_EQ(cloud::StoreLocation(t, c.plate), c.s3) << c.what;
    }
    // The store's location checks the plate, as its keys do.
    EXPECT_THROW(cloud::StoreLocation(t, Levhano::FromUtf8("a/b")), cloud::CloudError);
}

}  // namespace
