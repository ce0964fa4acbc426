// Streams: the encryptor and the decryptor of age files.
#include "age/age_stream.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "age/age_crypto.h"
#include "age/age_encoding.h"
#include "base/contract.h"
#include "base/scope_guard.h"

namespace age {
namespace {

using crypto::Key32;
using encoding::Base64Decode;
using encoding::Base64Encode;

// EncryptedSize counts this line's length and ReadHeader compares the whole line with it, so
// writer, size formula and reader change together.
constexpr std::string_view kVersionLine = "age-encryption.org/v1";
constexpr std::string_view kX25519Info = "age-encryption.org/v1/X25519";
constexpr size_t kFileKeySize = 16;
constexpr size_t kPayloadNonceSize = 16;
constexpr size_t kSealedChunkSize = kChunkSize + crypto::kTagSize;
constexpr size_t kColumns = 64;  // stanza body lines
// Bounds on what a header may take, so that a hostile file cannot make the
// reader hold more than this.
constexpr size_t kMaxHeaderSize = 1024 * 1024;
// Must stay below the capacity of Decryptor::Input, because Line asks Fill for up to one byte more
// than this, 16385 of 65553.
constexpr size_t kMaxLineSize = 16 * 1024;

// A 16-byte file key (or any secret) that is wiped when it goes.
template <size_t N>
struct Secret {
    std::array<uint8_t, N> bytes{};
    Secret() = default;
    // Copying is off so that no second copy escapes the wipe in the destructor. A Key32 has no
    // such wipe of its own, which is why the functions below cleanse theirs by hand or with a
    // ScopeGuard.
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { crypto::Cleanse(bytes.data(), bytes.size()); }
    uint8_t* data() { return bytes.data(); }
    const uint8_t* data() const { return bytes.data(); }
};

// The 12-byte nonce of payload chunk `counter`: an 11-byte big-endian
// counter and the final-chunk flag.
void ChunkNonce(uint64_t counter, bool last, uint8_t (&nonce)[crypto::kNonceSize]) {
    std::memset(nonce, 0, sizeof nonce);
    // The low byte lands in nonce[10] and higher bytes go leftwards, leaving nonce[0] to nonce[2]
    // zero. Counter 258 (0x0102) gives nonce[9] = 1 and nonce[10] = 2.
    for (int i = 0; i < 8; ++i) nonce[10 - i] = uint8_t(counter >> (8 * i));
    nonce[11] = last ? 1 : 0;
}

// Derives the key that seals the file key for one recipient. The salt is the ephemeral share
// followed by the recipient's public key, so both sides must pass them in this order: NewHeader
// has the two at hand, while ReadHeader takes the share from the stanza and recomputes the public
// key from the identity.
Key32 WrapKey(const Key32& shared, const Key32& share, const Key32& recipient) {
    uint8_t salt[64];
    std::memcpy(salt, share.data(), 32);
    std::memcpy(salt + 32, recipient.data(), 32);
    return crypto::HkdfSha256(shared.data(), shared.size(), salt, sizeof salt, kX25519Info);
}

// Keys the header MAC. The info text alone separates it from the payload key, as both come from
// the same file key.
Key32 HeaderKey(const Secret<kFileKeySize>& fileKey) {
    return crypto::HkdfSha256(fileKey.data(), kFileKeySize, nullptr, 0, "header");
}

// The payload nonce is the HKDF salt here, not a cipher nonce. `nonce` must point at
// kPayloadNonceSize readable bytes.
Key32 PayloadKey(const Secret<kFileKeySize>& fileKey, const uint8_t* nonce) {
    return crypto::HkdfSha256(fileKey.data(), kFileKeySize, nonce, kPayloadNonceSize, "payload");
}

// `why` is put in the middle of a sentence, so it must come without a closing full stop.
[[noreturn]] void HeaderError(const std::string& why) {
    throw AgeError(ErrorKind::BadHeader, "Şifreli dosyanın başlığı geçersiz: " + why + ".");
}

}  // namespace

// ---------------------------------------------------------------------------
// Encryption
// ---------------------------------------------------------------------------

uint64_t EncryptedSize(uint64_t plaintextSize, size_t recipientCount) {
    // "-> X25519 " + 43 + LF, then a body of 43 characters + LF.
    const uint64_t stanza = 10 + 43 + 1 + 43 + 1;
    // For one recipient this is 22 + 98 + 48 = 168 bytes. An empty plaintext then adds the 16-byte
    // nonce and one bare tag, 200 bytes in all.
    const uint64_t header = kVersionLine.size() + 1 + stanza * recipientCount + 4 + 43 + 1;
    // Rounds up: 65536 bytes make one chunk, 65537 make two. Empty input still counts one, since
    // the final chunk is written even when it holds nothing.
    const uint64_t chunks = plaintextSize == 0 ? 1 : (plaintextSize + kChunkSize - 1) / kChunkSize;
    return header + kPayloadNonceSize + plaintextSize + chunks * crypto::kTagSize;
}

namespace {

// The header to `recipients` of a fresh file key, followed by a fresh
// payload nonce; `payloadKey` gets the key the chunks are sealed with.
std::string NewHeader(const std::vector<Recipient>& recipients, Key32& payloadKey) {
    DBV_CHECK(!recipients.empty());
    Secret<kFileKeySize> fileKey;
    crypto::Random(fileKey.data(), kFileKeySize);

    std::string header(kVersionLine);
    header += '\n';
    for (const Recipient& r : recipients) {
        Secret<32> ephemeral;
        crypto::Random(ephemeral.data(), 32);
        const Key32 share = crypto::X25519Public(ephemeral.bytes);
        Secret<32> shared;
        // The exchange is refused for a key that gives no usable secret. The throw leaves before
        // any header text has been handed to a caller, so one bad recipient fails the whole file.
        if (!crypto::X25519Shared(ephemeral.bytes, r.Key(), shared.bytes)) {
            throw AgeError(ErrorKind::BadKey, "age ortak anahtarı \"" + r.Text() +
                                                  "\" kullanılamaz: eğrinin küçük "
                                                  "mertebeli bir noktası.");
        }
        Key32 wrapKey = WrapKey(shared.bytes, share, r.Key());
        ScopeGuard wipe([&] { crypto::Cleanse(wrapKey.data(), wrapKey.size()); });
        uint8_t body[kFileKeySize + crypto::kTagSize];
        // A zero nonce is acceptable only because each wrap key comes from a fresh ephemeral key
        // and seals exactly one message. Reusing the ephemeral key for a second message to the
        // same recipient would break that.
        const uint8_t zeroNonce[crypto::kNonceSize] = {};
        crypto::ChaCha20Poly1305(wrapKey, crypto::ChaCha20Poly1305::Direction::Seal)
            .Seal(zeroNonce, fileKey.data(), kFileKeySize, body);
        header += "-> X25519 " + Base64Encode(share.data(), share.size()) + "\n";
        // A 32-byte body is 43 characters: one line, shorter than 64.
        header += Base64Encode(body, sizeof body) + "\n";
    }
    // The MAC covers the header up to and including these three dashes, but not the blank after
    // them, so that blank is added only once the MAC is computed. ReadHeader cuts its copy at the
    // same place.
    header += "---";
    Key32 macKey = HeaderKey(fileKey);
    const Key32 mac = crypto::HmacSha256(macKey, header.data(), header.size());
    crypto::Cleanse(macKey.data(), macKey.size());
    header += " " + Base64Encode(mac.data(), mac.size()) + "\n";

    uint8_t nonce[kPayloadNonceSize];
    crypto::Random(nonce, sizeof nonce);
    payloadKey = PayloadKey(fileKey, nonce);
    // The nonce follows the header as raw bytes, not base64. The payload key depends on it, so it
    // has to reach the reader unchanged.
    header.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
    return header;
}

}  // namespace

// The header goes to the sink from inside the constructor, so the sink must be ready for calls
// before the Encryptor exists as a whole. If the sink throws, no Encryptor is made.
Encryptor::Encryptor(const std::vector<Recipient>& recipients, ByteSink sink)
    : sink_(std::move(sink)), plain_(kChunkSize), sealed_(kSealedChunkSize) {
    Key32 payloadKey;
    ScopeGuard wipe([&] { crypto::Cleanse(payloadKey.data(), payloadKey.size()); });
    const std::string head = NewHeader(recipients, payloadKey);
    aead_ = std::make_unique<crypto::ChaCha20Poly1305>(payloadKey,
                                                       crypto::ChaCha20Poly1305::Direction::Seal);
    sink_(head.data(), head.size());
}

Encryptor::~Encryptor() { crypto::Cleanse(plain_.data(), plain_.size()); }

// Gathers plaintext in plain_ and seals a chunk through Flush once a further byte proves it is not
// the last. Writing 65536 bytes sends nothing; one more byte sends chunk 0, and Finish then seals
// the single byte as the final chunk. A write of size 0 changes nothing.
void Encryptor::Write(const void* data, size_t size) {
    DBV_CHECK(!finished_);
    auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // A full chunk goes out only when more follows: the last chunk,
        // full or not, carries the final flag.
        if (filled_ == kChunkSize) Flush(false);
        // At least 1, because a full buffer was flushed just above, so the loop moves on at each
        // turn.
        const size_t take = std::min(size, kChunkSize - filled_);
        std::memcpy(plain_.data() + filled_, p, take);
        filled_ += take;
        p += take;
        size -= take;
    }
}

