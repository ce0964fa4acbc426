// Ed25519 signatures of archives.  The operator's keys are in the forms the
// openssl tool writes: the private key as `openssl genpkey -algorithm
// ed25519` does (PKCS#8 PEM, kept like an identity: readable by its owner
// alone), the public key as `openssl pkey -pubout` does (PEM).
//
// A signature is a small text file beside the archive, <archive>.zip.sig,
// which serves the plain archive and its encrypted copy (<archive>.zip.age)
// alike, since it covers the plain ZIP's bytes:
//
//   dbvault-signature 1
//   archive: site-yedek-2026-12-15-03.zip
//   sha256: <the SHA-256 of the archive's bytes, 64 hex digits>
//   key: <the signer's key id>
//   signature: <Ed25519 over the four lines above, each with its "\n"; base64, padded>
//
// The four lines are the signed message, so `openssl pkeyutl -verify -rawin`
// checks a signature as well.  A key id is the first 16 hex digits of the
// SHA-256 of the public key's DER (`openssl pkey -pubin -outform DER |
// sha256sum`).
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "age/digest.h"

namespace age {

class SignatureError : public std::runtime_error {
  public:
    enum Kind {
        kKeyFile,    // the key file cannot be read, is open to others, or holds no Ed25519 key
        kMissing,    // no signature file beside the archive
        kMalformed,  // the signature file is not one
        kOtherKey,   // made with another key
        kMismatch,   // the archive's bytes are not those signed, or the signature is wrong
    };
    SignatureError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind GetKind() const { return kind_; }

  private:
    Kind kind_;
};

// A public key that checks signatures.
class VerifyKey {
  public:
    // Reads a PEM public key file.  Throws SignatureError (kKeyFile) naming
    // the file and what is wrong (a private key given instead is refused
    // unread beyond its first line).
    static VerifyKey ReadFile(const std::string& path);
    static VerifyKey FromRaw(const std::array<uint8_t, 32>& raw) { return VerifyKey(raw); }

    const std::array<uint8_t, 32>& Raw() const { return raw_; }
    // The key's id (16 hex digits), as the signature file and the reports
    // give it.
    std::string Id() const;

  private:
    explicit VerifyKey(const std::array<uint8_t, 32>& raw) : raw_(raw) {}
    std::array<uint8_t, 32> raw_;
};

// A private key that signs; the secret is wiped when the object goes.
class SignKey {
  public:
    // Reads a PEM private key file with files::ReadPrivate.  Throws
    // SignatureError (kKeyFile): unreadable (the system's text), open to
    // group or others (chmod 600), no Ed25519 private key (one of another
    // algorithm, a public key, one under a passphrase are named so).  The
    // message never holds the file's text.
    static SignKey ReadFile(const std::string& path);

    SignKey(const SignKey&) = default;
    SignKey& operator=(const SignKey&) = default;
    ~SignKey();

    VerifyKey Public() const;

    // The text of the signature file of the archive named `archiveName`
    // (no folder) whose bytes have `digest`.
    std::string SignatureText(const std::string& archiveName, const Sha256::Digest& digest) const;

  private:
    explicit SignKey(const std::array<uint8_t, 32>& secret) : secret_(secret) {}
    std::array<uint8_t, 32> secret_;
};

// Where the signature of `archivePath` lies: "<archive>.zip.sig" for
// "<archive>.zip" and for "<archive>.zip.age".
std::string SignaturePath(const std::string& archivePath);

// What a signature file says.
struct ArchiveSignature {
    std::string archive;  // the archive's name as signed
    std::string key_id;   // the signer's
};

// Checks the text of a signature file against `key` and the digest of the
// archive's bytes.  Throws SignatureError: kMalformed (the file is not a
// signature file), kOtherKey (made with another key: the message names
// both ids), kMismatch (the digest is not the one signed, or the
// signature does not verify).
ArchiveSignature CheckSignature(std::string_view text, const VerifyKey& key,
                                const Sha256::Digest& digest);

// Reads the signature file of `archivePath` (SignaturePath) and checks it
// as CheckSignature does; kMissing when there is none.
ArchiveSignature CheckSignatureFile(const std::string& archivePath, const VerifyKey& key,
                                    const Sha256::Digest& digest);

// The SHA-256 of the file at `path`, read once from its start.  Throws
// std::runtime_error with the system's text.
Sha256::Digest FileSha256(const std::string& path);

}  // namespace age
