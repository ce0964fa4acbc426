// Little-endian field access for the archive records.
#pragma once

#include <cstdint>

namespace za {

// Stores and loads integers one byte at a time, lowest first, so host byte order and alignment do
// not matter: Put16 turns 0x1234 into 34 12.
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (8 * k));
}
inline void Put64(uint8_t* p, uint64_t v) {
    for (int k = 0; k < 8; ++k) p[k] = uint8_t(v >> (8 * k));
}
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t Get64(const uint8_t* p) {
    // The high half is widened first, since shifting a 32-bit value by 32 is undefined.
    return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32;
}

}  // namespace za
