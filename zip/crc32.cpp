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

}  // namespace

uint32_t Crc32UpdateBytewise(uint32_t crc, const void* data, size_t length) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (length--) crc = (crc >> 8) ^ kTable[(crc ^ *p++) & 0xFF];
    return crc;
}

uint32_t Crc32Update(uint32_t crc, const void* data, size_t length) {
    // ISA-L folds 64 bytes at a time with carry-less multiplication: about
    // thirteen times the speed of slicing by 8.  It takes and gives the
    // checksum (the register inverted), as zlib's crc32() does.
    return ~crc32_gzip_refl(~crc, static_cast<const unsigned char*>(data), length);
}

}  // namespace za
