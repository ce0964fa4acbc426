#include "net/levhano.h"

#include <algorithm>

#include "base/codepage.h"
#include "base/text.h"

namespace cloud {

Levhano Levhano::FromCp1254(std::string_view bytes) {
    return Levhano(codepage::Cp1254ToUtf8(bytes));
}

Levhano Levhano::FromUtf8(std::string_view text) { return Levhano(std::string(text)); }

void Levhano::Check() const {
    bool bad = utf8_ == "." || utf8_ == ".." || utf8_.find_first_of("/\\") != std::string::npos ||
               std::any_of(utf8_.begin(), utf8_.end(), [](char c) {
                   return (unsigned char)c < 0x20 || (unsigned char)c == 0x7F;
               });
    if (bad) {
        std::string shown;
        for (char c : utf8_) {
            if ((unsigned char)c < 0x20 || (unsigned char)c == 0x7F)
                shown += '?';
            else
                shown += c;
        }
        throw CloudError("Levha numarası " + text::QuotedForMessage(shown) +
                         " klasör adı olarak kullanılamaz: \"/\" ya da \"\\\" ve kontrol "
                         "karakterleri içeremez, \".\" ya da \"..\" olamaz.");
    }
}

}  // namespace cloud
