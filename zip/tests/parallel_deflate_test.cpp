// Blocks deflated independently on several threads and joined into one
// deflate stream: the whole inflates (by zlib) to the input, in order; the
// combined CRC-32 is the whole's; a damaged block or a failed write stops
// everything after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>

#include "zip/crc32.h"
#include "zip/tests/zip_test_util.h"
#include "zip/tests/zlib_reference.h"
#include "zip/za_deflate.h"
#include "zip/za_parallel_deflate.h"

namespace {

constexpr size_t kBlock = 65536;
const char* const kCheckFailure = "the check failed";

// Feeds `input` in pieces of `piece` bytes as the stream member does: a
// full block is handed over only when more data comes.
void Feed(za::TZAParallelDeflater& d, const std::string& input, size_t piece) {
    for (size_t at = 0; at < input.size();) {
        if (d.Filling().size() == kBlock) d.HandOver();
        std::vector<uint8_t>& block = d.Filling();
        const size_t n = std::min({piece, kBlock - block.size(), input.size() - at});
        block.insert(block.end(), input.data() + at, input.data() + at + n);
        at += n;
    }
}

// Text with stretches of random bytes, so that blocks differ in how long
// they take to deflate and finish out of order.
std::string MixedInput(size_t size) {
    std::string s = ziptest::SqlLikeText(size, 5);
    std::mt19937 rng(9);
    for (size_t at = kBlock / 3; at + 20000 < s.size(); at += 3 * kBlock)
        for (size_t i = 0; i < 20000; ++i) s[at + i] = static_cast<char>(rng());
    return s;
}

TEST(ParallelDeflater, JoinedBlocksInflateToTheInput) {
    const struct {
        const char* label;
        size_t size;
        size_t piece;
        bool handOverLast = false;
    } cases[] = {
        {"empty", 0, 1000},
        {"one byte", 1, 1},
        {"exactly a block", kBlock, 4096},
        {"a block and a byte", kBlock + 1, kBlock + 1},
        {"many blocks, odd pieces", 37 * kBlock + 333, 70001},
        // Every block handed over full, so the stream ends in an empty one.
        {"whole blocks, then an empty last one", 5 * kBlock, kBlock, true},
    };
    for (int threads : {1, 2, 8}) {
        for (int level : {1, 6}) {
            for (const auto& c : cases) {
                const std::string label = std::string(c.label) + ", " + std::to_string(threads) +
                                          " threads, level " + std::to_string(level);
                const std::string input = MixedInput(c.size);
                std::string packed;
                int writes = 0;
                za::TZAParallelDeflater d(threads, kBlock, level, true, kCheckFailure,
                                          [&](const uint8_t* p, size_t n) {
                                              packed.append(reinterpret_cast<const char*>(p), n);
                                              ++writes;
                                          });
                Feed(d, input, c.piece);
                if (c.handOverLast) d.HandOver();
                d.Finish();
                EXPECT_EQ(d.Size(), input.size()) << label;
                EXPECT_EQ(d.Crc32(), za::Crc32(input.data(), input.size())) << label;
                EXPECT_EQ(d.CheckedSize(), input.size()) << label;
                EXPECT_EQ(d.CheckedCrc32(), d.Crc32()) << label;
                EXPECT_EQ(writes, static_cast<int>((input.size() + kBlock - 1) / kBlock +
                                                   (c.handOverLast ? 1 : 0)))
                    << label;
                if (input.empty()) {
                    EXPECT_EQ(packed, "") << label;
                } else {
                    EXPECT_TRUE(ziptest::RawInflate(packed, input.size()) == input) << label;
                }
            }
        }
    }
}

// A block whose output is damaged between its deflate and its check fails
// with the check's text, thrown by the next call and by every later one;
// neither it nor any block after it is written.
TEST(ParallelDeflater, ADamagedBlockStopsTheStream) {
    const struct {
        const char* label;
        uint64_t block;
        void (*damage)(uint8_t* data, size_t& length);
        bool thrownByHandOver;
    } cases[] = {
        {"a byte changed", 3, [](uint8_t* p, size_t& n) { p[n / 2] ^= 0x20; }, true},
        {"the last byte cut", 0, [](uint8_t*, size_t& n) { --n; }, true},
        // Without its empty stored block the data inflates all the same,
        // but the next block would be read as that block's length.
        {"the sync flush cut off", 2, [](uint8_t*, size_t& n) { n -= 4; }, true},
        // An empty final block of fixed codes after the sync flush: the
        // stream would end there.
        {"the stream ended in a middle block", 5,
         [](uint8_t* p, size_t& n) {
             p[n++] = 0x03;
             p[n++] = 0x00;
         },
         true},
        {"the last block", 19, [](uint8_t* p, size_t& n) { p[n - 3] ^= 0x01; }, false},
    };
    const std::string input = MixedInput(20 * kBlock - 100);
    for (int threads : {1, 2, 8}) {
        for (const auto& c : cases) {
            const std::string label = std::string(c.label) + ", " + std::to_string(threads);
            std::string packed;
            za::TZAParallelDeflater d(threads, kBlock, 1, true, kCheckFailure,
                                      [&](const uint8_t* p, size_t n) {
                                          packed.append(reinterpret_cast<const char*>(p), n);
                                      });
            d.BeforeCheck = [&c](uint64_t block, uint8_t* p, size_t& n) {
                if (block == c.block) c.damage(p, n);
            };
            std::string thrownBy;
            try {
                Feed(d, input, 50000);
            } catch (const std::runtime_error& e) {
                thrownBy = "hand-over";
                EXPECT_EQ(std::string(e.what()), kCheckFailure) << label;
            }
            for (int again = 0; again < 2; ++again) {
                try {
                    d.Finish();
                    ADD_FAILURE() << label << ": no exception";
                } catch (const std::runtime_error& e) {
                    if (thrownBy.empty()) thrownBy = "finish";
                    EXPECT_EQ(std::string(e.what()), kCheckFailure) << label;
                }
            }
            // One thread cannot run more than two blocks ahead of the
            // writes; more may take every block before the damage is found.
            if (c.thrownByHandOver && threads == 1) {
                EXPECT_EQ(thrownBy, "hand-over") << label;
            }
            // Whole blocks from before the damaged one were written, in
            // order (those not yet written when it was found are dropped).
            za::TZAInflater written;
            written.Feed(packed.data(), packed.size());
            EXPECT_TRUE(written.BetweenBlocks()) << label;
            EXPECT_LE(written.Size(), c.block * kBlock) << label;
            EXPECT_EQ(written.Size() % kBlock, 0u) << label;
            EXPECT_EQ(written.Crc32(), za::Crc32(input.data(), written.Size())) << label;
            if (threads == 1) {
                EXPECT_EQ(written.Size(), c.block * kBlock) << label;
            }
        }
    }
}

// A write that fails is thrown by the caller's next call; nothing is written
// after it, and the object ends cleanly with blocks still queued.
TEST(ParallelDeflater, AFailedWriteStopsTheStream) {
    const std::string input = MixedInput(30 * kBlock);
    for (int threads : {1, 2, 8}) {
        int writes = 0;
        int writesAfterFailure = 0;
        {
            za::TZAParallelDeflater d(threads, kBlock, 1, false, kCheckFailure,
                                      [&](const uint8_t*, size_t) {
                                          if (writes > 2) ++writesAfterFailure;
                                          if (++writes == 3) throw std::runtime_error("disk full");
                                      });
            try {
                Feed(d, input, kBlock);
                d.Finish();
                ADD_FAILURE() << threads << ": no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "disk full") << threads;
            }
            EXPECT_THROW(d.Finish(), std::runtime_error) << threads;
        }
        EXPECT_EQ(writes, 3) << threads;
        EXPECT_EQ(writesAfterFailure, 0) << threads;
    }
}

}  // namespace
