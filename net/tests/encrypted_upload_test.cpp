// The upload with encrypt_to set, against the loopback FTP servers (clear
// pyftpdlib, vsftpd with TLS): the server gets the archive encrypted to the
// operator's keys, which the age tool opens; nothing readable arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "age/age.h"
#include "net/cloud_upload.h"
#include "net/tests/cloud_test_support.h"
#include "tests/support/test_age.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cloud::Levhano;
using cloudtest::Unique;

// An archive of several payload chunks that carries `marker` at its start,
// across a chunk boundary and at its end, as a database's text would.
std::string ArchiveWith(const std::string& marker) {
    // Three copies of the marker let a leak show from the first chunk, from a chunk edge or from
    // the short last chunk.
    std::string bytes = "PK\x03\x04" + marker;
    // Multiplying the index by a large odd constant and keeping the top byte (i = 1 gives 0x9E)
    // makes filler that varies yet is the same on each run. The extra 1000 bytes leave the last
    // chunk partly filled.
    for (unsigned i = 0; bytes.size() < 3 * age::kChunkSize + 1000; ++i)
        bytes += char((i * 2654435761u) >> 24);
    // Overwrites as many bytes as it inserts, so the size stays put: a 20-byte marker starts 10
    // bytes before the boundary and ends 10 after it.
    bytes.replace(age::kChunkSize - marker.size() / 2, marker.size(), marker);
    return bytes + marker;
}

// Holds two key pairs, since a file encrypted to both recipients must open with either identity.
class EncryptedUpload : public ::testing::Test {
  protected:
    void SetUp() override {
        operator_ = dbvtest::MakeAgeKey(local_ / "operator.txt");
        escrow_ = dbvtest::MakeAgeKey(local_ / "escrow.txt");
    }
    // The 2 passed to EncryptedSize in these tests is the number of recipients here; change both
    // together.
    std::vector<age::Recipient> Keys() const {
        return age::ParseRecipients(operator_.recipient + "," + escrow_.recipient);
    }
    // Checks what the server stored in `folder` for the local `archive`.
    void ExpectOnlyCiphertext(const fs::path& folder, const std::string& archive,
                              const std::string& bytes, const std::string& marker) {
        const std::string name = fs::path(archive).filename();
        EXPECT_FALSE(fs::exists(folder / name)) << "the archive arrived as it is";
        const std::string stored = dbvtest::ReadFile(folder / (name + ".age"));
        EXPECT_EQ(stored.size(), age::EncryptedSize(bytes.size(), 2));
        EXPECT_EQ(stored.find(marker), std::string::npos) << "plaintext on the server";
        // A 12-byte prefix also catches a copy whose tail is missing, as when something stands
        // between two chunks.
        EXPECT_EQ(stored.find(marker.substr(0, 12)), std::string::npos);
        // Each identity is tried alone: a file sealed to one key would fail with the other.
        for (const auto* key : {&operator_, &escrow_}) {
            auto r = dbvtest::AgeDecrypt(key->identity_file, stored);
            EXPECT_EQ(r.status, 0) << r.err;
            // Compared inside EXPECT_TRUE so that a mismatch prints a size, not the whole binary
            // archive.
            EXPECT_TRUE(r.out == bytes) << "age opened " << r.out.size() << " bytes";
        }
        EXPECT_TRUE(dbvtest::ReadFile(archive) == bytes) << "the local archive changed";
    }

    dbvtest::TempDir local_;
    dbvtest::AgeKeyPair operator_, escrow_;
};

