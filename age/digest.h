// MD5 (RFC 1321), for the Content-MD5 header that S3 stores check each
// uploaded part and each deletion request against.  Not for security: the
// header guards against damage on the way, nothing else.  SHA-256 (FIPS
// 180-4), the digest an archive's signature covers (signature.h).  Both
// computed by OpenSSL, which this library already holds (age_crypto.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace age {

// A digest of OpenSSL's, computed as the message comes: `kBytes` long, of
// the algorithm `kind` names.
enum class DigestKind { kMd5, kSha256 };

template <DigestKind kind, size_t kBytes>
class StreamDigest {
  public:
    using Digest = std::array<uint8_t, kBytes>;

    StreamDigest();
    ~StreamDigest();
    StreamDigest(StreamDigest&&) noexcept;
    StreamDigest& operator=(StreamDigest&&) noexcept;

    // Adds `size` bytes to the message.
    void Update(const void* data, size_t size);
    void Update(std::string_view data) { Update(data.data(), data.size()); }
    // The digest of everything added.  REQUIRES: called once.
    Digest Final();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

using Md5 = StreamDigest<DigestKind::kMd5, 16>;
using Sha256 = StreamDigest<DigestKind::kSha256, 32>;
extern template class StreamDigest<DigestKind::kMd5, 16>;
extern template class StreamDigest<DigestKind::kSha256, 32>;

// `size` bytes as lower-case hex digits.
std::string HexText(const uint8_t* data, size_t size);

// The digest in the header's form: base64 with padding (24 characters).
std::string ContentMd5(const Md5::Digest& digest);

// The digest as 32 lower-case hex digits, as an S3 ETag of a simple object
// holds it.
std::string HexMd5(const Md5::Digest& digest);

}  // namespace age
