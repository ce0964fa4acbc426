// The only file of ours that includes OpenSSL.
#include "age/age_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <climits>
#include <string>

#include "age/age.h"
#include "age/digest.h"
#include "base/contract.h"

namespace age::crypto {
namespace {

// OpenSSL's text for the failure at the top of its error queue; the queue is
// emptied, so a later failure is not reported with a stale reason.
[[noreturn]] void Fail(const char* what) {
    // A code of 0 means the queue was empty, and the message then ends with `what`.
    unsigned long code = ERR_get_error();
    std::string text = std::string("OpenSSL: ") + what;
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    ERR_clear_error();
    throw AgeError(ErrorKind::Library, text);
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};

struct KdfFree {
    void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};

struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};

struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// A key file with a passphrase is refused rather than asked about: the run
// has no one to ask.
int NoPassphrase(char*, int, int, void*) { return 0; }

// The Ed25519 key OpenSSL read from `pem` by `read`, as raw bytes.
template <typename Read, typename Raw>
std::optional<Key32> Ed25519FromPem(std::string_view pem, bool& notEd25519, Read read, Raw raw) {
    notEd25519 = false;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    if (!bio) Fail("BIO");
    Pkey key(read(bio.get()));
    ERR_clear_error();
    if (!key) return std::nullopt;
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        notEd25519 = true;
        return std::nullopt;
    }
    Key32 out{};
    size_t len = out.size();
    if (raw(key.get(), out.data(), &len) != 1 || len != out.size()) Fail("Ed25519 key");
    return out;
}

// Throws on failure, so callers get a key that is not null.
Pkey PrivateKey(const Key32& secret) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
    if (!key) Fail("X25519 private key");
    return key;
}

}  // namespace

void Random(uint8_t* out, size_t size) {
    // RAND_bytes takes an int, so a larger size would change its value in the cast below.
    DBV_CHECK(size <= INT_MAX);
    if (RAND_bytes(out, int(size)) != 1) Fail("random bytes");
}

Key32 X25519Public(const Key32& secret) {
    Pkey key = PrivateKey(secret);
    Key32 pub{};
    size_t len = pub.size();
    // `len` goes in as the room available and comes out as the bytes written, so both the call and
    // the length are checked.
    if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size())
        Fail("X25519 public key");
    return pub;
}

// Returns false for a peer key that gives an all-zero secret, and throws for other OpenSSL
// failures. The callers decide what false means: Encryptor blames the recipient's key, Decryptor
// the header.
bool X25519Shared(const Key32& secret, const Key32& peer, Key32& shared) {
    Pkey key = PrivateKey(secret);
    Pkey peerKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
    if (!peerKey) Fail("X25519 public key");
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peerKey.get()) != 1)
        Fail("X25519");
    size_t len = shared.size();
    // OpenSSL refuses to derive an all-zero secret (a low-order point);
    // that is the one way this call fails once the keys are set.
    if (EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != shared.size()) {
        // This failure is an expected answer, so its queue entry is dropped and cannot turn up in
        // the text of a later Fail.
        ERR_clear_error();
        Cleanse(shared.data(), shared.size());
        return false;
    }
    static const Key32 zero{};
    // Tests for zero here as well, so the promise to callers does not rest on the library's
    // refusal alone.
    return !EqualConstantTime(shared.data(), zero.data(), zero.size());
}

// Runs extract and expand in one call, as no mode is set, and gives 32 bytes. A saltSize of 0
// allows a null salt, which HeaderKey relies on.
Key32 HkdfSha256(const uint8_t* ikm, size_t ikmSize, const uint8_t* salt, size_t saltSize,
                 std::string_view info) {
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    if (!kdf) Fail("HKDF");
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) Fail("HKDF");
    // A writable array because the parameter constructor takes a non-const char pointer. The
    // length 0 passed with it means that the string's own length is used.
    char digest[] = "SHA256";
    // Room for digest, key, optional salt, info and the end marker. The entries point at the
    // caller's data without copying it, so that data must live until the derive call.
    OSSL_PARAM params[5];
    size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm), ikmSize);
    // No salt is HashLen zero bytes (RFC 5869 2.2), which as an HMAC key is
    // the same as the empty salt.
    if (saltSize > 0)
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                                        const_cast<uint8_t*>(salt), saltSize);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                    const_cast<char*>(info.data()), info.size());
    params[n] = OSSL_PARAM_construct_end();
    Key32 out{};
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) Fail("HKDF");
    return out;
}

