#include "zip/za_deflate.h"

#include <zlib.h>

#include <cstring>

#include "zip/za_exception.h"

namespace za {

struct TZADeflater::State {
    z_stream stream;
    bool open = false;
};

TZADeflater::TZADeflater(int level, Format format) : state_(std::make_unique<State>()) {
    std::memset(&state_->stream, 0, sizeof state_->stream);
    const int windowBits = format == Format::Raw ? -MAX_WBITS : MAX_WBITS;
    const int rc =
        deflateInit2(&state_->stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    if (rc < 0) throw ECompressionError(rc);
    state_->open = true;
}

TZADeflater::~TZADeflater() {
    if (state_ && state_->open) deflateEnd(&state_->stream);
}

size_t TZADeflater::Deflate(const void* in, size_t length, void* out, size_t capacity,
                            bool finish) {
    z_stream& s = state_->stream;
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
    return static_cast<size_t>(s.total_out - before);
}

void TZADeflater::End(bool checkResult) {
    if (!state_->open) return;
    state_->open = false;
    const int rc = deflateEnd(&state_->stream);
    if (checkResult && rc < 0) throw ECompressionError(rc);
}

size_t TZADeflater::OutputCapacity(size_t length) {
    return (length + length / 10 + 12 + 255) & ~size_t(255);
}

}  // namespace za
