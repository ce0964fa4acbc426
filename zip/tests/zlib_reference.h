// zlib used directly, as the reference the archive writer's output is
// compared with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ziptest {

// zlib's own compress2 of a whole buffer at `level` (zlib format).
std::string ZlibCompress(std::string_view data, int level);
// Inflates raw deflate data (no zlib header) that must decode to at most
// `expectedSize` bytes; throws std::runtime_error.
std::string RawInflate(std::string_view data, size_t expectedSize);

}  // namespace ziptest
