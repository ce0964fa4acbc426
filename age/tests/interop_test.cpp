// Our age files against the standard age tool, both ways, with keys that
// age-keygen makes for the test.
#include <gtest/gtest.h>

#include "age/age.h"
#include "age/tests/age_test_support.h"
#include "tests/support/test_age.h"
#include "tests/support/test_env.h"

namespace {

using age::ErrorKind;
using agetest::Decrypt;
using agetest::Encrypt;
using agetest::Noise;
using dbvtest::AgeDecrypt;
using dbvtest::AgeEncrypt;

constexpr size_t K = age::kChunkSize;

// The keys are made once and shared by the tests, which only read them. Indexes 0, 1 and 2 stand
// for a.txt, b.txt and c.txt; each test picks by index who encrypts and who opens.
class Interop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new dbvtest::TempDir;
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            keys_.push_back(dbvtest::MakeAgeKey(*dir_ / name));
    }
    static void TearDownTestSuite() {
        keys_.clear();
        delete dir_;
    }
    static const dbvtest::AgeKeyPair& Key(size_t i) { return keys_[i]; }
    // Reads the file age-keygen wrote, so our identity file parser is tested along with the
    // decryption.
    static std::vector<age::Identity> Ids(size_t i) {
        return age::ReadIdentityFile(keys_[i].identity_file);
    }
    static std::vector<age::Recipient> To(std::initializer_list<size_t> which) {
        std::vector<age::Recipient> out;
        for (size_t i : which) out.push_back(age::Recipient::Parse(keys_[i].recipient));
        return out;
    }

  private:
    static inline dbvtest::TempDir* dir_ = nullptr;
    static inline std::vector<dbvtest::AgeKeyPair> keys_;
};

// Both sides of the first chunk boundary, and a long file: with 64 KiB chunks the last size is 80
// full chunks and 3 bytes.
const size_t kSizes[] = {0, 1, K - 1, K, K + 1, 5 * 1024 * 1024 + 3};

TEST_F(Interop, AgeOpensWhatWeEncrypt) {
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        const std::string plain = Noise(size, unsigned(size) + 1);
        auto r = AgeDecrypt(Key(0).identity_file, Encrypt(To({0}), plain));
        EXPECT_EQ(r.status, 0) << r.err;
        // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of noise; the size
        // is reported instead.
        EXPECT_TRUE(r.out == plain) << "age gave " << r.out.size() << " bytes";
    }
}

TEST_F(Interop, WeOpenWhatAgeEncrypts) {
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        const std::string plain = Noise(size, unsigned(size) + 2);
        auto o = Decrypt(Ids(0), AgeEncrypt({Key(0).recipient}, plain));
        EXPECT_FALSE(o.error) << o.message;
        EXPECT_TRUE(o.plaintext == plain) << "we gave " << o.plaintext.size() << " bytes";
    }
}

TEST_F(Interop, EachOfTwoRecipientsOpensAloneAndAThirdCannot) {
    const std::string plain = Noise(3 * K + 10, 3);
    const std::string ours = Encrypt(To({0, 1}), plain);
    const std::string theirs = AgeEncrypt({Key(0).recipient, Key(1).recipient}, plain);
    // Both directions for each recipient: the age tool opens our file and we open the one it made.
    for (size_t i : {0, 1}) {
        SCOPED_TRACE(i);
        auto r = AgeDecrypt(Key(i).identity_file, ours);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == plain);
        EXPECT_TRUE(Decrypt(Ids(i), theirs).plaintext == plain);
    }
    EXPECT_NE(AgeDecrypt(Key(2).identity_file, ours).status, 0);
    auto o = Decrypt(Ids(2), theirs);
    EXPECT_EQ(o.error, ErrorKind::NoMatchingIdentity);
    EXPECT_EQ(o.plaintext, "");
    // Several identities: the one that matches is found.
    std::vector<age::Identity> both = Ids(2);
    // The identity that does not match comes first, so the decryptor has to go on past it.
    both.push_back(Ids(1)[0]);
    EXPECT_TRUE(Decrypt(both, theirs).plaintext == plain);
}