void Encryptor::Finish() {
    DBV_CHECK(!finished_);
    Flush(true);
    finished_ = true;
}

// Seals what plain_ holds, which may be less than a chunk only when `last` is true; Write and
// Finish keep to that.
void Encryptor::Flush(bool last) {
    uint8_t nonce[crypto::kNonceSize];
    ChunkNonce(counter_, last, nonce);
    aead_->Seal(nonce, plain_.data(), filled_, sealed_.data());
    // The counter and the fill level move on before the sink is called. A sink that throws
    // therefore cannot cause another chunk to be sealed under the same nonce.
    ++counter_;
    const size_t size = filled_ + crypto::kTagSize;
    filled_ = 0;
    sink_(sealed_.data(), size);
}

// The sink keeps `this`, so the reader must stay at one address; the Encryptor member, which
// cannot be copied, makes sure of it. The header is in pending_ when the constructor returns.
EncryptingReader::EncryptingReader(const std::vector<Recipient>& recipients, ByteSource plaintext)
    : source_(std::move(plaintext)),
      input_(kChunkSize),
      encryptor_(recipients, [this](const void* data, size_t size) {
          auto* p = static_cast<const uint8_t*>(data);
          pending_.insert(pending_.end(), p, p + size);
      }) {}

EncryptingReader::~EncryptingReader() { crypto::Cleanse(input_.data(), input_.size()); }

