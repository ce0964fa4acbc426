// The FTP upload against the loopback FTP server (pyftpdlib) of the test run.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "net/cloud_upload.h"
#include "net/tests/cloud_test_support.h"
#include "tests/support/test_env.h"

namespace {

// What a failed upload says before the server's words: the folder it was for.
std::string FolderText(const cloud::CloudSettings& s, const std::string& plate) {
    return "Bulut sunucusu ftp://" + s.host + ":" + std::to_string(s.ftp_port) + "/dbler/" + plate +
           "/: ";
}

namespace fs = std::filesystem;
using namespace std::string_literals;
using cloud::CloudError;
using cloud::Levhano;
using cloudtest::FtpCommands;
using cloudtest::FtpRoot;
using cloudtest::ServerSettings;
using cloudtest::Unique;

// Bytes that a text-mode transfer would alter: bare LF, CR LF, lone CR, NUL
// and every other byte value.
std::string ArchiveBytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes = "PK\x03\x04 line\r\nline\nline\r\0end"s;
    while (bytes.size() < size) bytes += char(rng() & 0xFF);
    return bytes;
}

// A remote folder "dbler/<plate>" made the way the operator makes it, and
// removed afterwards.
class RemoteFolder {
  public:
    explicit RemoteFolder(const std::string& plateUtf8)
        : path_(FtpRoot() / "dbler" / fs::path(plateUtf8)) {
        fs::create_directories(path_);
    }
    ~RemoteFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

std::string UploadError(const cloud::CloudSettings& s, const std::string& archive,
                        const Levhano& plate, cloud::UploadOptions options = {}) {
    try {
        cloud::UploadArchive(s, archive, plate, options);
    } catch (const CloudError& e) {
        return e.what();
    }
    ADD_FAILURE() << "no error";
    return {};
}

class Upload : public ::testing::Test {
  protected:
    void SetUp() override {
        if (dbvtest::Setting("DBV_FTP_PORT").empty()) GTEST_SKIP() << "no FTP server";
    }
    // A local archive with a unique name.
    std::string MakeArchive(const std::string& bytes) {
        std::string path = local_ / (Unique("magaza-yedek-2024-03-05") + "-14.zip");
        dbvtest::WriteFile(path, bytes);
        return path;
    }
    dbvtest::TempDir local_;
};

TEST_F(Upload, StoresByteForByteWithTheExpectedCommandSequence) {
    std::string plate = Unique("34");
    RemoteFolder folder(plate);
    std::string bytes = ArchiveBytes(700 * 1024, 1);
    std::string archive = MakeArchive(bytes);
    std::string name = fs::path(archive).filename();

    EXPECT_EQ(cloud::UploadArchive(ServerSettings(), archive, Levhano::FromUtf8(plate)), name);

    EXPECT_EQ(dbvtest::ReadFile(folder / name), bytes);
    EXPECT_EQ(dbvtest::ReadFile(archive), bytes);  // the local archive stays as it was

    auto cmds = FtpCommands("STOR " + name);
    ASSERT_FALSE(cmds.empty()) << "session not found in the server's log";
    auto at = [&](const std::string& c) {
        return std::find(cmds.begin(), cmds.end(), c) - cmds.begin();
    };
    auto n = ptrdiff_t(cmds.size());
    EXPECT_EQ(at("USER " + dbvtest::Setting("DBV_FTP_USER")), 0);
    EXPECT_EQ(at("PASS ******"), 1);
    EXPECT_LT(at("CWD dbler/" + plate), n);
    EXPECT_LT(at("PASV"), n);
    EXPECT_LT(at("TYPE I"), at("STOR " + name));
    EXPECT_LT(at("CWD dbler/" + plate), at("STOR " + name));
    EXPECT_LT(at("PASV"), at("STOR " + name));
    EXPECT_EQ(cmds.back(), "QUIT");
    EXPECT_EQ(std::count_if(cmds.begin(), cmds.end(),
                            [](const std::string& c) { return c.rfind("CWD", 0) == 0; }),
              1);
    for (const auto& c : cmds) {
        EXPECT_NE(c.rfind("MKD", 0), 0u) << c;
        EXPECT_NE(c.rfind("APPE", 0), 0u) << c;
        EXPECT_NE(c.rfind("REST", 0), 0u) << c;
    }
}

TEST_F(Upload, SecondUploadOfTheSameNameReplacesTheFirst) {
    std::string plate = Unique("34");
    RemoteFolder folder(plate);
    std::string archive = MakeArchive(ArchiveBytes(300 * 1024, 2));
    cloud::UploadArchive(ServerSettings(), archive, Levhano::FromUtf8(plate));
    std::string shorter = ArchiveBytes(1000, 3);
    dbvtest::WriteFile(archive, shorter);
    cloud::UploadArchive(ServerSettings(), archive, Levhano::FromUtf8(plate));
    EXPECT_EQ(dbvtest::ReadFile(folder / fs::path(archive).filename()), shorter);
}

TEST_F(Upload, EmptyArchiveArrivesEmpty) {
    std::string plate = Unique("34");
    RemoteFolder folder(plate);
    std::string archive = MakeArchive("");
    cloud::UploadArchive(ServerSettings(), archive, Levhano::FromUtf8(plate));
    auto stored = folder / fs::path(archive).filename();
    ASSERT_TRUE(fs::exists(stored));
    EXPECT_EQ(fs::file_size(stored), 0u);
}

TEST_F(Upload, PlateWithBlanksAndTurkishLettersFromLatin5ArrivesAsUtf8Folder) {
    std::string tag = Unique("");
    // "34 İstanbul Şişli Ğü" in Windows-1254 / latin5, as the database gives it.
    std::string latin5 = "34 \xDDstanbul \xDE\xFDs\xFEli \xD0\xFC" + tag;
    std::string utf8 = "34 \xC4\xB0stanbul \xC5\x9E\xC4\xB1s\xC5\x9Fli \xC4\x9E\xC3\xBC" + tag;
    RemoteFolder folder(utf8);
    std::string bytes = ArchiveBytes(5000, 4);
    std::string archive = MakeArchive(bytes);
    std::string name = fs::path(archive).filename();

    cloud::UploadArchive(ServerSettings(), archive, Levhano::FromCp1254(latin5));

    EXPECT_EQ(dbvtest::ReadFile(folder / name), bytes);
    auto cmds = FtpCommands("STOR " + name);
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "CWD dbler/" + utf8), cmds.end());
}

