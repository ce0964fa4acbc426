// zlib's inflate used directly, to check the archive writer's deflate data.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ziptest {

// Inflates raw deflate data (no zlib header) that must be one whole stream,
// ending where the data ends, and decode to at most `expectedSize` bytes;
// throws std::runtime_error.
std::string RawInflate(std::string_view data, size_t expectedSize);
// The same for a zlib-format stream (its header and Adler-32 checked).
std::string ZlibInflate(std::string_view data, size_t expectedSize);

}  // namespace ziptest