Key32 HmacSha256(const Key32& key, const void* data, size_t size) {
    Key32 out{};
    unsigned len = 0;
    // HMAC returns null on failure. The length check makes sure that all 32 bytes of `out` were
    // written.
    if (!HMAC(EVP_sha256(), key.data(), int(key.size()), static_cast<const unsigned char*>(data),
              size, out.data(), &len) ||
        len != out.size())
        Fail("HMAC-SHA-256");
    return out;
}

std::optional<Key32> Ed25519SecretFromPem(std::string_view pem, bool& notEd25519) {
    return Ed25519FromPem(
        pem, notEd25519,
        [](BIO* bio) { return PEM_read_bio_PrivateKey(bio, nullptr, NoPassphrase, nullptr); },
        EVP_PKEY_get_raw_private_key);
}

std::optional<Key32> Ed25519PublicFromPem(std::string_view pem, bool& notEd25519) {
    return Ed25519FromPem(
        pem, notEd25519,
        [](BIO* bio) { return PEM_read_bio_PUBKEY(bio, nullptr, NoPassphrase, nullptr); },
        EVP_PKEY_get_raw_public_key);
}

Key32 Ed25519PublicOf(const Key32& secret) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size()));
    if (!key) Fail("Ed25519 private key");
    Key32 pub{};
    size_t len = pub.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size())
        Fail("Ed25519 public key");
    return pub;
}

Signature64 Ed25519Sign(const Key32& secret, const void* message, size_t size) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size()));
    if (!key) Fail("Ed25519 private key");
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    Signature64 out{};
    size_t len = out.size();
    // Ed25519 signs the message itself (no digest is named: "pure" Ed25519),
    // in one call.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), out.data(), &len, static_cast<const unsigned char*>(message),
                       size) != 1 ||
        len != out.size())
        Fail("Ed25519 signature");
    return out;
}

bool Ed25519Verify(const Key32& publicKey, const Signature64& signature, const void* message,
                   size_t size) {
    Pkey key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    if (!key) Fail("Ed25519 public key");
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        Fail("Ed25519 verification");
    const int ok = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                                    static_cast<const unsigned char*>(message), size);
    ERR_clear_error();
    return ok == 1;
}

bool EqualConstantTime(const void* a, const void* b, size_t size) {
    // The time taken does not depend on where the two differ, so a wrong MAC does not reveal how
    // many of its bytes were right.
    return CRYPTO_memcmp(a, b, size) == 0;
}

// Unlike a plain memset, this is not removed by the compiler when the memory is not read again.
void Cleanse(void* p, size_t size) { OPENSSL_cleanse(p, size); }

void ChaCha20Poly1305::Free::operator()(evp_cipher_ctx_st* ctx) const {
    EVP_CIPHER_CTX_free(ctx);  // cleanses the key it holds
}

ChaCha20Poly1305::ChaCha20Poly1305(const Key32& key, Direction direction)
    : ctx_(EVP_CIPHER_CTX_new()), direction_(direction) {
    // Sets the cipher, key and direction but no nonce. Seal and Open supply one per message, which
    // saves setting the key again for each chunk.
    if (!ctx_ || EVP_CipherInit_ex(ctx_.get(), EVP_chacha20_poly1305(), nullptr, key.data(),
                                   nullptr, direction == Direction::Seal ? 1 : 0) != 1)
        Fail("ChaCha20-Poly1305");
}

ChaCha20Poly1305::~ChaCha20Poly1305() = default;