size_t EncryptingReader::Read(void* buffer, size_t size) {
    if (size == 0) return 0;
    // A turn may yield no ciphertext: the first 65536 plaintext bytes only fill the encryptor. The
    // loop goes on until something is pending or the end was reached, so that 0 is not returned
    // early. As one input holds at most a chunk, a turn adds at most one sealed chunk to pending_.
    while (given_ == pending_.size()) {
        if (finished_) return 0;
        pending_.clear();
        given_ = 0;
        const size_t n = source_(input_.data(), input_.size());
        if (n == 0) {
            // Finish still puts the final chunk in pending_, so the loop condition ends the loop
            // and the chunk is given out before a later call returns 0.
            encryptor_.Finish();
            finished_ = true;
        } else {
            encryptor_.Write(input_.data(), n);
        }
    }
    const size_t n = std::min(size, pending_.size() - given_);
    std::memcpy(buffer, pending_.data() + given_, n);
    given_ += n;
    return n;
}

SeekableEncryption::SeekableEncryption(const std::vector<Recipient>& recipients,
                                       uint64_t plaintextSize)
    : plain_size_(plaintextSize),
      chunks_(plaintextSize == 0 ? 1 : (plaintextSize + kChunkSize - 1) / kChunkSize),
      size_(EncryptedSize(plaintextSize, recipients.size())) {
    head_ = NewHeader(recipients, payload_key_);
    // Size() can be reported before a byte is sealed, so the computed size is held against the
    // real header length here. A change to the header format that misses EncryptedSize stops at
    // this check.
    DBV_CHECK(head_.size() + plain_size_ + chunks_ * crypto::kTagSize == size_);
}

