// Key texts and identity files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "age/age.h"
#include "age/age_encoding.h"
#include "tests/support/test_env.h"

namespace {

// The example pair of the age format's description.
constexpr const char* kExampleIdentity =
    "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX";
constexpr const char* kExampleRecipient =
    "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj";
constexpr const char* kOtherRecipient =
    "age1ql3z7hjy54pw3hyww5ayyfg7zqgvc7w3j2elw8zmrj2kg5sfn9aqmcac8p";

// Hands a key list that must be refused to `ParseRecipients` and gives back the error's text for
// the caller to search. An accepted list is recorded with `ADD_FAILURE`, which does not end the
// test: the empty string returned then goes through the caller's own checks. An exception of
// another type is not caught here.
std::string BadKeyMessage(std::string_view text) {
    try {
        age::ParseRecipients(text);
    } catch (const age::AgeError& e) {
        EXPECT_EQ(e.Kind(), age::ErrorKind::BadKey);
        return e.what();
    }
    ADD_FAILURE() << "accepted: " << text;
    return {};
}

TEST(Keys, IdentityGivesTheRecipientOfTheFormatsExample) {
    age::Identity id = age::Identity::Parse(kExampleIdentity);
    EXPECT_EQ(id.PublicKey().Text(), kExampleRecipient);
    EXPECT_EQ(age::Recipient::Parse(kExampleRecipient).Text(), kExampleRecipient);
}

// A list that is empty or holds blanks only gives no recipients and no error; an empty item beside
// a key is refused, as the next test shows.
TEST(Keys, RecipientListsSplitAtCommasWithBlanksAround) {
    EXPECT_TRUE(age::ParseRecipients("").empty());
    EXPECT_TRUE(age::ParseRecipients("  ").empty());
    auto list =
        age::ParseRecipients(std::string(" ") + kExampleRecipient + " ,\t" + kOtherRecipient + " ");
    // Fatal on a wrong count, since the lines below index the list.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Text(), kExampleRecipient);
    EXPECT_EQ(list[1].Text(), kOtherRecipient);
}

TEST(Keys, MalformedRecipientIsNamedWithTheReason) {
    std::string typo = kOtherRecipient;
    typo[20] = typo[20] == 'q' ? 'p' : 'q';
    const uint8_t key[32] = {1, 2, 3};
    const std::string otherHrp = age::encoding::Bech32Encode("agx", key, 32);
    const std::string shortKey = age::encoding::Bech32Encode("age", key, 31);
    const std::string longJunk = "age1" + std::string(200, 'q');
    const struct {
        std::string list;
        std::string shown;  // the key as the message quotes it
        std::string why;
    } cases[] = {
        {typo, typo, "sağlama toplamı tutmuyor"},
        {std::string(kExampleRecipient) + "," + typo, typo, "sağlama toplamı tutmuyor"},
        {otherHrp, otherHrp, "\"age1\" ile başlamalı"},
        {shortKey, shortKey, "32 bayt olmalı"},
        {"age1 q", "age1 q", "boşluk"},
        {std::string(kExampleRecipient).substr(0, 40), std::string(kExampleRecipient).substr(0, 40),
         "sağlama toplamı tutmuyor"},
        {longJunk, longJunk.substr(0, 80) + "…", "sağlama toplamı tutmuyor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        std::string msg = BadKeyMessage(c.list);
        EXPECT_NE(msg.find("age ortak anahtarı \"" + c.shown + "\" geçersiz"), std::string::npos)
            << msg;
        EXPECT_NE(msg.find(c.why), std::string::npos) << msg;
    }
    EXPECT_NE(BadKeyMessage(std::string(kExampleRecipient) + ",,").find("boş bir öğe"),
              std::string::npos);
}

TEST(Keys, AnSshKeyWhereAnAgeKeyBelongsIsNamedAsOne) {
    const std::string ed25519 =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHgXxH0sLZ0d1b2y4wqkMFm0N2mJpYf3pL5bQzQwAAAA "
        "operator@host";
    for (const std::string& key :
         {ed25519, std::string("ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7"),
          std::string("ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAI"),
          std::string("sk-ssh-ed25519@openssh.com AAAAGnNrLXNzaC1lZDI1NTE5")}) {
        SCOPED_TRACE(key);
        const std::string msg = BadKeyMessage(std::string(kExampleRecipient) + ", " + key);
        EXPECT_NE(msg.find("bir SSH anahtarı, age anahtarı değil"), std::string::npos) << msg;
        EXPECT_NE(msg.find("\"" + key.substr(0, 30)), std::string::npos) << msg;
        EXPECT_EQ(msg.find("boşluk"), std::string::npos) << msg;
    }
}

TEST(Keys, SecretKeyWhereAPublicKeyBelongsIsRefusedWithoutShowingIt) {
    // The second text is lower case and far too short for a key, yet it must still be recognised
    // as a secret key rather than reported as a malformed public one.
    for (std::string text : {std::string(kExampleIdentity), std::string("age-secret-key-1abc")}) {
        std::string msg = BadKeyMessage(std::string(kExampleRecipient) + "," + text);
        EXPECT_NE(msg.find("gizli anahtar"), std::string::npos) << msg;
        // The prefix `AGE-SECRET-KEY-` has 15 characters, so this searches for all that follows
        // it: `1abc` for the second text.
        EXPECT_EQ(msg.find(text.substr(15)), std::string::npos) << msg;
    }
}

TEST(Keys, MalformedIdentityNeverQuotesTheSecret) {
    std::string typo = kExampleIdentity;
    // Upper case keeps the text in one case, so the checksum is what fails: the `J` at index 30
    // becomes `Q`.
    typo[30] = typo[30] == 'Q' ? 'P' : 'Q';
    // One changed letter, a key cut to 50 characters, a public key, and the example identity in
    // lower case, which is refused although its letters are otherwise the same.
    for (const std::string& text :
         {typo, std::string(kExampleIdentity).substr(0, 50), std::string(kExampleRecipient),
          std::string(
              "age-secret-key-1gfpyysjzgfpyysjzgfpyysjzgfpyysjzgfpyysjzgfpyysjzgfpq4egaex")}) {
        SCOPED_TRACE(text);
        try {
            age::Identity::Parse(text);
            ADD_FAILURE() << "accepted";
        } catch (const age::AgeError& e) {
            EXPECT_EQ(e.Kind(), age::ErrorKind::BadKey);
            EXPECT_NE(std::string(e.what()).find("age gizli anahtarı geçersiz"), std::string::npos);
            // Index 16 is the first character after the `1` separator. The 20 characters from
            // there include the changed one at index 30, so the search is for the text as it was
            // given, not for the correct key.
            EXPECT_EQ(std::string(e.what()).find(text.substr(16, 20)), std::string::npos)
                << e.what();
        }
    }
}

// Gives each test a temporary folder with helpers to write a key file and to collect the error
// from reading one. `Write` uses the same path on every call, so a test has one key file at a
// time, and a path it returned earlier names the latest text.
class IdentityFile : public ::testing::Test {
  protected:
    // The mode is set by `chmod` after the writing because the umask does not apply there: the
    // file gets exactly the bits the test asks for.
    std::string Write(const std::string& text, mode_t mode = 0600) {
        std::string path = dir_ / "key.txt";
        dbvtest::WriteFile(path, text);
        ::chmod(path.c_str(), mode);
        return path;
    }
    // The kind must be `IdentityFile` even when the cause is a mistyped key inside the file, which
    // `Identity::Parse` by itself reports as `BadKey`.
    std::string Error(const std::string& path) {
        try {
            age::ReadIdentityFile(path);
        } catch (const age::AgeError& e) {
            EXPECT_EQ(e.Kind(), age::ErrorKind::IdentityFile);
            return e.what();
        }
        ADD_FAILURE() << "accepted";
        return {};
    }
    dbvtest::TempDir dir_;
};

TEST_F(IdentityFile, TakesEveryKeyAndSkipsCommentsAndBlankLines) {
    const uint8_t other[32] = {9, 8, 7};
    const std::string second = age::encoding::Bech32Encode("AGE-SECRET-KEY-", other, 32);
    // The text mixes both line endings: a line of blanks ending in CRLF must count as blank, and
    // the CR after the second key must not become part of it. The public key in the comment line
    // must not be taken for an entry.
    auto ids = age::ReadIdentityFile(Write(
        "# created: 2024-03-05T14:00:00+03:00\n# public key: " + std::string(kExampleRecipient) +
        "\n" + kExampleIdentity + "\n\n  \r\n" + second + "\r\n"));
    ASSERT_EQ(ids.size(), 2u);
    // The keys come in file order, the example first.
    EXPECT_EQ(ids[0].PublicKey().Text(), kExampleRecipient);
    EXPECT_NE(ids[1].PublicKey().Text(), kExampleRecipient);
}

TEST_F(IdentityFile, RefusedWhenOthersMayReadItOrALineIsNoKey) {
    const std::string key = std::string(kExampleIdentity) + "\n";
    std::string typo = kExampleIdentity;
    typo[30] = typo[30] == 'Q' ? 'P' : 'Q';
    const struct {
        const char* what;
        std::string text;
        mode_t mode;
        std::string error;
    } cases[] = {
        {"group may read", key, 0640, "başka kullanıcılar tarafından da erişilebilir"},
        {"others may read", key, 0604, "chmod 600"},
        {"group may write", key, 0620, "chmod 600"},
        {"a mistyped key", "# mine\n\n" + typo + "\n", 0600, "satır 3: age gizli anahtarı"},
        {"an age public key", "# public key\n" + std::string(kExampleRecipient) + "\n", 0600,
         "satır 2: bu bir age ortak anahtarı (age1...), kimlik değil"},
        {"an OpenSSH private key",
         "-----BEGIN OPENSSH PRIVATE KEY-----\n" + std::string(kExampleIdentity).substr(10) +
             "\n-----END OPENSSH PRIVATE KEY-----\n",
         0600, "satır 1: bu bir SSH anahtarı, age anahtarı değil"},
        {"an old PEM SSH key", "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\n", 0600,
         "satır 1: bu bir SSH anahtarı, age anahtarı değil"},
        {"an SSH public key", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI operator@host\n", 0600,
         "satır 1: bu bir SSH anahtarı, age anahtarı değil"},
        {"no key at all", "# nothing\n\n", 0600, "hiç age gizli anahtarı"},
        {"empty", "", 0600, "hiç age gizli anahtarı"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string msg = Error(Write(c.text, c.mode));
        EXPECT_NE(msg.find(c.error), std::string::npos) << msg;
        EXPECT_EQ(msg.find(std::string(kExampleIdentity).substr(16, 20)), std::string::npos);
        EXPECT_EQ(msg.find(typo.substr(16, 20)), std::string::npos);
    }
    EXPECT_NE(Error(dir_ / "missing.txt").find("Cannot open file"), std::string::npos);
    EXPECT_NE(Error(dir_.path().string()).find("Cannot open file"), std::string::npos);
}

}  // namespace
