/*
 * Decides which bytes of a member name go into the archive and whether the UTF-8 flag accompanies
 * them. EncodeStoredName first asks IsValidUtf8, so the code page conversions run on well-formed
 * text only. It then tries Windows-1254, goes on to CP857 when asked, and falls back to UTF-8 when
 * a character would be lost.
 */
#include "zip/za_names.h"

#include "base/codepage.h"

namespace za {

bool IsValidUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Tested before any continuation byte is read, so a sequence cut off by the end of the
        // string is refused instead of read past it.
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            cp = cp << 6 | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

EncodedName EncodeStoredName(const std::string& storedName, bool oemNames) {
    EncodedName out;
    // A Linux name that is not UTF-8 keeps its bytes: converting it would
    // turn different names into the same one.
    if (!IsValidUtf8(storedName)) {
        out.bytes = storedName;
        return out;
    }
    bool ansiExact = true;
    const std::u16string wide = codepage::Utf8ToUtf16(storedName);
    std::string ansi = codepage::Utf16ToCp1254(wide, &ansiExact);
    if (ansiExact) ansiExact = codepage::Cp1254ToUtf16(ansi) == wide;
    if (ansiExact && oemNames) {
        bool oemExact = true;
        std::string oem = codepage::Cp1254ToCp857(ansi, &oemExact);
        // When this fails, control drops past the else branch to the UTF-8 form below.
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
