/*
 * Implements the string helpers used for messages, SQL names and markup. They build and return new
 * strings and keep no state, so they can be called in any order. Bytes outside ASCII pass through
 * unchanged, except where a secret is masked or a long value is cut.
 */
#include "base/text.h"

#include <algorithm>
#include <cstdio>

namespace text {

std::string BacktickQuoted(std::string_view name) {
    std::string quoted = "`";
    for (char c : name) {
        // The extra backtick goes in before the character itself, so a three-byte name with one
        // backtick inside becomes six bytes with the outer pair.
        if (c == '`') quoted += '`';
        quoted += c;
    }
    return quoted + "`";
}

std::string AsciiLower(std::string_view s) {
    std::string out(s);
    // The char argument selects the inline overload from the header, so this is not a recursive
    // call.
    for (char& c : out) c = AsciiLower(c);
    return out;
}

bool AsciiEqualsNoCase(std::string_view a, std::string_view b) {
    // The sizes must be compared first: this form of std::equal takes no end for b and would read
    // past a shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiLower(x) == AsciiLower(y);
           });
}

std::string QuotedForMessage(std::string_view value) {
    constexpr size_t kShownBytes = 64;
    if (value.size() <= kShownBytes) return "\"" + std::string(value) + "\"";
    // The value has at least 65 bytes here, so value[64], the first byte left out, exists. If a
    // two-byte character covers bytes 63 and 64, that byte is a continuation and the cut moves
    // back to 63.
    size_t cut = kShownBytes;
    // Back to the start of a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    return "\"" + std::string(value.substr(0, cut)) + "...\" (" + std::to_string(value.size()) +
           " bayt)";
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    ForEachLine(text, [&](std::string_view l) { lines.emplace_back(l); });
    return lines;
}

std::string MaskSecret(std::string text, std::string_view secret) {
    // An empty string is found at every position, so without this return the loop below would
    // never end.
    if (secret.empty()) return text;
    // Moving on by 4 skips the stars just written. Otherwise a secret such as "*" would be found
    // in its own replacement forever.
    for (size_t at = 0; (at = text.find(secret, at)) != std::string::npos; at += 4)
        text.replace(at, secret.size(), "****");
    return text;
}

std::string FormatSize(uint64_t bytes) {
    char buf[32];
    const double b = static_cast<double>(bytes);
    // Units are steps of 1024: 1536 bytes divide to 1.5 and are shown as "1,5 KB". Below 1024 the
    // exact count is printed.
    if (bytes < 1024)
        std::snprintf(buf, sizeof buf, "%llu bayt", static_cast<unsigned long long>(bytes));
    else if (bytes < (1ull << 20))
        std::snprintf(buf, sizeof buf, "%.1f KB", b / 1024);
    else if (bytes < (1ull << 30))
        std::snprintf(buf, sizeof buf, "%.1f MB", b / (1 << 20));
    else
        std::snprintf(buf, sizeof buf, "%.2f GB", b / (1 << 30));
    std::string s = buf;
    // The unit names contain no dot, so only the decimal point can change.
    std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

std::string MarkupEscaped(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 16);
    // One pass over the input, so the '&' of a reference just added is not escaped again.
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace text
