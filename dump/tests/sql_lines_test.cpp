#include <gtest/gtest.h>

#include "dump/MySqlDump.h"

namespace {

TEST(SqlLines, TextJoinsWithCrLf) {
    TSqlLines l;
    EXPECT_EQ(l.Text(), "");
    l.Add("a");
    l.Add("");
    l.Add("b");
    EXPECT_EQ(l.Text(), "a\r\n\r\nb\r\n");
}

TEST(SqlLines, SinkReceivesLinesAndKeepsNone) {
    TSqlLines l;
    std::vector<std::string> got;
    l.SetLineSink([&](std::string_view s) { got.emplace_back(s); });
    l.Add("x");
    l.Add("y");
    EXPECT_EQ(got, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(l.Count(), 0);
    l.SetLineSink({});
    l.Add("z");
    EXPECT_EQ(l.Count(), 1);
}

// A line given in parts: a part sink gets the leading parts as they come
// and the line sink the last; without a part sink the line is joined and
// goes on (or is kept) whole.  Clear() forgets a line begun.
TEST(SqlLines, LineInParts) {
    enum Mode { kPartSink, kLineSinkOnly, kNoSink };
    struct Case {
        Mode mode;
        std::vector<std::string> parts, lines;
    } cases[] = {
        {kPartSink, {"ab", "", "cd"}, {"ef", "g", "h"}},
        {kLineSinkOnly, {}, {"abcdef", "g", "h"}},
        {kNoSink, {}, {"abcdef", "g", "h"}},
    };
    for (const auto& c : cases) {
        TSqlLines l;
        std::vector<std::string> parts, lines;
        auto toLines = [&](std::string_view s) { lines.emplace_back(s); };
        auto toParts = [&](std::string_view s) { parts.emplace_back(s); };
        if (c.mode == kPartSink) l.SetLineSink(toLines, toParts);
        if (c.mode == kLineSinkOnly) l.SetLineSink(toLines);
        if (c.mode != kPartSink) {
            l.AddPart("forgotten");
            l.Clear();
        }
        l.AddPart("ab");
        l.AddPart("");
        l.AddPart("cd");
        l.Add("ef");
        l.Add("g");
        l.Add("h");
        EXPECT_EQ(parts, c.parts) << c.mode;
        EXPECT_EQ(c.mode == kNoSink ? l.Lines() : lines, c.lines) << c.mode;
    }
}

TEST(SqlLines, AssignNotifiesOnceAndOnlyOnChange) {
    TSqlLines a, b;
    a.SetText("1\n2\n3");
    int changes = 0;
    b.OnChange = [&](TSqlLines&) { ++changes; };
    b.Assign(a);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(b.Text(), a.Text());
    b.Assign(a);  // same text: nothing happens
    EXPECT_EQ(changes, 1);
}

// AddLines: cut at CR LF, lone CR and lone LF; a trailing break yields no
// empty line, two trailing breaks yield one.
TEST(Processor, AddLinesSplitting) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb", {"a", "b"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\r\n", {"a"}},
        {"a\r\n\r\n", {"a", ""}},
        {"\n", {""}},
        {"", {}},
        {"-- \r\n-- X\r\n-- \r\n\r\n", {"-- ", "-- X", "-- ", ""}},
    };
    for (auto& c : cases) {
        TMySqlDump dump;
        TMySqlDumpProcessor p(dump);
        p.AddLines(c.text);
        EXPECT_EQ(dump.SQL().Lines(), c.lines) << c.text;
    }
    TMySqlDump dump;
    TMySqlDumpProcessor p(dump);
    p.AddFormatted("-- \r\n-- Table structure for table %s\r\n-- \r\n\r\n", "t1");
    EXPECT_EQ(dump.SQL().Lines(),
              (std::vector<std::string>{"-- ", "-- Table structure for table t1", "-- ", ""}));
}

}  // namespace
