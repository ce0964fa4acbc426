// The MySQL identifier rules of the dump writer: which names need quotes
// (the reserved words among them), and quoting, unquoting, splitting and
// normalising names.  Pure text functions: no server is asked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The MySQL identifier conventions: the backtick is the quote character.
// None of these operations fails; they only transform text.  Letter case is
// never changed.
class TMySqlIdentifiers {
  public:
    // At least two characters, first and last both "`", both '"' or both "'".
    static bool IsQuoted(std::string_view name);
    // A quoted name unchanged; otherwise in backticks, inner backticks doubled.
    static std::string Quote(std::string_view name);
    // The text inside the first quoted run (doubled quotes reduced, anything
    // after the closing quote dropped); unquoted names and a quoted empty
    // name come back unchanged.
    static std::string UnQuote(std::string_view name);
    // False for ""; true when the first character is not an ASCII letter or a
    // later one is not an ASCII letter, digit, "_" or "$".
    static bool QuotesNeeded(std::string_view name);
    // Cuts at unquoted dots, walking from the end; the result is in name
    // order (catalog, database, object) and keeps the parts' quotes.
    static std::vector<std::string> SplitObjectName(std::string_view name);
    // The dot after the first part of a qualified name, or npos: for a name
    // that starts with a backtick, the dot right after its closing backtick
    // (doubled backticks inside are part of the name); otherwise the first dot.
    static size_t QualifierDot(std::string_view name);
    // The stored form of a name list entry: each dot-separated part
    // unquoted, except a part that holds a dot or a backtick, which keeps
    // (or gets) its quotes so that the entry still reads as the same name.
    static std::string PlainName(std::string_view name);
    // Normalises each dot-separated part: with `unquote` a part is unquoted
    // and then quoted only when `quoteAll` is set and it needs quotes; without
    // it a part is quoted when `quoteAll` is set or it needs quotes.
    static std::string NormalizeName(std::string_view name, bool quoteAll, bool unquote);
};
