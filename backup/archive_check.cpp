#include "backup/archive_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/files.h"
#include "zip/crc32.h"

namespace backup {
namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
constexpr uint32_t k32 = 0xFFFFFFFFu;

[[noreturn]] void Bad(const std::string& what) { throw std::runtime_error(what); }

class Reader {
  public:
    Reader(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t Size() const { return size_; }
    std::string At(uint64_t offset, size_t length) const {
        if (offset > size_ || length > size_ - offset) Bad("the archive is cut short");
        std::string bytes(length, '\0');
        size_t done = 0;
        while (done < length) {
            ssize_t n =
                ::pread(fd_, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) Bad(std::string("the archive cannot be read: ") + std::strerror(errno));
            if (n == 0) Bad("the archive is cut short");
            done += static_cast<size_t>(n);
        }
        return bytes;
    }

  private:
    int fd_;
    uint64_t size_;
};

uint64_t Le(const std::string& b, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The member's data as it lies on disk against what was written: its
// CRC-32 read back (the archiver inflated every block again as it wrote it).
void CheckMemberData(const Reader& r, uint64_t at, uint64_t packed, uint32_t packedCrc) {
    constexpr size_t kPiece = 1 << 20;
    uint32_t crc = za::kCrc32Init;
    for (uint64_t done = 0; done < packed;) {
        const std::string in =
            r.At(at + done, static_cast<size_t>(std::min<uint64_t>(kPiece, packed - done)));
        crc = za::Crc32Update(crc, in.data(), in.size());
        done += in.size();
    }
    if (~crc != packedCrc) Bad("the member's data read back is not the data written");
}

}  // namespace

void CheckSingleMemberArchive(const std::string& path, uint32_t crc32, uint64_t size,
                              uint32_t packedCrc) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0)
        Bad(std::string("the archive cannot be opened: ") + std::strerror(errno));
    Reader r(fd.get(), static_cast<uint64_t>(st.st_size));

    // The end record: the last 22 bytes plus a comment of up to 64 KiB.
    const uint64_t tailSize = std::min<uint64_t>(r.Size(), 22 + 65535);
    const std::string tail = r.At(r.Size() - tailSize, tailSize);
    size_t end = std::string::npos;
    for (size_t i = tail.size() >= 22 ? tail.size() - 22 + 1 : 0; i-- > 0;) {
        if (Le(tail, i, 4) == kEndSig && i + 22 + Le(tail, i + 20, 2) == tail.size()) {
            end = i;
            break;
        }
    }
    if (end == std::string::npos) Bad("the archive has no end record");
    const uint64_t endOffset = r.Size() - tailSize + end;
    uint64_t entries = Le(tail, end + 10, 2);
    uint64_t dirSize = Le(tail, end + 12, 4);
    uint64_t dirOffset = Le(tail, end + 16, 4);
    if (entries == 0xFFFF || dirSize == k32 || dirOffset == k32) {
        if (endOffset < 20) Bad("the archive's Zip64 end locator is missing");
        const std::string locator = r.At(endOffset - 20, 20);
        if (Le(locator, 0, 4) != kZip64LocatorSig)
            Bad("the archive's Zip64 end locator is missing");
        const std::string end64 = r.At(Le(locator, 8, 8), 56);
        if (Le(end64, 0, 4) != kZip64EndSig) Bad("the archive's Zip64 end record is missing");
        entries = Le(end64, 32, 8);
        dirSize = Le(end64, 40, 8);
        dirOffset = Le(end64, 48, 8);
    }
    if (entries != 1) Bad("the archive holds " + std::to_string(entries) + " members, not 1");

    const std::string central = r.At(dirOffset, 46);
    if (Le(central, 0, 4) != kCentralSig) Bad("the archive's directory is damaged");
    const uint32_t dirCrc = static_cast<uint32_t>(Le(central, 16, 4));
    uint64_t packed = Le(central, 20, 4);
    uint64_t unpacked = Le(central, 24, 4);
    uint64_t local = Le(central, 42, 4);
    const size_t nameLength = Le(central, 28, 2);
    const size_t extraLength = Le(central, 30, 2);
    if (46 + nameLength + extraLength > dirSize) Bad("the archive's directory is damaged");
    if (unpacked == k32 || packed == k32 || local == k32) {
        const std::string extra = r.At(dirOffset + 46 + nameLength, extraLength);
        size_t at = 0;
        bool found = false;
        while (at + 4 <= extra.size()) {
            const uint64_t id = Le(extra, at, 2);
            const size_t length = Le(extra, at + 2, 2);
            if (at + 4 + length > extra.size()) break;
            if (id == 1) {
                size_t v = at + 4;
                auto next = [&](uint64_t& field) {
                    if (field != k32) return;
                    if (v + 8 > at + 4 + length) Bad("the archive's Zip64 field is damaged");
                    field = Le(extra, v, 8);
                    v += 8;
                };
                next(unpacked);
                next(packed);
                next(local);
                found = true;
                break;
            }
            at += 4 + length;
        }
        if (!found) Bad("the archive's Zip64 field is missing");
    }

    const std::string header = r.At(local, 30);
    if (Le(header, 0, 4) != kLocalSig) Bad("the member's local header is damaged");
    const uint64_t dataStart = local + 30 + Le(header, 26, 2) + Le(header, 28, 2);
    if (dataStart > dirOffset || packed > dirOffset - dataStart)
        Bad("the member's data does not fit before the directory");
    uint32_t localCrc = static_cast<uint32_t>(Le(header, 14, 4));
    if (Le(header, 6, 2) & 8) {
        // Sizes and CRC follow the data in a descriptor.
        const std::string d = r.At(dataStart + packed, 8);
        localCrc = static_cast<uint32_t>(Le(d, 0, 4) == kDescriptorSig ? Le(d, 4, 4) : Le(d, 0, 4));
    } else {
        const uint64_t localPacked = Le(header, 18, 4);
        const uint64_t localUnpacked = Le(header, 22, 4);
        if ((localPacked != k32 && localPacked != packed) ||
            (localUnpacked != k32 && localUnpacked != unpacked))
            Bad("the member's local header and directory give different sizes");
    }
    if (localCrc != dirCrc) Bad("the member's local header and directory give different CRC-32");
    if (dirCrc != crc32) Bad("the member's CRC-32 is not that of the script written");
    if (unpacked != size)
        Bad("the member holds " + std::to_string(unpacked) + " bytes, the script written " +
            std::to_string(size));
    CheckMemberData(r, dataStart, packed, packedCrc);
}

}  // namespace backup
