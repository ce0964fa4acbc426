// Keys: X25519 recipients and identities in their Bech32 text, and the
// identity file.
#include "age/age_keys.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "age/age_crypto.h"
#include "age/age_encoding.h"
#include "base/private_file.h"
#include "base/scope_guard.h"

namespace age {
namespace {

constexpr std::string_view kRecipientHrp = "age";
constexpr std::string_view kIdentityHrp = "AGE-SECRET-KEY-";
constexpr size_t kShownKeyLength = 80;

// The key text as it may appear in a message: public, but possibly long.
std::string Shown(std::string_view text) {
    std::string shown;
    for (char c : text.substr(0, kShownKeyLength))
        shown += (unsigned char)c < 0x20 || c == 0x7F ? '?' : c;
    if (text.size() > kShownKeyLength) shown += "…";
    return "\"" + shown + "\"";
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower((unsigned char)a) == std::tolower((unsigned char)b);
           });
}

// An OpenSSH key where an age key belongs: a public key line as
// ~/.ssh/*.pub and authorized_keys hold it, or the first line of a private
// key file.
bool IsSshKey(std::string_view text) {
    for (std::string_view prefix :
         {"ssh-", "ecdsa-sha2-", "sk-ssh-", "sk-ecdsa-", "-----BEGIN OPENSSH PRIVATE KEY-----",
          "-----BEGIN RSA PRIVATE KEY-----", "-----BEGIN DSA PRIVATE KEY-----",
          "-----BEGIN EC PRIVATE KEY-----", "---- BEGIN SSH2 PUBLIC KEY ----"}) {
        if (text.starts_with(prefix)) return true;
    }
    return false;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}
}  // namespace

Recipient Recipient::Parse(std::string_view text) {
    // Someone may paste the secret key where the public one belongs; it
    // must not end up on the screen.
    if (StartsWithNoCase(text, kIdentityHrp)) {
        throw AgeError(ErrorKind::BadKey,
                       "age ortak anahtarı yerine bir gizli anahtar (AGE-SECRET-KEY-...) "
                       "yazılmış; buraya yalnızca \"age1\" ile başlayan ortak anahtar yazılır. "
                       "Gizli anahtar ele geçmiş sayılmalı: yenisini üretin.");
    }
    auto fail = [&](const std::string& why) -> AgeError {
        return AgeError(ErrorKind::BadKey,
                        "age ortak anahtarı " + Shown(text) + " geçersiz: " + why + ".");
    };
    if (IsSshKey(text)) {
        // Only its first line is shown: a private key's is its header.
        throw AgeError(ErrorKind::BadKey,
                       "age ortak anahtarı " + Shown(text.substr(0, text.find('\n'))) +
                           " bir SSH anahtarı, age anahtarı değil; buraya \"age1\" ile "
                           "başlayan bir age ortak anahtarı yazılır (age-keygen -y).");
    }
    std::string why;
    auto decoded = encoding::Bech32Decode(text, why);
    if (!decoded) throw fail(why);
    if (decoded->hrp != kRecipientHrp) throw fail("\"age1\" ile başlamalı");
    if (decoded->data.size() != 32) throw fail("anahtar uzunluğu yanlış (32 bayt olmalı)");
    std::array<uint8_t, 32> key;
    std::copy(decoded->data.begin(), decoded->data.end(), key.begin());
    return Recipient(key);
}

std::string Recipient::Text() const {
    return encoding::Bech32Encode(kRecipientHrp, key_.data(), key_.size());
}

std::vector<Recipient> ParseRecipients(std::string_view commaSeparated) {
    std::vector<Recipient> out;
    if (Trim(commaSeparated).empty()) return out;
    for (size_t start = 0;;) {
        size_t comma = commaSeparated.find(',', start);
        std::string_view item = Trim(commaSeparated.substr(start, comma - start));
        if (item.empty()) {
            throw AgeError(ErrorKind::BadKey,
                           "age ortak anahtarları listesinde boş bir öğe var (fazladan virgül).");
        }
        out.push_back(Recipient::Parse(item));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

Identity Identity::Parse(std::string_view text) {
    auto fail = [](const std::string& why) {
        return AgeError(ErrorKind::BadKey, "age gizli anahtarı geçersiz: " + why + ".");
    };
    std::string why;
    auto decoded = encoding::Bech32Decode(text, why);
    if (!decoded) throw fail(why);
    ScopeGuard wipe([&] { crypto::Cleanse(decoded->data.data(), decoded->data.size()); });
    if (decoded->hrp != kIdentityHrp) throw fail("\"AGE-SECRET-KEY-1\" ile başlamalı");
    if (decoded->data.size() != 32) throw fail("anahtar uzunluğu yanlış (32 bayt olmalı)");
    std::array<uint8_t, 32> secret;
    std::copy(decoded->data.begin(), decoded->data.end(), secret.begin());
    Identity id(secret);
    crypto::Cleanse(secret.data(), secret.size());
    return id;
}

Identity::~Identity() { crypto::Cleanse(secret_.data(), secret_.size()); }

Recipient Identity::PublicKey() const { return Recipient::FromKey(crypto::X25519Public(secret_)); }

std::vector<Identity> ReadIdentityFile(const std::string& path) {
    const std::string quoted = "\"" + path + "\"";
    auto fail = [&](const std::string& text) { return AgeError(ErrorKind::IdentityFile, text); };
    std::string text;
    ScopeGuard wipe([&] { crypto::Cleanse(text.data(), text.size()); });
    const files::PrivateRead read = files::ReadPrivate(path, text);
    if (read.fault == files::PrivateFault::kExposed)
        throw fail(files::ExposedFileText("Kimlik dosyası", path, "Gizli anahtar"));
    if (!read) throw fail("Cannot open file " + quoted + ". " + std::strerror(read.error));

    std::vector<Identity> out;
    size_t lineNo = 0;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ++lineNo;
        std::string_view line = Trim(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        const std::string where = "Kimlik dosyası " + quoted + ", satır " + std::to_string(lineNo);
        if (IsSshKey(line))
            throw fail(where +
                       ": bu bir SSH anahtarı, age anahtarı değil; yalnızca age-keygen'in "
                       "yazdığı age kimlikleri (AGE-SECRET-KEY-1...) okunur.");
        if (StartsWithNoCase(line, "age1"))
            throw fail(where +
                       ": bu bir age ortak anahtarı (age1...), kimlik değil; kimlik dosyası "
                       "age-keygen'in yazdığı gizli anahtarı (AGE-SECRET-KEY-1...) içermeli.");
        try {
            out.push_back(Identity::Parse(line));
        } catch (const AgeError& e) {
            throw fail(where + ": " + e.what());
        }
    }
    if (out.empty())
        throw fail("Kimlik dosyası " + quoted +
                   " hiç age gizli anahtarı (AGE-SECRET-KEY-1...) "
                   "içermiyor.");
    return out;
}

}  // namespace age
