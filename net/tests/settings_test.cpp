// bulut.ini: what is read, and what is refused with which message.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "net/cloud_upload.h"
#include "tests/support/test_env.h"

namespace {

using cloud::CloudError;
using cloud::LoadCloudSettings;
using cloud::TlsMode;

// Stands for the password or the store's secret key in the files below. Tests that expect a
// refusal search the whole message for it, so it must stay a text that no path, key name or fixed
// message could contain by chance.
const char* kSecret = "Gizli-Parola-123";
// Two public keys in the age format, and the first one mistyped.
const std::string kOperatorKey = "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj";
const std::string kEscrowKey = "age1ql3z7hjy54pw3hyww5ayyfg7zqgvc7w3j2elw8zmrj2kg5sfn9aqmcac8p";
// Differs from kOperatorKey in its last character alone, k for j. Both letters belong to the key
// alphabet and the length still fits, so only the checksum can refuse it, and the tests expect
// exactly that reason.
const std::string kMistypedKey = "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwk";

// Writes the text first and then sets the mode with chmod, because a mode given at creation would
// be narrowed by the umask. The default 0600 matters: LoadCloudSettings refuses a file with group
// or other bits before its content counts. Returns the path, which the messages quote.
std::string WriteIni(const dbvtest::TempDir& dir, const std::string& text, mode_t mode = 0600) {
    std::string path = dir / "bulut.ini";
    dbvtest::WriteFile(path, text);
    ::chmod(path.c_str(), mode);
    return path;
}

// The message of the error LoadCloudSettings throws; fails the test when it
// does not throw.
std::string LoadError(const dbvtest::TempDir& dir) {
    // Catches CloudError alone; another exception type passes through, and gtest reports it as a
    // failure of the calling test.
    try {
        LoadCloudSettings(dir.path().string());
    } catch (const CloudError& e) {
        // The text is copied into the returned string here, since what() points into an exception
        // that ends with this block.
        return e.what();
    }
    // ASSERT_* and FAIL() need a function returning void, so this records a failure that does not
    // stop the test. The empty string returned next makes the callers' searches for an expected
    // text fail as well.
    ADD_FAILURE() << "no error";
    return {};
}

TEST(CloudSettings, ReadsKeysIgnoringCaseBlanksAndComments) {
    dbvtest::TempDir dir;
    // Each line bends one rule: CRLF ends, an upper-case section, blanks around names and values,
    // values in mixed case. In the password line the ';' follows no blank and stays, giving "a
    // b=c;d"; in the http_port line it follows blanks, so the value ends at 8080.
    WriteIni(dir,
             "; operator's cloud\r\n"
             "[BULUT]\r\n"
             "# comment\r\n"
             "  Host =  bulut.example.com  \r\n"
             "USER=site34\r\n"
             "password = a b=c;d \r\n"
             "tls = Try\r\n"
             "ftp_port = 2121\r\n"
             "http_port=8080   ; the registration page\r\n");
    auto s = LoadCloudSettings(dir.path().string());
    EXPECT_EQ(s.host, "bulut.example.com");
    EXPECT_EQ(s.user, "site34");
    EXPECT_EQ(s.password, "a b=c;d");  // taken whole after the first '='
    EXPECT_EQ(s.tls, TlsMode::Try);
    EXPECT_EQ(s.ftp_port, 2121u);
    EXPECT_EQ(s.http_port, 8080u);
}

// A password may hold ';' and '#': after a blank they begin a comment, so
// such a password is written in double quotes, which keep everything up to
// the last '"' of the line.
TEST(CloudSettings, PasswordsWithCommentCharactersAndQuotes) {
    // Quotes count only when the value begins with one: a"b stays as it is. For ""in quotes"" the
    // first and the last quote are taken off and the inner pair stays in the password. In "pa ;ss"
    // ; quoted the last quote stands before the comment, so the comment is still dropped.
    struct Case {
        std::string line, password;
    } cases[] = {
        {"password=pa;ss#1", "pa;ss#1"},
        {"password=pa;ss   ; the FTP password", "pa;ss"},
        {"password=\"pa ;ss # x\"", "pa ;ss # x"},
        {"password=\"pa ;ss\"  ; quoted", "pa ;ss"},
        {"password=\" blank around \"", " blank around "},
        {"password=\"\"in quotes\"\"", "\"in quotes\""},
        {"password=a\"b", "a\"b"},
    };
    // A fresh folder for each case, so no case can read a file left by the one before it.
    for (const auto& c : cases) {
        dbvtest::TempDir dir;
        WriteIni(dir, "[bulut]\nhost=h\nuser=u\n" + c.line + "\n");
        EXPECT_EQ(LoadCloudSettings(dir.path().string()).password, c.password) << c.line;
    }
}

// bulut.ini is ours: a section or key it cannot hold is a mistake, said with
// the line and the nearest key, before anything is sent anywhere.  A
// misspelt encrypt_to would otherwise upload the archive in the clear, a
// misspelt tls mean tls=try.
TEST(CloudSettings, MisspeltKeysAndSectionsAreRefusedWithTheNearestKey) {
    struct Case {
        std::string text, expected;  // expected after "satır "
    } cases[] = {
        {"encrpyt_to=" + kOperatorKey, "6: bilinmeyen anahtar \"encrpyt_to\"; \"encrypt_to\" mi"},
        {"encryptto=" + kOperatorKey, "6: bilinmeyen anahtar \"encryptto\"; \"encrypt_to\" mi"},
        {"tsl=yes", "6: bilinmeyen anahtar \"tsl\"; \"tls\" mi demek istediniz?"},
        {"tls_pni=sha256//AAAA=", "6: bilinmeyen anahtar \"tls_pni\"; \"tls_pin\" mi"},
        {"tlsca=ca.pem", "6: bilinmeyen anahtar \"tlsca\"; \"tls_ca\" mi"},
        {"ftpport=2121", "6: bilinmeyen anahtar \"ftpport\"; \"ftp_port\" mi"},
        {"http-port=8080", "6: bilinmeyen anahtar \"http-port\"; \"http_port\" mi"},
        {"pasword=x", "6: bilinmeyen anahtar \"pasword\"; \"password\" mi"},
        {"\n; later\nport=2121",
         "8: bilinmeyen anahtar \"port\"; [bulut] bölümünün anahtarları: host, user, password, "
         "tls, tls_ca, tls_pin, ftp_port, http_port, encrypt_to."},
        {"[bulutt]\ntls=yes", "6: bilinmeyen bölüm \"[bulutt]\"; \"[bulut]\" mi demek istediniz?"},
        {"[ftp]\ntls=yes",
         "6: bilinmeyen bölüm \"[ftp]\"; bu dosyanın bölümleri [bulut], [s3], [ortak]."},
        {std::string(kSecret), "6: ne bir [bölüm] ne de bir anahtar=değer satırı"},
    };
    for (const auto& c : cases) {
        dbvtest::TempDir dir;
        // The three required keys are present and valid, so the added text is the only thing that
        // can be refused.
        const std::string path =
            WriteIni(dir, "; the cloud\n[bulut]\nhost=h\nuser=u\npassword=" + std::string(kSecret) +
                              "\n" + c.text + "\n");
        const std::string msg = LoadError(dir);
        // rfind with start 0 can match only at the beginning, so this is a prefix test: path, line
        // number and the start of the advice must open the message, and what follows is free.
        EXPECT_EQ(msg.rfind("Bulut ayar dosyası \"" + path + "\" satır " + c.expected, 0), 0u)
            << msg;
        // The last case is the reason for this check: there the refused line is the secret itself,
        // as when a password is typed without its key. The message may give the line's number but
        // not its text.
        EXPECT_EQ(msg.find(kSecret), std::string::npos) << msg;
    }
    // Keys before the section.
    dbvtest::TempDir dir;
    // The rest of the file is complete and valid, so a loader that skipped the stray first line
    // would succeed. The message is compared whole.
    const std::string path = WriteIni(dir, "host=h\n[bulut]\nhost=h\nuser=u\npassword=p\n");
    EXPECT_EQ(LoadError(dir), "Bulut ayar dosyası \"" + path +
                                  "\" satır 1: \"host\" anahtarı bir bölümde değil; önce [bulut] "
                                  "satırı gelmeli.");
}

TEST(CloudSettings, DefaultsAreTlsWhenOfferedOnPort21AndHttpOn80) {
    dbvtest::TempDir dir;
    // The smallest [bulut] that loads: just the three required keys, so the other fields checked
    // below show their defaults.
    WriteIni(dir, "[bulut]\nhost=h\nuser=u\npassword=p\n");
    auto s = LoadCloudSettings(dir.path().string());
    EXPECT_EQ(s.tls, TlsMode::Try);
    EXPECT_EQ(s.tls_ca, "");
    EXPECT_EQ(s.tls_pin, "");
    EXPECT_EQ(s.ftp_port, 21u);
    EXPECT_EQ(s.http_port, 80u);
    EXPECT_TRUE(s.encrypt_to.empty());
}

TEST(CloudSettings, EncryptToTakesOneOrMoreKeysSeparatedByCommas) {
    // The same two keys, once tightly written and once with blanks at both ends and around the
    // comma. Both must give the same list in the order of the file.
    for (const std::string& value :
         {kOperatorKey + "," + kEscrowKey, " " + kOperatorKey + " , " + kEscrowKey + " "}) {
        dbvtest::TempDir dir;
        WriteIni(dir, "[bulut]\nhost=h\nuser=u\npassword=p\nencrypt_to=" + value + "\n");
        auto s = LoadCloudSettings(dir.path().string());
        // ASSERT rather than EXPECT, because indexing a shorter vector below would be undefined
        // behaviour.
        ASSERT_EQ(s.encrypt_to.size(), 2u) << value;
        EXPECT_EQ(s.encrypt_to[0].Text(), kOperatorKey);
        EXPECT_EQ(s.encrypt_to[1].Text(), kEscrowKey);
    }
}

// As Windows editors save it, and with the server's port written into the
// host as ip.txt allows.
TEST(CloudSettings, ByteOrderMarkAndPortInTheHost) {
    // The mark's three bytes stand before "[bulut]" and must be skipped, or the first line would
    // be no section. Brackets are taken off an IPv6 address, and a port is read only after them:
    // the end of the bare 2001:db8::5 is part of the address, not port 5. A port in the host and
    // an ftp_port may both be given if they are equal; InvalidValuesAreRefusedNamingKeyAndValue
    // has the pair that differs.
    struct Case {
        std::string ini;
        std::string host;
        unsigned ftp_port;
    } cases[] = {
        {"\xEF\xBB\xBF[bulut]\r\nhost=h\r\n", "h", 21},
        {"[bulut]\nhost=bulut.example.com:2121\n", "bulut.example.com", 2121},
        {"[bulut]\nhost=10.0.0.5:990\nftp_port=990\n", "10.0.0.5", 990},  // both agree
        {"[bulut]\nhost=[2001:db8::5]:2121\n", "2001:db8::5", 2121},
        {"[bulut]\nhost=[2001:db8::5]\n", "2001:db8::5", 21},
        {"[bulut]\nhost=2001:db8::5\n", "2001:db8::5", 21},  // bare IPv6 address
    };
    for (const auto& c : cases) {
        dbvtest::TempDir dir;
        // The case's text ends inside [bulut], so the two keys added here complete that section.
        WriteIni(dir, c.ini + "user=u\npassword=p\n");
        auto s = LoadCloudSettings(dir.path().string());
        EXPECT_EQ(s.host, c.host) << c.ini;
        EXPECT_EQ(s.ftp_port, c.ftp_port) << c.ini;
        EXPECT_EQ(s.http_port, 80u) << c.ini;  // the registration page keeps its own port
    }
}

TEST(CloudSettings, TlsModesTrustFileAndPin) {
    dbvtest::TempDir dir;
    // One header line and no certificate is enough for the load below to succeed: reading the
    // settings asks that the file can be read, not that it holds a usable certificate.
    dbvtest::WriteFile(dir / "operator.pem", "-----BEGIN CERTIFICATE-----\n");
    // The trust file and the pins are kept even with tls=no. The ';' between the two pins follows
    // no blank, so it belongs to the value and does not start a comment.
    WriteIni(dir,
             "[bulut]\nhost=h\nuser=u\npassword=p\ntls=no\ntls_ca=operator.pem\n"
             "tls_pin=sha256//AAAA=;sha256//BBBB=\n");
    auto s = LoadCloudSettings(dir.path().string());
    EXPECT_EQ(s.tls, TlsMode::No);
    EXPECT_EQ(s.tls_ca, dir / "operator.pem");  // beside bulut.ini
    EXPECT_EQ(s.tls_pin, "sha256//AAAA=;sha256//BBBB=");
    // Writes over the same bulut.ini, now with an absolute tls_ca, which must come back unchanged
    // and not be joined to the folder a second time.
    WriteIni(dir, "[bulut]\nhost=h\nuser=u\npassword=p\ntls=YES\ntls_ca=" + (dir / "operator.pem") +
                      "\n");
    s = LoadCloudSettings(dir.path().string());
    EXPECT_EQ(s.tls, TlsMode::Yes);
    EXPECT_EQ(s.tls_ca, dir / "operator.pem");
}

TEST(CloudSettings, MissingFileNamesTheFileAndTheKeys) {
    dbvtest::TempDir dir;
    // The folder is left empty. The message has to serve as instructions for creating the file, so
    // the checks below ask for its full path, the section and the three required keys.
    std::string msg = LoadError(dir);
    EXPECT_NE(msg.find("bulunamadı"), std::string::npos) << msg;
    EXPECT_NE(msg.find("\"" + (dir / "bulut.ini") + "\""), std::string::npos) << msg;
    EXPECT_NE(msg.find("[bulut]"), std::string::npos) << msg;
    EXPECT_NE(msg.find("host, user ve password"), std::string::npos) << msg;
}

TEST(CloudSettings, MissingOrEmptyKeysAreListedAndThePasswordNeverShown) {
    // A key with nothing after the '=' counts as missing, and an empty file lacks all three. The
    // names come in the fixed order host, user, password. Since each expected list follows the
    // fixed words directly and ends with its full stop, a key that is present cannot slip in at
    // either end.
    struct Case {
        std::string ini;
        std::string listed;  // what follows "yok ya da boş: "
    } cases[] = {
        {"[bulut]\nhost=h\n", "user, password."},
        {"[bulut]\nuser=u\npassword=" + std::string(kSecret) + "\n", "host."},
        {"[bulut]\nhost=h\nuser=\npassword=" + std::string(kSecret) + "\n", "user."},
        {"", "host, user, password."},
    };
    for (const auto& c : cases) {
        dbvtest::TempDir dir;
        WriteIni(dir, c.ini);
        std::string msg = LoadError(dir);
        EXPECT_NE(msg.find("\"" + (dir / "bulut.ini") + "\""), std::string::npos) << msg;
        EXPECT_NE(msg.find("yok ya da boş: " + c.listed), std::string::npos) << c.ini << msg;
        EXPECT_EQ(msg.find(kSecret), std::string::npos) << msg;
    }
}

TEST(CloudSettings, FileOpenToGroupOrOthersIsRefused) {
    const std::string ini = "[bulut]\nhost=h\nuser=u\npassword=" + std::string(kSecret) + "\n";
    // Every mode here adds at least one group or other bit to the owner's rights: read, write, or
    // with 0610 merely execute for the group. One such bit is enough to refuse the file, though
    // its content is valid.
    for (mode_t mode : {0640, 0604, 0620, 0602, 0660, 0644, 0610}) {
        dbvtest::TempDir dir;
        WriteIni(dir, ini, mode);
        std::string msg = LoadError(dir);
        // Modes are printed in octal, as chmod takes them; in decimal 0640 would read 416.
        EXPECT_NE(msg.find("chmod 600"), std::string::npos) << std::oct << mode << " " << msg;
        EXPECT_NE(msg.find(dir / "bulut.ini"), std::string::npos) << msg;
        EXPECT_EQ(msg.find(kSecret), std::string::npos) << msg;
    }
    // Nothing is written to the file, so a read-only 0400 is as good as 0600.
    for (mode_t mode : {0600, 0400}) {
        dbvtest::TempDir dir;
        WriteIni(dir, ini, mode);
        EXPECT_EQ(LoadCloudSettings(dir.path().string()).password, kSecret) << std::oct << mode;
    }
}

TEST(CloudSettings, InvalidValuesAreRefusedNamingKeyAndValue) {
    // Ports must lie in 1 to 65535, whether in their own key or after the host: 0, 70000, "ftp"
    // and nothing after the colon are all refused. /tmp exists but is a folder, so the system's
    // reason differs from that of the absent file. A comma at the end of encrypt_to makes an empty
    // item, which is refused and not dropped.
    struct Case {
        std::string line;
        std::string expected;
    } cases[] = {
        {"tls=maybe", "tls değeri \"maybe\" geçersiz"},
        {"ftp_port=abc", "ftp_port değeri \"abc\" geçersiz"},
        {"ftp_port=0", "ftp_port değeri \"0\" geçersiz"},
        {"http_port=70000", "http_port değeri \"70000\" geçersiz"},
        {"host=evil.example/x?", "host değeri \"evil.example/x?\" geçersiz"},
        {"host=user@evil.example", "host değeri \"user@evil.example\" geçersiz"},
        {"host=h:0", "host değeri \"h:0\" geçersiz"},
        {"host=h:70000", "host değeri \"h:70000\" geçersiz"},
        {"host=h:ftp", "host değeri \"h:ftp\" geçersiz"},
        {"host=h:", "host değeri \"h:\" geçersiz"},
        {"host=[::1", "host değeri \"[::1\" geçersiz"},
        {"host=[::1]x", "host değeri \"[::1]x\" geçersiz"},
        {"host=h:2121\nftp_port=21", "host değerindeki port 2121, ftp_port 21"},
        {"tls_pin=AAAA=", "tls_pin değeri \"AAAA=\" geçersiz"},
        {"tls_ca=/yok/ca.pem",
         "tls_ca dosyası \"/yok/ca.pem\" okunamadı. No such file or directory"},
        {"tls_ca=/tmp", "tls_ca dosyası \"/tmp\" okunamadı. Is a directory"},
        {"encrypt_to=" + kOperatorKey + "," + kMistypedKey,
         "encrypt_to değeri geçersiz: age ortak anahtarı \"" + kMistypedKey +
             "\" geçersiz: sağlama toplamı tutmuyor"},
        {"encrypt_to=" + kOperatorKey + ",",
         "encrypt_to değeri geçersiz: age ortak anahtarları "
         "listesinde boş bir öğe var"},
    };
    for (const auto& c : cases) {
        dbvtest::TempDir dir;
        // The base already has host=h, so the host cases give that key a second time; the expected
        // errors show that the later line is judged too, not ignored.
        std::string ini =
            "[bulut]\nhost=h\nuser=u\npassword=" + std::string(kSecret) + "\n" + c.line + "\n";
        WriteIni(dir, ini);
        std::string msg = LoadError(dir);
        EXPECT_NE(msg.find(c.expected), std::string::npos) << c.line << ": " << msg;
        EXPECT_EQ(msg.find(kSecret), std::string::npos) << msg;
    }
}

// Values quoted in a message are cut; a file larger than any settings file
// is refused unread.
TEST(CloudSettings, LongValuesAreCutAndAHugeFileIsRefused) {
    // 13 bytes of name and slash plus 40,000 make the 40,013 in the expected message. The quoted
    // part is the first 64 bytes: those 13 and 51 times x.
    const std::string host = "evil.example/" + std::string(40000, 'x');
    const std::string pin(40000, 'p');
    struct Case {
        std::string line;
        std::string expected;
    } cases[] = {
        {"host=" + host, "host değeri \"" + host.substr(0, 64) + "...\" (40013 bayt) geçersiz"},
        {"tls_pin=" + pin, "tls_pin değeri \"" + pin.substr(0, 64) + "...\" (40000 bayt) geçersiz"},
        {"tls=" + pin, "tls değeri \"" + pin.substr(0, 64) + "...\" (40000 bayt) geçersiz"},
        {"ftp_port=" + pin,
         "ftp_port değeri \"" + pin.substr(0, 64) + "...\" (40000 bayt) geçersiz"},
    };
    for (const auto& c : cases) {
        dbvtest::TempDir dir;
        // With a value of about 40,000 bytes the file stays below the 64 KiB limit, so it is read
        // and the value itself gets refused, not the file.
        const std::string path =
            WriteIni(dir, "[bulut]\nhost=h\nuser=u\npassword=" + std::string(kSecret) + "\n" +
                              c.line + "\n");
        const std::string msg = LoadError(dir);
        EXPECT_NE(msg.find(c.expected), std::string::npos) << msg.substr(0, 300);
        // The path is counted apart because the temporary folder's length varies. The 300 bytes
        // leave room for the fixed words and the 64 quoted bytes, but not for an uncut value.
        EXPECT_LT(msg.size(), path.size() + 300) << msg.substr(0, 300);
    }
    dbvtest::TempDir dir;
    const std::string path = WriteIni(dir, "[bulut]\nhost=h\nuser=u\npassword=p\n");
    // Grows the valid file to 100 MiB (100 << 20 bytes) by adding zero bytes. Its beginning would
    // still load, so only the size can cause the refusal.
    std::filesystem::resize_file(path, 100 << 20);
    EXPECT_EQ(LoadError(dir), "Bulut ayar dosyası \"" + path +
                                  "\" okunamadı. Dosya 64 KiB'den büyük; bir ayar dosyası bu "
                                  "kadar büyük olamaz.");
}

TEST(CloudSettings, UnreadableFileReportsTheSystemError) {
    // Permission bits do not stop root from reading, so the load would succeed and the test would
    // fail for no reason.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    dbvtest::TempDir dir;
    // Mode 0200 has no group or other bits, so it gets past the check that asks for chmod 600, and
    // the open itself fails for want of the owner's read right.
    WriteIni(dir, "[bulut]\nhost=h\nuser=u\npassword=p\n", 0200);
    std::string msg = LoadError(dir);
    EXPECT_NE(msg.find("okunamadı. Permission denied"), std::string::npos) << msg;
}

}  // namespace

