// Extra fields that other platforms' readers need beside the MS-DOS fields:
// the name in UTF-8 and the modification time in UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zip/dir_manager.h"
#include "zip/za_names.h"

namespace za {

constexpr uint16_t kUnicodePathId = 0x7075;
constexpr uint16_t kExtendedTimeId = 0x5455;

// The Info-ZIP Unicode Path field for a name whose stored bytes are not
// plain ASCII: version 1, the CRC-32 of the stored bytes, then the name in
// UTF-8.  Readers that know it (unzip, 7-Zip, libarchive) take this name
// instead of guessing the code page of the stored bytes.  None for an ASCII
// name, a name that is not UTF-8 (its bytes are stored as they are), or a
// name too long to fit beside it in the 16-bit extra length.
std::optional<ExtraBlock> UnicodePathBlock(const std::string& storedName,
                                           const EncodedName& encoded);

// The extended timestamp field with the modification time only (flags 1,
// then 4 bytes), the same in the local and the central header.  Readers take
// the 4 bytes as an unsigned count of seconds since 1970 (UTC), so times
// from 1970-01-01 to 2106-02-07 fit; none for a time outside that range,
// where readers fall back to the MS-DOS time.
std::optional<ExtraBlock> ExtendedTimeBlock(int64_t mtime);

// Appends the blocks (id, size, data) in header form; the Zip64 block is
// left out (the writers put it first, from the sizes).
void AppendBlocks(const std::vector<ExtraBlock>& blocks, std::vector<uint8_t>& out);

}  // namespace za
