// The value literals of the dump writer: string bodies escaped for the
// script, and the literal of each column value of a row as the script
// writes it (numbers, dates, BIT, hex for binary strings, introduced hex
// for text the session would change).  Pure formatting: no server is asked.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class TMySqlField;

// How the script writes string bodies.
struct TEscapeSettings {
    bool BackslashEscapes = true;  // the connection's backslash-escapes flag
    std::string ScriptCharset;     // the run's script character set
};

// The body of a '...' literal for `bytes`, appended to `out`: with backslash
// escapes NUL, LF, CR, Ctrl-Z, '"', "'" and "\" are escaped with a backslash;
// without, "'" is doubled.  Every other byte is copied.
void AppendEscaped(std::string& out, std::string_view bytes, const TEscapeSettings& settings);
std::string EscapeString(std::string_view bytes, const TEscapeSettings& settings);
// "'" + EscapeString(bytes) + "'".
std::string QuoteString(std::string_view bytes, const TEscapeSettings& settings);

// How a value is written.
struct TLiteralSettings {
    TEscapeSettings Escape;
    bool HexBlob = false;
    bool FieldsAsString = false;
};

// Where the text of a long value goes while it is written, so that it is
// never held whole: whenever `out` holds `At` bytes or more in the middle of
// a value, `Spill` is called, which takes the text out of `out` (and leaves
// it empty).
struct TValueSpill {
    size_t At = 0;
    std::function<void()> Spill;
};

// Appends the literal of one column of the current row to `out`; with
// `spill`, a long value goes to it in pieces (the bytes in order are the
// same).
void AddFieldValue(std::string& out, const TMySqlField& field, const TLiteralSettings& settings,
                   const TValueSpill* spill = nullptr);

// How AddFieldValue writes the values of a column that are not NULL.  It
// follows from the field's type and character set and from the settings
// alone, so it is the same for every row of a result: a read of many rows
// works it out once for each column.
enum class TLiteralKind : unsigned char {
    kNumber,  // the value's text as it stands
    kDate,    // '...', the text as it stands
    kBit,     // an unsigned decimal number
    kHex,     // 0x and the hex digits of the bytes ('' for none)
    kQuoted,  // '...', the body escaped (AppendEscaped)
};
TLiteralKind LiteralKindOf(const TMySqlField& field, const TLiteralSettings& settings);
// AddFieldValue, given the field's LiteralKindOf for the same settings.
void AppendLiteral(std::string& out, TLiteralKind kind, const TMySqlField& field,
                   const TLiteralSettings& settings, const TValueSpill* spill = nullptr);

// True when every value a text column of character set `columnCharset` can
// hold is the same after it is converted to `sessionCharset` and back, so
// that the script may carry it as text of the session.  The single-byte sets
// with unmapped codes (cp1250's 0x81, bytes 0x80 and up in ascii) and the
// Far-East multi-byte sets (big5's 0xC840, user-defined areas) do not survive
// even a utf8mb4 session; a session in any other character set keeps only
// its own.  Names are the server's (as information_schema gives them).
bool TextSurvivesSession(std::string_view columnCharset, std::string_view sessionCharset);

// Appends "_<charset> 0x<hex digits>" for `bytes` (a text value given by its
// own bytes, which the server keeps unchanged whatever the session's
// character set), or '' for no bytes; with `spill`, in pieces.
void AppendIntroducedHex(std::string& out, std::string_view charset, std::string_view bytes,
                         const TValueSpill* spill = nullptr);