TEST_F(EncryptedUpload, ClearServerStoresTheAgeFileAndTheRegistrationNamesIt) {
    if (dbvtest::Setting("DBV_FTP_PORT").empty()) GTEST_SKIP() << "no FTP server";
    const std::string plate = Unique("34");
    const fs::path folder = cloudtest::FtpRoot() / "dbler" / plate;
    fs::create_directories(folder);
    const std::string marker = Unique("GIZLI-MUSTERI-KAYDI");
    const std::string bytes = ArchiveWith(marker);
    const std::string archive = local_ / (Unique("magaza-yedek-2024-03-05") + "-14.zip");
    dbvtest::WriteFile(archive, bytes);
    const std::string name = fs::path(archive).filename();
    auto s = cloudtest::ServerSettings();
    s.encrypt_to = Keys();

    // The store is over when this returns while the registration runs on in the background, so the
    // folder can be checked before the handle is waited for.
    auto reg = cloud::UploadAndRegister(s, archive, Levhano::FromUtf8(plate));

    ExpectOnlyCiphertext(folder, archive, bytes, marker);
    auto cmds = cloudtest::FtpCommands("STOR " + name + ".age");
    EXPECT_FALSE(cmds.empty()) << "no STOR of the .age name";
    EXPECT_TRUE(reg.WaitFor(30s));
    auto got = cloudtest::HttpTargets(name);
    // The server may record the request a little after the handle ends, so this looks again for up
    // to 50 x 100 ms, 5 seconds.
    for (int i = 0; i < 50 && got.empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        got = cloudtest::HttpTargets(name);
    }
    // The search is by the name without .age, so a request registering the plain name would be
    // found too and fail the comparison below.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0],
              "GET /son-eklenen-db-kayit.php?levhano=" + plate + "&soneklenendb=" + name + ".age");
    fs::remove_all(folder);
}

TEST_F(EncryptedUpload, TlsServerStoresTheAgeFile) {
    if (dbvtest::Setting("DBV_FTPS_PORT").empty()) GTEST_SKIP() << "no TLS FTP server";
    const std::string plate = Unique("34");
    const fs::path folder = fs::path(dbvtest::Setting("DBV_FTPS_ROOT")) / "dbler" / plate;
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all);  // the server writes as its own user
    const std::string marker = Unique("GIZLI-MUSTERI-KAYDI");
    const std::string bytes = ArchiveWith(marker);
    const std::string archive = local_ / (Unique("magaza-yedek") + ".zip");
    dbvtest::WriteFile(archive, bytes);
    auto s = cloudtest::TlsServerSettings();
    s.tls_ca = dbvtest::Setting("DBV_FTPS_CERT");
    s.encrypt_to = Keys();

    // The result is the name as stored, with .age added, not the local file's name.
    EXPECT_EQ(cloud::UploadArchive(s, archive, Levhano::FromUtf8(plate)),
              fs::path(archive).filename().string() + ".age");

    ExpectOnlyCiphertext(folder, archive, bytes, marker);
    fs::remove_all(folder);
}

TEST_F(EncryptedUpload, EmptyArchiveArrivesAsAnAgeFileOfNothing) {
    if (dbvtest::Setting("DBV_FTP_PORT").empty()) GTEST_SKIP() << "no FTP server";
    const std::string plate = Unique("34");
    const fs::path folder = cloudtest::FtpRoot() / "dbler" / plate;
    fs::create_directories(folder);
    const std::string archive = local_ / (Unique("magaza-yedek") + ".zip");
    dbvtest::WriteFile(archive, "");
    auto s = cloudtest::ServerSettings();
    s.encrypt_to = Keys();
    cloud::UploadArchive(s, archive, Levhano::FromUtf8(plate));
    const std::string stored =
        dbvtest::ReadFile(folder / (fs::path(archive).filename().string() + ".age"));
    // An age file of no bytes still has its header, a nonce and one sealed empty chunk, so a
    // stored file of zero bytes would fail here.
    EXPECT_EQ(stored.size(), age::EncryptedSize(0, 2));
    auto r = dbvtest::AgeDecrypt(operator_.identity_file, stored);
    // Empty output alone proves little, as a failed decryption may give none either; the zero
    // status tells them apart.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    fs::remove_all(folder);
}

}  // namespace
