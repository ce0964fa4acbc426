#include "dump/sql_literals.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.h"
#include "mysql/mysql.h"

namespace {

// Escapes of the backslash mode; 0 means "copy the byte".
constexpr std::array<char, 256> MakeEscapeTable() {
    std::array<char, 256> t{};
    t[0x00] = '0';
    t[0x0A] = 'n';
    t[0x0D] = 'r';
    t[0x1A] = 'Z';
    t['"'] = '"';
    t['\''] = '\'';
    t['\\'] = '\\';
    return t;
}
constexpr std::array<char, 256> kEscape = MakeEscapeTable();

// Writes the backslash-mode body of [p, end) to `d`, which has room for
// twice as many bytes, and returns the end of what it wrote.  Sixteen bytes
// at a time where the processor has SSE2: a block with nothing to escape is
// stored whole, and one with an escape up to it (the store of the whole
// block stays inside the room, since what is left of the room is at least
// twice what is left of the input).
char* EscapeInto(char* d, const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i escaped[] = {_mm_set1_epi8(0),    _mm_set1_epi8('\n'), _mm_set1_epi8('\r'),
                               _mm_set1_epi8(0x1A), _mm_set1_epi8('"'),  _mm_set1_epi8('\''),
                               _mm_set1_epi8('\\')};
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hits = _mm_setzero_si128();
        for (const __m128i& e : escaped) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, e));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
        const int mask = _mm_movemask_epi8(hits);
        if (!mask) {
            p += 16;
            d += 16;
            continue;
        }
        const int at = __builtin_ctz(static_cast<unsigned>(mask));
        d += at;
        p += at;
        d[0] = '\\';
        d[1] = kEscape[static_cast<unsigned char>(*p)];
        d += 2;
        ++p;
    }
#endif
    for (; p < end; ++p) {
        const char e = kEscape[static_cast<unsigned char>(*p)];
        if (e) {
            d[0] = '\\';
            d[1] = e;
            d += 2;
        } else {
            *d++ = *p;
        }
    }
    return d;
}

bool IsNumericType(int type) {
    switch (type) {
        case mtDecimal:
        case mtTiny:
        case mtShort:
        case mtLong:
        case mtFloat:
        case mtDouble:
        case mtLongLong:
        case mtInt24:
        case mtYear:
        case mtNewDecimal:
            return true;
        default:
            return false;
    }
}

bool IsDateType(int type) {
    switch (type) {
        case mtTimestamp:
        case mtDate:
        case mtTime:
        case mtDateTime:
        case mtNewDate:
            return true;
        default:
            return false;
    }
}

// The character set number of "binary".  Only values of this character set
// (BINARY, VARBINARY, BLOBs, spatial values) are raw bytes; a text column
// with a _bin collation carries the BINARY flag too, but its bytes are text
// in the session's character set.
constexpr unsigned kBinaryCharsetNr = 63;

// True when a value of `f` is a binary string that may be written in hex.
bool IsBinaryString(const TMySqlField& f) {
    if (f.CharsetNr != kBinaryCharsetNr) return false;
    switch (f.DataType) {
        case mtVarChar:
        case mtVarString:
        case mtString:
        case mtTinyBlob:
        case mtMediumBlob:
        case mtLongBlob:
        case mtBlob:
        case mtGeometry:
            return true;
        default:
            return false;
    }
}

// The two hexadecimal digits of each byte value.
constexpr std::array<std::array<char, 2>, 256> MakeHexPairs() {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::array<std::array<char, 2>, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = {kDigits[b >> 4], kDigits[b & 15]};
    return t;
}
constexpr auto kHexPairs = MakeHexPairs();

void AppendHexDigits(std::string& out, std::string_view bytes) {
    size_t at = out.size();
    out.resize(at + bytes.size() * 2);
    char* p = out.data() + at;
    for (unsigned char b : bytes) {
        std::memcpy(p, kHexPairs[b].data(), 2);
        p += 2;
    }
}

// Input bytes of a value formatted between two looks at a spill: their
// text is at most twice as long.
constexpr size_t kSpillSlice = 128 << 10;

// append(out, bytes) for a value's bytes, a slice at a time when a spill is
// given, so that `out` is handed to it as it fills.
template <class Append>
void AppendSliced(std::string& out, std::string_view bytes, const TValueSpill* spill,
                  Append append) {
    if (spill) {
        while (bytes.size() > kSpillSlice) {
            append(out, bytes.substr(0, kSpillSlice));
            bytes.remove_prefix(kSpillSlice);
            if (out.size() >= spill->At) spill->Spill();
        }
    }
    append(out, bytes);
}

}  // namespace

// ---------------------------------------------------------------------------
// Value literals

