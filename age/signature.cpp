#include "age/signature.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "age/age_crypto.h"
#include "age/age_encoding.h"
#include "base/files.h"
#include "base/private_file.h"
#include "base/scope_guard.h"

namespace age {
namespace {

constexpr std::string_view kFirstLine = "dbvault-signature 1";
// A signature file is a few hundred bytes; anything much larger is not one.
constexpr size_t kLargestSignatureFile = 4096;
// A key file, private or public, is a few hundred bytes too.
constexpr size_t kLargestKeyFile = 64 * 1024;

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

SignatureError KeyFileError(const std::string& text) {
    return SignatureError(SignatureError::kKeyFile, text);
}

// The whole of a public file, at most `limit` bytes; false with errno set
// when it cannot be read (EFBIG: larger).
bool ReadSmallFile(const std::string& path, size_t limit, std::string& out) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    out.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buffer, size_t(n));
        if (out.size() > limit) {
            errno = EFBIG;
            return false;
        }
    }
}

bool Contains(std::string_view text, std::string_view what) {
    return text.find(what) != std::string_view::npos;
}

// The value of the line "<key>: <value>" at `text`'s front, which it then
// leaves; empty when the line is not that.
std::optional<std::string_view> TakeLine(std::string_view& text, std::string_view key) {
    const size_t eol = text.find('\n');
    if (eol == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol + 1);
    if (line.size() < key.size() + 2 || line.substr(0, key.size()) != key ||
        line.substr(key.size(), 2) != ": ")
        return std::nullopt;
    return line.substr(key.size() + 2);
}

// The four signed lines.
std::string SignedLines(const std::string& archive, const std::string& hexDigest,
                        const std::string& keyId) {
    return std::string(kFirstLine) + "\narchive: " + archive + "\nsha256: " + hexDigest +
           "\nkey: " + keyId + "\n";
}

}  // namespace

std::string VerifyKey::Id() const {
    // The DER of an Ed25519 SubjectPublicKeyInfo (RFC 8410): a fixed head,
    // then the 32 bytes of the key.
    static const uint8_t kHead[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                    0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
    Sha256 sha;
    sha.Update(kHead, sizeof kHead);
    sha.Update(raw_.data(), raw_.size());
    const Sha256::Digest d = sha.Final();
    return HexText(d.data(), 8);
}

VerifyKey VerifyKey::ReadFile(const std::string& path) {
    const std::string where = "İmza anahtarı dosyası " + Quoted(path);
    std::string text;
    if (!ReadSmallFile(path, kLargestKeyFile, text))
        throw KeyFileError(where + " okunamadı. " + std::strerror(errno));
    if (Contains(text, "PRIVATE KEY-----")) {
        crypto::Cleanse(text.data(), text.size());
        throw KeyFileError(where +
                           " bir gizli anahtar içeriyor; doğrulamak için ortak anahtar gerekir "
                           "(openssl pkey -in ANAHTAR -pubout).");
    }
    bool other = false;
    const auto raw = crypto::Ed25519PublicFromPem(text, other);
    if (!raw)
        throw KeyFileError(where + (other ? " Ed25519 değil, başka bir algoritmanın ortak anahtarı."
                                          : " PEM biçiminde bir Ed25519 ortak anahtarı "
                                            "(BEGIN PUBLIC KEY) içermiyor."));
    return VerifyKey(*raw);
}

SignKey SignKey::ReadFile(const std::string& path) {
    const std::string where = "İmza anahtarı dosyası " + Quoted(path);
    std::string text;
    ScopeGuard wipe([&] { crypto::Cleanse(text.data(), text.size()); });
    const files::PrivateRead read = files::ReadPrivate(path, text, kLargestKeyFile);
    if (read.fault == files::PrivateFault::kExposed)
        throw KeyFileError(files::ExposedFileText("İmza anahtarı dosyası", path, "Gizli anahtar"));
    if (!read) throw KeyFileError(where + " okunamadı. " + std::strerror(read.error));
    if (Contains(text, "ENCRYPTED PRIVATE KEY-----"))
        throw KeyFileError(where +
                           " parolayla şifrelenmiş; imza anahtarı parolasız olmalı (yalnızca "
                           "sahibinin okuyabildiği bir dosyada: chmod 600).");
    if (Contains(text, "PUBLIC KEY-----"))
        throw KeyFileError(where +
                           " bir ortak anahtar içeriyor; imzalamak için gizli anahtar gerekir "
                           "(openssl genpkey -algorithm ed25519).");
    bool other = false;
    const auto secret = crypto::Ed25519SecretFromPem(text, other);
    if (!secret)
        throw KeyFileError(where + (other ? " Ed25519 değil, başka bir algoritmanın anahtarı "
                                            "(openssl genpkey -algorithm ed25519)."
                                          : " PEM biçiminde bir Ed25519 gizli anahtarı "
                                            "(BEGIN PRIVATE KEY) içermiyor."));
    return SignKey(*secret);
}

SignKey::~SignKey() { crypto::Cleanse(secret_.data(), secret_.size()); }

VerifyKey SignKey::Public() const { return VerifyKey::FromRaw(crypto::Ed25519PublicOf(secret_)); }

std::string SignKey::SignatureText(const std::string& archiveName,
                                   const Sha256::Digest& digest) const {
    const std::string lines =
        SignedLines(archiveName, HexText(digest.data(), digest.size()), Public().Id());
    const crypto::Signature64 sig = crypto::Ed25519Sign(secret_, lines.data(), lines.size());
    // 64 bytes: 86 characters of base64, padded to 88 as base64 -d expects.
    return lines + "signature: " + encoding::Base64Encode(sig.data(), sig.size()) + "==\n";
}

std::string SignaturePath(const std::string& archivePath) {
    std::string path = archivePath;
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".age") == 0)
        path.resize(path.size() - 4);
    return path + ".sig";
}

