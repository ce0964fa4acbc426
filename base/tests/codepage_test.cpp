/*
 * Checks the conversions between Windows-1254, CP857, UTF-8 and UTF-16. The two byte-by-byte tests
 * pass one-byte strings to the converters and compare the results with what the iconv program
 * gives for the same byte. Fixed tables and literals cover what a single byte cannot show:
 * characters beyond the BMP, broken UTF-8 and lone surrogates. Where a conversion can lose
 * characters, the flag it reports is checked along with the text.
 */
#include "base/codepage.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

std::string AllBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

// iconv is an independent reference for the defined bytes of both code pages.
std::string Iconv(const std::string& from, const std::string& to, const std::string& bytes) {
    // iconv gets no file name and so reads its standard input. The status is checked with EXPECT
    // because gtest's ASSERT macros need a function that returns void.
    auto r = dbvtest::Run({"iconv", "-f", from, "-t", to}, bytes);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(Codepage, Cp1254AgreesWithIconvOnEveryDefinedByte) {
    // These bytes must not reach Iconv(), which expects a clean exit. For them the expected result
    // is the number itself, so 0x81 gives U+0081.
    const unsigned undefined[] = {0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E};
    for (int b = 0; b < 256; ++b) {
        std::string one(1, static_cast<char>(b));
        bool isUndefined =
            std::find(std::begin(undefined), std::end(undefined), b) != std::end(undefined);
        SCOPED_TRACE(b);
        if (isUndefined) {
            // Windows maps the holes to the code point of the same value.
            EXPECT_EQ(codepage::Cp1254Char(static_cast<unsigned char>(b)), b);
        } else {
            EXPECT_EQ(codepage::Cp1254ToUtf8(one), Iconv("CP1254", "UTF-8", one));
        }
        // Every byte comes back from Unicode unchanged.
        bool lossless = false;
        // The flag starts as false, so the check below passes only if the call sets it.
        EXPECT_EQ(codepage::Utf8ToCp1254(codepage::Cp1254ToUtf8(one), &lossless), one);
        EXPECT_TRUE(lossless);
        EXPECT_EQ(codepage::Utf16ToCp1254(codepage::Cp1254ToUtf16(one)), one);
    }
}

TEST(Codepage, TurkishLettersAndUnmappableCharacters) {
    struct Case {
        const char* utf8;
        std::string cp1254;
        bool lossless;
    } cases[] = {
        {"ĞğİıŞşÇçÖöÜü", "\xD0\xF0\xDD\xFD\xDE\xFE\xC7\xE7\xD6\xF6\xDC\xFC", true},
        {"€…", "\x80\x85", true},
        {"Ω", "?", false},         // Greek: not in 1254
        {"a😀b", "a?b", false},     // beyond the BMP: one '?', not two
        {"\xC3(x", "?(x", false},  // broken UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        // Starting from the opposite of the expected value catches a conversion that leaves the
        // flag untouched.
        bool lossless = !c.lossless;
        EXPECT_EQ(codepage::Utf8ToCp1254(c.utf8, &lossless), c.cp1254);
        EXPECT_EQ(lossless, c.lossless);
    }
}

TEST(Codepage, Cp1254ToCp857AgreesWithIconv) {
    std::string all = AllBytes();
    for (int b = 0; b < 256; ++b) {
        std::string one(1, static_cast<char>(b));
        SCOPED_TRACE(b);
        bool lossless = false;
        std::string got = codepage::Cp1254ToCp857(one, &lossless);
        auto r = dbvtest::Run({"iconv", "-f", "CP1254", "-t", "CP857"}, one);
        // iconv itself decides which case applies: one output byte means that CP857 has the
        // character, anything else that '?' and a cleared flag are expected.
        if (r.status == 0 && r.out.size() == 1) {
            EXPECT_EQ(got, r.out);
            EXPECT_TRUE(lossless);
        } else {
            EXPECT_EQ(got, "?");
            EXPECT_FALSE(lossless);
        }
    }
    // The Turkish letters İ ı Ş ş Ğ ğ as fixed bytes, independent of iconv; this call also leaves
    // out the flag.
    EXPECT_EQ(codepage::Cp1254ToCp857("\xDD\xFD\xDE\xFE\xD0\xF0"), "\x98\x8D\x9E\x9F\xA6\xA7");
}

TEST(Codepage, Utf8AndUtf16RoundTrip) {
    // The last four bytes are U+10FFFF, the highest code point. Like the emoji before it, it takes
    // a surrogate pair in UTF-16.
    std::string s = "aşİ€😀\xF4\x8F\xBF\xBF";
    std::u16string w = codepage::Utf8ToUtf16(s);
    EXPECT_EQ(w, std::u16string(u"aşİ€😀\U0010FFFF"));
    EXPECT_EQ(codepage::Utf16ToUtf8(w), s);
    // A lone surrogate and overlong / surrogate encodings become U+FFFD.
    EXPECT_EQ(codepage::Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
    // One replacement for each bad byte: C0 can never start a character and AF is a continuation
    // byte with nothing before it.
    EXPECT_EQ(codepage::Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");
    // ED A0 80 would encode the surrogate D800. A0 may not follow ED, so the three bytes are
    // rejected one at a time.
    EXPECT_EQ(codepage::Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
}

}  // namespace
