#include "zip/za_deflate.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "base/contract.h"
#include "zip/crc32.h"
#include "zip/za_exception.h"

namespace za {

// The level deflated by ISA-L.
constexpr int kIsalLevel = 1;

struct TZADeflater::State {
    bool isal = false;
    bool open = false;
    bool fed = false;       // data given since the start
    bool finished = false;  // the stream was ended
    z_stream stream;
    // ISA-L: the stream with its internal state, and the level's buffer.
    // isal_deflate_init sets up what it needs in both: they are not
    // cleared first (some 360 KiB for every member, small files included).
    std::unique_ptr<isal_zstream> igzip;
    std::unique_ptr<uint8_t[]> levelBuffer;
};

TZADeflater::TZADeflater(int level, Format format) : state_(std::make_unique<State>()) {
    State& st = *state_;
    if (level == kIsalLevel) {
        st.isal = true;
        st.igzip = std::make_unique_for_overwrite<isal_zstream>();
        st.levelBuffer = std::make_unique_for_overwrite<uint8_t[]>(ISAL_DEF_LVL1_DEFAULT);
        isal_zstream& s = *st.igzip;
        isal_deflate_init(&s);
        s.level = 1;
        s.level_buf = st.levelBuffer.get();
        s.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
        s.gzip_flag = format == Format::Raw ? IGZIP_DEFLATE : IGZIP_ZLIB;
        s.flush = SYNC_FLUSH;
        s.end_of_stream = 0;
        st.open = true;
        return;
    }
    std::memset(&st.stream, 0, sizeof st.stream);
    const int windowBits = format == Format::Raw ? -MAX_WBITS : MAX_WBITS;
    const int rc = deflateInit2(&st.stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    if (rc < 0) throw ECompressionError(rc);
    st.open = true;
}

TZADeflater::~TZADeflater() {
    if (state_ && state_->open && !state_->isal) deflateEnd(&state_->stream);
}

size_t TZADeflater::Deflate(const void* in, size_t length, void* out, size_t capacity,
                            bool finish) {
    State& st = *state_;
    st.fed = st.fed || length > 0;
    if (st.isal) {
        isal_zstream& s = *st.igzip;
        s.next_in = static_cast<uint8_t*>(const_cast<void*>(in));
        s.avail_in = static_cast<uint32_t>(length);
        s.next_out = static_cast<uint8_t*>(out);
        s.avail_out = static_cast<uint32_t>(capacity);
        s.end_of_stream = finish ? 1 : 0;
        const uint32_t before = s.total_out;
        const int rc = isal_deflate(&s);
        if (rc != COMP_OK) throw ECompressionError(rc);
        // All input taken and all output given: with the sync flush the
        // engine waits for the next block's header, at the end it is done.
        // Anything else means the output did not fit (it always does with
        // this capacity), and a member cut short would be corrupt.
        const bool done = finish ? s.internal_state.state == ZSTATE_END
                                 : s.internal_state.state == ZSTATE_NEW_HDR;
        if (s.avail_in != 0 || s.avail_out == 0 || !done) throw ECompressionError(Z_BUF_ERROR);
        if (finish) st.finished = true;
        return static_cast<size_t>(s.total_out - before);
    }
    z_stream& s = st.stream;
    s.next_in = static_cast<Bytef*>(const_cast<void*>(in));
    s.avail_in = static_cast<uInt>(length);
    s.next_out = static_cast<Bytef*>(out);
    s.avail_out = static_cast<uInt>(capacity);
    const uLong before = s.total_out;
    // The capacity covers deflate's worst case for one call (deflateBound is
    // smaller than length + length/10 + 12), so a single call consumes the
    // whole block; a result of 0 or more is accepted as it is.
    const int rc = deflate(&s, finish ? Z_FINISH : Z_SYNC_FLUSH);
    if (rc < 0) throw ECompressionError(rc);
    // "If deflate returns with avail_out == 0, this function must be called
    // again": cannot happen with this capacity, and silently cutting the
    // member's data would corrupt the archive, so treat it as a failure.
    if (s.avail_in != 0 || s.avail_out == 0) throw ECompressionError(Z_BUF_ERROR);
    if (finish) st.finished = true;
    return static_cast<size_t>(s.total_out - before);
}

void TZADeflater::Reset() {
    State& st = *state_;
    DBV_CHECK(st.open);
    st.fed = false;
    st.finished = false;
    if (st.isal) {
        // Keeps the level, its buffer, the format and the flush; clears the
        // history, the hash table and the counts.
        isal_deflate_reset(st.igzip.get());
        st.igzip->end_of_stream = 0;
        return;
    }
    const int rc = deflateReset(&st.stream);
    if (rc < 0) throw ECompressionError(rc);
}

void TZADeflater::SetDictionary(const uint8_t* data, size_t length) {
    State& st = *state_;
    DBV_CHECK(st.open && !st.fed && length <= (32u << 10));
    if (length == 0) return;
    if (st.isal) {
        if (isal_deflate_set_dict(st.igzip.get(), const_cast<uint8_t*>(data),
                                  static_cast<uint32_t>(length)) != COMP_OK)
            throw ECompressionError(Z_STREAM_ERROR);
        return;
    }
    const int rc = deflateSetDictionary(&st.stream, data, static_cast<uInt>(length));
    if (rc < 0) throw ECompressionError(rc);
}

void TZADeflater::End(bool checkResult) {
    State& st = *state_;
    if (!st.open) return;
    st.open = false;
    if (st.isal) {
        st.igzip.reset();
        st.levelBuffer.reset();
        // As zlib's deflateEnd reports it.
        if (checkResult && st.fed && !st.finished) throw ECompressionError(Z_DATA_ERROR);
        return;
    }
    const int rc = deflateEnd(&st.stream);
    if (checkResult && rc < 0) throw ECompressionError(rc);
}

size_t TZADeflater::OutputCapacity(size_t length) {
    return (length + length / 10 + 12 + 255) & ~size_t(255);
}

struct TZAInflater::State {
    inflate_state inflater;
    std::vector<uint8_t> out = std::vector<uint8_t>(256 << 10);
    uint32_t crc = kCrc32Init;
    uint64_t size = 0;
};

TZAInflater::TZAInflater() : state_(std::make_unique<State>()) {
    isal_inflate_init(&state_->inflater);
    state_->inflater.crc_flag = ISAL_DEFLATE;
}

TZAInflater::~TZAInflater() = default;

size_t TZAInflater::FeedUntilEnd(const void* data, size_t length) {
    State& st = *state_;
    inflate_state& s = st.inflater;
    if (length == 0) return 0;
    if (Finished()) return 0;
    s.next_in = static_cast<uint8_t*>(const_cast<void*>(data));
    s.avail_in = static_cast<uint32_t>(length);
    do {
        s.next_out = st.out.data();
        s.avail_out = static_cast<uint32_t>(st.out.size());
        if (isal_inflate(&s) < 0) throw ECompressionError(Z_DATA_ERROR);
        const size_t got = st.out.size() - s.avail_out;
        st.crc = Crc32Update(st.crc, st.out.data(), got);
        st.size += got;
        if (got > 0 && Output) Output(reinterpret_cast<const char*>(st.out.data()), got);
    } while (!Finished() && (s.avail_in > 0 || s.avail_out == 0));
    // At the end the inflater may have read whole bytes past the stream into
    // its bit buffer: they are given back.
    size_t unread = s.avail_in;
    if (Finished()) unread += s.read_in_length / 8;
    return length - unread;
}

void TZAInflater::Feed(const void* data, size_t length) {
    if (length == 0) return;
    if (Finished()) throw ECompressionError(Z_DATA_ERROR);
    // Data after the end: left unread, or read ahead into the bit buffer.
    if (FeedUntilEnd(data, length) != length) throw ECompressionError(Z_DATA_ERROR);
}

bool TZAInflater::Finished() const { return state_->inflater.block_state == ISAL_BLOCK_FINISH; }

bool TZAInflater::BetweenBlocks() const {
    const inflate_state& s = state_->inflater;
    // Having read a whole block the inflater waits for the next header:
    // nothing of it read yet, no bit of the data left in its buffer.
    return (s.block_state == ISAL_BLOCK_NEW_HDR || s.block_state == ISAL_BLOCK_HDR) &&
           s.avail_in == 0 && s.read_in_length == 0 && s.tmp_in_size == 0;
}

uint32_t TZAInflater::Crc32() const { return ~state_->crc; }

uint64_t TZAInflater::Size() const { return state_->size; }

void TZAInflater::SetDictionary(const uint8_t* data, size_t length) {
    DBV_CHECK(state_->size == 0 && length <= (32u << 10));
    if (length == 0) return;
    if (isal_inflate_set_dict(&state_->inflater, const_cast<uint8_t*>(data),
                              static_cast<uint32_t>(length)) != ISAL_DECOMP_OK)
        throw ECompressionError(Z_STREAM_ERROR);
}

void TZAInflater::Reset() {
    State& st = *state_;
    isal_inflate_reset(&st.inflater);
    st.inflater.crc_flag = ISAL_DEFLATE;
    st.crc = kCrc32Init;
    st.size = 0;
}

}  // namespace za