// ---------------------------------------------------------------------------
// [s3]: the object store
// ---------------------------------------------------------------------------

const std::string kS3Section =
    "[s3]\n"
    "endpoint=https://depo.example.com:7480/\n"
    "region=default\n"
    "bucket=yedekler\n"
    "access_key=AKIA34\n"
    "secret_key=" +
    std::string(kSecret) + "\n";

// [s3] alone is a whole file: [bulut] is needed only without it.  The
// prefix is "dbler/" before the plate unless set, the addressing path-style.
TEST(CloudSettings, StoreAloneOrBesideTheFtpServer) {
    {
        dbvtest::TempDir dir;
        WriteIni(dir, kS3Section);
        auto s = LoadCloudSettings(dir.path().string());
        EXPECT_FALSE(s.ftp);
        // Stops the test here if there is no store, since the lines below dereference s.s3.
        ASSERT_TRUE(s.s3);
        // The '/' at the end of the endpoint in kS3Section is dropped.
        EXPECT_EQ(s.s3->store.endpoint, "https://depo.example.com:7480");
        EXPECT_EQ(s.s3->store.region, "default");
        EXPECT_EQ(s.s3->store.bucket, "yedekler");
        EXPECT_EQ(s.s3->store.access_key, "AKIA34");
        EXPECT_EQ(s.s3->store.secret_key, kSecret);
        EXPECT_EQ(s.s3->store.addressing, cloud::S3Addressing::kPath);
        EXPECT_TRUE(s.s3->encrypt_to.empty());
        // The plate becomes one folder under the prefix, with a closing '/'. An empty plate gives
        // the prefix alone, without a second slash, and a plate that holds a path step is refused
        // instead of joined.
        EXPECT_EQ(cloud::S3SitePrefix(*s.s3, cloud::Levhano::FromUtf8("34ABC")), "dbler/34ABC/");
        EXPECT_EQ(cloud::S3SitePrefix(*s.s3, cloud::Levhano::FromUtf8("")), "dbler/");
        EXPECT_THROW(cloud::S3SitePrefix(*s.s3, cloud::Levhano::FromUtf8("../x")), CloudError);
    }
    {
        // Both: [bulut]'s encrypt_to also encrypts the store's copy unless
        // [s3] names its own keys.
        dbvtest::TempDir dir;
        // The keys added after kS3Section belong to [s3], the last section opened. The prefix is
        // written without a closing '/', which S3SitePrefix supplies: "site/yedek" and "34" give
        // "site/yedek/34/".
        WriteIni(dir, "[bulut]\nhost=h\nuser=u\npassword=p\nencrypt_to=" + kOperatorKey + "\n" +
                          kS3Section + "prefix=site/yedek\naddressing=Virtual\n");
        auto s = LoadCloudSettings(dir.path().string());
        EXPECT_TRUE(s.ftp);
        EXPECT_EQ(s.host, "h");
        ASSERT_TRUE(s.s3);
        EXPECT_EQ(s.s3->store.addressing, cloud::S3Addressing::kVirtualHost);
        EXPECT_EQ(s.s3->encrypt_to.size(), 1u);
        EXPECT_EQ(cloud::S3SitePrefix(*s.s3, cloud::Levhano::FromUtf8("34")), "site/yedek/34/");
        // The list in [s3] replaces the one from [bulut]: two keys are expected, not the three
        // that joining both lists would give.
        WriteIni(dir, "[bulut]\nhost=h\nuser=u\npassword=p\nencrypt_to=" + kOperatorKey + "\n" +
                          kS3Section + "encrypt_to=" + kOperatorKey + "," + kEscrowKey + "\n");
        EXPECT_EQ(LoadCloudSettings(dir.path().string()).s3->encrypt_to.size(), 2u);
    }
    {
        // Neither: the file says what [bulut] needs, as it always did.
        dbvtest::TempDir dir;
        const std::string path = WriteIni(dir, "; nothing yet\n");
        EXPECT_EQ(LoadError(dir), "Bulut ayar dosyası \"" + path +
                                      "\" eksik: [bulut] bölümünde şu anahtarlar yok ya da boş: "
                                      "host, user, password.");
    }
}

