// Files encrypted to public keys in the age v1 format
// (age-encryption.org/v1), X25519 recipients only, so that the standard
// `age` tool opens what we write and we open what it writes.
//
// Encrypting (the cloud upload):
//
//   auto recipients = age::ParseRecipients("age1...,age1...");
//   age::Encryptor enc(recipients, [&](const void* p, size_t n) { out.write(p, n); });
//   enc.Write(data, size);  // as often as needed
//   enc.Finish();
//
// or, where the ciphertext is pulled (a libcurl read callback):
//
//   age::EncryptingReader reader(recipients, readPlaintext);
//   size_t n = reader.Read(buffer, size);  // 0 at the end
//
// Decrypting (the restore):
//
//   auto identities = age::ReadIdentityFile(path);  // refused unless chmod 600
//   age::Decryptor dec(identities, readCiphertext);  // reads and checks the header
//   while (size_t n = dec.Read(buffer, sizeof buffer)) use(buffer, n);
//
// Memory is bounded by a few 64 KiB chunks whatever the size of the file.
// Every failure is an age::AgeError whose what() is the text to show the
// user; no message ever contains a secret key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace age {

namespace crypto {
class ChaCha20Poly1305;
}

enum class ErrorKind {
    BadKey,              // a recipient or identity text is not a valid key
    IdentityFile,        // the identity file cannot be used (missing, open to others, bad line)
    NoMatchingIdentity,  // the file is not encrypted to any of the identities given
    BadHeader,           // the header is malformed or its MAC is wrong
    Damaged,             // a payload chunk failed authentication (changed, cut or extended)
    Truncated,           // the file ends before its final chunk
    Library,             // OpenSSL failed
};

class AgeError : public std::runtime_error {
  public:
    AgeError(ErrorKind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    ErrorKind Kind() const { return kind_; }

  private:
    ErrorKind kind_;
};

// Plaintext bytes per payload chunk.
inline constexpr size_t kChunkSize = 64 * 1024;

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

// An X25519 public key, written "age1..." (Bech32, lower case).
class Recipient {
  public:
    // Throws AgeError (BadKey) when `text` is not an X25519 recipient; the
    // message quotes the text (cut to 80 characters) and says what is wrong.
    // A secret key given by mistake is refused without being quoted.
    static Recipient Parse(std::string_view text);
    static Recipient FromKey(const std::array<uint8_t, 32>& key) { return Recipient(key); }

    const std::array<uint8_t, 32>& Key() const { return key_; }
    std::string Text() const;  // "age1..."

    bool operator==(const Recipient& other) const = default;

  private:
    explicit Recipient(const std::array<uint8_t, 32>& key) : key_(key) {}
    std::array<uint8_t, 32> key_;
};

// Splits a comma-separated list of recipients, blanks around each allowed.
// Empty (or blank) text gives an empty list.  Throws AgeError (BadKey) for
// the first malformed key, naming it, or for an empty item ("a,,b").
std::vector<Recipient> ParseRecipients(std::string_view commaSeparated);

// An X25519 secret key, written "AGE-SECRET-KEY-1..." (Bech32, upper case).
// The secret is wiped from memory when the object goes.
class Identity {
  public:
    // Throws AgeError (BadKey) when `text` is not an X25519 identity; the
    // message never contains the text.
    static Identity Parse(std::string_view text);

    Identity(const Identity& other) = default;
    Identity& operator=(const Identity& other) = default;
    ~Identity();

    // The matching public key.
    Recipient PublicKey() const;

