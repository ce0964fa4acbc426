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

// This header gathers the library's parts:
//   age/age_error.h   AgeError and its kinds
//   age/age_keys.h    Recipient, Identity, ParseRecipients, ReadIdentityFile
//   age/age_stream.h  Encryptor, EncryptingReader, Decryptor, EncryptedSize
#include "age/age_error.h"
#include "age/age_keys.h"
#include "age/age_stream.h"
