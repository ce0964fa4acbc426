// Keys of the age v1 format, X25519 only: recipients ("age1...") and
// identities ("AGE-SECRET-KEY-1..."), their Bech32 text and the identity
// file age-keygen writes.  Every failure is an age::AgeError (BadKey or
// IdentityFile).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "age/age_error.h"

namespace age {

class Decryptor;

// An X25519 public key, written "age1..." (Bech32, lower case).
class Recipient {
  public:
    // Throws AgeError (BadKey) when `text` is not an X25519 recipient; the
    // message quotes the text (cut to 80 characters) and says what is wrong.
    // A secret key given by mistake is refused without being quoted; an
    // OpenSSH key is refused as one.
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
// the line number, never its text, and names an age public key or an
// OpenSSH key given instead) or when it holds no identity.
std::vector<Identity> ReadIdentityFile(const std::string& path);

}  // namespace age