TEST_F(Upload, EmptyPlateStoresIntoDblerItself) {
    fs::create_directories(FtpRoot() / "dbler");
    std::string bytes = ArchiveBytes(2000, 5);
    std::string archive = MakeArchive(bytes);
    std::string name = fs::path(archive).filename();

    cloud::UploadArchive(ServerSettings(), archive, Levhano::FromUtf8(""));

    auto stored = FtpRoot() / "dbler" / name;
    EXPECT_EQ(dbvtest::ReadFile(stored), bytes);
    fs::remove(stored);
    auto cmds = FtpCommands("STOR " + name);
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "CWD dbler/"), cmds.end());
}

TEST_F(Upload, WrongPasswordGivesTheServersReplyWithoutThePassword) {
    std::string plate = Unique("34");
    RemoteFolder folder(plate);
    std::string archive = MakeArchive("x");
    auto s = ServerSettings();
    s.password = "Yanlis-Parola-987";
    std::string msg = UploadError(s, archive, Levhano::FromUtf8(plate));
    // pyftpdlib: "530 Authentication failed.", after the folder it was for.
    EXPECT_EQ(msg.rfind(FolderText(s, plate) + "530 ", 0), 0u) << msg;
    EXPECT_EQ(msg.find(s.password), std::string::npos) << msg;
    EXPECT_FALSE(fs::exists(folder / fs::path(archive).filename()));
}

// A site's first upload: the folder "dbler/<plate>" is made with one MKD,
// the caller is told, and the archive is stored in it.
TEST_F(Upload, MissingFolderIsMadeOnceAndTheCallerIsTold) {
    std::string plate = Unique("yeni");
    std::string bytes = ArchiveBytes(3000, 6);
    std::string archive = MakeArchive(bytes);
    std::string name = fs::path(archive).filename();
    std::vector<std::string> made;
    cloud::UploadOptions options;
    options.folder_made = [&made](const std::string& folder) { made.push_back(folder); };
    RemoteFolder cleanup(plate);  // removed at the end
    fs::remove(FtpRoot() / "dbler" / plate);

    EXPECT_EQ(cloud::UploadArchive(ServerSettings(), archive, Levhano::FromUtf8(plate), options),
              name);

    EXPECT_EQ(made, (std::vector<std::string>{"dbler/" + plate}));
    EXPECT_EQ(dbvtest::ReadFile(cleanup / name), bytes);
    auto cmds = FtpCommands("STOR " + name);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "MKD dbler/" + plate), 1);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "CWD dbler/" + plate), 2);

    // Now there: no MKD, and nobody is told.
    made.clear();
    cloud::UploadArchive(ServerSettings(), archive, Levhano::FromUtf8(plate), options);
    EXPECT_TRUE(made.empty());
}

