// The two text encodings of the age format: unpadded base64 (header
// stanzas, the header MAC) and Bech32 (the key texts "age1..." and
// "AGE-SECRET-KEY-1...").  No cryptography here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace age::encoding {

using Bytes = std::vector<uint8_t>;

// Standard base64 alphabet (RFC 4648 section 4) without '=' padding.
std::string Base64Encode(const uint8_t* data, size_t size);

// The inverse of Base64Encode.  Empty when `text` is not the canonical
// encoding of some bytes: a character outside the alphabet, '=' padding, a
// length that no byte string encodes to, or unused low bits that are not zero
// (RFC 4648 section 3.5).
std::optional<Bytes> Base64Decode(std::string_view text);

// Bech32 (BIP 173, not Bech32m) of `data` under the human-readable part
// `hrp`, without BIP 173's 90-character limit.  The checksum is computed
// over the lower-case hrp; the result keeps the case of `hrp` (age writes
// identities in upper case).
// REQUIRES: hrp is not empty and holds characters 33..126 only.
std::string Bech32Encode(std::string_view hrp, const uint8_t* data, size_t size);

struct Bech32Decoded {
    std::string hrp;  // as written (upper or lower case)
    Bytes data;
};

// Decodes a Bech32 string.  On failure returns nothing and sets `why` to a
// short reason (Turkish, without any of `text`, which may be a secret).
std::optional<Bech32Decoded> Bech32Decode(std::string_view text, std::string& why);

}  // namespace age::encoding
