// Our encryptor and decryptor against each other and against files made by
// hand from the primitives, for the cases the age tool never writes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "age/age.h"
#include "age/age_crypto.h"
#include "age/age_encoding.h"
#include "age/tests/age_test_support.h"

namespace {

using age::ErrorKind;
using agetest::Decrypt;
using agetest::Encrypt;
using agetest::Noise;
namespace crypto = age::crypto;
namespace encoding = age::encoding;

// The secret depends only on `seed`, so a failing test repeats with the same key: seed 1 gives the
// bytes 31 to 62. The upper-case prefix makes Bech32Encode write the whole text in upper case.
age::Identity MakeIdentity(uint8_t seed) {
    uint8_t secret[32];
    for (int i = 0; i < 32; ++i) secret[i] = uint8_t(seed * 31 + i);
    return age::Identity::Parse(encoding::Bech32Encode("AGE-SECRET-KEY-", secret, 32));
}

std::string B64(const void* p, size_t n) {
    return encoding::Base64Encode(static_cast<const uint8_t*>(p), n);
}

TEST(Format, EverySizeRoundTripsAtTheSizeAnnounced) {
    const age::Identity a = MakeIdentity(1), b = MakeIdentity(2);
    const size_t K = age::kChunkSize;
    // The sizes sit on both sides of a chunk boundary. Exact multiples matter most: their last
    // full chunk must itself be the final one, because an empty final chunk after it is refused.
    // Only the empty file has an empty chunk.
    for (size_t size : {size_t(0), size_t(1), K - 1, K, K + 1, 3 * K, 3 * K + 5}) {
        for (size_t count : {1, 2}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(count) + " recipients");
            std::vector<age::Recipient> to = {a.PublicKey()};
            if (count == 2) to.push_back(b.PublicKey());
            const std::string plain = Noise(size, unsigned(size));
            const std::string cipher = Encrypt(to, plain);
            EXPECT_EQ(cipher.size(), age::EncryptedSize(size, count));
            auto o = Decrypt({a}, cipher);
            EXPECT_FALSE(o.error) << o.message;
            EXPECT_TRUE(o.plaintext == plain);
            if (count == 2) {
                // The second recipient's identity must open the file without the first.
                EXPECT_TRUE(Decrypt({b}, cipher).plaintext == plain);
            }
        }
    }
}

TEST(Format, WritePiecesAndPulledReadingGiveTheSameFile) {
    const age::Identity a = MakeIdentity(3);
    const std::string plain = Noise(2 * age::kChunkSize + 1000, 7);
    // Pieces that cross chunk boundaries in every way.
    std::string pieced;
    {
        age::Encryptor enc({a.PublicKey()}, [&](const void* p, size_t n) {
            pieced.append(static_cast<const char*>(p), n);
        });
        size_t pos = 0;
        // With the format's 64 KiB chunks, the first three pieces stop one byte short of a
        // boundary and then land on it, the fourth is a whole chunk, and 17 bytes open the third
        // chunk. The last Write brings the remaining 983.
        for (size_t piece : {size_t(1), size_t(65534), size_t(1), size_t(65536), size_t(17)}) {
            enc.Write(plain.data() + pos, piece);
            pos += piece;
        }
        enc.Write(plain.data() + pos, plain.size() - pos);
        enc.Finish();
    }
    // Pulled through a reader that gives odd amounts, in odd amounts.
    std::string pulled;
    // The source gives at most 5000 bytes and the buffer takes 3001, so neither side lines up with
    // the other or with a chunk.
    age::EncryptingReader reader({a.PublicKey()}, agetest::FromString(plain, 5000));
    char buffer[3001];
    while (size_t n = reader.Read(buffer, sizeof buffer)) pulled.append(buffer, n);
    // Reading again after the end must keep returning 0 rather than start over or throw.
    EXPECT_EQ(reader.Read(buffer, sizeof buffer), 0u);

    for (const std::string* cipher : {&pieced, &pulled}) {
        EXPECT_EQ(cipher->size(), age::EncryptedSize(plain.size(), 1));
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(cipher->rfind("age-encryption.org/v1\n-> X25519 ", 0), 0u);
        EXPECT_TRUE(Decrypt({a}, *cipher).plaintext == plain);
    }
    // A fresh file key and nonce each time.
    EXPECT_NE(pieced.substr(0, 200), pulled.substr(0, 200));
}

