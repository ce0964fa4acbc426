// The primitives of the age format, and the Ed25519 signatures of archives
// (signature.h), over OpenSSL 3's libcrypto.  Only age_crypto.cpp includes
// OpenSSL; a failure of the library is an age::AgeError (kind Library)
// carrying OpenSSL's own text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

struct evp_cipher_ctx_st;  // OpenSSL's EVP_CIPHER_CTX

namespace age::crypto {

using Key32 = std::array<uint8_t, 32>;

inline constexpr size_t kTagSize = 16;    // Poly1305 tag
inline constexpr size_t kNonceSize = 12;  // ChaCha20-Poly1305 nonce

// `size` bytes from the system's CSPRNG.
void Random(uint8_t* out, size_t size);

// X25519(secret, basepoint): the public key of a secret (RFC 7748).
Key32 X25519Public(const Key32& secret);

// X25519(secret, peer) into `shared`.  False when the result is all zero
// bytes (a low-order peer point), which the format forbids to use.
bool X25519Shared(const Key32& secret, const Key32& peer, Key32& shared);

// HKDF-SHA-256 (RFC 5869) with 32 bytes of output; an empty salt is the
// empty string.
Key32 HkdfSha256(const uint8_t* ikm, size_t ikmSize, const uint8_t* salt, size_t saltSize,
                 std::string_view info);

// HMAC-SHA-256 of `data` under `key`.
Key32 HmacSha256(const Key32& key, const void* data, size_t size);

// Ed25519 (RFC 8032).  Keys are the 32 raw bytes: the secret seed and the
// public point.
using Signature64 = std::array<uint8_t, 64>;

// The key of a PEM text as `openssl genpkey -algorithm ed25519` writes it
// (PKCS#8, "BEGIN PRIVATE KEY"); nullopt when the text holds no private key
// that OpenSSL reads without a passphrase, `notEd25519` set when it holds one
// of another algorithm.
std::optional<Key32> Ed25519SecretFromPem(std::string_view pem, bool& notEd25519);
// The key of a PEM text as `openssl pkey -pubout` writes it
// (SubjectPublicKeyInfo, "BEGIN PUBLIC KEY"); as above.
std::optional<Key32> Ed25519PublicFromPem(std::string_view pem, bool& notEd25519);
Key32 Ed25519PublicOf(const Key32& secret);
Signature64 Ed25519Sign(const Key32& secret, const void* message, size_t size);
bool Ed25519Verify(const Key32& publicKey, const Signature64& signature, const void* message,
                   size_t size);

// Comparison whose time does not depend on where the bytes differ.
bool EqualConstantTime(const void* a, const void* b, size_t size);

// Overwrites `size` bytes at `p` with zeros in a way the compiler keeps.
void Cleanse(void* p, size_t size);

// ChaCha20-Poly1305 (RFC 7539) under one key, for many messages, in one
// direction; no associated data.
class ChaCha20Poly1305 {
  public:
    enum class Direction { Seal, Open };
    ChaCha20Poly1305(const Key32& key, Direction direction);
    ~ChaCha20Poly1305();
    ChaCha20Poly1305(const ChaCha20Poly1305&) = delete;
    ChaCha20Poly1305& operator=(const ChaCha20Poly1305&) = delete;

    // Encrypts `size` bytes of `in` into `out`, followed by the tag:
    // `size + kTagSize` bytes.  `in` and `out` may be the same.
    // REQUIRES: direction Seal; size < 2^31.
    void Seal(const uint8_t (&nonce)[kNonceSize], const uint8_t* in, size_t size, uint8_t* out);

    // Checks and decrypts `size` bytes of `in` (ciphertext and tag) into
    // `out` (`size - kTagSize` bytes).  False when the tag is wrong; `out`
    // then holds unverified bytes the caller must discard.
    // REQUIRES: direction Open; kTagSize <= size < 2^31.
    bool Open(const uint8_t (&nonce)[kNonceSize], const uint8_t* in, size_t size, uint8_t* out);

  private:
    struct Free {
        void operator()(evp_cipher_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_cipher_ctx_st, Free> ctx_;
    Direction direction_;
};

}  // namespace age::crypto