// A folder the server cannot make (a file holds its name): its reply, after
// the folder's name, and nothing stored.
TEST_F(Upload, AFolderThatCannotBeMadeIsNamedWithTheServersReply) {
    std::string plate = Unique("dosya");
    fs::create_directories(FtpRoot() / "dbler");
    dbvtest::WriteFile((FtpRoot() / "dbler" / plate).string(), "not a folder");
    std::string archive = MakeArchive("x");
    bool told = false;
    cloud::UploadOptions options;
    options.folder_made = [&told](const std::string&) { told = true; };
    std::string msg = UploadError(ServerSettings(), archive, Levhano::FromUtf8(plate), options);
    fs::remove(FtpRoot() / "dbler" / plate);
    EXPECT_EQ(msg.rfind(FolderText(ServerSettings(), plate) + "Sunucuda \"dbler/" + plate +
                            "\" klasörü yok ve oluşturulamadı: 550 ",
                        0),
              0u)
        << msg;
    EXPECT_FALSE(told);
    auto cmds = FtpCommands("MKD dbler/" + plate);
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.back(), "QUIT");
    for (const auto& c : cmds) EXPECT_NE(c.rfind("STOR", 0), 0u) << c;
}

TEST_F(Upload, RefusedPlateSendsNothing) {
    std::string archive = MakeArchive("x");
    for (std::string plate :
         {std::string("."), std::string(".."), std::string("34/../.."), std::string("a/b"),
          std::string("/"), std::string("a\\b"), std::string("\\"), std::string("34\r\nDELE x"),
          std::string("34\n"), std::string("34\0x", 4), std::string("34\x7f")}) {
        cloudtest::SilentListener listener;
        auto s = ServerSettings();
        s.ftp_port = listener.Port();
        std::string msg = UploadError(s, archive, Levhano::FromUtf8(plate));
        EXPECT_EQ(msg.rfind("Levha numarası \"", 0), 0u) << msg;
        EXPECT_NE(msg.find("klasör adı olarak kullanılamaz"), std::string::npos) << msg;
        EXPECT_EQ(msg.find('\r'), std::string::npos) << "control characters are not echoed";
        EXPECT_LT(listener.TryAccept(), 0) << "a connection was made for plate " << plate;
    }
    // Names that merely contain dots are single folder names.
    cloud::Levhano::FromUtf8("34..35").Check();
    cloud::Levhano::FromUtf8("...").Check();
    cloud::Levhano::FromUtf8(".34").Check();
    cloud::Levhano::FromUtf8("").Check();
}

TEST_F(Upload, MissingArchiveIsReportedBeforeAnyConnection) {
    cloudtest::SilentListener listener;
    auto s = ServerSettings();
    s.ftp_port = listener.Port();
    std::string path = local_ / "yok.zip";
    EXPECT_EQ(UploadError(s, path, Levhano::FromUtf8("34")),
              "Cannot open file \"" + path + "\". No such file or directory");
    EXPECT_EQ(UploadError(s, local_.path().string(), Levhano::FromUtf8("34")),
              "Cannot open file \"" + local_.path().string() + "\". Is a directory");
    EXPECT_LT(listener.TryAccept(), 0);
}

