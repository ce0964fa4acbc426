// Code pages of the system, fixed: the "ANSI" code page is Windows-1254
// (Turkish), the "OEM" code page is CP857.  Conversions follow Windows:
// 1254 -> Unicode maps the bytes 1254 leaves undefined to the code points of
// the same value; Unicode -> a code page writes '?' for what it cannot map.
#pragma once

#include <string>
#include <string_view>

namespace codepage {

// Windows-1254 bytes -> UTF-16 / UTF-8.
std::u16string Cp1254ToUtf16(std::string_view bytes);
std::string Cp1254ToUtf8(std::string_view bytes);
// Appends the UTF-8 form of `bytes` to `out`; ASCII runs are copied whole.
void AppendCp1254AsUtf8(std::string& out, std::string_view bytes);

// UTF-16 / UTF-8 -> Windows-1254; unmappable characters become '?'.
// `lossless`, when given, is set to false when any character was replaced.
std::string Utf16ToCp1254(std::u16string_view text, bool* lossless = nullptr);
std::string Utf8ToCp1254(std::string_view text, bool* lossless = nullptr);

// Windows-1254 bytes -> CP857 bytes (through Unicode); unmappable become '?'.
std::string Cp1254ToCp857(std::string_view bytes, bool* lossless = nullptr);
// UTF-16 -> CP857; unmappable become '?'.
std::string Utf16ToCp857(std::u16string_view text, bool* lossless = nullptr);

// UTF-8 <-> UTF-16.  Invalid UTF-8 sequences decode to U+FFFD; unpaired
// surrogates encode as U+FFFD.  Characters beyond the BMP are proper 4-byte
// UTF-8 sequences and surrogate pairs.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// The Unicode code point of a 1254 / CP857 byte.
char16_t Cp1254Char(unsigned char byte);
char16_t Cp857Char(unsigned char byte);

}  // namespace codepage
