// How a member name becomes bytes in the archive.
#pragma once

#include <string>

namespace za {

struct EncodedName {
    std::string bytes;  // as written after the header
    bool utf8 = false;  // general purpose bit 11
};

// A stored name (UTF-8 text) in the archive's form: the Windows-1254 bytes
// when the name survives the round trip through 1254, converted to CP857
// when `oemNames`; otherwise UTF-8 (bit 11), with characters beyond the BMP
// as proper 4-byte sequences.  With `oemNames` a name that CP857 cannot
// hold whole (e.g. a euro sign) is written as UTF-8 too, rather than with
// '?' in place of the letter.
// A name that is not valid UTF-8 is written with its own bytes, without
// bit 11.
EncodedName EncodeStoredName(const std::string& storedName, bool oemNames);

bool IsValidUtf8(const std::string& s);

}  // namespace za