SeekableEncryption::~SeekableEncryption() {
    crypto::Cleanse(payload_key_.data(), payload_key_.size());
}

SeekableEncryption::Cursor::Cursor(const SeekableEncryption& file, PlainReader plaintext)
    : file_(file),
      plaintext_(std::move(plaintext)),
      aead_(std::make_unique<crypto::ChaCha20Poly1305>(file.payload_key_,
                                                       crypto::ChaCha20Poly1305::Direction::Seal)),
      sealed_(kSealedChunkSize) {}

// sealed_ holds plaintext between the read and the sealing, and still does if the reader threw,
// hence the wipe.
SeekableEncryption::Cursor::~Cursor() { crypto::Cleanse(sealed_.data(), sealed_.size()); }

// Loads and seals one chunk, replacing the one held. REQUIRES: chunk < chunks_, or the subtraction
// below wraps. With 150000 plaintext bytes, chunk 2 starts at 131072 and has 18928 bytes. Sealing
// a chunk again uses the same key and nonce, so the plaintext reader must give the same bytes each
// time.
void SeekableEncryption::Cursor::Seal(uint64_t chunk) {
    const uint64_t first = chunk * kChunkSize;
    const size_t size = size_t(std::min<uint64_t>(kChunkSize, file_.plain_size_ - first));
    // The plaintext is read into the buffer and sealed where it lies.
    chunk_ = UINT64_MAX;  // a failed read leaves no chunk behind
    // For an empty file the reader is not called at all, and the chunk is just a tag.
    if (size > 0) plaintext_(first, sealed_.data(), size);
    uint8_t nonce[crypto::kNonceSize];
    ChunkNonce(chunk, chunk + 1 == file_.chunks_, nonce);
    aead_->Seal(nonce, sealed_.data(), size, sealed_.data());
    sealed_size_ = size + crypto::kTagSize;
    // Set last, so that Read reuses the buffer only when it holds a fully sealed chunk.
    chunk_ = chunk;
}

void SeekableEncryption::Cursor::Read(uint64_t offset, void* buffer, size_t size) {
    // Written as a subtraction so that a huge offset plus size cannot wrap round and pass.
    DBV_CHECK(offset <= file_.size_ && size <= file_.size_ - offset);
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t head = file_.head_.size();
    // The part that lies in the header is copied from head_; what remains then starts exactly at
    // the first sealed chunk.
    if (offset < head) {
        const size_t n = size_t(std::min<uint64_t>(size, head - offset));
        std::memcpy(out, file_.head_.data() + offset, n);
        out += n;
        offset += n;
        size -= n;
    }
    while (size > 0) {
        const uint64_t at = offset - head;
        // Sealed chunks lie 65552 bytes apart. With one recipient the head is 184 bytes, so offset
        // 70000 is payload byte 69816: chunk 1, byte 4264 within it.
        const uint64_t chunk = at / kSealedChunkSize;
        // Consecutive small reads within one chunk are served from the buffer; going back to an
        // earlier chunk seals it anew.
        if (chunk != chunk_) Seal(chunk);
        const size_t within = size_t(at % kSealedChunkSize);
        const size_t n = std::min(size, sealed_size_ - within);
        std::memcpy(out, sealed_.data() + within, n);
        out += n;
        offset += n;
        size -= n;
    }
}

