// Small text helpers shared by the modules: ASCII case, line cutting, and
// values quoted in messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace text {

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// `s` with A-Z lowered; other bytes unchanged.
std::string AsciiLower(std::string_view s);

// `name` as an SQL identifier: always in backticks, inner backticks doubled,
// so that any bytes (".", quotes, blanks, line breaks) stay one name.
std::string BacktickQuoted(std::string_view name);

// Equal when A-Z and a-z are taken as the same; other bytes compare exactly.
bool AsciiEqualsNoCase(std::string_view a, std::string_view b);

// Calls `line` with each line of `text`, cut at CR LF, lone CR and lone LF.
// Text after the last break is a line only when it is not empty, so "a\r\n"
// gives one line and "a\r\n\r\n" gives "a" and "".
template <typename F>
void ForEachLine(std::string_view text, F&& line) {
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\r' && c != '\n') continue;
        line(text.substr(start, i - start));
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) line(text.substr(start));
}

// The lines of `text` as ForEachLine cuts them.
std::vector<std::string> SplitLines(std::string_view text);

// `text` with every occurrence of `secret` replaced by "****"; `text` as it
// is when `secret` is empty.  For messages and reports that may quote a
// password back (a URL, a server's reply).
std::string MaskSecret(std::string text, std::string_view secret);

// `value` in double quotes, for a message.  A value over 64 bytes is cut
// there (on a UTF-8 character boundary), marked with "..." and followed by
// its length, so a runaway line in a settings file does not fill the
// message: "abc...\" (1048576 bayt)".
std::string QuotedForMessage(std::string_view value);

// A size as the programs show it: "512 bayt", "1,5 KB", "130,0 MB",
// "2,00 GB" (a decimal comma).
std::string FormatSize(uint64_t bytes);

// `s` for XML or HTML text, in an element or a quoted attribute: & < > " '
// as character references ("&#39;" for the last, which both read).
std::string MarkupEscaped(std::string_view s);

}  // namespace text
