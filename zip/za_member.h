// What the two member writers share, the one of a file (za_file_member.cpp)
// and the one of a stream (za_stream_member.cpp): the local header record,
// the block size of the block loop and the limits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zip/za_bytes.h"
#include "zip/za_records.h"

namespace za {

// The fixed part of a local header (30 bytes).
struct LocalHeader {
    uint16_t version = 20;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc = 0;
    uint32_t packed = 0;
    uint32_t unpacked = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;

    void Put(uint8_t* p) const {
        Put32(p, kLocalHeaderSig);
        Put16(p + 4, version);
        Put16(p + 6, flags);
        Put16(p + 8, method);
        Put16(p + 10, time);
        Put16(p + 12, date);
        Put32(p + 14, crc);
        Put32(p + 18, packed);
        Put32(p + 22, unpacked);
        Put16(p + 26, nameLength);
        Put16(p + 28, extraLength);
    }
};

// Block sizes by compression mode: larger blocks where deflate works harder.
inline size_t BlockSizeFor(uint8_t level) {
    if (level == 0) return 0x100000;
    if (level <= 3) return 0x80000;
    if (level <= 6) return 0x100000;
    return 0x180000;
}

constexpr int64_t kMax32 = 0xFFFFFFFFll;

// Archive bytes between two write-back requests (a data sync in the
// background, one at a time): small enough that the final fsync finds
// almost nothing left to make durable.
constexpr int64_t kWritebackEvery = 2 << 20;

}  // namespace za
