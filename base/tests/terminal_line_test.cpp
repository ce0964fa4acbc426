/*
 * Tests the text pieces of a progress line and the control codes that draw it. Elapsed time and
 * column cutting are checked as plain functions, while the drawing goes into a pipe so that its
 * exact bytes can be compared.
 */
#include "base/terminal_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/files.h"

namespace {

TEST(ClockText, MinutesThenHoursRoundedDown) {
    // Negative time is shown as zero, and the hour field appears only from 3600 seconds on.
    struct {
        double seconds;
        const char* text;
    } cases[] = {{-3, "00:00"},     {0, "00:00"},      {59.99, "00:59"},   {61, "01:01"},
                 {3599.9, "59:59"}, {3600, "1:00:00"}, {36061, "10:01:01"}};
    for (const auto& c : cases) EXPECT_EQ(text::ClockText(c.seconds), c.text) << c.seconds;
}

TEST(FitToColumns, CountsCharactersNotBytes) {
    EXPECT_EQ(text::FitToColumns("abcdef", 4), "abcd");
    // Each of these letters takes two bytes in UTF-8, so three columns keep six bytes.
    EXPECT_EQ(text::FitToColumns("şğüöçı", 3), "şğü");
    EXPECT_EQ(text::FitToColumns("ab", 4), "ab");
    EXPECT_EQ(text::FitToColumns("abc", 0), "");
}

TEST(TerminalLine, RedrawsInPlaceAndClearsOnlyWhatItDrew) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    UniqueFd reader(p[0]);
    {
        // The writing end must be closed before ReadAll below, which otherwise would wait for the
        // end of the data. The inner block does that.
        UniqueFd writer(p[1]);
        sys::TTerminalLine line(writer.get());
        line.Clear();  // nothing drawn: nothing written
        line.Draw("12%  musteri");
        line.Draw("50%  siparis");
        line.Clear();
        // The line is already gone, so this second call must add nothing: the expected text ends
        // with a single erase.
        line.Clear();
    }
    std::string out;
    ASSERT_EQ(files::ReadAll(reader.get(), out), 0);
    // Not a terminal: 80 columns are assumed.
    EXPECT_EQ(out, "\r12%  musteri\x1b[K\r50%  siparis\x1b[K\r\x1b[K");
}

}  // namespace
