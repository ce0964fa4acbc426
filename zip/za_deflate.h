// The one border to the deflate engines: ISA-L's igzip for the fastest
// level, zlib for the others, with our error translation; and ISA-L's
// inflater, which checks what they wrote.  zlib.h and
// igzip_lib.h are included by za_deflate.cpp only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace za {

// One deflate stream, fed block by block.  In zlib format (RFC 1950) the
// output is a 2-byte header, the raw deflate data and an Adler-32 trailer;
// raw (RFC 1951) it is the same deflate data alone, without the sum.
//
// Level 1 is deflated by ISA-L (isal_deflate at its level 1, a 32 KiB
// window): standard deflate that every inflater reads, about four times
// zlib's level-1 speed on SQL text and no larger.  Its state and level
// buffer (about 360 KiB) are allocated once per deflater.  The other levels
// (0, 2-9) are zlib's deflateInit2 with that level, window 15, memory level
// 8, default strategy.
class TZADeflater {
  public:
    enum class Format { Zlib, Raw };
    // Throws ECompressionError.
    explicit TZADeflater(int level, Format format = Format::Zlib);
    // Ends the stream if End() was not called; never throws.
    ~TZADeflater();
    TZADeflater(const TZADeflater&) = delete;
    TZADeflater& operator=(const TZADeflater&) = delete;

    // Compresses `length` bytes into `out` (capacity `capacity`) and ends
    // the stream when `finish`, otherwise ends the block with a sync flush
    // (an empty stored block: the output so far ends in 00 00 FF FF and is
    // byte-aligned); returns the number of bytes produced.  Throws
    // ECompressionError when the engine fails or the output does not fit.
    size_t Deflate(const void* in, size_t length, void* out, size_t capacity, bool finish);

    // Starts a new stream at the same level and in the same format, which
    // owes nothing to the data before (no shared window): its output can
    // follow another stream's byte-aligned end.  The engine's state is
    // reused, not allocated again.  REQUIRES: End() not called.
    void Reset();
    // The bytes just before this stream's data (at most 32 KiB: deflate's
    // window), which its matches may then refer to, as if the stream went
    // on from them.  REQUIRES: nothing deflated since the construction or
    // Reset().
    void SetDictionary(const uint8_t* data, size_t length);

    // Ends the stream and frees the engine's state.  With `checkResult` a
    // stream given data but not finished throws ECompressionError
    // (Z_DATA_ERROR), as any other failure of zlib's deflateEnd.
    void End(bool checkResult);

    // Room that always holds the output of one Deflate() of `length` bytes:
    // a tenth more than the input, plus headers, rounded to 256.
    static size_t OutputCapacity(size_t length);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Inflates a raw deflate stream given piece by piece: ISA-L's inflater,
// whose code is not that of either deflater.  It checks what a deflater
// wrote (only the CRC-32 and the length of the output are kept then) and
// reads archive members back, handing each piece of output to `Output`.
// Memory: its state and one 256 KiB output buffer.
class TZAInflater {
  public:
    // Receives one piece of output; valid only during the call.
    using OutputSink = std::function<void(const char* data, size_t length)>;

    TZAInflater();
    ~TZAInflater();
    TZAInflater(const TZAInflater&) = delete;
    TZAInflater& operator=(const TZAInflater&) = delete;

    // Where the output goes; none: it is only counted.
    OutputSink Output;

    // The next piece of the stream.  Throws ECompressionError when it is not
    // deflate or goes on after the stream's end, and whatever Output throws.
    void Feed(const void* data, size_t length);
    // As Feed, but data after the stream's end is left: returns how many
    // bytes of `data` belong to the stream (what follows, a descriptor or the
    // next record, is the caller's).
    size_t FeedUntilEnd(const void* data, size_t length);
    // The stream's last block has been read.
    bool Finished() const;
    // All the data fed so far was decoded and it ends between two blocks,
    // on a byte boundary, with no bit left over (as a sync flush leaves a
    // stream): another stream's blocks may follow.  False when finished.
    bool BetweenBlocks() const;
    // The CRC-32 and length of the output so far.
    uint32_t Crc32() const;
    // Starts on a new stream, as a new inflater would (Output is kept).
    void Reset();
    // The bytes the stream's matches may refer to before its own output, as
    // TZADeflater::SetDictionary gave them.  REQUIRES: nothing fed since
    // the construction or Reset().
    void SetDictionary(const uint8_t* data, size_t length);
    uint64_t Size() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace za