// Writes size + kTagSize bytes to `out`, the tag last. With size 0 the update is skipped and the
// output is the 16-byte tag alone. The caller must not repeat a nonce under the same key.
void ChaCha20Poly1305::Seal(const uint8_t (&nonce)[kNonceSize], const uint8_t* in, size_t size,
                            uint8_t* out) {
    DBV_CHECK(direction_ == Direction::Seal && size < size_t(INT_MAX));
    EVP_CIPHER_CTX* ctx = ctx_.get();
    int len = 0, last = 0;
    // A null key keeps the one set at construction; -1 keeps the direction.
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, -1) != 1 ||
        (size > 0 && EVP_EncryptUpdate(ctx, out, &len, in, int(size)) != 1) ||
        EVP_EncryptFinal_ex(ctx, out + len, &last) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, int(kTagSize), out + size) != 1)
        Fail("ChaCha20-Poly1305");
}

// Writes size - kTagSize bytes to `out` before the tag is verified, so the caller must not use
// them unless the result is true. NextChunk wipes them on false.
bool ChaCha20Poly1305::Open(const uint8_t (&nonce)[kNonceSize], const uint8_t* in, size_t size,
                            uint8_t* out) {
    // A size below kTagSize would make the subtraction for textSize wrap to a huge value.
    DBV_CHECK(direction_ == Direction::Open && size >= kTagSize && size < size_t(INT_MAX));
    EVP_CIPHER_CTX* ctx = ctx_.get();
    const size_t textSize = size - kTagSize;
    int len = 0, last = 0;
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, -1) != 1 ||
        (textSize > 0 && EVP_DecryptUpdate(ctx, out, &len, in, int(textSize)) != 1) ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, int(kTagSize),
                            const_cast<uint8_t*>(in + textSize)) != 1)
        Fail("ChaCha20-Poly1305");
    // The tag is checked here; a wrong one is the only failure left.
    if (EVP_DecryptFinal_ex(ctx, out + len, &last) != 1) {
        // A wrong tag is a normal result, for example when ReadHeader tries an identity that does
        // not match, so no error is left in the queue.
        ERR_clear_error();
        return false;
    }
    return true;
}

}  // namespace age::crypto

namespace age {

// The digests of age/digest.h, here beside the rest of what OpenSSL computes.
template <DigestKind kind, size_t kBytes>
struct StreamDigest<kind, kBytes>::State {
    struct Free {
        void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
    bool final = false;
};

template <DigestKind kind, size_t kBytes>
StreamDigest<kind, kBytes>::StreamDigest() : state_(std::make_unique<State>()) {
    const EVP_MD* md = kind == DigestKind::kMd5 ? EVP_md5() : EVP_sha256();
    DBV_CHECK(static_cast<size_t>(EVP_MD_get_size(md)) == kBytes);
    DBV_CHECK(state_->ctx && EVP_DigestInit_ex(state_->ctx.get(), md, nullptr) == 1);
}
template <DigestKind kind, size_t kBytes>
StreamDigest<kind, kBytes>::~StreamDigest() = default;
template <DigestKind kind, size_t kBytes>
StreamDigest<kind, kBytes>::StreamDigest(StreamDigest&&) noexcept = default;
template <DigestKind kind, size_t kBytes>
StreamDigest<kind, kBytes>& StreamDigest<kind, kBytes>::operator=(StreamDigest&&) noexcept =
    default;

template <DigestKind kind, size_t kBytes>
void StreamDigest<kind, kBytes>::Update(const void* data, size_t size) {
    DBV_CHECK(!state_->final);
    DBV_CHECK(EVP_DigestUpdate(state_->ctx.get(), data, size) == 1);
}

template <DigestKind kind, size_t kBytes>
typename StreamDigest<kind, kBytes>::Digest StreamDigest<kind, kBytes>::Final() {
    DBV_CHECK(!state_->final);
    state_->final = true;
    Digest digest{};
    unsigned int size = 0;
    DBV_CHECK(EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), &size) == 1 &&
              size == digest.size());
    return digest;
}

template class StreamDigest<DigestKind::kMd5, 16>;
template class StreamDigest<DigestKind::kSha256, 32>;

}  // namespace age
