// Key pairs made by the standard age tool (Debian package "age") at test
// time, and the tool run on bytes, for the tests that check our age files
// against it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_env.h"

namespace dbvtest {

struct AgeKeyPair {
    std::string identity_file;  // written by age-keygen, mode 600
    std::string recipient;      // "age1..."
};

// A fresh key pair in `path` (which must not exist yet).
inline AgeKeyPair MakeAgeKey(const std::string& path) {
    CommandResult r = Run({"age-keygen", "-o", path});
    // age-keygen reports "Public key: age1..." on its error stream.
    const std::string label = "Public key: ";
    const size_t at = r.err.find(label);
    if (r.status != 0 || at == std::string::npos)
        throw std::runtime_error("age-keygen failed: " + r.err);
    std::string recipient = r.err.substr(at + label.size());
    recipient = recipient.substr(0, recipient.find_first_of("\r\n"));
    return {path, recipient};
}

// `age -d -i identityFile` on `ciphertext`: status 0 and the plaintext on
// its output when it opens it.
inline CommandResult AgeDecrypt(const std::string& identityFile, std::string_view ciphertext) {
    return Run({"age", "-d", "-i", identityFile}, ciphertext);
}

// `age -r R1 -r R2 ...` on `plaintext`; throws when the tool fails.
inline std::string AgeEncrypt(const std::vector<std::string>& recipients,
                              std::string_view plaintext) {
    std::vector<std::string> argv = {"age"};
    for (const auto& r : recipients) {
        argv.push_back("-r");
        argv.push_back(r);
    }
    CommandResult r = Run(argv, plaintext);
    if (r.status != 0) throw std::runtime_error("age failed: " + r.err);
    return r.out;
}

}  // namespace dbvtest
