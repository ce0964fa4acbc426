// The one border to zlib: a deflate stream with our error translation.
// zlib.h is included by za_deflate.cpp only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace za {

// One deflate stream, fed block by block.  In zlib format (RFC 1950) the
// output is a 2-byte header, the raw deflate data and an Adler-32 trailer;
// raw (RFC 1951) it is the same deflate data alone, and zlib skips the
// Adler-32 sum.
class TZADeflater {
  public:
    enum class Format { Zlib, Raw };
    // deflateInit2 with `level` (0-9), window 15, memory level 8, default
    // strategy.  Throws ECompressionError.
    explicit TZADeflater(int level, Format format = Format::Zlib);
    // Ends the stream if End() was not called; never throws.
    ~TZADeflater();
    TZADeflater(const TZADeflater&) = delete;
    TZADeflater& operator=(const TZADeflater&) = delete;

    // Compresses `length` bytes into `out` (capacity `capacity`) with
    // Z_FINISH when `finish`, otherwise Z_SYNC_FLUSH; returns the number of
    // bytes produced.  Throws ECompressionError for a result below zero.
    size_t Deflate(const void* in, size_t length, void* out, size_t capacity, bool finish);

    // deflateEnd.  With `checkResult` a result below zero throws
    // ECompressionError (zlib reports a stream given data but not finished
    // as Z_DATA_ERROR).
    void End(bool checkResult);

    // Room that always holds the output of one Deflate() of `length` bytes:
    // a tenth more than the input, plus headers, rounded to 256.
    static size_t OutputCapacity(size_t length);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace za
