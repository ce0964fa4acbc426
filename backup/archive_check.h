// Reads a one-member ZIP archive back from disk and checks that its member
// is the file that was written: the CRC-32 and the uncompressed size in the
// central directory and in the local header, that the member's data lies
// whole within the archive before its directory, and that the data read back
// is the data written (the CRC-32 of the compressed bytes: the archiver
// inflated each block again as it wrote it).  Zip64 records are read
// where the sizes or offsets need them.
#pragma once

#include <cstdint>
#include <string>

namespace backup {

// Throws std::runtime_error saying what does not match (the text names no
// path; the caller adds the archive's name).
void CheckSingleMemberArchive(const std::string& path, uint32_t crc32, uint64_t size,
                              uint32_t packedCrc);

}  // namespace backup
