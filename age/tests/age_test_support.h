// In-memory encryption and decryption for the age tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "age/age.h"

namespace agetest {

// Reads `bytes` in pieces of at most `piece` bytes.
inline age::ByteSource FromString(std::string bytes, size_t piece = SIZE_MAX) {
    auto data = std::make_shared<std::string>(std::move(bytes));
    auto pos = std::make_shared<size_t>(0);
    return [data, pos, piece](void* buffer, size_t size) {
        size_t n = std::min({size, piece, data->size() - *pos});
        std::memcpy(buffer, data->data() + *pos, n);
        *pos += n;
        return n;
    };
}

inline std::string Encrypt(const std::vector<age::Recipient>& recipients,
                           std::string_view plaintext) {
    std::string out;
    age::Encryptor enc(
        recipients, [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); });
    enc.Write(plaintext.data(), plaintext.size());
    enc.Finish();
    return out;
}

// What a decryption gave: the plaintext released before the end or the
// error, and the error if there was one.
struct Outcome {
    std::string plaintext;
    std::optional<age::ErrorKind> error;
    std::string message;
};

inline Outcome Decrypt(const std::vector<age::Identity>& identities, std::string ciphertext,
                       size_t readSize = 7000) {
    Outcome o;
    try {
        age::Decryptor dec(identities, FromString(std::move(ciphertext)));
        std::string buffer(readSize, '\0');
        while (size_t n = dec.Read(buffer.data(), buffer.size())) o.plaintext.append(buffer, 0, n);
    } catch (const age::AgeError& e) {
        o.error = e.Kind();
        o.message = e.what();
    }
    return o;
}

// Bytes that look like nothing in particular.
inline std::string Noise(size_t size, unsigned seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return s;
}

}  // namespace agetest