TEST(Format, ChunkThatFailsIsNeverReleased) {
    const age::Identity a = MakeIdentity(4);
    const std::string plain = Noise(3 * age::kChunkSize, 9);
    std::string cipher = Encrypt({a.PublicKey()}, plain);
    // Three sealed chunks, each 16 bytes longer than its plaintext, end the file. Counting back
    // from the end finds the first one without parsing the header.
    const size_t payload = cipher.size() - 3 * (age::kChunkSize + 16);
    cipher[payload + age::kChunkSize + 16 + 100] ^= 0x01;  // in chunk 2
    // The buffer is larger than a chunk, so a single Read could reach the damaged one. Chunk 1
    // must still be handed over before the exception, or its plaintext would be lost to the
    // caller.
    auto o = Decrypt({a}, cipher, 100000);
    EXPECT_EQ(o.error, ErrorKind::Damaged);
    EXPECT_EQ(o.message, "Şifreli dosya bozuk, eksik ya da değiştirilmiş: 2. parça doğrulanamadı.");
    EXPECT_TRUE(o.plaintext == plain.substr(0, age::kChunkSize));
}

// An age file put together from the primitives, so that each case breaks
// exactly one rule while everything else (the MAC above all) is right.
struct HandMade {
    // Inserted as it stands, so it must bring its own line ends.
    std::string extra_stanzas;                         // before the X25519 one
    // When empty, the body is used unchanged.
    std::function<std::string(std::string)> body;      // edits the stanza body
    // Sealed in this order with the flags as given, so a case can mark the wrong chunk final or
    // none at all.
    std::vector<std::pair<std::string, bool>> chunks;  // plaintext, final flag

