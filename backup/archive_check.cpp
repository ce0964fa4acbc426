#include "backup/archive_check.h"

#include <stdexcept>
#include <string>

#include "zip/ZipReader.h"

namespace backup {

void CheckSingleMemberArchive(const std::string& path, uint32_t crc32, uint64_t size,
                              uint32_t packedCrc) {
    try {
        const za::TZipReader reader(path);
        if (reader.Members().size() != 1)
            throw std::runtime_error("arşivde 1 değil " + std::to_string(reader.Members().size()) +
                                     " üye var");
        const za::TZipMember& member = reader.Members()[0];
        reader.DataOffset(member);  // the local header agrees with the directory
        if (member.crc32 != crc32)
            throw std::runtime_error("üyenin CRC-32 değeri yazılan betiğinki değil");
        if (member.size != size)
            throw std::runtime_error("üye " + std::to_string(member.size) +
                                     " bayt tutuyor, yazılan betik " + std::to_string(size));
        if (reader.PackedCrc32(member) != packedCrc)
            throw std::runtime_error("üyenin geri okunan verisi yazılan veri değil");
    } catch (const za::EZipReadError& e) {
        throw std::runtime_error(e.what());
    }
}

}  // namespace backup
