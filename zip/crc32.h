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

// The checksum of A followed by B from the checksums of A and B and the
// length of B (zlib's crc32_combine): multiplies A's checksum by x^(8n)
// modulo the polynomial, in about 64 steps whatever the length, so blocks
// checksummed apart on several threads give the checksum of the whole.
uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB);

// The same register update one byte at a time; kept as the reference the
// fast version is tested against.
uint32_t Crc32UpdateBytewise(uint32_t crc, const void* data, size_t length);

}  // namespace za
