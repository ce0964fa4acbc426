/*
 * Turns digest bytes into text, with MD5 offered both as padded base64 and as hex.
 */
#include "age/digest.h"

#include "age/age_encoding.h"

namespace age {

std::string ContentMd5(const Md5::Digest& digest) {
    // 16 bytes: 22 characters of base64, padded to 24.
    return encoding::Base64Encode(digest.data(), digest.size()) + "==";
}

std::string HexText(const uint8_t* data, size_t size) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        // The high four bits go first, so 0x0a gives "0a" and leading zeros stay.
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 15];
    }
    return out;
}

std::string HexMd5(const Md5::Digest& digest) { return HexText(digest.data(), digest.size()); }

}  // namespace age