TEST_F(Interop, ChangedOrCutFilesOfAgeAreRefused) {
    const std::string plain = Noise(3 * K + 4000, 4);  // three full chunks and a short one
    const std::string file = AgeEncrypt({Key(0).recipient}, plain);
    // The match begins at the line end before the MAC line, so adding 1 gives the line's first
    // byte.
    const size_t macLine = file.find("\n--- ") + 1;
    const size_t payload = file.find('\n', macLine) + 1;  // the nonce
    const size_t chunk1 = payload + 16;
    const size_t chunk2 = chunk1 + K + 16;
    // 16 bytes of nonce and four tags, one per chunk. Every offset below depends on this layout,
    // so the test stops here if it does not hold.
    ASSERT_EQ(file.size(), payload + 16 + plain.size() + 4 * 16);
    // Without `to`, one bit changes. Inside base64 text the callers pass 'A' or 'B' instead, which
    // keeps the character in the alphabet, so the refusal comes from the cryptography and not from
    // the decoder.
    auto flip = [&](size_t at, char to = 0) {
        std::string f = file;
        f[at] = to ? to : char(f[at] ^ 0x20);
        return f;
    };
    // A changed share yields another wrap key, so no stanza opens and the error is
    // NoMatchingIdentity. The MAC cannot be checked before that, since its key comes from the file
    // key.
    const struct {
        const char* what;
        std::string file;
        ErrorKind error;
        // Whole chunks verified before the fault. Cutting after chunk 1 releases nothing, because
        // that chunk was not sealed as final but now ends the file. Cutting 10 bytes into chunk 2
        // leaves less than a tag, hence Truncated after K bytes.
        size_t released;  // plaintext bytes given before the error
    } cases[] = {
        {"version line", flip(3), ErrorKind::BadHeader, 0},
        {"ephemeral share",
         flip(file.find("X25519 ") + 10, file[file.find("X25519 ") + 10] == 'A' ? 'B' : 'A'),
         ErrorKind::NoMatchingIdentity, 0},
        {"header MAC", flip(macLine + 10, file[macLine + 10] == 'A' ? 'B' : 'A'),
         ErrorKind::BadHeader, 0},
        {"payload nonce", flip(payload + 3), ErrorKind::Damaged, 0},
        {"first chunk", flip(chunk1 + 5), ErrorKind::Damaged, 0},
        {"second chunk", flip(chunk2 + 1000), ErrorKind::Damaged, K},
        {"tag of the second chunk", flip(chunk2 + K + 3), ErrorKind::Damaged, K},
        {"tag of the final chunk", flip(file.size() - 1), ErrorKind::Damaged, 3 * K},
        {"cut by one byte", file.substr(0, file.size() - 1), ErrorKind::Damaged, 3 * K},
        {"cut after a whole chunk", file.substr(0, chunk2), ErrorKind::Damaged, 0},
        {"cut inside a tag", file.substr(0, chunk2 + 10), ErrorKind::Truncated, K},
        {"cut inside the header", file.substr(0, macLine + 5), ErrorKind::Truncated, 0},
        {"cut after the header", file.substr(0, payload + 8), ErrorKind::Truncated, 0},
        {"a byte appended", file + "x", ErrorKind::Damaged, 3 * K},
        {"a whole chunk appended", file + file.substr(chunk2, K + 16), ErrorKind::Damaged, 3 * K},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto o = Decrypt(Ids(0), c.file);
        EXPECT_EQ(o.error, c.error) << o.message;
        EXPECT_TRUE(o.plaintext == plain.substr(0, c.released)) << o.plaintext.size();
        // The age tool refuses it too: the cases are real faults.
        EXPECT_NE(AgeDecrypt(Key(0).identity_file, c.file).status, 0);
    }
    // The intact file with another key: the error must name the identity, not damage.
    auto wrong = Decrypt(Ids(1), file);
    EXPECT_EQ(wrong.error, ErrorKind::NoMatchingIdentity);
}

}  // namespace