void AppendEscaped(std::string& out, std::string_view bytes, const TEscapeSettings& settings) {
    // The double-byte lead-byte rule of euckr/gbk scripts applies only when the
    // system's ANSI code page is a Far-East one; ours is 1254, so every byte
    // is handled alone.
    // Most text holds nothing to escape: without backslash escapes the
    // bytes go in a run at a time, each run up to the next quote.
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    if (settings.BackslashEscapes) {
        // Written in place into room for the worst case (every byte
        // escaped), then cut to what was written.
        const size_t at = out.size();
        out.resize(at + 2 * bytes.size());
        char* const to = out.data() + at;
        out.resize(at + static_cast<size_t>(EscapeInto(to, p, end) - to));
    } else {
        while (p < end) {
            const char* run = p;
            const void* quote = std::memchr(p, '\'', static_cast<size_t>(end - p));
            p = quote ? static_cast<const char*>(quote) : end;
            out.append(run, static_cast<size_t>(p - run));
            if (p == end) break;
            out.append("''", 2);
            ++p;
        }
    }
}

std::string EscapeString(std::string_view bytes, const TEscapeSettings& settings) {
    std::string out;
    AppendEscaped(out, bytes, settings);
    return out;
}

std::string QuoteString(std::string_view bytes, const TEscapeSettings& settings) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '\'';
    AppendEscaped(out, bytes, settings);
    out += '\'';
    return out;
}

bool TextSurvivesSession(std::string_view columnCharset, std::string_view sessionCharset) {
    const std::string column = text::AsciiLower(columnCharset);
    const std::string session = text::AsciiLower(sessionCharset);
    auto utf8mb3 = [](const std::string& n) { return n == "utf8" || n == "utf8mb3"; };
    if (column == session || column == "binary" || (utf8mb3(column) && utf8mb3(session)))
        return true;
    if (session != "utf8mb4") return false;
    // The character sets whose every code the server maps to Unicode and
    // back to the same code (checked code by code against the server).
    static constexpr std::string_view kToUnicodeAndBack[] = {
        "utf8mb4", "utf8mb3", "utf8",   "ucs2",   "utf16",   "utf16le", "utf32",
        "latin1",  "latin2",  "latin5", "latin7", "cp850",   "cp852",   "cp866",
        "keybcs2", "koi8r",   "koi8u",  "macce",  "macroman"};
    return std::find(std::begin(kToUnicodeAndBack), std::end(kToUnicodeAndBack), column) !=
           std::end(kToUnicodeAndBack);
}

void AppendIntroducedHex(std::string& out, std::string_view charset, std::string_view bytes,
                         const TValueSpill* spill) {
    if (bytes.empty()) {
        out += "''";
        return;
    }
    out += '_';
    out += charset;
    out += " 0x";
    AppendSliced(out, bytes, spill, AppendHexDigits);
}

TLiteralKind LiteralKindOf(const TMySqlField& field, const TLiteralSettings& settings) {
    const int type = field.DataType;
    if (settings.HexBlob && IsBinaryString(field)) return TLiteralKind::kHex;
    if (IsNumericType(type)) return TLiteralKind::kNumber;
    if (IsDateType(type)) return TLiteralKind::kDate;
    // A BIT value is unsigned: BIT(64) with the top bit set must not turn
    // into a negative number, which the column would refuse.
    if (type == mtBit && !settings.FieldsAsString) return TLiteralKind::kBit;
    return TLiteralKind::kQuoted;
}

void AppendLiteral(std::string& out, TLiteralKind kind, const TMySqlField& field,
                   const TLiteralSettings& settings, const TValueSpill* spill) {
    if (field.IsNull()) {
        out.append("NULL", 4);
        return;
    }
    const std::string_view bytes = field.AsBytes();
    switch (kind) {
        case TLiteralKind::kNumber:
            out.append(bytes);
            return;
        case TLiteralKind::kDate: {
            const size_t at = out.size();
            out.resize(at + bytes.size() + 2);
            char* p = out.data() + at;
            *p = '\'';
            if (!bytes.empty()) std::memcpy(p + 1, bytes.data(), bytes.size());
            p[bytes.size() + 1] = '\'';
            return;
        }
        case TLiteralKind::kBit: {
            char digits[24];
            auto r =
                std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(field.AsBit()));
            out.append(digits, static_cast<size_t>(r.ptr - digits));
            return;
        }
        case TLiteralKind::kHex:
            if (bytes.empty()) {
                out.append("''", 2);
            } else {
                out.append("0x", 2);
                AppendSliced(out, bytes, spill, AppendHexDigits);
            }
            return;
        case TLiteralKind::kQuoted:
            break;
    }
    out += '\'';
    AppendSliced(out, bytes, spill, [&settings](std::string& to, std::string_view slice) {
        AppendEscaped(to, slice, settings.Escape);
    });
    out += '\'';
}

void AddFieldValue(std::string& out, const TMySqlField& field, const TLiteralSettings& settings,
                   const TValueSpill* spill) {
    AppendLiteral(out, LiteralKindOf(field, settings), field, settings, spill);
}
