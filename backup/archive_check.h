// Reads a one-member ZIP archive back from disk and checks that its member
// is the file that was written: the CRC-32 and the uncompressed size in the
// central directory and in the local header, that the member's data lies
// whole within the archive before its directory, and that it inflates to
// exactly the script written (its CRC-32 and length).  Zip64 records are read
// where the sizes or offsets need them.
#pragma once

#include <cstdint>
#include <string>

namespace backup {

// Throws std::runtime_error saying what does not match (the text names no
// path; the caller adds the archive's name).
void CheckSingleMemberArchive(const std::string& path, uint32_t crc32, uint64_t size);

}  // namespace backup
