#include "zip/crc32.h"

#include <isa-l/crc.h>

#include <array>

namespace za {
namespace {

// The byte-wise reference: one table lookup per byte.
constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

// Polynomials modulo the CRC's, reflected as the register is: bit 31 is
// x^0, bit 0 is x^31.
constexpr uint32_t kX0 = 0x80000000u;

// a * b modulo the polynomial.
constexpr uint32_t MultiplyModP(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t m = kX0; m != 0 && a != 0; m >>= 1) {
        if (a & m) {
            product ^= b;
            a ^= m;
        }
        b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
    }
    return product;
}

// x^(2^k) modulo the polynomial for k = 0..31 (the powers repeat beyond).
constexpr std::array<uint32_t, 32> MakePowers() {
    std::array<uint32_t, 32> t{};
    uint32_t p = kX0 >> 1;  // x^1
    for (uint32_t& entry : t) {
        entry = p;
        p = MultiplyModP(p, p);
    }
    return t;
}

constexpr std::array<uint32_t, 32> kPowers = MakePowers();

// x^(n * 2^k) modulo the polynomial.
uint32_t PowerModP(uint64_t n, unsigned k) {
    uint32_t p = kX0;
    for (; n != 0; n >>= 1, ++k)
        if (n & 1) p = MultiplyModP(kPowers[k & 31], p);
    return p;
}

}  // namespace

uint32_t Crc32UpdateBytewise(uint32_t crc, const void* data, size_t length) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (length--) crc = (crc >> 8) ^ kTable[(crc ^ *p++) & 0xFF];
    return crc;
}

uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
    // Appending n bytes multiplies A's remainder by x^(8n); the preset and
    // the final inversion of B's own register cancel out in B's checksum.
    return MultiplyModP(PowerModP(lengthB, 3), crcA) ^ crcB;
}

uint32_t Crc32Update(uint32_t crc, const void* data, size_t length) {
    // ISA-L folds 64 bytes at a time with carry-less multiplication: about
    // thirteen times the speed of slicing by 8.  It takes and gives the
    // checksum (the register inverted), as zlib's crc32() does.
    return ~crc32_gzip_refl(~crc, static_cast<const unsigned char*>(data), length);
}

}  // namespace za
