// Streams of the age v1 format: the encryptor that writes an age file to a
// set of recipients (pushed to a sink, or pulled by a reader) and the
// decryptor that opens one with identities.  Memory is bounded by a few
// 64 KiB chunks whatever the size of the file.  Every failure is an
// age::AgeError.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "age/age_error.h"
#include "age/age_keys.h"

namespace age {

namespace crypto {
class ChaCha20Poly1305;
}

// Plaintext bytes per payload chunk.
inline constexpr size_t kChunkSize = 64 * 1024;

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

// An age file of a plaintext whose size is known in advance, produced from
// any offset, in any order and as often as asked: the file key, the header
// and the payload nonce are fixed when it is made, and each 64 KiB chunk is
// sealed from its own plaintext alone.  Reading one range twice gives the
// same bytes (an upload's part sent again), and the whole is an age file as
// Encryptor writes it, whatever order it was read in.
//
//   age::SeekableEncryption file(recipients, plainSize);
//   age::SeekableEncryption::Cursor cursor(file, [&](uint64_t at, void* p, size_t n) {
//       ReadWhole(fd, at, p, n);
//   });
//   cursor.Read(offset, buffer, size);  // ciphertext [offset, offset + size)
class SeekableEncryption {
  public:
    // Fills `buffer` with plaintext bytes [offset, offset + size), all of
    // them; throws when it cannot (the error passes through Cursor::Read).
    using PlainReader = std::function<void(uint64_t offset, void* buffer, size_t size)>;

    // A fresh file key and payload nonce, the header with one X25519 stanza
    // per recipient.  REQUIRES: recipients is not empty.
    SeekableEncryption(const std::vector<Recipient>& recipients, uint64_t plaintextSize);
    ~SeekableEncryption();
    SeekableEncryption(const SeekableEncryption&) = delete;
    SeekableEncryption& operator=(const SeekableEncryption&) = delete;

    // The size of the age file: EncryptedSize(plaintextSize, recipients).
    uint64_t Size() const { return size_; }
    uint64_t PlaintextSize() const { return plain_size_; }

    // A reader of the ciphertext with its own cipher state and room for one
    // chunk; cursors of one file may work on different threads at once, one
    // thread each.  The file must outlive its cursors.
    class Cursor {
      public:
        Cursor(const SeekableEncryption& file, PlainReader plaintext);
        ~Cursor();
        Cursor(const Cursor&) = delete;
        Cursor& operator=(const Cursor&) = delete;

        // Ciphertext bytes [offset, offset + size) into `buffer`.  Each chunk
        // it touches is read and sealed once while the reads go forward.
        // REQUIRES: offset + size <= file.Size().
        void Read(uint64_t offset, void* buffer, size_t size);

      private:
        void Seal(uint64_t chunk);

        const SeekableEncryption& file_;
        PlainReader plaintext_;
        std::unique_ptr<crypto::ChaCha20Poly1305> aead_;
        std::vector<uint8_t> sealed_;  // chunk `chunk_`, sealed
        size_t sealed_size_ = 0;
        uint64_t chunk_ = UINT64_MAX;  // none yet
    };

  private:
    std::string head_;  // the header and the payload nonce
    std::array<uint8_t, 32> payload_key_{};
    uint64_t plain_size_ = 0;
    uint64_t chunks_ = 0;  // at least one (an empty file has an empty final chunk)
    uint64_t size_ = 0;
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
