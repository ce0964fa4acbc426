// State of a member written from a stream of blocks (ZipArchiver.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zip/ZipArchiver.h"
#include "zip/za_deflate.h"

struct TZABaseArchiver::StreamMember {
    int index = -1;               // its entry in CurrentDir
    int64_t headerOffset = 0;     // where its local header starts
    std::vector<uint8_t> header;  // the local header as first written
    size_t nameLength = 0;
    bool zip64Room = false;  // the local header has the Zip64 block
    size_t blockSize = 0;
    std::vector<uint8_t> block;  // input not yet compressed: at most one block
    std::vector<uint8_t> out;
    std::unique_ptr<za::TZADeflater> deflater;
    uint32_t crc = 0;
    int64_t size = 0;    // bytes taken in
    int64_t packed = 0;  // bytes of member data written
};
