#include "age/age_encoding.h"

#include "base/contract.h"

namespace age::encoding {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

constexpr char kBech32[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// `lower` must already be lower case, so the decoder passes characters through Lower first. The
// bound of 32 keeps the array's terminating NUL from matching.
int Bech32Value(char lower) {
    for (int i = 0; i < 32; ++i) {
        if (kBech32[i] == lower) return i;
    }
    return -1;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The checksum is a 30-bit remainder: each step makes room for one 5-bit value, and the five bits
// pushed out select the generators to XOR in. The mask keeps the state within 30 bits, so `top`
// stays below 32.
uint32_t Polymod(const std::vector<uint8_t>& values) {
    static const uint32_t gen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    uint32_t chk = 1;
    for (uint8_t v : values) {
        uint32_t top = chk >> 25;
        chk = ((chk & 0x1ffffff) << 5) ^ v;
        for (int i = 0; i < 5; ++i) {
            if ((top >> i) & 1) chk ^= gen[i];
        }
    }
    return chk;
}

// The hrp expanded for the checksum (BIP 173), lower case.
std::vector<uint8_t> HrpExpand(std::string_view hrp) {
    std::vector<uint8_t> out;
    // Lowering first gives "A" and "a" the same checksum. Either expands to 3, 0, 1: the high
    // three bits of 0x61, a divider, the low five bits.
    for (char c : hrp) out.push_back(uint8_t(Lower(c)) >> 5);
    out.push_back(0);
    for (char c : hrp) out.push_back(uint8_t(Lower(c)) & 31);
    return out;
}

}  // namespace

std::string Base64Encode(const uint8_t* data, size_t size) {
    std::string out;
    out.reserve((size * 4 + 2) / 3);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    // A single byte fills one digit and two bits of the next: "f" (0x66) gives 25 and 32, hence
    // "Zg".
    if (size - i == 1) {
        uint32_t v = uint32_t(data[i]) << 16;
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
    } else if (size - i == 2) {
        uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
    }
    return out;
}

std::optional<Bytes> Base64Decode(std::string_view text) {
    // One digit beyond a multiple of four carries six bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    Bytes out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = Base64Value(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
            // Only the unread bits stay, which the check at the end relies on: "Zh" leaves a 1
            // here and is refused.
            acc &= (1u << bits) - 1;
        }
    }
    // Canonical: the bits left over after the last whole byte are zero.
    if (acc != 0) return std::nullopt;
    return out;
}

std::string Bech32Encode(std::string_view hrp, const uint8_t* data, size_t size) {
    DBV_CHECK(!hrp.empty());
    std::vector<uint8_t> values;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < size; ++i) {
        acc = (acc << 8) | data[i];
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            values.push_back(uint8_t((acc >> bits) & 31));
        }
    }
    // Zeros fill the last digit on the right: the byte 0xff gives 31, then 7 << 2 = 28.
    if (bits > 0) values.push_back(uint8_t((acc << (5 - bits)) & 31));

    std::vector<uint8_t> check = HrpExpand(hrp);
    check.insert(check.end(), values.begin(), values.end());
    // Six zero digits hold the checksum's place; the remainder XOR 1 is then what makes Polymod
    // return 1 when decoding.
    check.insert(check.end(), 6, 0);
    uint32_t mod = Polymod(check) ^ 1;

    bool upper = false;
    for (char c : hrp) {
        DBV_CHECK(c >= 33 && c <= 126);
        if (c >= 'A' && c <= 'Z') upper = true;
    }
    std::string out(hrp);
    out += '1';
    auto put = [&](uint8_t v) {
        char c = kBech32[v];
        out += upper && c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    };
    for (uint8_t v : values) put(v);
    for (int i = 0; i < 6; ++i) put(uint8_t((mod >> (5 * (5 - i))) & 31));
    return out;
}

std::optional<Bech32Decoded> Bech32Decode(std::string_view text, std::string& why) {
    bool lower = false, upper = false;
    for (char c : text) {
        if (c < 33 || c > 126) {
            why = "boşluk ya da yazdırılamayan karakter içeriyor";
            return std::nullopt;
        }
        if (c >= 'a' && c <= 'z') lower = true;
        if (c >= 'A' && c <= 'Z') upper = true;
    }
    if (lower && upper) {
        why = "büyük ve küçük harfler karışık";
        return std::nullopt;
    }
    // The last '1' separates, since the data alphabet has no '1' but the hrp may contain one.
    size_t sep = text.rfind('1');
    if (sep == std::string_view::npos || sep == 0 || text.size() - sep - 1 < 6) {
        why = "Bech32 biçiminde değil";
        return std::nullopt;
    }
    std::string_view hrp = text.substr(0, sep);
    std::vector<uint8_t> values;
    for (char c : text.substr(sep + 1)) {
        int v = Bech32Value(Lower(c));
        if (v < 0) {
            why = "Bech32 alfabesinde olmayan bir karakter içeriyor";
            return std::nullopt;
        }
        values.push_back(uint8_t(v));
    }
    std::vector<uint8_t> check = HrpExpand(hrp);
    check.insert(check.end(), values.begin(), values.end());
    if (Polymod(check) != 1) {
        why = "sağlama toplamı tutmuyor (yanlış yazılmış ya da eksik)";
        return std::nullopt;
    }
    values.resize(values.size() - 6);

    Bech32Decoded out{std::string(hrp), {}};
    uint32_t acc = 0;
    int bits = 0;
    for (uint8_t v : values) {
        acc = (acc << 5) | v;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.data.push_back(uint8_t(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    // Five or more leftover bits mean a superfluous digit. 32 bytes take 52 digits, or 260 bits,
    // and leave four that must be zero.
    if (bits >= 5 || acc != 0) {
        why = "Bech32 verisinin dolgusu geçersiz";
        return std::nullopt;
    }
    return out;
}

}  // namespace age::encoding
