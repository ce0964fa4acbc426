/*
 * Feeds lines and parts of lines to the script writer and checks what comes out through its output
 * callback. The expected bytes are literals in the first test; the larger tests take them from
 * CollectedScriptFileBytes, which that first test holds to the same literals. Lines go in by
 * AddLine or AddPart, EndTablePart closes each table, and Finish comes before Size and Crc32 are
 * compared with the complete output.
 */
#include "backup/script_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "tests/support/backup_fixture.h"

using backup::TScriptWriter;
using Tables = std::vector<std::vector<std::string>>;

namespace {

// The script's bytes as the writer hands them over; `pieces` counts the
// hand-overs and `largest` is the longest of them.
struct Collected {
    std::string bytes;
    size_t pieces = 0;
    size_t largest = 0;
    // The writer's own totals, kept apart from bytes so that they can be checked against what was
    // really handed over.
    uint64_t size = 0;
    uint32_t crc = 0;
};

// EndTablePart is called for a table without lines too, so one empty table gives the mark and a CR
// LF, while no tables give the mark alone.
Collected WriteThrough(const Tables& tables) {
    Collected c;
    TScriptWriter w([&](const char* data, size_t n) {
        c.bytes.append(data, n);
        ++c.pieces;
        c.largest = std::max(c.largest, n);
    });
    for (const auto& t : tables) {
        for (const auto& line : t) w.AddLine(line);
        w.EndTablePart();
    }
    w.Finish();
    c.size = w.Size();
    c.crc = w.Crc32();
    return c;
}

// Computes the checksum in one call over the whole text, independently of the writer's own. The
// length is narrowed to uInt, so the text must stay below 4 GiB.
uint32_t Crc(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace

// The layout is the three-byte mark, CR LF after each line and one more CR LF after each table:
// {a, b}, {c} gives 3 + 6 + 2 + 3 + 2 = 16 bytes. An expected text is split after the mark where a
// letter such as a follows, because a hex escape would take it as a further digit.
TEST(ScriptWriter, BytesOfTheCollectedScript) {
    struct Case {
        const char* what;
        Tables tables;
        std::string expected;
    } cases[] = {
        {"no tables: the byte-order mark alone", {}, "\xEF\xBB\xBF"},
        {"a table without lines leaves its empty line", {{}}, "\xEF\xBB\xBF\r\n"},
        {"every table's part ends with an empty line",
         {{"a", "b"}, {"c"}},
         "\xEF\xBB\xBF"
         "a\r\nb\r\n\r\nc\r\n\r\n"},
        {"the script's character set statement stays",
         {{"x", "/*!40101 SET NAMES utf8mb4 */;", "y"}},
         "\xEF\xBB\xBF"
         "x\r\n/*!40101 SET NAMES utf8mb4 */;\r\ny\r\n\r\n"},
        {"embedded CR LF of the COMMIT line is kept",
         {{"(1);\r\nCOMMIT;"}},
         "\xEF\xBB\xBF(1);\r\nCOMMIT;\r\n\r\n"},
        {"a CR or LF inside a line (a name's) stays as it is",
         {{"`a\rb\nc`", "`d\r", "e\r\nf`"}},
         "\xEF\xBB\xBF"
         "`a\rb\nc`\r\n`d\r\r\ne\r\nf`\r\n\r\n"},
        {"UTF-8 from the server is written as it came",
         {{"'çğıİöşü € ‘’“”–—…• Ελλάδα Москва 漢字 😀 ðþý'"}},
         "\xEF\xBB\xBF"
         "'çğıİöşü € ‘’“”–—…• Ελλάδα Москва 漢字 😀 ðþý'\r\n\r\n"},
        {"bytes that are not UTF-8 are not touched either",
         {{"\x80\x81\xFE\xFF"}},
         "\xEF\xBB\xBF\x80\x81\xFE\xFF\r\n\r\n"},
    };
    for (const auto& c : cases) {
        const Collected out = WriteThrough(c.tables);
        EXPECT_EQ(out.bytes, c.expected) << c.what;
        EXPECT_EQ(out.size, c.expected.size()) << c.what;
        EXPECT_EQ(out.crc, Crc(c.expected)) << c.what;
        EXPECT_EQ(backup::CollectedScriptFileBytes(c.tables), c.expected) << c.what;
    }
}

TEST(ScriptWriter, LargeScriptMatchesTheWholeTextComputation) {
    // Many lines of every byte value, past the writer's buffer size.
    Tables tables(3);
    for (int i = 0; i < 40000; ++i) {
        std::string line = "INSERT INTO t VALUES (" + std::to_string(i) + ",'";
        // Adds 37 bytes per line, shifted by i. The modulo keeps them in 1 to 255, so CR, LF and
        // quotes occur inside lines but zero does not.
        for (int b = 1; b < 256; b += 7) line += static_cast<char>((b + i) % 255 + 1);
        line += "');";
        tables[static_cast<size_t>(i % 3)].push_back(line);
    }
    const Collected out = WriteThrough(tables);
    const std::string expected = backup::CollectedScriptFileBytes(tables);
    EXPECT_EQ(out.bytes, expected);
    EXPECT_EQ(out.size, expected.size());
    EXPECT_EQ(out.crc, Crc(expected));
    // The script is about 2.8 million bytes, which pieces of 1 MiB would cover in three; more than
    // four shows that smaller ones are handed over.
    EXPECT_GT(out.pieces, 4u) << "handed over as it grows, not held whole";
    EXPECT_LE(out.largest, size_t(1) << 20);
}

// A line in parts gives the bytes of the whole line; a long part goes to the
// output as it was given, not copied into the writer's buffer first.
TEST(ScriptWriter, LineInPartsGivesTheWholeLinesBytes) {
    const std::string big(600 << 10, 'A');
    // The empty part must add nothing, and the short one between the two long ones must keep its
    // place although they bypass the buffer.
    const std::vector<std::string> parts = {"INSERT INTO t VALUES (1,0x", "", big, "4142", big};
    std::string bytes;
    bool bigPassedOn = false;
    TScriptWriter w([&](const char* data, size_t n) {
        bytes.append(data, n);
        // Equal addresses prove that the caller's own memory was passed on; equal length alone
        // would also fit a copy.
        if (n == big.size() && (data == parts[2].data() || data == parts[4].data()))
            bigPassedOn = true;
    });
    std::string whole;
    for (const auto& p : parts) {
        w.AddPart(p);
        whole += p;
    }
    // AddLine ends the line begun by the parts, so only here does CR LF follow.
    w.AddLine(");");
    w.AddLine("x");
    w.EndTablePart();
    w.Finish();
    const std::string expected = backup::CollectedScriptFileBytes({{whole + ");", "x"}});
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(w.Size(), expected.size());
    EXPECT_EQ(w.Crc32(), Crc(expected));
    EXPECT_TRUE(bigPassedOn);
}

// A failing output (the archive's disk is full) stops the script at once;
// the failure reaches the dump's caller unchanged.
TEST(ScriptWriter, FailureOfTheOutputReachesTheCaller) {
    int calls = 0;
    TScriptWriter w([&](const char*, size_t) {
        ++calls;
        throw std::runtime_error("disk full");
    });
    // A hundred such lines make some 10 MB, so the output is reached from within AddLine, without
    // Finish.
    const std::string line(100000, 'x');
    try {
        for (int i = 0; i < 100; ++i) w.AddLine(line);
        FAIL() << "the failure was not passed on";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk full");
    }
    EXPECT_EQ(calls, 1);
}
