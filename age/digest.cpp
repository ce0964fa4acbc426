#include "age/digest.h"

#include "age/age_encoding.h"

namespace age {

std::string ContentMd5(const Md5::Digest& digest) {
    // 16 bytes: 22 characters of base64, padded to 24.
    return encoding::Base64Encode(digest.data(), digest.size()) + "==";
}

std::string HexMd5(const Md5::Digest& digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace age