// Misspelt [s3] keys, missing and invalid values: refused with the line and
// the nearest key, or the key and the value; never the secret.
TEST(CloudSettings, StoreKeysMisspeltMissingOrInvalidAreRefused) {
    struct Case {
        std::string text, expected;
    } cases[] = {
        {kS3Section + "secretkey=x\n",
         "satır 7: bilinmeyen anahtar \"secretkey\"; \"secret_key\" mi demek istediniz?"},
        {kS3Section + "adressing=path\n",
         "satır 7: bilinmeyen anahtar \"adressing\"; "
         "\"addressing\" mi demek istediniz?"},
        {kS3Section + "prefx=a/\n", "satır 7: bilinmeyen anahtar \"prefx\"; \"prefix\" mi"},
        {kS3Section + "encrpyt_to=" + kOperatorKey + "\n",
         "satır 7: bilinmeyen anahtar \"encrpyt_to\"; \"encrypt_to\" mi"},
        {kS3Section + "host=h\n", "satır 7: bilinmeyen anahtar \"host\""},
        {"[s33]\nendpoint=x\n", "satır 1: bilinmeyen bölüm \"[s33]\"; \"[s3]\" mi"},
        {"[s3]\nendpoint=https://d\nregion=r\nsecret_key=" + std::string(kSecret) + "\n",
         "eksik: [s3] bölümünde şu anahtarlar yok ya da boş: bucket, access_key."},
        {kS3Section + "[bulut]\nhost=h\n",
         "eksik: [bulut] bölümünde şu anahtarlar yok ya da boş: user, password."},
        {"[s3]\nendpoint=ftp://d\nregion=r\nbucket=b\naccess_key=a\nsecret_key=s\n",
         "[s3] endpoint değeri \"ftp://d\" geçersiz"},
        {"[s3]\nendpoint=https://d/yol\nregion=r\nbucket=b\naccess_key=a\nsecret_key=s\n",
         "[s3] endpoint değeri \"https://d/yol\" geçersiz"},
        {"[s3]\nendpoint=https://u@d\nregion=r\nbucket=b\naccess_key=a\nsecret_key=s\n",
         "[s3] endpoint değeri \"https://u@d\" geçersiz"},
        {kS3Section + "addressing=dns\n", "[s3] addressing değeri \"dns\" geçersiz"},
        {kS3Section + "prefix=/dbler\n", "[s3] prefix değeri \"/dbler\" geçersiz"},
        {kS3Section + "prefix=a//b\n", "[s3] prefix değeri \"a//b\" geçersiz"},
        {kS3Section + "tls_pin=AAAA=\n", "[s3] tls_pin değeri \"AAAA=\" geçersiz"},
        {kS3Section + "tls_ca=/yok/ca.pem\n", "[s3] tls_ca dosyası \"/yok/ca.pem\" okunamadı."},
        {kS3Section + "encrypt_to=" + kMistypedKey + "\n", "[s3] encrypt_to değeri geçersiz"},
    };
    for (const auto& c : cases) {
        dbvtest::TempDir dir;
        WriteIni(dir, c.text);
        const std::string msg = LoadError(dir);
        EXPECT_NE(msg.find(c.expected), std::string::npos) << c.text << ": " << msg;
        EXPECT_EQ(msg.find(kSecret), std::string::npos) << msg;
    }
}

