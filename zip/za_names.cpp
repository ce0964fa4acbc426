#include "zip/za_names.h"

#include "platform/codepage.h"

namespace za {

EncodedName EncodeStoredName(const std::string& storedName, bool oemNames) {
    EncodedName out;
    bool ansiExact = true;
    const std::u16string wide = codepage::Utf8ToUtf16(storedName);
    std::string ansi = codepage::Utf16ToCp1254(wide, &ansiExact);
    if (ansiExact) ansiExact = codepage::Cp1254ToUtf16(ansi) == wide;
    if (ansiExact && oemNames) {
        bool oemExact = true;
        std::string oem = codepage::Cp1254ToCp857(ansi, &oemExact);
        if (oemExact && oem.size() == ansi.size()) {
            out.bytes = std::move(oem);
            return out;
        }
    } else if (ansiExact) {
        out.bytes = std::move(ansi);
        return out;
    }
    out.bytes = codepage::Utf16ToUtf8(wide);
    out.utf8 = true;
    return out;
}

}  // namespace za
