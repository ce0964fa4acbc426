// Reading settings files: a UTF-8 byte-order mark is not part of the text.
#include "base/text_lines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/text.h"
#include "tests/support/test_env.h"

namespace {

TEST(TextLines, ByteOrderMarkIsDroppedOnlyAtTheStart) {
    struct Case {
        // The mark counts only when all three bytes are there, so the two-byte start "\xEF\xBB"
        // stays in the text.
        std::string text, expected;
    } cases[] = {
        {"\xEF\xBB\xBFsite34\n", "site34\n"},
        {"\xEF\xBB\xBF", ""},
        {"site34\n", "site34\n"},
        {"a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},              // elsewhere: text
        {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // only one
        {"\xEF\xBBx", "\xEF\xBBx"},
    };
    dbvtest::TempDir dir;
    for (const auto& c : cases) {
        // The same expectation is checked three ways: on the text alone, through the ordinary file
        // reader and through the private one.
        EXPECT_EQ(settings::WithoutByteOrderMark(c.text), c.expected);
        dbvtest::WriteFile(dir / "plain.txt", c.text);
        EXPECT_EQ(settings::ReadWholeFile(dir / "plain.txt"), c.expected);
        // The mode is narrowed to 0600 after writing, because ReadPrivateFile refuses a file that
        // its group or others can reach.
        dbvtest::WriteFile(dir / "private.txt", c.text);
        ::chmod((dir / "private.txt").c_str(), 0600);
        EXPECT_EQ(settings::ReadPrivateFile(dir / "private.txt", "giriş dosyası"), c.expected);
    }
}

}  // namespace

TEST(MarkupEscaped, EachOfTheFiveAndNothingElse) {
    // Text that is already escaped is escaped again: "&amp;" becomes "&amp;amp;". The function
    // does not look for existing references, so callers must pass raw text and call it once.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"a&b", "a&amp;b"},
        {"<Key>", "&lt;Key&gt;"},
        {"\"'", "&quot;&#39;"},
        {"&amp;", "&amp;amp;"},
        {"Çankaya/34 ğ\t\n", "Çankaya/34 ğ\t\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::MarkupEscaped(c.in), c.out) << c.in;
}
