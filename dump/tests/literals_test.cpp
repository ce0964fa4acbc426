#include <gtest/gtest.h>

#include "dump/MySqlServices.h"

namespace {

TEST(Literals, EscapeString) {
    TEscapeSettings on{true, "latin5"}, off{false, "latin5"};
    struct Case {
        std::string in;
        // Expected text with backslash escapes on; the next field is the text expected with them
        // off.
        const char* backslash;
        const char* doubling;
    } cases[] = {
        {"O'Neil\\x", "O\\'Neil\\\\x", "O''Neil\\x"},
        {std::string("A\0\n", 3), "A\\0\\n", std::string("A\0\n", 3).c_str()},
        {"\r\x1A\"", "\\r\\Z\\\"", "\r\x1A\""},
        {"\xFE\xF0\xDD\xFD", "\xFE\xF0\xDD\xFD", "\xFE\xF0\xDD\xFD"},  // Turkish letters pass
        {"", "", ""},
    };
    for (auto& c : cases) {
        EXPECT_EQ(EscapeString(c.in, on), c.backslash);
        // A const char* expectation ends at its first NUL, so the row holding one is compared in
        // backslash mode only; doubling mode gets its own check below with an explicit length.
        if (c.in.find('\0') == std::string::npos) {
            EXPECT_EQ(EscapeString(c.in, off), c.doubling);
        }
    }
    EXPECT_EQ(EscapeString(std::string("A\0", 2), off), std::string("A\0", 2));
    EXPECT_EQ(QuoteString("it's", on), "'it\\'s'");
    EXPECT_EQ(QuoteString("it's", off), "'it''s'");
    // Every byte other than the seven escaped ones is copied as it is.
    std::string all;
    // Seven of the 256 bytes grow from one to two, giving 263.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string esc = EscapeString(all, on);
    EXPECT_EQ(esc.size(), 256u + 7u);
}

}  // namespace

namespace {

// Every byte that takes an escape is found wherever it stands in a long
// text (the scan goes many bytes at a time), as a byte-by-byte escape finds it.
TEST(Literals, EscapesFoundAtEveryPosition) {
    const TEscapeSettings on{true, "utf8mb4"}, off{false, "utf8mb4"};
    const std::string special("\0\n\r\x1A\"'\\", 7);
    const auto byteByByte = [](std::string_view in, bool backslash) {
        std::string out;
        for (char c : in) {
            // The explicit length 7 keeps the leading NUL in the set. The position found also
            // indexes the letters below: CR is at 2 and gives r, 0x1A is at 3 and gives Z.
            const size_t at = std::string_view("\0\n\r\x1A\"'\\", 7).find(c);
            if (backslash && at != std::string_view::npos) {
                out += '\\';
                out += "0nrZ\"'\\"[at];
            } else if (!backslash && c == '\'') {
                out += "''";
            } else {
                out += c;
            }
        }
        return out;
    };
    // Lengths just below, at and above 16, and on both sides of 32, leave tails of different sizes
    // after whole blocks.
    for (size_t length : {1, 15, 16, 17, 31, 33, 64, 100}) {
        for (size_t at = 0; at < length; ++at) {
            for (char c : special +
                              "\x80"
                              "a") {
                std::string in(length, 'x');
                in[at] = c;
                // A second special byte moves back from the end at half the speed: for length 16
                // and at = 4 they stand at 4 and 13, and at 10 they meet.
                in[length - 1 - at / 2] = c;
                EXPECT_EQ(EscapeString(in, on), byteByByte(in, true)) << length << " " << at;
                EXPECT_EQ(EscapeString(in, off), byteByByte(in, false)) << length << " " << at;
            }
        }
    }
}

// Texts dense with escapes (every byte escaped: the script text twice as
// long), mixed with plain bytes in every proportion, appended after text
// already in the line: the same as a byte-by-byte escape appended there.
TEST(Literals, DenseEscapesAppendedAfterText) {
    const TEscapeSettings on{true, "latin5"};
    const std::string_view special("\0\n\r\x1A\"'\\", 7);
    const auto byteByByte = [special](std::string_view in) {
        std::string out;
        for (char c : in) {
            const size_t at = special.find(c);
            if (at != std::string_view::npos) {
                out += '\\';
                out += "0nrZ\"'\\"[at];
            } else {
                out += c;
            }
        }
        return out;
    };
    uint32_t seed = 12345;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (unsigned percent : {100u, 90u, 50u, 10u}) {
        for (size_t length = 0; length <= 80; ++length) {
            std::string in;
            for (size_t i = 0; i < length; ++i)
                in += next() % 100 < percent ? special[next() % special.size()]
                                             : static_cast<char>(0x80 + next() % 0x80);
            for (const std::string& before :
                 {std::string(), std::string("(1,'"), std::string(1000, 'v')}) {
                std::string out = before;
                AppendEscaped(out, in, on);
                EXPECT_EQ(out, before + byteByByte(in)) << percent << "% of " << length;
            }
        }
    }
}

// The answer depends on the direction: latin1 survives a utf8mb4 session, but utf8mb4 does not
// survive latin5. Names compare without case, and utf8 counts as utf8mb3.
TEST(Literals, TextSurvivesSession) {
    struct Case {
        const char* column;
        const char* session;
        bool survives;
    } cases[] = {
        {"utf8mb3", "utf8mb4", true}, {"latin1", "utf8mb4", true},
        {"ucs2", "utf8mb4", true},    {"koi8r", "utf8mb4", true},
        {"UTF8MB4", "utf8mb4", true}, {"binary", "latin5", true},
        {"latin5", "latin5", true},   {"utf8", "utf8mb3", true},
        {"big5", "utf8mb4", false},    // 0xC840 has no Unicode character
        {"ascii", "utf8mb4", false},   // bytes 0x80 and up
        {"cp1250", "utf8mb4", false},  // 0x81 is not assigned
        {"sjis", "utf8mb4", false},   {"ujis", "utf8mb4", false},
        {"utf8mb4", "latin5", false},  // a latin5 session keeps only latin5
        {"latin1", "latin5", false},  {"utf8mb4", "utf8mb3", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextSurvivesSession(c.column, c.session), c.survives)
            << c.column << " in " << c.session;
}

TEST(Literals, AppendIntroducedHex) {
    struct Case {
        const char* charset;
        std::string bytes;
        const char* literal;
    } cases[] = {
        {"big5", "\xC8\x40", "_big5 0xC840"},
        {"eucjpms", "a\x8F\xA2\xB7", "_eucjpms 0x618FA2B7"},
        {"cp1250", std::string("\0\x81", 2), "_cp1250 0x0081"},
        {"gbk", "", "''"},  // the introducer needs at least one digit pair
    };
    for (const Case& c : cases) {
        // The opening parenthesis shows that the literal is appended and earlier text is kept.
        std::string out = "(";
        AppendIntroducedHex(out, c.charset, c.bytes);
        EXPECT_EQ(out, std::string("(") + c.literal);
    }
}

}  // namespace