namespace {

// A site's bulut.ini naming a shared file: what each file gives, and what is
// refused naming which file.
struct SharedCase {
    // Shown by SCOPED_TRACE with each failure, as the checks are shared by all the cases.
    const char* name;
    // Borrowed, not copied: the test's local strings behind these pointers must outlive the list
    // of cases.
    const char* shared;  // the shared file's text; nullptr: no such file
    mode_t sharedMode;
    // Needs its own section header before any key, as it would otherwise continue [ortak].
    const char* site;  // after "[ortak]\ndosya=<shared>\n"
    // Expected: the error's parts, or (none given) the settings read.
    std::vector<std::string> error;
    // Called only when error is empty, so each case must fill one of the two; calling an empty
    // std::function throws.
    std::function<void(const cloud::CloudSettings&)> check;
};

}  // namespace

TEST(CloudSettings, SharedFileUnderTheSitesOwnKeys) {
    // A complete [bulut] section, so that a site file with nothing but [ortak] can load from it.
    // It holds the secret, which the refused cases must not show.
    const std::string login =
        "[bulut]\nhost=ortak.example\nuser=ortak\npassword=" + std::string(kSecret) +
        "\ntls=yes\nftp_port=2121\n";
    // A complete [s3] section and no [bulut], for the cases where the store comes from the shared
    // file.
    const std::string store =
        "[s3]\nendpoint=https://s3.example\nregion=default\nbucket=yedek\naccess_key=AK\n"
        "secret_key=" +
        std::string(kSecret) + "\n";
    // Both files are merged key by key before completeness is judged: host from one and user from
    // the other leave only password missing, and bulut.ini is blamed for that. A misspelt key or a
    // wrong value is blamed on the file that holds it, with lines counted in that file. A shared
    // file may not name a further one, and it must pass the same permission check as the site's
    // file.
    const std::vector<SharedCase> cases = {
        {"shared only",
         login.c_str(),
         0600,
         "",
         {},
         [](const cloud::CloudSettings& s) {
             EXPECT_EQ(s.host, "ortak.example");
             EXPECT_EQ(s.user, "ortak");
             EXPECT_EQ(s.password, kSecret);
             EXPECT_EQ(s.tls, TlsMode::Yes);
             EXPECT_EQ(s.ftp_port, 2121u);
             EXPECT_FALSE(s.s3);
         }},
        {"the site's keys win, key by key",
         login.c_str(),
         0600,
         "[bulut]\nuser=site7\nTLS=no\n",
         {},
         [](const cloud::CloudSettings& s) {
             // The site gives only user and TLS; host, password and port still come from the
             // shared [bulut], so a section in the site's file does not hide the shared one.
             // TLS=no replaces tls=yes, so key names are matched without regard to case across the
             // files.
             EXPECT_EQ(s.host, "ortak.example");
             EXPECT_EQ(s.user, "site7");
             EXPECT_EQ(s.password, kSecret);
             EXPECT_EQ(s.tls, TlsMode::No);
             EXPECT_EQ(s.ftp_port, 2121u);
         }},
        {"a shared store beside the site's own server",
         store.c_str(),
         0600,
         "[bulut]\nhost=site.example\nuser=u\npassword=p\n[s3]\nbucket=site-yedek\n",
         {},
         [](const cloud::CloudSettings& s) {
             EXPECT_TRUE(s.ftp);
             EXPECT_EQ(s.host, "site.example");
             // ASSERT returns from this lambda only, so a failure here skips the rest of this
             // check and the loop goes on with the next case.
             ASSERT_TRUE(s.s3);
             EXPECT_EQ(s.s3->store.bucket, "site-yedek");
             EXPECT_EQ(s.s3->store.secret_key, kSecret);
             EXPECT_EQ(s.s3->store.endpoint, "https://s3.example");
         }},
        {"a store only, from the shared file",
         store.c_str(),
         0600,
         "",
         {},
         [](const cloud::CloudSettings& s) {
             // The shared file has no [bulut] and the site's file adds none, so no FTP server is
             // set up and none of its keys are missed.
             EXPECT_FALSE(s.ftp);
             ASSERT_TRUE(s.s3);
             EXPECT_EQ(s.s3->store.bucket, "yedek");
         }},
        {"a misspelt key in the shared file",
         "[bulut]\nhost=h\nuser=u\npasword=x\n",
         0600,
         "",
         {"ortak.ini\" satır 4: ", "\"password\" mi demek istediniz?"},
         nullptr},
        {"no [ortak] in the shared file",
         "[bulut]\nhost=h\nuser=u\npassword=p\n[ortak]\ndosya=baska.ini\n",
         0600,
         "",
         {"ortak.ini\" satır 5: ", "ortak"},
         nullptr},
        {"a wrong value in the shared file",
         "[bulut]\nhost=h\nuser=u\npassword=p\ntls=belki\n",
         0600,
         "",
         {"ortak.ini\": tls değeri \"belki\" geçersiz"},
         nullptr},
        {"missing keys in neither file",
         "[bulut]\nhost=h\n",
         0600,
         "[bulut]\nuser=u\n",
         {"bulut.ini\" eksik: ", "password"},
         nullptr},
        {"a group-readable shared file",
         login.c_str(),
         0640,
         "",
         {"ortak.ini\" başka kullanıcılar tarafından da erişilebilir", "chmod 600"},
         nullptr},
        {"a missing shared file",
         nullptr,
         0600,
         "",
         {"bulut.ini\" [ortak] dosya ile ortak ayar dosyası", "ortak.ini\" adını veriyor",
          "bulunamadı"},
         nullptr},
    };
    for (const SharedCase& c : cases) {
        SCOPED_TRACE(c.name);
        dbvtest::TempDir dir;
        // The site's file lies one folder below the shared one. A name wrongly resolved against
        // the shared file's folder or the working directory would therefore not find ../ortak.ini.
        std::filesystem::create_directory(dir / "site");
        const std::string sharedPath = dir / "ortak.ini";
        // With nullptr no file is made, which is what the last case needs; sharedMode then has no
        // effect.
        if (c.shared) {
            dbvtest::WriteFile(sharedPath, c.shared);
            ::chmod(sharedPath.c_str(), c.sharedMode);
        }
        // A relative name is taken from the site file's folder.
        const std::string site = dir / "site/bulut.ini";
        dbvtest::WriteFile(site, "[ortak]\ndosya=../ortak.ini\n" + std::string(c.site));
        ::chmod(site.c_str(), 0600);
        if (c.error.empty()) {
            c.check(LoadCloudSettings(dir / "site"));
            continue;
        }
        // LoadError always loads from the root of the TempDir, while this bulut.ini is in its
        // "site" folder, so the same catch is written out here.
        std::string message;
        try {
            LoadCloudSettings(dir / "site");
            ADD_FAILURE() << "no error";
        } catch (const CloudError& e) {
            message = e.what();
        }
        // Each part is looked for on its own: all must occur, in whatever order.
        for (const std::string& part : c.error)
            EXPECT_NE(message.find(part), std::string::npos) << message;
        EXPECT_EQ(message.find(kSecret), std::string::npos) << message;
    }
}
