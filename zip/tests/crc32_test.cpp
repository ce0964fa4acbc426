#include "zip/crc32.h"

#include <gtest/gtest.h>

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

}  // namespace
