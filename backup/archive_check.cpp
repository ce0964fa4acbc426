#include "backup/archive_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/files.h"
#include "zip/ZipReader.h"
#include "zip/crc32.h"

namespace backup {

namespace {

// The CRC-32 of the `packedSize` bytes at `start` of the file at `path`,
// read whole from its start, every byte also added to `wholeFile`.
uint32_t PackedCrcReadingWhole(const std::string& path, uint64_t start, uint64_t packedSize,
                               age::Sha256& wholeFile) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw std::runtime_error(std::string("it cannot be opened: ") + std::strerror(errno));
    const uint64_t end = start + packedSize;
    uint32_t crc = za::kCrc32Init;
    std::vector<char> buffer(1 << 20);
    uint64_t at = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw std::runtime_error(std::string("it cannot be read: ") + std::strerror(errno));
        if (n == 0) break;
        wholeFile.Update(buffer.data(), size_t(n));
        const uint64_t from = std::max(at, start), to = std::min(at + uint64_t(n), end);
        if (from < to) crc = za::Crc32Update(crc, buffer.data() + (from - at), size_t(to - from));
        at += uint64_t(n);
    }
    if (at < end) throw std::runtime_error("the member's data read back is cut short");
    return ~crc;
}

}  // namespace

void CheckSingleMemberArchive(const std::string& path, uint32_t crc32, uint64_t size,
                              uint32_t packedCrc, age::Sha256* wholeFile) {
    try {
        const za::TZipReader reader(path);
        if (reader.Members().size() != 1)
            throw std::runtime_error("arşivde 1 değil " + std::to_string(reader.Members().size()) +
                                     " üye var");
        const za::TZipMember& member = reader.Members()[0];
        const uint64_t dataOffset = reader.DataOffset(member);  // the local header agrees with
                                                                // the directory
        if (member.crc32 != crc32)
            throw std::runtime_error("üyenin CRC-32 değeri yazılan betiğinki değil");
        if (member.size != size)
            throw std::runtime_error("üye " + std::to_string(member.size) +
                                     " bayt tutuyor, yazılan betik " + std::to_string(size));
        const uint32_t readBack =
            wholeFile ? PackedCrcReadingWhole(path, dataOffset, member.packed_size, *wholeFile)
                      : reader.PackedCrc32(member);
        if (readBack != packedCrc)
            throw std::runtime_error("üyenin geri okunan verisi yazılan veri değil");
    } catch (const za::EZipReadError& e) {
        throw std::runtime_error(e.what());
    }
}

}  // namespace backup
