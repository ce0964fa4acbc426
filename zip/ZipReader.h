// The ZIP reader beside the writer: opens an archive, lists its members from
// the central directory (Zip64 records and the Info-ZIP Unicode Path field
// 0x7075 included) and streams a member's data out, inflated by ISA-L's
// inflater, with its CRC-32 and size checked at the end.  A member can also
// be read from a stream that cannot seek (an archive being decrypted): its
// local header, data and sizes are then read in order.
//
// Every failure is an EZipReadError whose text says what is wrong (it names
// no path; the caller adds the archive's name).
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/files.h"

namespace za {

class EZipReadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One member as the central directory gives it.
struct TZipMember {
    std::string name;         // UTF-8: bit 11, else the 0x7075 field, else CP857
    std::string stored_name;  // the name's bytes as stored
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t dos_time = 0;  // MS-DOS date (high 16 bits) and time
    uint32_t crc32 = 0;
    uint64_t packed_size = 0;
    uint64_t size = 0;
    uint64_t local_header_offset = 0;
};

// Receives one piece of a member's data; valid only during the call.
using TZipDataSink = std::function<void(const char* data, size_t length)>;
// Told how many of the member's packed bytes have been read so far.
using TZipProgress = std::function<void(uint64_t packedDone)>;

class TZipReader {
  public:
    // Opens the archive and reads its directory.  Throws EZipReadError.
    explicit TZipReader(const std::string& path);

    const std::vector<TZipMember>& Members() const { return members_; }
    uint64_t FileSize() const { return size_; }

    // Where the member's packed data starts, after its local header, which
    // must agree with the directory (name length aside: sizes and CRC-32).
    uint64_t DataOffset(const TZipMember& member) const;

    // Streams the member's data to `sink` (stored or deflated) and checks at
    // the end that its CRC-32 and size are the directory's.  Data is handed
    // out before that check: a caller that must not act on damaged data
    // reads the member twice, or collects it first.  No more than the size
    // the directory gives is handed out: a member that inflates beyond it
    // fails as soon as it does ("the member is larger than its headers say").
    void Extract(const TZipMember& member, const TZipDataSink& sink,
                 const TZipProgress& progress = {}) const;

    // The CRC-32 of the member's packed bytes as they lie on disk.
    uint32_t PackedCrc32(const TZipMember& member) const;

  private:
    std::string At(uint64_t offset, size_t length) const;
    void ReadAt(uint64_t offset, char* bytes, size_t length) const;
    // The member's packed bytes, piece by piece, in order.
    void ReadPacked(const TZipMember& member, const TZipDataSink& piece) const;

    UniqueFd fd_;
    uint64_t size_ = 0;
    uint64_t dir_offset_ = 0;
    std::vector<TZipMember> members_;
};

// Reads bytes from a stream: fills up to `length` bytes, returns how many
// (0 only at its end).  Throws on failure.
using TByteSource = std::function<size_t(char* data, size_t length)>;

// Reads the first member of an archive given as a stream, from its local
// header: streams its data to `sink` and checks its CRC-32 and size against
// the local header (or the data descriptor after the data); as Extract, it
// hands out no more than the local header's size, where the header gives
// one (a member with a data descriptor has its sizes after the data).  Returns the
// member as the local header describes it.  The rest of the stream (other
// members, the directory) is left unread.
TZipMember ExtractFirstMember(const TByteSource& source, const TZipDataSink& sink);

}  // namespace za