// ---------------------------------------------------------------------------
// Decryption
// ---------------------------------------------------------------------------

// The ciphertext source with room for one sealed chunk and one byte more,
// which tells whether that chunk is the last.
class Decryptor::Input {
  public:
    explicit Input(ByteSource source) : source_(std::move(source)), buffer_(kSealedChunkSize + 1) {}

    // Makes `want` bytes available unless the source ends first; returns
    // how many are.  REQUIRES: want <= capacity.
    size_t Fill(size_t want) {
        DBV_CHECK(want <= buffer_.size());
        // Moves the unread bytes to the front only when too few are left. Afterwards the whole
        // capacity lies ahead, so `want` fits and the source is never asked for zero bytes, which
        // would look like its end. Pointers from Data() do not survive a call to Fill.
        if (begin_ > 0 && end_ - begin_ < want) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        while (end_ - begin_ < want && !eof_) {
            // Asks for all the free room, not just `want`, so header parsing also buffers payload
            // bytes that NextChunk uses later.
            const size_t n = source_(buffer_.data() + end_, buffer_.size() - end_);
            DBV_CHECK(n <= buffer_.size() - end_);
            // Remembered, so that the source is not called again after it reported its end.
            if (n == 0) eof_ = true;
            end_ += n;
        }
        return end_ - begin_;
    }
    const uint8_t* Data() const { return buffer_.data() + begin_; }
    // REQUIRES: n is at most what the last Fill returned; nothing checks it here.
    void Consume(size_t n) { begin_ += n; }

    // The next header line without its LF; empty when the source ends
    // before one.  Throws BadHeader beyond kMaxLineSize.
    std::optional<std::string> Line() {
        for (size_t scanned = 0;;) {
            // One byte more than already searched is enough to make progress, and the search
            // resumes at `scanned`, so no byte is looked at twice.
            const size_t have = Fill(std::min(scanned + 1, kMaxLineSize + 1));
            auto* p = Data();
            auto* lf = static_cast<const uint8_t*>(std::memchr(p + scanned, '\n', have - scanned));
            if (lf) {
                std::string line(reinterpret_cast<const char*>(p), size_t(lf - p));
                Consume(line.size() + 1);
                return line;
            }
            if (have > kMaxLineSize) HeaderError("çok uzun bir satır var");
            // No new byte came, so the source is at its end. Leftover bytes without an LF count as
            // no line too.
            if (have == scanned) return std::nullopt;  // ended
            scanned = have;
        }
    }

  private:
    ByteSource source_;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
};

namespace {

// The parser refuses empty arguments and stores at least one, so args[0], the recipient type, can
// be read without a check.
struct Stanza {
    std::vector<std::string> args;
    encoding::Bytes body;
};

// The padding sign '=' is not among these, so a padded body is refused before decoding.
bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

}  // namespace

Decryptor::Decryptor(const std::vector<Identity>& identities, ByteSource ciphertext)
    : input_(std::make_unique<Input>(std::move(ciphertext))) {
    ReadHeader(identities);
}

Decryptor::~Decryptor() { crypto::Cleanse(plain_.data(), plain_.size()); }

