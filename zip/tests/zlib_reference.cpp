/*
 * Decodes one complete deflate stream in a single zlib call, with both entry points sharing a
 * helper and differing only in the window bits.
 */
#include "zip/tests/zlib_reference.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace ziptest {

namespace {

std::string Inflate(std::string_view data, size_t expectedSize, int windowBits) {
    z_stream s;
    // Zeroed allocator fields make zlib use its own allocator.
    std::memset(&s, 0, sizeof s);
    if (inflateInit2(&s, windowBits) != Z_OK) throw std::runtime_error("inflateInit2 failed");
    std::string out(expectedSize + 1, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH expects all input and enough room at once; cut data or too little room gives
    // another code than Z_STREAM_END.
    const int rc = inflate(&s, Z_FINISH);
    const size_t produced = s.total_out;
    inflateEnd(&s);
    if (rc != Z_STREAM_END) throw std::runtime_error("inflate: " + std::to_string(rc));
    if (s.avail_in != 0) throw std::runtime_error("data after the end of the deflate stream");
    out.resize(produced);
    return out;
}

}  // namespace

std::string RawInflate(std::string_view data, size_t expectedSize) {
    // Negative window bits mean no header or checksum.
    return Inflate(data, expectedSize, -15);
}

std::string ZlibInflate(std::string_view data, size_t expectedSize) {
    return Inflate(data, expectedSize, 15);
}

}  // namespace ziptest
