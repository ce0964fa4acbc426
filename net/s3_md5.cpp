/*
 * Computes MD5 digests piece by piece and writes them as base64 or hex text. Update cuts the input
 * into 64-byte blocks, holding an unfinished one in buffer_ between calls, and Block folds each
 * full block into the four words of state_. length_ counts the bytes fed in, and its remainder by
 * 64 is also the fill of buffer_. Final pads through Update itself and then closes the object, so
 * neither Update nor Final may follow it.
 */
#include "net/s3_md5.h"

#include <algorithm>
#include <cstring>

#include "base/contract.h"

namespace cloud {
namespace {

// Entry i is added in step i of Block, counted from 0 across the four rounds, so the order matters
// as much as the values.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// REQUIRES: 0 < n < 32, since a shift by 32 is undefined. The steps pass 4 to 23.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The four rounds written out (RFC 1321, 3.4): the compiler keeps the
// state in registers, about half again as fast as a loop with a branch.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// `x` arrives as message word plus constant; the sums wrap modulo 2^32 by design. Only `a`
// changes, so Block rotates the argument names from step to step instead of moving values.
#define DBV_MD5_STEP(name, fn)                                                             \
    inline void name(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s) { \
        a = b + RotateLeft(a + fn(b, c, d) + x, s);                                        \
    }
DBV_MD5_STEP(StepF, F)
DBV_MD5_STEP(StepG, G)
DBV_MD5_STEP(StepH, H)
DBV_MD5_STEP(StepI, I)
#undef DBV_MD5_STEP

}  // namespace

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

// Reads exactly 64 bytes at `block`, which needs no alignment as the words are put together
// bytewise.
void Md5::Block(const uint8_t* block) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        // Little-endian whatever the host: bytes 01 02 03 04 give 0x04030201.
        m[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 |
               uint32_t(block[i * 4 + 2]) << 16 | uint32_t(block[i * 4 + 3]) << 24;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    // Each step needs the result of the one before it, so none can be reordered. Round 1 takes the
    // words in order.
    StepF(a, b, c, d, m[0] + kSine[0], 7);
    StepF(d, a, b, c, m[1] + kSine[1], 12);
    StepF(c, d, a, b, m[2] + kSine[2], 17);
    StepF(b, c, d, a, m[3] + kSine[3], 22);
    StepF(a, b, c, d, m[4] + kSine[4], 7);
    StepF(d, a, b, c, m[5] + kSine[5], 12);
    StepF(c, d, a, b, m[6] + kSine[6], 17);
    StepF(b, c, d, a, m[7] + kSine[7], 22);
    StepF(a, b, c, d, m[8] + kSine[8], 7);
    StepF(d, a, b, c, m[9] + kSine[9], 12);
    StepF(c, d, a, b, m[10] + kSine[10], 17);
    StepF(b, c, d, a, m[11] + kSine[11], 22);
    StepF(a, b, c, d, m[12] + kSine[12], 7);
    StepF(d, a, b, c, m[13] + kSine[13], 12);
    StepF(c, d, a, b, m[14] + kSine[14], 17);
    StepF(b, c, d, a, m[15] + kSine[15], 22);
    // Round 2 takes word (1 + 5i) mod 16: 1, 6, 11, 0, ...
    StepG(a, b, c, d, m[1] + kSine[16], 5);
    StepG(d, a, b, c, m[6] + kSine[17], 9);
    StepG(c, d, a, b, m[11] + kSine[18], 14);
    StepG(b, c, d, a, m[0] + kSine[19], 20);
    StepG(a, b, c, d, m[5] + kSine[20], 5);
    StepG(d, a, b, c, m[10] + kSine[21], 9);
    StepG(c, d, a, b, m[15] + kSine[22], 14);
    StepG(b, c, d, a, m[4] + kSine[23], 20);
    StepG(a, b, c, d, m[9] + kSine[24], 5);
    StepG(d, a, b, c, m[14] + kSine[25], 9);
    StepG(c, d, a, b, m[3] + kSine[26], 14);
    StepG(b, c, d, a, m[8] + kSine[27], 20);
    StepG(a, b, c, d, m[13] + kSine[28], 5);
    StepG(d, a, b, c, m[2] + kSine[29], 9);
    StepG(c, d, a, b, m[7] + kSine[30], 14);
    StepG(b, c, d, a, m[12] + kSine[31], 20);
    // Round 3 takes word (5 + 3i) mod 16: 5, 8, 11, 14, 1, ...
    StepH(a, b, c, d, m[5] + kSine[32], 4);
    StepH(d, a, b, c, m[8] + kSine[33], 11);
    StepH(c, d, a, b, m[11] + kSine[34], 16);
    StepH(b, c, d, a, m[14] + kSine[35], 23);
    StepH(a, b, c, d, m[1] + kSine[36], 4);
    StepH(d, a, b, c, m[4] + kSine[37], 11);
    StepH(c, d, a, b, m[7] + kSine[38], 16);
    StepH(b, c, d, a, m[10] + kSine[39], 23);
    StepH(a, b, c, d, m[13] + kSine[40], 4);
    StepH(d, a, b, c, m[0] + kSine[41], 11);
    StepH(c, d, a, b, m[3] + kSine[42], 16);
    StepH(b, c, d, a, m[6] + kSine[43], 23);
    StepH(a, b, c, d, m[9] + kSine[44], 4);
    StepH(d, a, b, c, m[12] + kSine[45], 11);
    StepH(c, d, a, b, m[15] + kSine[46], 16);
    StepH(b, c, d, a, m[2] + kSine[47], 23);
    // Round 4 takes word 7i mod 16: 0, 7, 14, 5, ...
    StepI(a, b, c, d, m[0] + kSine[48], 6);
    StepI(d, a, b, c, m[7] + kSine[49], 10);
    StepI(c, d, a, b, m[14] + kSine[50], 15);
    StepI(b, c, d, a, m[5] + kSine[51], 21);
    StepI(a, b, c, d, m[12] + kSine[52], 6);
    StepI(d, a, b, c, m[3] + kSine[53], 10);
    StepI(c, d, a, b, m[10] + kSine[54], 15);
    StepI(b, c, d, a, m[1] + kSine[55], 21);
    StepI(a, b, c, d, m[8] + kSine[56], 6);
    StepI(d, a, b, c, m[15] + kSine[57], 10);
    StepI(c, d, a, b, m[6] + kSine[58], 15);
    StepI(b, c, d, a, m[13] + kSine[59], 21);
    StepI(a, b, c, d, m[4] + kSine[60], 6);
    StepI(d, a, b, c, m[11] + kSine[61], 10);
    StepI(c, d, a, b, m[2] + kSine[62], 15);
    StepI(b, c, d, a, m[9] + kSine[63], 21);
    // Added to the old state, not stored over it: this chains each block to those before.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

// How the input is split between calls does not change the digest. With 60 bytes held and 10
// arriving, 4 complete the block and the other 6 start the next one.
void Md5::Update(const void* data, size_t size) {
    DBV_CHECK(!final_);
    const auto* p = static_cast<const uint8_t*>(data);
    // Taken before length_ grows, while it still tells the fill of buffer_.
    size_t used = size_t(length_ % 64);
    length_ += size;
    if (used != 0) {
        const size_t take = std::min(size, 64 - used);
        std::memcpy(buffer_ + used, p, take);
        p += take;
        size -= take;
        if (used + take < 64) return;
        Block(buffer_);
    }
    // Whole blocks are hashed straight from the caller's memory, without a copy through buffer_.
    for (; size >= 64; p += 64, size -= 64) Block(p);
    std::memcpy(buffer_, p, size);
}

Md5::Digest Md5::Final() {
    DBV_CHECK(!final_);
    // Saved first, because the padding below goes through Update and would be counted too.
    const uint64_t bits = length_ * 8;
    static const uint8_t kPad[64] = {0x80};
    const size_t used = size_t(length_ % 64);
    // Brings the length to 56 modulo 64, leaving 8 bytes for the bit count. With 10 bytes used it
    // adds 46; with 60 used it adds 60, running into a further block. It is always 1 to 64 bytes,
    // so kPad suffices.
    Update(kPad, used < 56 ? 56 - used : 120 - used);
    uint8_t tail[8];
    for (int i = 0; i < 8; ++i) tail[i] = uint8_t(bits >> (8 * i));
    // Completes the last block, so Update hashes it and nothing stays in buffer_.
    Update(tail, 8);
    final_ = true;
    Digest digest;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) digest[i * 4 + j] = uint8_t(state_[i] >> (8 * j));
    }
    return digest;
}

// Base64 of the 16 raw bytes, not of their hex form: five groups of three and one byte over give
// 24 characters, ending in "==".
std::string ContentMd5(const Md5::Digest& digest) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < digest.size(); i += 3) {
        const size_t n = std::min<size_t>(3, digest.size() - i);
        uint32_t v = uint32_t(digest[i]) << 16;
        if (n > 1) v |= uint32_t(digest[i + 1]) << 8;
        if (n > 2) v |= digest[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        out += n > 2 ? kAlphabet[v & 63] : '=';
    }
    return out;
}

std::string HexMd5(const Md5::Digest& digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace cloud
