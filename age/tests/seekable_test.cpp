// The age file made from any offset: read in pieces, out of order, with
// ranges read again and with two cursors side by side, it is one age file
// that our decryptor and the standard age tool open into the plaintext.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <utility>

#include "age/age.h"
#include "age/tests/age_test_support.h"
#include "tests/support/test_age.h"
#include "tests/support/test_env.h"

namespace {

using agetest::Decrypt;
using agetest::Noise;

constexpr size_t K = age::kChunkSize;
constexpr size_t kSealed = K + 16;

// A key pair of age-keygen's, in a folder of the test's own.
age::Recipient NewRecipient() {
    static dbvtest::TempDir dir;
    static int count = 0;
    return age::Recipient::Parse(
        dbvtest::MakeAgeKey(dir / ("k" + std::to_string(++count) + ".txt")).recipient);
}

age::SeekableEncryption::PlainReader ReaderOf(const std::string& plain) {
    return [&plain](uint64_t offset, void* buffer, size_t size) {
        ASSERT_LE(offset + size, plain.size());
        std::memcpy(buffer, plain.data() + offset, size);
    };
}

// The ciphertext read in pieces of awkward sizes (across chunk borders, one
// byte, a whole sealed chunk and more), in a shuffled order, alternately
// through two cursors; each piece is read a second time and must not change.
std::string ReadScattered(const age::SeekableEncryption& file, const std::string& plain,
                          unsigned seed) {
    std::vector<std::pair<uint64_t, size_t>> pieces;
    const size_t sizes[] = {1, 7, 1000, K - 3, kSealed, kSealed + 1, 2 * kSealed + 9};
    for (uint64_t at = 0, i = 0; at < file.Size(); ++i) {
        const size_t n = size_t(std::min<uint64_t>(sizes[(i + seed) % 7], file.Size() - at));
        pieces.emplace_back(at, n);
        at += n;
    }
    std::mt19937 random(seed);
    std::shuffle(pieces.begin(), pieces.end(), random);
    age::SeekableEncryption::Cursor first(file, ReaderOf(plain)), second(file, ReaderOf(plain));
    std::string out(file.Size(), '\0');
    for (size_t i = 0; i < pieces.size(); ++i) {
        const auto [at, n] = pieces[i];
        auto& cursor = i % 2 ? second : first;
        cursor.Read(at, out.data() + at, n);
        std::string again(n, '\0');
        (i % 2 ? first : second).Read(at, again.data(), n);
        EXPECT_TRUE(again == out.substr(at, n)) << "bytes at " << at << " changed on a second read";
    }
    return out;
}

TEST(Seekable, ReadInAnyOrderItIsOneAgeFile) {
    dbvtest::TempDir dir;
    const dbvtest::AgeKeyPair a = dbvtest::MakeAgeKey(dir / "a.txt");
    const dbvtest::AgeKeyPair b = dbvtest::MakeAgeKey(dir / "b.txt");
    const std::vector<age::Recipient> both = {age::Recipient::Parse(a.recipient),
                                              age::Recipient::Parse(b.recipient)};
    for (size_t size : {size_t(0), size_t(1), K - 1, K, K + 1, 3 * K, 3 * K + 5}) {
        for (size_t count : {1, 2}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(count) + " recipients");
            const std::vector<age::Recipient> to(both.begin(), both.begin() + count);
            const std::string plain = Noise(size, unsigned(size) + 11);
            const age::SeekableEncryption file(to, size);
            EXPECT_EQ(file.Size(), age::EncryptedSize(size, count));
            const std::string cipher = ReadScattered(file, plain, unsigned(size + count));
            if (size >= 64) {
                EXPECT_EQ(cipher.find(plain.substr(0, 64)), std::string::npos)
                    << "plaintext in the age file";
            }
            auto ours = Decrypt(age::ReadIdentityFile(a.identity_file), cipher);
            EXPECT_FALSE(ours.error) << ours.message;
            EXPECT_TRUE(ours.plaintext == plain);
            const auto& last = count == 2 ? b : a;
            auto tool = dbvtest::AgeDecrypt(last.identity_file, cipher);
            EXPECT_EQ(tool.status, 0) << tool.err;
            EXPECT_TRUE(tool.out == plain) << "age gave " << tool.out.size() << " bytes";
        }
    }
}

// Each file has its own key: the same plaintext twice gives two files.
TEST(Seekable, EachFileHasItsOwnKey) {
    const age::Recipient to = NewRecipient();
    const std::string plain = Noise(3 * K, 5);
    const age::SeekableEncryption one({to}, plain.size());
    const age::SeekableEncryption two({to}, plain.size());
    age::SeekableEncryption::Cursor c1(one, ReaderOf(plain)), c2(two, ReaderOf(plain));
    std::string x(one.Size(), '\0'), y(two.Size(), '\0');
    c1.Read(0, x.data(), x.size());
    c2.Read(0, y.data(), y.size());
    EXPECT_NE(x.substr(x.size() - 1000), y.substr(y.size() - 1000));
}

// A failed plaintext read passes through and leaves nothing half-sealed:
// the same range read again afterwards is right.
TEST(Seekable, AFailedReadPassesThroughAndTheRangeReadsRightAfterwards) {
    const std::string plain = Noise(2 * K + 100, 9);
    const age::SeekableEncryption file({NewRecipient()}, plain.size());
    age::SeekableEncryption::Cursor whole(file, ReaderOf(plain));
    std::string expected(file.Size(), '\0');
    whole.Read(0, expected.data(), expected.size());

    bool fail = true;
    age::SeekableEncryption::Cursor flaky(file, [&](uint64_t offset, void* buffer, size_t size) {
        if (offset >= K && std::exchange(fail, false)) throw std::runtime_error("disk");
        std::memcpy(buffer, plain.data() + offset, size);
    });
    std::string got(file.Size(), '\0');
    EXPECT_THROW(flaky.Read(0, got.data(), got.size()), std::runtime_error);
    flaky.Read(0, got.data(), got.size());
    EXPECT_TRUE(got == expected);
}

}  // namespace