    // Works in the order the keys depend on each other: the shared secret gives the wrap key,
    // which seals the file key; the file key then gives the MAC key and, with the nonce, the
    // payload key. All inputs are fixed, so the same case and recipient give the same bytes.
    std::string Build(const age::Recipient& to) const {
        const uint8_t fileKey[16] = {'Y', 'E', 'L', 'L', 'O', 'W', ' ', 'S',
                                     'U', 'B', 'M', 'A', 'R', 'I', 'N', 'E'};
        crypto::Key32 eph{};
        eph.fill(0x42);
        const crypto::Key32 share = crypto::X25519Public(eph);
        crypto::Key32 shared{};
        EXPECT_TRUE(crypto::X25519Shared(eph, to.Key(), shared));
        // The salt is the ephemeral share followed by the recipient's key; swapping the halves
        // would give another wrap key.
        uint8_t salt[64];
        std::memcpy(salt, share.data(), 32);
        std::memcpy(salt + 32, to.Key().data(), 32);
        const crypto::Key32 wrap =
            crypto::HkdfSha256(shared.data(), 32, salt, 64, "age-encryption.org/v1/X25519");
        // The 16-byte file key plus its 16-byte tag.
        uint8_t wrapped[32];
        const uint8_t zero[12] = {};
        crypto::ChaCha20Poly1305(wrap, crypto::ChaCha20Poly1305::Direction::Seal)
            .Seal(zero, fileKey, 16, wrapped);
        // The header text stops right after "---", because the MAC covers exactly that much; the
        // space and the MAC itself are added later. Edits by `body` and `extra_stanzas` come
        // before the MAC is computed, so it matches even a malformed header.
        std::string header = "age-encryption.org/v1\n" + extra_stanzas + "-> X25519 " +
                             B64(share.data(), 32) + "\n" +
                             (body ? body(B64(wrapped, 32)) : B64(wrapped, 32)) + "\n---";
        const crypto::Key32 mac = crypto::HmacSha256(
            crypto::HkdfSha256(fileKey, 16, nullptr, 0, "header"), header.data(), header.size());
        std::string file = header + " " + B64(mac.data(), 32) + "\n";
        const uint8_t nonce[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        file.append(reinterpret_cast<const char*>(nonce), 16);
        crypto::ChaCha20Poly1305 aead(crypto::HkdfSha256(fileKey, 16, nonce, 16, "payload"),
                                      crypto::ChaCha20Poly1305::Direction::Seal);
        uint64_t counter = 0;
        for (const auto& [text, final] : chunks) {
            uint8_t n[12] = {};
            // The counter is big-endian and ends at byte 10, with the final flag in byte 11. Chunk
            // 258 would have 1 in byte 9 and 2 in byte 10.
            for (int i = 0; i < 8; ++i) n[10 - i] = uint8_t(counter >> (8 * i));
            n[11] = final ? 1 : 0;
            // An empty chunk still takes 16 bytes, its tag.
            std::string sealed(text.size() + 16, '\0');
            aead.Seal(n, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                      reinterpret_cast<uint8_t*>(sealed.data()));
            file += sealed;
            ++counter;
        }
        return file;
    }
};

TEST(Format, HandMadeFilesFollowTheRulesOfTheFormat) {
    const age::Identity a = MakeIdentity(5);
    const std::string full = Noise(age::kChunkSize, 1);
    // A foreign stanza is skipped only if it is well formed: its body is one full 64-column line
    // and a shorter one that ends it. The last two cases break the stanza syntax itself, so they
    // fail although the X25519 stanza after them is intact.
    const struct {
        const char* what;
        HandMade file;
        std::optional<ErrorKind> error;  // none: opens to the chunks' text
    } cases[] = {
        {"a full chunk, then a short final one", {"", {}, {{full, false}, {"x", true}}}, {}},
        {"one full final chunk", {"", {}, {{full, true}}}, {}},
        {"the empty file", {"", {}, {{"", true}}}, {}},
        {"a stanza of another kind first is passed over",
         {"-> example.com/other arg1 arg2\n" + std::string(64, 'A') + "\nAAAA\n",
          {},
          {{"x", true}}},
         {}},
        {"an empty final chunk after a full one",
         {"", {}, {{full, false}, {"", true}}},
         ErrorKind::Damaged},
        {"a final chunk that is not the last",
         {"", {}, {{full, true}, {"x", true}}},
         ErrorKind::Damaged},
        {"no final chunk", {"", {}, {{full, false}}}, ErrorKind::Damaged},
        {"non-canonical base64 in the stanza body",
         {"",
          [](std::string b) {
              // The body has 43 digits, 258 bits for 32 bytes, so the last digit's two low bits
              // are zero. Its successor, such as 'B' for 'A', is still in the alphabet but sets
              // one of them.
              b.back() = char(b.back() + 1);
              return b;
          },
          {{"x", true}}},
         ErrorKind::BadHeader},
        {"padded base64 in the stanza body",
         {"", [](std::string b) { return b + "="; }, {{"x", true}}},
         ErrorKind::BadHeader},
        {"a stanza without arguments", {"-> \nAAAA\n", {}, {{"x", true}}}, ErrorKind::BadHeader},
        {"a stanza body line longer than 64 columns",
         {"-> other\n" + std::string(68, 'A') + "\n", {}, {{"x", true}}},
         ErrorKind::BadHeader},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto o = Decrypt({a}, c.file.Build(a.PublicKey()));
        EXPECT_EQ(o.error, c.error) << o.message;
        // Refused files are checked for the kind of error only, not for what was released before
        // it.
        if (!c.error) {
            std::string expected;
            for (const auto& chunk : c.file.chunks) expected += chunk.first;
            EXPECT_TRUE(o.plaintext == expected);
        }
    }
}

}  // namespace