ArchiveSignature CheckSignature(std::string_view text, const VerifyKey& key,
                                const Sha256::Digest& digest) {
    const auto malformed = [](const std::string& why) {
        return SignatureError(SignatureError::kMalformed, "imza dosyası bozuk: " + why);
    };
    std::string_view rest = text;
    const size_t eol = rest.find('\n');
    if (eol == std::string_view::npos || rest.substr(0, eol) != kFirstLine)
        throw malformed("ilk satırı \"" + std::string(kFirstLine) + "\" değil");
    rest.remove_prefix(eol + 1);
    const auto archive = TakeLine(rest, "archive");
    const auto sha = TakeLine(rest, "sha256");
    const auto id = TakeLine(rest, "key");
    const std::string_view signedPart = text.substr(0, text.size() - rest.size());
    const auto signature = TakeLine(rest, "signature");
    if (!archive || !sha || !id || !signature || !rest.empty())
        throw malformed("satırları archive, sha256, key, signature olmalı");
    std::string_view b64 = *signature;
    if (b64.size() == 88 && b64.substr(86) == "==") b64.remove_suffix(2);
    const auto bytes = encoding::Base64Decode(b64);
    if (!bytes || bytes->size() != 64) throw malformed("imza 64 baytlık base64 değil");
    ArchiveSignature out{std::string(*archive), std::string(*id)};
    if (out.key_id != key.Id())
        throw SignatureError(
            SignatureError::kOtherKey,
            "imza başka bir anahtarla atılmış (" + out.key_id + "), beklenen anahtar " + key.Id());
    crypto::Signature64 sig{};
    std::memcpy(sig.data(), bytes->data(), sig.size());
    if (!crypto::Ed25519Verify(key.Raw(), sig, signedPart.data(), signedPart.size()))
        throw SignatureError(SignatureError::kMismatch,
                             "imza doğrulanmadı: imza dosyası değiştirilmiş ya da bu anahtarla "
                             "atılmamış");
    if (*sha != HexText(digest.data(), digest.size()))
        throw SignatureError(SignatureError::kMismatch,
                             "arşivin baytları imzalanan arşivinkiler değil (SHA-256 tutmuyor): "
                             "arşiv imzalandıktan sonra değiştirilmiş");
    return out;
}

ArchiveSignature CheckSignatureFile(const std::string& archivePath, const VerifyKey& key,
                                    const Sha256::Digest& digest) {
    const std::string path = SignaturePath(archivePath);
    std::string text;
    if (!ReadSmallFile(path, kLargestSignatureFile, text)) {
        if (errno == ENOENT)
            throw SignatureError(SignatureError::kMissing,
                                 "arşivin imza dosyası " + Quoted(path) + " yok");
        throw SignatureError(SignatureError::kMalformed, "imza dosyası " + Quoted(path) +
                                                             " okunamadı. " + std::strerror(errno));
    }
    return CheckSignature(text, key, digest);
}

Sha256::Digest FileSha256(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw std::runtime_error(std::string("arşiv açılamadı: ") + std::strerror(errno));
    Sha256 sha;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw std::runtime_error(std::string("arşiv okunamadı: ") + std::strerror(errno));
        if (n == 0) break;
        sha.Update(buffer.data(), size_t(n));
    }
    return sha.Final();
}

}  // namespace age
