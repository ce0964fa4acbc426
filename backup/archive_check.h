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

#include "age/digest.h"

namespace backup {

// Throws std::runtime_error saying what does not match (the text names no
// path; the caller adds the archive's name).  With `wholeFile`, the file is
// read once from its start to its end, its every byte added to `wholeFile`
// (the digest a signature covers) and the member's packed bytes checked on
// the way, in the same pass.
void CheckSingleMemberArchive(const std::string& path, uint32_t crc32, uint64_t size,
                              uint32_t packedCrc, age::Sha256* wholeFile = nullptr);

}  // namespace backup
