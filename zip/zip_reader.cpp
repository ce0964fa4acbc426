/*
 * Reads ZIP archives in two ways: by random access to a file through its directory, and forward
 * from a byte source that gives just the first member. The constructor finds the end record, reads
 * the whole directory and fills the member list; later reads check a member's local header against
 * that list before its data is used. Both ways pass packed bytes through TMemberData, which hands
 * unpacked data to the caller's sink as it arrives and checks the size and CRC-32 at the end. A
 * sink may therefore have received data by the time a damaged member makes the read throw.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/codepage.h"
#include "zip/ZipReader.h"
#include "zip/crc32.h"
#include "zip/za_bytes.h"
#include "zip/za_deflate.h"
#include "zip/za_exception.h"
#include "zip/za_extra.h"
#include "zip/za_records.h"

namespace za {
namespace {

[[noreturn]] void Bad(const std::string& what) { throw EZipReadError(what); }

// Gives unsigned bytes, so that values from 0x80 up don't sign-extend when the readers below shift
// and combine them. Neither this nor those readers check bounds: the caller must first know that
// the bytes are there.
const uint8_t* U(const std::string& s, size_t at = 0) {
    return reinterpret_cast<const uint8_t*>(s.data()) + at;
}
uint16_t Le16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(U(s)[at] | U(s)[at + 1] << 8);
}
uint32_t Le32(const std::string& s, size_t at) { return Get32(U(s, at)); }
uint64_t Le64(const std::string& s, size_t at) { return Get64(U(s, at)); }

// The value of the extra field `id` in `extra`, or none.
bool FindExtra(const std::string& extra, uint16_t id, std::string& value) {
    // Walks the blocks, each an id and a length of 2 bytes followed by the value. One to three
    // bytes left at the end can't hold a block header and are ignored.
    for (size_t at = 0; at + 4 <= extra.size();) {
        const uint16_t blockId = Le16(extra, at);
        const size_t length = Le16(extra, at + 2);
        if (at + 4 + length > extra.size()) Bad("arşivin bir ek alanı (extra field) bozuk");
        if (blockId == id) {
            // The first block with the id wins; blocks after it are not looked at, so damage there
            // goes unnoticed by this call.
            value = extra.substr(at + 4, length);
            return true;
        }
        at += 4 + length;
    }
    return false;
}

// Fills the 32-bit fields that hold the Zip64 marker from the Zip64 field,
// in its order: size, packed size, local header offset.
void ApplyZip64(const std::string& extra, TZipMember& m, bool withOffset) {
    const bool needSize = m.size == kZip64Marker32, needPacked = m.packed_size == kZip64Marker32,
               needOffset = withOffset && m.local_header_offset == kZip64Marker32;
    if (!needSize && !needPacked && !needOffset) return;
    std::string z;
    if (!FindExtra(extra, kZip64ExtraId, z)) Bad("arşivin Zip64 alanı yok");
    size_t at = 0;
    // Takes 8 bytes only for a field that held the marker, because the Zip64 field leaves out the
    // others. When just the offset is marked, its value is therefore at position 0 and not at 16.
    auto next = [&](bool need, uint64_t& field) {
        if (!need) return;
        if (at + 8 > z.size()) Bad("arşivin Zip64 alanı bozuk");
        field = Le64(z, at);
        at += 8;
    };
    next(needSize, m.size);
    next(needPacked, m.packed_size);
    next(needOffset, m.local_header_offset);
}

// The member's name in UTF-8.  The Unicode Path field counts only when its
// CRC-32 is that of the stored name (a tool that renamed the member without
// knowing the field left a stale one).
std::string NameText(const std::string& stored, uint16_t flags, const std::string& extra) {
    if (flags & kFlagUtf8Name) return stored;
    std::string unicode;
    // The value is a version byte, which must be 1, then 4 bytes of CRC-32, then the name. The
    // size test comes first so that the reads after it stay inside the string.
    if (FindExtra(extra, kUnicodePathId, unicode) && unicode.size() >= 5 && unicode[0] == 1 &&
        Le32(unicode, 1) == Crc32(stored.data(), stored.size()))
        return unicode.substr(5);
    // Without the UTF-8 flag or a matching Unicode Path field, each stored byte is taken as one
    // character of code page 857.
    std::u16string wide;
    for (unsigned char c : stored) wide += codepage::Cp857Char(c);
    return codepage::Utf16ToUtf8(wide);
}

// The length of the name and extra field after a local header's fixed part.
size_t LocalVariableLength(const std::string& header) {
    // The length test must stay first, since Le32 reads without a check of its own.
    if (header.size() < kLocalHeaderSize || Le32(header, 0) != kLocalHeaderSig)
        Bad("üyenin yerel başlığı bozuk");
    return size_t(Le16(header, 26)) + Le16(header, 28);
}

// A local header must agree with the directory's entry.
void CompareLocalHeader(const std::string& header, const TZipMember& central) {
    if (Le16(header, 8) != central.method)
        Bad("üyenin yerel başlığı ile dizini farklı sıkıştırma yöntemleri veriyor");
    // With this flag the sizes and CRC-32 come after the data, so the local header's own values
    // are not compared. The method is compared either way, above.
    if (Le16(header, 6) & kFlagDataDescriptor) return;
    const uint32_t packed = Le32(header, 18), size = Le32(header, 22);
    // A size holding the marker has its real value in the local Zip64 field, which is not read
    // here, so it is skipped and only the directory's value counts.
    if ((packed != kZip64Marker32 && packed != central.packed_size) ||
        (size != kZip64Marker32 && size != central.size))
        Bad("üyenin yerel başlığı ile dizini farklı boyutlar veriyor");
    if (Le32(header, 14) != central.crc32)
        Bad("üyenin yerel başlığı ile dizini farklı CRC-32 veriyor");
}

// Inflates or copies a member's packed bytes as they are given, and checks
// the result against the expected CRC-32 and size at the end.  Data beyond
// `limit` bytes (the size its headers give) is never handed out: a member
// that inflates further fails there, not at its end.
class TMemberData {
  public:
    static constexpr uint64_t kNoLimit = UINT64_MAX;

    // Keeps a reference to the sink, not a copy, so the sink must outlive this object. An unknown
    // method is refused here, before any data is read.
    TMemberData(uint16_t method, const TZipDataSink& sink, uint64_t limit)
        : method_(method), sink_(sink), limit_(limit) {
        if (method != kMethodStored && method != kMethodDeflated)
            Bad("üye, bu okuyucunun bilmediği " + std::to_string(method) +
                " yöntemiyle sıkıştırılmış");
        // The callback holds this object's address, so the object must stay where it was built.
        // Bound runs before the sink, so that data over the limit is refused before it is handed
        // out.
        inflater_.Output = [this](const char* data, size_t length) {
            Bound(length);
            if (sink_) sink_(data, length);
        };
    }
    // Returns how many bytes of `data` belong to the member's data (a
    // deflate stream ends by itself; stored data never does).
    size_t Feed(const char* data, size_t length) {
        try {
            if (method_ == kMethodDeflated) return inflater_.FeedUntilEnd(data, length);
        } catch (const ECompressionError&) {
            Bad("üyenin verisi geçerli bir deflate akışı değil");
        }
        // Only stored data gets here: deflated data has returned above, and its output is counted
        // in the callback.
        Bound(length);
        crc_ = Crc32Update(crc_, data, length);
        if (sink_) sink_(data, length);
        return length;
    }
    // Stored data counts as ended at any time, so whoever feeds it must count the packed bytes to
    // know where to stop.
    bool Ended() const { return method_ != kMethodDeflated || inflater_.Finished(); }
    void Check(uint32_t crc32, uint64_t size) const {
        if (!Ended()) Bad("üyenin verisi deflate akışından önce bitiyor");
        const uint64_t gotSize = size_;
        const uint32_t gotCrc = method_ == kMethodDeflated ? inflater_.Crc32() : ~crc_;
        if (gotSize != size)
            Bad("üye " + std::to_string(gotSize) + " bayt veriyor, başlığı " +
                std::to_string(size) + " bayt diyor");
        if (gotCrc != crc32) Bad("üyenin CRC-32 değeri başlığının verdiği değil");
    }

  private:
    // Counts `length` more bytes of data, refusing those beyond the limit.
    void Bound(size_t length) {
        // Since size_ never exceeds limit_, the subtraction can't wrap, while adding length to
        // size_ could. With a limit of 100 and 90 bytes counted, 10 more pass and 11 throw.
        if (length > limit_ - size_)
            Bad("üye başlıklarının söylediğinden (" + std::to_string(limit_) + " bayt) büyük");
        size_ += length;
    }

    uint16_t method_;
    const TZipDataSink& sink_;
    const uint64_t limit_;
    TZAInflater inflater_;
    uint32_t crc_ = kCrc32Init;
    uint64_t size_ = 0;
};

constexpr size_t kPiece = 1 << 20;

}  // namespace

TZipReader::TZipReader(const std::string& path) {
    fd_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd_ || ::fstat(fd_.get(), &st) != 0)
        Bad(std::string("arşiv açılamıyor: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) Bad("arşiv sıradan bir dosya değil");
    size_ = static_cast<uint64_t>(st.st_size);

    // The end record: the last 22 bytes plus a comment of up to 64 KiB.
    const uint64_t tailSize = std::min<uint64_t>(size_, kEndRecordSize + 65535);
    const std::string tail = At(size_ - tailSize, tailSize);
    size_t end = std::string::npos;
    // Searches backwards from the last place where a whole record fits. A tail of 100 bytes starts
    // i at 79, and the decrement in the condition makes 78 the first place tried. A file shorter
    // than the record skips the loop and fails below.
    for (size_t i = tail.size() >= kEndRecordSize ? tail.size() - kEndRecordSize + 1 : 0;
         i-- > 0;) {
        // The comment length must lead exactly to the end of the file, so signature bytes that
        // merely occur inside a comment are normally passed over.
        if (Le32(tail, i) == kEndRecordSig &&
            i + kEndRecordSize + Le16(tail, i + 20) == tail.size()) {
            end = i;
            break;
        }
    }
    if (end == std::string::npos) Bad("arşivin bitiş kaydı (end record) yok");
    const uint64_t endOffset = size_ - tailSize + end;
    uint64_t entries = Le16(tail, end + 10);
    uint64_t dirSize = Le32(tail, end + 12);
    uint64_t dirOffset = Le32(tail, end + 16);
    // One marker is enough to switch to the Zip64 record, and then all three values are taken from
    // it, including those that held no marker.
    if (entries == kZip64Marker16 || dirSize == kZip64Marker32 || dirOffset == kZip64Marker32) {
        // Keeps the subtraction in the next line from wrapping when there is no room for a locator
        // before the end record.
        if (endOffset < kZip64LocatorSize) Bad("arşivin Zip64 bitiş konumlayıcısı yok");
        const std::string locator = At(endOffset - kZip64LocatorSize, kZip64LocatorSize);
        if (Le32(locator, 0) != kZip64LocatorSig) Bad("arşivin Zip64 bitiş konumlayıcısı yok");
        const std::string end64 = At(Le64(locator, 8), kZip64EndRecordSize);
        if (Le32(end64, 0) != kZip64EndRecordSig) Bad("arşivin Zip64 bitiş kaydı yok");
        entries = Le64(end64, 32);
        dirSize = Le64(end64, 40);
        dirOffset = Le64(end64, 48);
    }
    // Compares by subtraction, because the two values can come from 64-bit fields and their sum
    // could overflow.
    if (dirOffset > size_ || dirSize > size_ - dirOffset) Bad("arşivin dizini bozuk");
    // Each entry takes at least its fixed part: a count beyond that is damage,
    // not a reason to reserve memory.
    if (entries > dirSize / kCentralHeaderSize) Bad("arşivin dizini bozuk");
    // DataOffset later uses this as the upper bound for every member's data.
    dir_offset_ = dirOffset;

    const std::string dir = At(dirOffset, static_cast<size_t>(dirSize));
    members_.reserve(static_cast<size_t>(entries));
    size_t at = 0;
    for (uint64_t i = 0; i < entries; ++i) {
        if (at + kCentralHeaderSize > dir.size() || Le32(dir, at) != kCentralHeaderSig)
            Bad("arşivin dizini bozuk");
        TZipMember m;
        m.flags = Le16(dir, at + 8);
        m.method = Le16(dir, at + 10);
        // The DOS date goes in the high 16 bits and the time in the low ones, so later times
        // compare as larger numbers.
        m.dos_time = uint32_t(Le16(dir, at + 14)) << 16 | Le16(dir, at + 12);
        m.crc32 = Le32(dir, at + 16);
        m.packed_size = Le32(dir, at + 20);
        m.size = Le32(dir, at + 24);
        const size_t nameLength = Le16(dir, at + 28), extraLength = Le16(dir, at + 30),
                     commentLength = Le16(dir, at + 32);
        m.local_header_offset = Le32(dir, at + 42);
        const size_t variable = nameLength + extraLength + commentLength;
        // Must pass before the name and extra field are cut out, and it keeps the position within
        // the directory for the next entry.
        if (at + kCentralHeaderSize + variable > dir.size()) Bad("arşivin dizini bozuk");
        m.stored_name = dir.substr(at + kCentralHeaderSize, nameLength);
        const std::string extra = dir.substr(at + kCentralHeaderSize + nameLength, extraLength);
        ApplyZip64(extra, m, true);
        m.name = NameText(m.stored_name, m.flags, extra);
        // Has to follow ApplyZip64, which may have replaced the offset with a 64-bit one. This is
        // a first bound; DataOffset checks that the header and data fit.
        if (m.local_header_offset > dirOffset) Bad("arşivin dizini bozuk");
        members_.push_back(std::move(m));
        at += kCentralHeaderSize + variable;
    }
}

std::string TZipReader::At(uint64_t offset, size_t length) const {
    std::string bytes(length, '\0');
    ReadAt(offset, bytes.data(), length);
    return bytes;
}

void TZipReader::ReadAt(uint64_t offset, char* bytes, size_t length) const {
    if (offset > size_ || length > size_ - offset) Bad("arşiv kesik");
    size_t done = 0;
    while (done < length) {
        // pread takes its own offset and leaves the descriptor's position alone, so reads don't
        // depend on each other's order. It may return fewer bytes than asked for, hence the loop.
        ssize_t n =
            ::pread(fd_.get(), bytes + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Bad(std::string("arşiv okunamıyor: ") + std::strerror(errno));
        // The range was checked against the size taken at opening, so an end of file here means
        // that the file has shrunk since.
        if (n == 0) Bad("arşiv kesik");
        done += static_cast<size_t>(n);
    }
}

uint64_t TZipReader::DataOffset(const TZipMember& member) const {
    const std::string header = At(member.local_header_offset, kLocalHeaderSize);
    // The name and extra field lengths come from the local header, because its extra field may
    // differ in length from the directory's.
    const uint64_t start =
        member.local_header_offset + kLocalHeaderSize + LocalVariableLength(header);
    // The data must end at or before the directory. With the directory at 1000 and the data
    // starting at 900, a packed size of 100 passes and 101 throws.
    if (start > dir_offset_ || member.packed_size > dir_offset_ - start)
        Bad("üyenin verisi dizinden önceki yere sığmıyor");
    CompareLocalHeader(header, member);
    return start;
}

void TZipReader::ReadPacked(const TZipMember& member, const TZipDataSink& piece) const {
    const uint64_t start = DataOffset(member);
    // One buffer for every piece: a fresh one each time would be mapped
    // and faulted in anew.
    const auto in = std::make_unique_for_overwrite<char[]>(kPiece);
    for (uint64_t done = 0; done < member.packed_size;) {
        const auto n = static_cast<size_t>(std::min<uint64_t>(kPiece, member.packed_size - done));
        ReadAt(start + done, in.get(), n);
        // The buffer is reused, so the bytes are valid only during this call. A member of 2.5 MiB
        // gives pieces of 1, 1 and 0.5 MiB; an empty one gives none.
        piece(in.get(), n);
        done += n;
    }
}

void TZipReader::Extract(const TZipMember& member, const TZipDataSink& sink,
                         const TZipProgress& progress) const {
    TMemberData data(member.method, sink, member.size);
    uint64_t done = 0;
    ReadPacked(member, [&](const char* in, size_t n) {
        // Bytes left unused mean that the deflate stream ended inside the packed size the
        // directory gives, which is treated as damage.
        if (data.Feed(in, n) != n)
            Bad("üyenin deflate akışı sıkıştırılmış boyutundan önce bitiyor");
        done += n;
        // Progress counts packed bytes, so it ends at packed_size and not at size.
        if (progress) progress(done);
    });
    data.Check(member.crc32, member.size);
}

// This is the CRC-32 of the bytes as they lie in the archive, so for a deflated member it is not
// the value in member.crc32.
uint32_t TZipReader::PackedCrc32(const TZipMember& member) const {
    uint32_t crc = kCrc32Init;
    ReadPacked(member, [&](const char* in, size_t n) { crc = Crc32Update(crc, in, n); });
    return ~crc;
}

namespace {

// Reads exactly `length` bytes, first from `pending` (bytes read ahead), then
// from the source.
std::string Take(const TByteSource& source, std::string& pending, size_t length) {
    std::string out = pending.substr(0, std::min(length, pending.size()));
    pending.erase(0, out.size());
    // The source may give fewer bytes than asked for, so the string is grown to full length, then
    // cut back to what came. A return of 0 means the source has ended.
    while (out.size() < length) {
        const size_t have = out.size();
        out.resize(length);
        const size_t n = source(out.data() + have, length - have);
        out.resize(have + n);
        if (n == 0) Bad("arşiv kesik");
    }
    return out;
}

}  // namespace

// Reads only forward and never sees a directory, so everything in the result comes from the local
// header or the descriptor. With a descriptor the source may be read past the member, and the
// surplus is dropped on return.
TZipMember ExtractFirstMember(const TByteSource& source, const TZipDataSink& sink) {
    std::string pending;
    const std::string header = Take(source, pending, kLocalHeaderSize);
    const size_t variable = LocalVariableLength(header);
    const std::string rest = Take(source, pending, variable);
    TZipMember m;
    m.flags = Le16(header, 6);
    m.method = Le16(header, 8);
    m.dos_time = uint32_t(Le16(header, 12)) << 16 | Le16(header, 10);
    m.crc32 = Le32(header, 14);
    m.packed_size = Le32(header, 18);
    m.size = Le32(header, 22);
    const size_t nameLength = Le16(header, 26);
    m.stored_name = rest.substr(0, nameLength);
    const std::string extra = rest.substr(nameLength);
    const bool descriptor = m.flags & kFlagDataDescriptor;
    // A local header has no offset field, hence false. With a descriptor the sizes are filled in
    // after the data instead.
    if (!descriptor) ApplyZip64(extra, m, false);
    m.name = NameText(m.stored_name, m.flags, extra);
    // Stored data has no end mark of its own, so without a size up front there is no telling where
    // it stops.
    if (descriptor && m.method != kMethodDeflated)
        Bad("boyutları verisinden sonra gelen sıkıştırılmamış bir üye akıştan okunamıyor");

    // Sizes that follow the data are not known while it inflates.
    TMemberData data(m.method, sink, descriptor ? TMemberData::kNoLimit : m.size);
    uint64_t packed = 0;
    std::string buffer(kPiece, '\0');
    // With a descriptor only the end of the deflate stream stops the loop. Otherwise the packed
    // size must be used up as well, which for stored data is the whole test; an empty stored
    // member never enters the loop.
    while (!(data.Ended() && (descriptor || packed == m.packed_size))) {
        size_t want = buffer.size();
        // When the packed size is known, no byte beyond the member's data is requested from the
        // source.
        if (!descriptor)
            want = static_cast<size_t>(std::min<uint64_t>(want, m.packed_size - packed));
        if (want == 0) Bad("üyenin deflate akışı sıkıştırılmış boyutundan sonra bitiyor");
        const size_t n = source(buffer.data(), want);
        if (n == 0) Bad("arşiv kesik");
        const size_t used = data.Feed(buffer.data(), n);
        packed += used;
        if (used < n) {
            if (!descriptor) Bad("üyenin deflate akışı sıkıştırılmış boyutundan önce bitiyor");
            // These bytes were read ahead and belong to the descriptor or what follows it. Take
            // uses them up before it asks the source for more.
            pending.assign(buffer.data() + used, n - used);
        }
    }
    if (descriptor) {
        // CRC-32 and sizes follow the data, with or without a signature,
        // with 8-byte sizes when the local header has the Zip64 field.
        std::string zip64;
        const size_t sizeBytes = FindExtra(extra, kZip64ExtraId, zip64) ? 8 : 4;
        std::string d = Take(source, pending, 4);
        if (Le32(d, 0) == kDataDescriptorSig) d = Take(source, pending, 4);
        m.crc32 = Le32(d, 0);
        // The packed size comes first, then the unpacked one: at 0 and 4 with 4-byte sizes, at 0
        // and 8 with 8-byte ones.
        const std::string sizes = Take(source, pending, 2 * sizeBytes);
        m.packed_size = sizeBytes == 8 ? Le64(sizes, 0) : Le32(sizes, 0);
        m.size = sizeBytes == 8 ? Le64(sizes, 8) : Le32(sizes, 4);
        if (m.packed_size != packed)
            Bad("üyenin sıkıştırılmış boyutu tanımlayıcısının verdiği değil");
    }
    // Must come after the descriptor is read, since until then m lacks the CRC-32 and size to
    // check against.
    data.Check(m.crc32, m.size);
    return m;
}

}  // namespace za