  private:
    friend class Decryptor;
    explicit Identity(const std::array<uint8_t, 32>& secret) : secret_(secret) {}
    std::array<uint8_t, 32> secret_;
};

// Reads an identity file as age-keygen writes it: one "AGE-SECRET-KEY-1..."
// per line; lines starting with '#' and blank lines are skipped.  Throws
// AgeError (IdentityFile) when the file cannot be read ("Cannot open file
// ..." with the system's text), when group or others may access it (it holds
// a secret: chmod 600), when a line is not an identity (the message gives
// the line number, never its text) or when it holds no identity.
std::vector<Identity> ReadIdentityFile(const std::string& path);

// ---------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------

// Receives output bytes; throws to stop the producer.
using ByteSink = std::function<void(const void* data, size_t size)>;
// Fills up to `size` bytes of `buffer`; returns how many, 0 only at the end;
// throws on a read error.
using ByteSource = std::function<size_t(void* buffer, size_t size)>;

// The exact size of the age file that Encryptor writes for `plaintextSize`
// bytes and `recipientCount` X25519 recipients.
uint64_t EncryptedSize(uint64_t plaintextSize, size_t recipientCount);

// Encrypts one file to a set of recipients: a fresh file key, the header
// with one X25519 stanza per recipient, then the payload in 64 KiB chunks.
class Encryptor {
  public:
    // Writes the header and the payload nonce to `sink` at once.
    // REQUIRES: recipients is not empty.
    Encryptor(const std::vector<Recipient>& recipients, ByteSink sink);
    ~Encryptor();
    Encryptor(const Encryptor&) = delete;
    Encryptor& operator=(const Encryptor&) = delete;

    // Adds plaintext; whole chunks go to the sink as they fill.
    // REQUIRES: Finish() has not been called.
    void Write(const void* data, size_t size);

    // Writes the final chunk (empty only when nothing was written).
    // REQUIRES: Finish() has not been called.
    void Finish();

  private:
    void Flush(bool last);

    ByteSink sink_;
    std::unique_ptr<crypto::ChaCha20Poly1305> aead_;
    std::vector<uint8_t> plain_;   // the chunk being filled
    std::vector<uint8_t> sealed_;  // the chunk as it goes out
    size_t filled_ = 0;
    uint64_t counter_ = 0;
    bool finished_ = false;
};

// The ciphertext of a plaintext source, pulled piece by piece.
class EncryptingReader {
  public:
    // Writes nothing yet; the header is the first thing Read gives.
    // REQUIRES: recipients is not empty.
    EncryptingReader(const std::vector<Recipient>& recipients, ByteSource plaintext);
    ~EncryptingReader();

    // Up to `size` bytes of the age file; 0 only once all of it was given.
    // Errors of the plaintext source pass through.
    size_t Read(void* buffer, size_t size);

  private:
    ByteSource source_;
    std::vector<uint8_t> pending_;  // ciphertext not yet given out
    size_t given_ = 0;              // of pending_
    std::vector<uint8_t> input_;
    bool finished_ = false;
    Encryptor encryptor_;  // last: its constructor writes into pending_
};

// Decrypts an age file with the first of the identities that opens it.
class Decryptor {
  public:
    // Reads the header, finds the file key with one of the identities and
    // checks the header MAC.  Throws AgeError: NoMatchingIdentity, BadHeader
    // (malformed, non-canonical base64, wrong MAC), Truncated.
    Decryptor(const std::vector<Identity>& identities, ByteSource ciphertext);
    ~Decryptor();
    Decryptor(const Decryptor&) = delete;
    Decryptor& operator=(const Decryptor&) = delete;

    // Up to `size` bytes of plaintext; 0 only at the end of a file whose
    // every chunk, the final one included, was authenticated.  A chunk's
    // bytes are given only after its tag was checked.  Throws AgeError:
    // Damaged (a chunk changed, the file cut at a chunk boundary, bytes after
    // the final chunk, an empty final chunk after full ones), Truncated.
    size_t Read(void* buffer, size_t size);

  private:
    class Input;
    void ReadHeader(const std::vector<Identity>& identities);
    void NextChunk();

    std::unique_ptr<Input> input_;
    std::unique_ptr<crypto::ChaCha20Poly1305> aead_;
    std::vector<uint8_t> plain_;  // the current chunk, authenticated
    size_t plain_pos_ = 0;
    size_t plain_end_ = 0;
    uint64_t counter_ = 0;
    bool done_ = false;
};

}  // namespace age