// Works in the order the format forces: parse the stanzas, unwrap the file key, and only then
// check the MAC, whose key comes from the file key. Until that check passes the header is
// unauthenticated, so the form and size checks must hold on their own. The payload key is set up
// last.
void Decryptor::ReadHeader(const std::vector<Identity>& identities) {
    std::string header;  // the bytes the MAC covers
    auto next = [&]() -> std::string {
        auto line = input_->Line();
        if (!line) {
            throw AgeError(ErrorKind::Truncated,
                           "Şifreli dosya eksik: dosya başlığın sonundan önce bitiyor.");
        }
        // Checked before the line is appended, counting its LF, so `header` does not grow past the
        // bound.
        if (header.size() + line->size() + 1 > kMaxHeaderSize) HeaderError("başlık çok uzun");
        header += *line;
        header += '\n';
        return *line;
    };

    std::string line = next();
    if (line != kVersionLine) {
        // Another version of the format gets its own message, with the quoted line cut to 40
        // characters.
        if (line.rfind("age-encryption.org/", 0) == 0)
            HeaderError("desteklenmeyen sürüm \"" + line.substr(0, 40) + "\"");
        HeaderError("dosya age biçiminde değil");
    }

    std::vector<Stanza> stanzas;
    for (line = next(); line.rfind("-> ", 0) == 0; line = next()) {
        Stanza s;
        std::string_view rest = std::string_view(line).substr(3);
        for (size_t start = 0;;) {
            size_t space = rest.find(' ', start);
            // Without a further blank `space` is npos and substr stops at the end of the line.
            // "X25519 abc" gives "X25519", then "abc"; a doubled or trailing blank gives an empty
            // argument and is refused.
            std::string_view arg = rest.substr(start, space - start);
            if (arg.empty() ||
                !std::all_of(arg.begin(), arg.end(), [](char c) { return c >= 0x21 && c <= 0x7E; }))
                HeaderError("bir alıcı bölümünün bağımsız değişkenleri bozuk");
            s.args.emplace_back(arg);
            if (space == std::string_view::npos) break;
            start = space + 1;
        }
        std::string body;
        for (;;) {
            std::string bodyLine = next();
            if (bodyLine.size() > kColumns ||
                !std::all_of(bodyLine.begin(), bodyLine.end(), IsBase64Char))
                HeaderError("bir alıcı bölümünün gövdesi bozuk");
            body += bodyLine;
            // Only a line shorter than 64 characters ends a body. A 48-byte body encodes to
            // exactly 64, so an empty line must follow it.
            if (bodyLine.size() < kColumns) break;
        }
        auto decoded = Base64Decode(body);
        if (!decoded) HeaderError("bir alıcı bölümünün gövdesi bozuk");
        s.body = std::move(*decoded);
        stanzas.push_back(std::move(s));
    }
    if (stanzas.empty()) HeaderError("hiç alıcı bölümü yok");
    if (line.rfind("--- ", 0) != 0) HeaderError("beklenmeyen bir satır var");
    const std::string macText = line.substr(4);
    auto mac = Base64Decode(macText);
    if (!mac || mac->size() != 32) HeaderError("başlık doğrulama kodu bozuk");
    // Takes off the MAC text, the blank before it and the LF that `next` added: 43 + 2 = 45
    // characters for a 32-byte MAC.
    header.resize(header.size() - macText.size() - 2);  // the MAC covers up to "---"

    // The file key from the first X25519 stanza one of the identities opens.
    Secret<kFileKeySize> fileKey;
    bool found = false;
    for (const Stanza& s : stanzas) {
        if (s.args[0] != "X25519") continue;  // other recipient types are not ours
        std::optional<encoding::Bytes> share;
        // The argument count is tested first, as args[1] may not exist.
        if (s.args.size() != 2 || !(share = Base64Decode(s.args[1])) || share->size() != 32 ||
            s.body.size() != kFileKeySize + crypto::kTagSize)
            HeaderError("bir X25519 alıcı bölümü bozuk");
        if (found) continue;  // the rest are still checked for form
        Key32 shareKey;
        std::copy(share->begin(), share->end(), shareKey.begin());
        for (const Identity& id : identities) {
            Secret<32> shared;
            if (!crypto::X25519Shared(id.secret_, shareKey, shared.bytes))
                HeaderError("bir X25519 alıcı bölümünün paylaşımı geçersiz");
            // The public key must be the one the sender used, or the salt differs and the
            // unwrapping fails even with the right secret.
            Key32 wrapKey = WrapKey(shared.bytes, shareKey, crypto::X25519Public(id.secret_));
            ScopeGuard wipe([&] { crypto::Cleanse(wrapKey.data(), wrapKey.size()); });
            const uint8_t zeroNonce[crypto::kNonceSize] = {};
            crypto::ChaCha20Poly1305 aead(wrapKey, crypto::ChaCha20Poly1305::Direction::Open);
            // A failed open is not an error: it only means the stanza is for someone else, so the
            // next identity is tried.
            if (aead.Open(zeroNonce, s.body.data(), s.body.size(), fileKey.data())) {
                found = true;
                break;
            }
        }
    }
    if (!found) {
        throw AgeError(ErrorKind::NoMatchingIdentity,
                       "Şifreli dosya verilen kimliklerin hiçbirine şifrelenmemiş; kimlik "
                       "dosyası bu dosyanın alıcılarından birinin gizli anahtarı olmalı.");
    }
    Key32 macKey = HeaderKey(fileKey);
    const Key32 expected = crypto::HmacSha256(macKey, header.data(), header.size());
    crypto::Cleanse(macKey.data(), macKey.size());
    if (!crypto::EqualConstantTime(expected.data(), mac->data(), expected.size()))
        HeaderError("başlık doğrulanamadı (değiştirilmiş)");

    if (input_->Fill(kPayloadNonceSize) < kPayloadNonceSize) {
        throw AgeError(ErrorKind::Truncated,
                       "Şifreli dosya eksik: dosya, şifreli içerik başlamadan bitiyor.");
    }
    // The key is derived before Consume, while Data() still points at the nonce.
    Key32 payloadKey = PayloadKey(fileKey, input_->Data());
    input_->Consume(kPayloadNonceSize);
    aead_ = std::make_unique<crypto::ChaCha20Poly1305>(payloadKey,
                                                       crypto::ChaCha20Poly1305::Direction::Open);
    crypto::Cleanse(payloadKey.data(), payloadKey.size());
    plain_.resize(kChunkSize);
}

