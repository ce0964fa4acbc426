/*
 * Compares an archive on disk with the values its writer noted, from the member count to the
 * packed bytes, and turns the first mismatch or reader error into a `std::runtime_error`.
 */
#include "backup/archive_check.h"

#include <stdexcept>
#include <string>

#include "zip/ZipReader.h"

namespace backup {

void CheckSingleMemberArchive(const std::string& path, uint32_t crc32, uint64_t size,
                              uint32_t packedCrc) {
    try {
        const za::TZipReader reader(path);
        // Checked first, because the code below takes element 0.
        if (reader.Members().size() != 1)
            throw std::runtime_error("the archive holds " +
                                     std::to_string(reader.Members().size()) + " members, not 1");
        const za::TZipMember& member = reader.Members()[0];
        // The offset is not used; the call is made for the error it throws.
        reader.DataOffset(member);  // the local header agrees with the directory
        if (member.crc32 != crc32)
            throw std::runtime_error("the member's CRC-32 is not that of the script written");
        if (member.size != size)
            throw std::runtime_error("the member holds " + std::to_string(member.size) +
                                     " bytes, the script written " + std::to_string(size));
        if (reader.PackedCrc32(member) != packedCrc)
            throw std::runtime_error("the member's data read back is not the data written");
    } catch (const za::EZipReadError& e) {
        // Callers need to handle only one type; the mismatches thrown above already have it.
        throw std::runtime_error(e.what());
    }
}

}  // namespace backup