TEST_F(Upload, StoppedServerGivesTheSocketError) {
    auto s = ServerSettings();
    s.ftp_port = cloudtest::FreePort();
    auto start = std::chrono::steady_clock::now();
    std::string msg = UploadError(s, MakeArchive("x"), Levhano::FromUtf8("34"));
    EXPECT_NE(msg.find("Connection refused"), std::string::npos) << msg;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A server that takes the connection and then says nothing, before or after
// its greeting: the upload ends with an error within the bounded wait.
TEST_F(Upload, SilentServerEndsWithinTheReplyTimeout) {
    for (bool greet : {false, true}) {
        cloudtest::SilentListener listener;
        std::atomic<bool> stop{false};
        std::thread greeter([&] {
            while (greet && !stop) {
                int c = listener.TryAccept();
                if (c >= 0) {
                    ::send(c, "220 hello\r\n", 11, MSG_NOSIGNAL);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        auto s = ServerSettings();
        s.ftp_port = listener.Port();
        cloud::UploadOptions options;
        options.reply_timeout = std::chrono::seconds(2);
        auto start = std::chrono::steady_clock::now();
        std::string msg = UploadError(s, MakeArchive("x"), Levhano::FromUtf8("34"), options);
        auto took = std::chrono::steady_clock::now() - start;
        stop = true;
        greeter.join();
        // libcurl: "server response timeout" / "Connection timed out after ..."
        EXPECT_TRUE(msg.find("timeout") != std::string::npos ||
                    msg.find("timed out") != std::string::npos)
            << greet << ": " << msg;
        EXPECT_GE(took, std::chrono::milliseconds(1500)) << greet;
        EXPECT_LT(took, std::chrono::seconds(30)) << greet;
        EXPECT_EQ(msg.find(s.password), std::string::npos);
    }
}

TEST_F(Upload, TlsRequiredAgainstAPlainServerFailsAndStoresNothing) {
    std::string plate = Unique("34");
    RemoteFolder folder(plate);
    std::string archive = MakeArchive("x");
    auto s = ServerSettings();
    s.tls = cloud::TlsMode::Yes;
    std::string msg = UploadError(s, archive, Levhano::FromUtf8(plate));
    EXPECT_NE(msg.find("AUTH TLS"), std::string::npos) << msg;
    EXPECT_FALSE(fs::exists(folder / fs::path(archive).filename()));
}

TEST_F(Upload, TlsTryAgainstAPlainServerStoresInPlain) {
    std::string plate = Unique("34");
    RemoteFolder folder(plate);
    std::string bytes = ArchiveBytes(3000, 6);
    std::string archive = MakeArchive(bytes);
    auto s = ServerSettings();
    s.tls = cloud::TlsMode::Try;
    cloud::UploadArchive(s, archive, Levhano::FromUtf8(plate));
    EXPECT_EQ(dbvtest::ReadFile(folder / fs::path(archive).filename()), bytes);
}

// "host=name:port" in bulut.ini, as ip.txt allows: the upload goes to that
// port.
TEST_F(Upload, PortWrittenInTheHostIsUsed) {
    std::string plate = Unique("34");
    RemoteFolder folder(plate);
    std::string bytes = ArchiveBytes(2000, 8);
    std::string archive = MakeArchive(bytes);
    dbvtest::TempDir config;
    std::string ini = config / "bulut.ini";
    dbvtest::WriteFile(ini, "[bulut]\nhost=127.0.0.1:" + dbvtest::Setting("DBV_FTP_PORT") +
                                "\nuser=" + dbvtest::Setting("DBV_FTP_USER") +
                                "\npassword=" + dbvtest::Setting("DBV_FTP_PASSWORD") + "\n");
    ::chmod(ini.c_str(), 0600);
    auto s = cloud::LoadCloudSettings(config.path().string());
    cloud::UploadArchive(s, archive, Levhano::FromUtf8(plate));
    EXPECT_EQ(dbvtest::ReadFile(folder / fs::path(archive).filename()), bytes);
}

// The server's disk fills up during the store: it drops the data connection
// and answers 426.  The upload ends at once with the server's reply, whether
// the archive was still being sent or already all sent, and also when the
// reply comes a moment after the data connection broke.
TEST_F(Upload, FullDiskOnTheServerGivesItsReplyAtOnce) {
    std::string plate = Unique("34");
    RemoteFolder folder(plate);
    // scripts/ftp_server.py: a name starting "full-disk-" finds 64 KiB of
    // room; "full-disk-late-" has the 426 sent a second later.
    for (const char* prefix : {"full-disk-", "full-disk-late-"})
        for (size_t size :
             {size_t(100) << 10, size_t(1) << 20, size_t(8) << 20, size_t(32) << 20}) {
            std::string archive = local_ / (prefix + Unique("yedek") + ".zip");
            dbvtest::WriteFile(archive, ArchiveBytes(size, 9));
            cloud::UploadOptions options;
            options.reply_timeout = std::chrono::seconds(30);
            auto start = std::chrono::steady_clock::now();
            std::string msg =
                UploadError(ServerSettings(), archive, Levhano::FromUtf8(plate), options);
            auto took = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(msg.rfind(FolderText(ServerSettings(), plate) + "426 ", 0), 0u)
                << prefix << size << ": " << msg;
            EXPECT_LT(took, std::chrono::seconds(15))
                << prefix << size << ": waited for a reply it had";
        }
}

// Against vsftpd requiring TLS on both connections, with a self-signed
// certificate.  Everything is told from this side, never from the server's
// log (other tests' sessions write to it at the same time):
//   - vsftpd takes an anonymous login and a data connection only encrypted
//     (force_anon_logins_ssl, force_anon_data_ssl): a stored archive went
//     over TLS on both connections;
//   - a refused certificate or pin ends the session in the TLS handshake
//     that follows AUTH TLS, before USER: the error is the handshake's own.
//     Had the client fallen back to clear text (tls=try) or sent the login
//     anyway, the server's 530 would be the error instead;
//   - the server's 530 to a clear-text login shows that it saw USER.
TEST(TlsUpload, TrustPinAndRefusals) {
    if (dbvtest::Setting("DBV_FTPS_PORT").empty()) GTEST_SKIP() << "no TLS FTP server";
    const fs::path root = dbvtest::Setting("DBV_FTPS_ROOT");
    const std::string cert = dbvtest::Setting("DBV_FTPS_CERT");
    const std::string pin = dbvtest::Setting("DBV_FTPS_PIN");
    const std::string otherPin = "sha256//" + std::string(43, 'A') + "=";
    struct Case {
        const char* what;
        cloud::TlsMode tls;
        bool trust;         // tls_ca names the server's certificate
        std::string pin;    // tls_pin
        std::string error;  // empty: stored
    } cases[] = {
        {"required, trusted file", cloud::TlsMode::Yes, true, "", ""},
        {"offered, trusted file", cloud::TlsMode::Try, true, "", ""},
        {"required, trusted file, right pin", cloud::TlsMode::Yes, true, pin, ""},
        {"required, not trusted", cloud::TlsMode::Yes, false, "",
         "SSL certificate problem: self-signed certificate"},
        {"offered, not trusted", cloud::TlsMode::Try, false, "",
         "SSL certificate problem: self-signed certificate"},
        {"required, trusted file, wrong pin", cloud::TlsMode::Yes, true, otherPin,
         "SSL: public key does not match pinned public key"},
        {"clear text refused", cloud::TlsMode::No, true, "",
         "530 Anonymous sessions must use encryption."},
    };
    dbvtest::TempDir local;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string plate = Unique("34");
        fs::path folder = root / "dbler" / plate;
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::all);  // the server writes as its own user
        std::string bytes = ArchiveBytes(300 * 1024, 10);
        std::string archive = local / (Unique("magaza-yedek") + ".zip");
        dbvtest::WriteFile(archive, bytes);
        auto s = cloudtest::TlsServerSettings();
        s.tls = c.tls;
        if (c.trust) s.tls_ca = cert;
        s.tls_pin = c.pin;

        std::string msg;
        try {
            cloud::UploadArchive(s, archive, Levhano::FromUtf8(plate));
        } catch (const CloudError& e) {
            msg = e.what();
        }
        const fs::path stored = folder / fs::path(archive).filename();
        if (c.error.empty()) {
            EXPECT_EQ(msg, "");
            EXPECT_TRUE(dbvtest::ReadFile(stored) == bytes) << "stored bytes differ";
        } else {
            EXPECT_NE(msg.find(c.error), std::string::npos) << msg;
            if (c.error.rfind("530 ", 0) != 0) {
                EXPECT_EQ(msg.find("530 "), std::string::npos) << "the login went out: " << msg;
            }
            EXPECT_FALSE(fs::exists(stored));
        }
        EXPECT_EQ(msg.find(s.password), std::string::npos) << msg;
        // Nothing else appeared in the test's own folder.
        size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
        EXPECT_EQ(files, c.error.empty() ? 1u : 0u);
        fs::remove_all(folder);
    }
}

}  // namespace
