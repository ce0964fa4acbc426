#include "zip/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace {

TEST(Crc32, KnownValues) {
    EXPECT_EQ(za::Crc32("abc", 3), 0x352441C2u);
    EXPECT_EQ(za::Crc32("", 0), 0u);
    EXPECT_EQ(za::Crc32("123456789", 9), 0xCBF43926u);  // the CRC-32 check value
}

// The eight-table loop must give the one-table byte loop's value for every
// length and alignment, also when the data arrives in pieces.
TEST(Crc32, SlicingAgreesWithByteLoop) {
    std::mt19937 rng(7);
    std::string data(4099, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    for (size_t start = 0; start < 9; ++start) {
        for (size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000, 4090}) {
            const uint32_t fast = za::Crc32Update(za::kCrc32Init, data.data() + start, len);
            const uint32_t slow = za::Crc32UpdateBytewise(za::kCrc32Init, data.data() + start, len);
            ASSERT_EQ(fast, slow) << "start " << start << " length " << len;
        }
    }
    uint32_t pieces = za::kCrc32Init;
    for (size_t at = 0; at < data.size(); at += 333)
        pieces = za::Crc32Update(pieces, data.data() + at, std::min<size_t>(333, data.size() - at));
    EXPECT_EQ(~pieces, za::Crc32(data.data(), data.size()));
}

// Blocks checksummed apart combine into the checksum of the whole, at every
// split (empty parts included), and agree with zlib's crc32_combine64 also
// for lengths far beyond any buffer (a member of several GiB).
TEST(Crc32, CombinedBlocksGiveTheWhole) {
    std::mt19937 rng(11);
    std::string data(70000, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const uint32_t whole = za::Crc32(data.data(), data.size());
    for (size_t split : {size_t(0), size_t(1), size_t(3), size_t(4096), size_t(65536),
                         size_t(69999), size_t(70000)}) {
        const uint32_t a = za::Crc32(data.data(), split);
        const uint32_t b = za::Crc32(data.data() + split, data.size() - split);
        EXPECT_EQ(za::Crc32Combine(a, b, data.size() - split), whole) << "split at " << split;
    }
    // Many blocks of odd sizes, in order.
    uint32_t joined = 0;
    for (size_t at = 0, n = 1; at < data.size(); at += n, n = n * 3 + 1) {
        const size_t length = std::min(n, data.size() - at);
        joined = za::Crc32Combine(joined, za::Crc32(data.data() + at, length), length);
    }
    EXPECT_EQ(joined, whole);
    for (uint64_t length : {uint64_t(0), uint64_t(1), uint64_t(1) << 32,
                            (uint64_t(9) << 29) + 12345, uint64_t(0xFFFFFFFFFFFull)}) {
        for (uint32_t a : {0u, 0x352441C2u, 0xFFFFFFFFu}) {
            const uint32_t b = static_cast<uint32_t>(rng());
            EXPECT_EQ(za::Crc32Combine(a, b, length),
                      static_cast<uint32_t>(crc32_combine(a, b, static_cast<z_off_t>(length))))
                << "length " << length;
        }
    }
}

}  // namespace