size_t Decryptor::Read(void* buffer, size_t size) {
    if (size == 0) return 0;
    // NextChunk either leaves bytes to give or sets done_. An empty file's only chunk leaves none,
    // and the next turn returns 0.
    while (plain_pos_ == plain_end_) {
        if (done_) return 0;
        NextChunk();
    }
    const size_t n = std::min(size, plain_end_ - plain_pos_);
    std::memcpy(buffer, plain_.data() + plain_pos_, n);
    plain_pos_ += n;
    return n;
}

void Decryptor::NextChunk() {
    // One byte beyond a whole sealed chunk says whether another follows.
    const size_t have = input_->Fill(kSealedChunkSize + 1);
    // The final flag in the nonce is taken from this guess, and the tag confirms it. A file cut
    // after a whole chunk has 65552 bytes here, so that chunk is opened as final though it was
    // sealed as not final, and fails. Bytes after the final chunk cause the opposite mismatch.
    const bool last = have <= kSealedChunkSize;
    const size_t size = last ? have : kSealedChunkSize;
    if (size < crypto::kTagSize) {
        throw AgeError(ErrorKind::Truncated,
                       "Şifreli dosya eksik: dosya son parçasından önce bitiyor.");
    }
    const std::string damaged =
        "Şifreli dosya bozuk, eksik ya da değiştirilmiş: " + std::to_string(counter_ + 1) +
        ". parça doğrulanamadı.";
    // Only an empty file ends with an empty chunk.
    if (last && size == crypto::kTagSize && counter_ > 0)
        throw AgeError(ErrorKind::Damaged, damaged);
    uint8_t nonce[crypto::kNonceSize];
    ChunkNonce(counter_, last, nonce);
    if (!aead_->Open(nonce, input_->Data(), size, plain_.data())) {
        // The buffer may still hold the previous chunk's plaintext. The positions and the input
        // are untouched, so a later Read gives out nothing from the failed chunk.
        crypto::Cleanse(plain_.data(), plain_.size());
        throw AgeError(ErrorKind::Damaged, damaged);
    }
    input_->Consume(size);
    ++counter_;
    plain_pos_ = 0;
    plain_end_ = size - crypto::kTagSize;
    // Read looks at done_ only once the chunk is used up, so the final bytes are still given out.
    done_ = last;
}

}  // namespace age
