// Archive signatures against the openssl tool: keys it makes are read, what
// we sign it verifies, and what is changed fails.
#include "age/signature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/test_env.h"

namespace {

using age::SignatureError;

// Holds paths, not key text: openssl gets them as arguments and the age classes open them through
// ReadFile, so both sides read the same files.
struct KeyFiles {
    std::string secret, pub;
};

// A key pair made by openssl, the private key mode 600.
KeyFiles MakeKey(const dbvtest::TempDir& dir, const std::string& name) {
    KeyFiles k{dir / (name + ".pem"), dir / (name + ".pub.pem")};
    auto r = dbvtest::Run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", k.secret});
    // EXPECT and not ASSERT: a fatal gtest assertion expands to a plain return, which a function
    // returning a value cannot hold. A failed openssl run is therefore reported here and the test
    // goes on with paths that may not exist.
    EXPECT_EQ(r.status, 0) << r.err;
    ::chmod(k.secret.c_str(), 0600);
    r = dbvtest::Run({"openssl", "pkey", "-in", k.secret, "-pubout", "-out", k.pub});
    EXPECT_EQ(r.status, 0) << r.err;
    return k;
}

// Gives the digest of bytes held in memory, so a test can present contents that no file has.
age::Sha256::Digest DigestOf(std::string_view bytes) {
    age::Sha256 sha;
    sha.Update(bytes);
    return sha.Final();
}

// The line of `text` beginning with `key`, without its "\n".
std::string Line(const std::string& text, const std::string& key) {
    // The search starts from the line break before the key, so the first line of the text can't be
    // found this way. The key must be present: for a missing one find gives npos, at + 1 wraps to
    // 0 and the first line comes back instead.
    const size_t at = text.find("\n" + key + ": ");
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

TEST(Signature, OpensslVerifiesWhatWeSign) {
    dbvtest::TempDir dir;
    const KeyFiles k = MakeKey(dir, "k");
    // It need not be a real zip, since signing and checking see its digest and not its structure.
    const std::string archive = "PK\x03\x04 some archive bytes\n";
    dbvtest::WriteFile(dir / "a.zip", archive);
    const age::SignKey key = age::SignKey::ReadFile(k.secret);
    // The name is passed bare, without the temporary folder, because it becomes part of the signed
    // text and is read back below as checked.archive.
    const std::string text = key.SignatureText("a.zip", age::FileSha256(dir / "a.zip"));
    dbvtest::WriteFile(dir / "a.zip.sig", text);

    // The four lines are the message; the fifth holds the signature.
    dbvtest::WriteFile(dir / "msg", text.substr(0, text.find("signature: ")));
    // "signature: " is 11 characters long, so what is left is the bare base64 text.
    auto b64 = Line(text, "signature").substr(11);
    auto r = dbvtest::Run({"base64", "-d", "-"}, b64 + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    dbvtest::WriteFile(dir / "sig.bin", r.out);
    // Ed25519 signs the message itself and not a digest made beforehand; -rawin hands openssl the
    // message file as it is.
    r = dbvtest::Run({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", k.pub, "-rawin", "-in",
                      dir / "msg", "-sigfile", dir / "sig.bin"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The digest line is the archive's SHA-256 as sha256sum gives it.
    r = dbvtest::Run({"sha256sum", dir / "a.zip"});
    // "sha256: " takes 8 characters. sha256sum prints 64 hex digits and then the file name, which
    // the cut drops.
    EXPECT_EQ(Line(text, "sha256").substr(8), r.out.substr(0, 64));
    // The key id is that of the public key's DER.
    r = dbvtest::Run(
        {"sh", "-c",
         "openssl pkey -pubin -in '" + k.pub + "' -outform DER | sha256sum | cut -c1-16"});
    // The id is the first 16 hex digits, that is the first 8 bytes, of the SHA-256 over the DER
    // form of the public key.
    EXPECT_EQ("key: " + r.out.substr(0, 16), Line(text, "key"));
    EXPECT_EQ(age::VerifyKey::ReadFile(k.pub).Id(), r.out.substr(0, 16));

    // And what openssl signs over the same lines, we verify.
    r = dbvtest::Run({"openssl", "pkeyutl", "-sign", "-inkey", k.secret, "-rawin", "-in",
                      dir / "msg", "-out", dir / "theirs.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    // An Ed25519 signature is 64 bytes, 88 characters in base64. By default the tool breaks lines
    // after 76, which would split the signature line in two; -w0 keeps it whole.
    r = dbvtest::Run({"base64", "-w0", dir / "theirs.bin"});
    const std::string theirs =
        text.substr(0, text.find("signature: ")) + "signature: " + r.out + "\n";
    const auto checked =
        age::CheckSignature(theirs, age::VerifyKey::ReadFile(k.pub), DigestOf(archive));
    EXPECT_EQ(checked.archive, "a.zip");
    EXPECT_EQ(checked.key_id, key.Public().Id());
    // The test writes no a.zip.age, so the signature that serves this name has to be the a.zip.sig
    // written above. The archive's bytes enter as a digest alone.
    EXPECT_EQ(age::CheckSignatureFile(dir / "a.zip.age", key.Public(), DigestOf(archive)).key_id,
              key.Public().Id());
}

TEST(Signature, WhatIsChangedFails) {
    dbvtest::TempDir dir;
    const KeyFiles mine = MakeKey(dir, "mine");
    const KeyFiles other = MakeKey(dir, "other");
    const age::SignKey key = age::SignKey::ReadFile(mine.secret);
    const age::SignKey foreign = age::SignKey::ReadFile(other.secret);
    const auto digest = DigestOf("archive");
    const std::string good = key.SignatureText("a.zip", digest);
    // Takes the text by value, so the original stays intact, and changes the first occurrence. The
    // searched part must be present: with npos as position, std::string::replace throws
    // out_of_range.
    auto replaced = [&](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    std::string flipped = good;
    // The base64 starts 11 characters after the found position, so offset 20 is its tenth
    // character. That is well before the padding: the line still decodes, and the case reaches the
    // signature check and not the format check.
    char& c = flipped[flipped.find("signature: ") + 20];
    c = c == 'A' ? 'B' : 'A';
    const std::string foreignText = foreign.SignatureText("a.zip", digest);
    // One altered input with the kind of error it must give. A foreign signature under its own id
    // is kOtherKey; with our id pasted over it, the id no longer gives it away and the signature
    // itself has to fail as kMismatch. A text whose lines are not complete and exact is
    // kMalformed.
    struct Case {
        const char* what;
        std::string text;
        age::Sha256::Digest digest;
        SignatureError::Kind kind;
    } cases[] = {
        {"another archive's bytes", good, DigestOf("archivf"), SignatureError::kMismatch},
        {"a name rewritten", replaced(good, "a.zip", "b.zip"), digest, SignatureError::kMismatch},
        {"the digest rewritten to the changed archive's",
         replaced(good, Line(good, "sha256"), "sha256: " + age::HexText(DigestOf("x").data(), 32)),
         DigestOf("x"), SignatureError::kMismatch},
        {"a bit of the signature", flipped, digest, SignatureError::kMismatch},
        {"another key's signature", foreignText, digest, SignatureError::kOtherKey},
        {"another key's signature under our id",
         replaced(foreignText, Line(foreignText, "key"), Line(good, "key")), digest,
         SignatureError::kMismatch},
        {"cut", good.substr(0, good.size() - 10), digest, SignatureError::kMalformed},
        {"a line added", good + "x: y\n", digest, SignatureError::kMalformed},
        {"no first line", good.substr(good.find('\n') + 1), digest, SignatureError::kMalformed},
        {"empty", "", digest, SignatureError::kMalformed},
    };
    // The cases are all checked with the public half of the same key, so the text and the digest
    // are what varies.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            age::CheckSignature(c.text, key.Public(), c.digest);
            ADD_FAILURE() << "verified";
        } catch (const SignatureError& e) {
            EXPECT_EQ(e.GetKind(), c.kind) << e.what();
        }
    }
    // The unchanged text must still pass; otherwise the refusals above would prove nothing about
    // the changes.
    EXPECT_NO_THROW(age::CheckSignature(good, key.Public(), digest));
    try {
        // An absent signature has a kind of its own, apart from one that does not match.
        age::CheckSignatureFile(dir / "none.zip", key.Public(), digest);
        ADD_FAILURE() << "verified";
    } catch (const SignatureError& e) {
        EXPECT_EQ(e.GetKind(), SignatureError::kMissing) << e.what();
    }
}

TEST(Signature, KeyFilesThatAreRefused) {
    dbvtest::TempDir dir;
    const KeyFiles k = MakeKey(dir, "k");
    // A sound private key file, but for key agreement and not for signing, so what is wrong with
    // it is its algorithm.
    auto r = dbvtest::Run({"openssl", "genpkey", "-algorithm", "x25519", "-out", dir / "x.pem"});
    ASSERT_EQ(r.status, 0) << r.err;
    ::chmod((dir / "x.pem").c_str(), 0600);
    r = dbvtest::Run({"openssl", "pkey", "-in", k.secret, "-aes256", "-passout", "pass:pw", "-out",
                      dir / "locked.pem"});
    ASSERT_EQ(r.status, 0) << r.err;
    ::chmod((dir / "locked.pem").c_str(), 0600);
    // The same bytes as the good key with a wider mode, so the refusal can come from nothing but
    // the permissions.
    dbvtest::WriteFile(dir / "open.pem", dbvtest::ReadFile(k.secret));
    ::chmod((dir / "open.pem").c_str(), 0644);
    // Mode 600 rules out the permission refusal, leaving the public key inside as the reason.
    dbvtest::WriteFile(dir / "pub-as-secret.pem", dbvtest::ReadFile(k.pub));
    ::chmod((dir / "pub-as-secret.pem").c_str(), 0600);
    // A file and a fragment its error message must contain. Searching for a fragment leaves the
    // rest of the wording free, but changing these phrases in the messages breaks the test.
    struct Case {
        std::string file;
        const char* says;
    } secrets[] = {
        {dir / "open.pem", "chmod 600"},
        {dir / "missing.pem", "okunamadı"},
        {dir / "x.pem", "Ed25519 değil"},
        {dir / "locked.pem", "parolayla şifrelenmiş"},
        {dir / "pub-as-secret.pem", "ortak anahtar içeriyor"},
    };
    for (const Case& c : secrets) {
        SCOPED_TRACE(c.file);
        try {
            age::SignKey::ReadFile(c.file);
            ADD_FAILURE() << "read";
        } catch (const SignatureError& e) {
            EXPECT_EQ(e.GetKind(), SignatureError::kKeyFile);
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    // The opposite mix-up: a private key given where a public one belongs. The x25519 key is
    // reported as private here, not as the wrong algorithm.
    const Case publics[] = {
        {k.secret, "gizli anahtar içeriyor"},
        {dir / "missing.pem", "okunamadı"},
        {dir / "x.pem", "gizli anahtar içeriyor"},
    };
    for (const Case& c : publics) {
        SCOPED_TRACE(c.file);
        try {
            age::VerifyKey::ReadFile(c.file);
            ADD_FAILURE() << "read";
        } catch (const SignatureError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    // Both halves of a pair must lead to the same id, since the id is how a signature is matched
    // to its key.
    EXPECT_EQ(age::SignKey::ReadFile(k.secret).Public().Id(), age::VerifyKey::ReadFile(k.pub).Id());
}

}  // namespace
