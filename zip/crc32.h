// CRC-32 of the ZIP format (ISO-HDLC: reflected polynomial 0xEDB88320,
// register preset to all ones, result inverted).
#pragma once

#include <cstddef>
#include <cstdint>

namespace za {

// The register before any byte.
constexpr uint32_t kCrc32Init = 0xFFFFFFFFu;

// Feeds `length` bytes into the running register `crc` and returns the new
// register.  The checksum is the final register with all bits inverted.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length);

// The checksum of one buffer: Crc32Update(kCrc32Init, ...) inverted.
inline uint32_t Crc32(const void* data, size_t length) {
    return ~Crc32Update(kCrc32Init, data, length);
}

// The same register update one byte at a time; kept as the reference the
// fast version is tested against.
uint32_t Crc32UpdateBytewise(uint32_t crc, const void* data, size_t length);

}  // namespace za
