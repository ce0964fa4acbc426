/*
 * Builds the optional extra blocks for one member and writes block lists as bytes. Both builders
 * return nothing when their block would not help or fit, and AppendBlocks puts the others behind
 * each other, each after a 4-byte header.
 */
#include "zip/za_extra.h"

#include "zip/crc32.h"
#include "zip/za_bytes.h"

namespace za {

std::optional<ExtraBlock> UnicodePathBlock(const std::string& storedName,
                                           const EncodedName& encoded) {
    bool ascii = true;
    for (char c : encoded.bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Room for a Zip64 block and the timestamp beside it.
    constexpr size_t kMaxName = 0xFFFF - 64;
    // At the limit of 65471 bytes the data is 65476 long, so the cast to 16 bits below loses
    // nothing.
    if (ascii || storedName.size() > kMaxName || !IsValidUtf8(storedName)) return std::nullopt;
    ExtraBlock b;
    b.BlockId = kUnicodePathId;
    b.BlockData.resize(5 + storedName.size());
    b.BlockData[0] = 1;
    // Ties the block to the stored bytes: a reader can tell when the header's name was changed
    // without it.
    Put32(b.BlockData.data() + 1, Crc32(encoded.bytes.data(), encoded.bytes.size()));
    std::copy(storedName.begin(), storedName.end(), b.BlockData.begin() + 5);
    b.BlockSize = static_cast<uint16_t>(b.BlockData.size());
    return b;
}

std::optional<ExtraBlock> ExtendedTimeBlock(int64_t mtime) {
    if (mtime < 0 || mtime > 0xFFFFFFFFll) return std::nullopt;
    ExtraBlock b;
    b.BlockId = kExtendedTimeId;
    b.BlockData.resize(5);
    b.BlockData[0] = 1;  // modification time present
    Put32(b.BlockData.data() + 1, static_cast<uint32_t>(mtime));
    b.BlockSize = 5;
    return b;
}

void AppendBlocks(const std::vector<ExtraBlock>& blocks, std::vector<uint8_t>& out) {
    for (const ExtraBlock& b : blocks) {
        if (b.BlockId == 0x0001) continue;
        uint8_t h[4];
        Put16(h, b.BlockId);
        Put16(h + 2, b.BlockSize);
        out.insert(out.end(), h, h + 4);
        // Cut or zero-filled to BlockSize, so the data always matches the size just written.
        std::vector<uint8_t> data = b.BlockData;
        data.resize(b.BlockSize);
        out.insert(out.end(), data.begin(), data.end());
    }
}

}  // namespace za
