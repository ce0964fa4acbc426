// The deflater: ISA-L at level 1, zlib at the other levels, both giving
// standard deflate in blocks with sync flushes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>

#include "zip/tests/zip_test_util.h"
#include "zip/tests/zlib_reference.h"
#include "zip/za_deflate.h"
#include "zip/za_exception.h"

namespace {

// Blocks of text and of random bytes, each ended with a sync flush (the
// output so far ends in 00 00 FF FF), the last one finishing the stream:
// the whole inflates to the input in both formats, at every engine's level.
TEST(Deflater, BlocksInflateToTheInputInBothFormats) {
    std::string input = ziptest::SqlLikeText(700000, 7);
    std::mt19937 rng(3);
    for (int i = 0; i < 300000; ++i) input += static_cast<char>(rng());
    const size_t block = 262144;
    for (int level : {1, 2, 6, 9}) {
        for (auto format : {za::TZADeflater::Format::Raw, za::TZADeflater::Format::Zlib}) {
            za::TZADeflater deflater(level, format);
            std::string packed;
            std::string out(za::TZADeflater::OutputCapacity(block), '\0');
            for (size_t at = 0; at < input.size(); at += block) {
                const size_t n = std::min(block, input.size() - at);
                const bool last = at + n == input.size();
                const size_t got = deflater.Deflate(input.data() + at, n, out.data(),
                                                    za::TZADeflater::OutputCapacity(n), last);
                packed.append(out, 0, got);
                if (!last) {
                    EXPECT_EQ(packed.substr(packed.size() - 4), std::string("\0\0\xFF\xFF", 4))
                        << "level " << level;
                }
            }
            deflater.End(true);
            if (format == za::TZADeflater::Format::Raw)
                EXPECT_EQ(ziptest::RawInflate(packed, input.size()), input) << "level " << level;
            else
                EXPECT_EQ(ziptest::ZlibInflate(packed, input.size()), input) << "level " << level;
        }
    }
}

// A stream given data but never finished is an error when the result is
// checked (a member cut short), and not when it is not (a member given up).
TEST(Deflater, UnfinishedStreamIsAnErrorWhenChecked) {
    const std::string input = ziptest::SqlLikeText(10000, 2);
    std::string out(za::TZADeflater::OutputCapacity(input.size()), '\0');
    for (int level : {1, 6}) {
        za::TZADeflater checked(level, za::TZADeflater::Format::Raw);
        checked.Deflate(input.data(), input.size(), out.data(), out.size(), false);
        EXPECT_THROW(checked.End(true), ECompressionError) << "level " << level;
        za::TZADeflater unchecked(level, za::TZADeflater::Format::Raw);
        unchecked.Deflate(input.data(), input.size(), out.data(), out.size(), false);
        EXPECT_NO_THROW(unchecked.End(false)) << "level " << level;
        za::TZADeflater unused(level, za::TZADeflater::Format::Raw);
        EXPECT_NO_THROW(unused.End(true)) << "level " << level;
    }
}

}  // namespace

// The check that inflates what a deflater wrote, fed in pieces of any size:
// a whole stream gives the input's CRC-32 and length; a stream cut short is
// not finished; data that is not deflate, or goes on after the end, throws.
TEST(InflateCheck, FollowsTheStreamAndRefusesWhatIsNotIt) {
    const std::string input = ziptest::SqlLikeText(900000, 5);
    std::string packed;
    {
        za::TZADeflater deflater(1, za::TZADeflater::Format::Raw);
        std::string out(za::TZADeflater::OutputCapacity(input.size()), '\0');
        packed.assign(out, 0,
                      deflater.Deflate(input.data(), input.size(), out.data(), out.size(), true));
        deflater.End(true);
    }
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size())));
    for (size_t piece : {size_t(1), size_t(4096), packed.size()}) {
        za::TZAInflater check;
        for (size_t at = 0; at < packed.size(); at += piece)
            check.Feed(packed.data() + at, std::min(piece, packed.size() - at));
        EXPECT_TRUE(check.Finished()) << piece;
        EXPECT_EQ(check.Size(), input.size()) << piece;
        EXPECT_EQ(check.Crc32(), crc) << piece;
    }
    {
        za::TZAInflater check;
        check.Feed(packed.data(), packed.size() / 2);
        EXPECT_FALSE(check.Finished()) << "cut short";
    }
    {
        za::TZAInflater check;
        EXPECT_THROW(check.Feed(packed.data(), packed.size() + 1), ECompressionError)
            << "a byte after the end";
    }
    {
        za::TZAInflater check;
        const std::string reserved = "\x07 not deflate";  // final block of the reserved type
        EXPECT_THROW(check.Feed(reserved.data(), reserved.size()), ECompressionError);
    }
}
