#include <gtest/gtest.h>

#include "dump/MySqlServices.h"

namespace {

TEST(Literals, EscapeString) {
    TEscapeSettings on{true, "latin5"}, off{false, "latin5"};
    struct Case {
        std::string in;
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
        if (c.in.find('\0') == std::string::npos) {
            EXPECT_EQ(EscapeString(c.in, off), c.doubling);
        }
    }
    EXPECT_EQ(EscapeString(std::string("A\0", 2), off), std::string("A\0", 2));
    EXPECT_EQ(QuoteString("it's", on), "'it\\'s'");
    EXPECT_EQ(QuoteString("it's", off), "'it''s'");
    // Every byte other than the seven escaped ones is copied as it is.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string esc = EscapeString(all, on);
    EXPECT_EQ(esc.size(), 256u + 7u);
}

}  // namespace
