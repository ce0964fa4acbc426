/*
 * Checks the fingerprints of a dump without a server: how row hashes add up, how the result is
 * written as comment lines and read back, and how two results compare. The middle tests share one
 * sample set from WithObjects; Lines turns it into text, a test may cut or alter that text, and
 * Read feeds it line by line to a reader. Compare then takes the archive's side first and the
 * database's side second, and its Turkish messages give the values in the opposite order. The last
 * test is a table of cases for ShownTextHolds, which needs no fingerprint.
 */
#include "dump/fingerprint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// A row given in parts adds what the hash of its whole text adds, wherever
// it is cut (empty parts and an empty last part included), between rows
// given whole.
TEST(RowHasher, RowsInPartsCountAsWholeRows) {
    std::string big;
    // The i / 251 term shifts the pattern so that it does not repeat every 256 bytes: byte 0 is 0,
    // while byte 256 is 1792 + 1, which is 1 as a char. A part hashed at the wrong offset
    // therefore shows up.
    for (int i = 0; i < 300000; ++i) big += static_cast<char>(i * 7 + i / 251);
    const std::vector<std::string> rows = {"1,'a'", big, "", "2,NULL", big.substr(1000)};
    dumpfp::TTableFingerprint expected;
    for (const auto& r : rows) {
        ++expected.rows;
        // The content is a sum of row hashes, so the order of the rows does not affect it; the
        // empty row still counts as a row.
        expected.content += dumpfp::Hash(r);
    }
    // Cut 0 stands for rows given whole. For the 300000 bytes of big, 299999 leaves a last part of
    // one byte and 300000 leaves an empty one.
    for (size_t cut : {0, 1, 7, 4096, 100000, 299999, 300000}) {
        // One hasher serves all the rows of a cut, so state left over from one row would spoil the
        // next.
        dumpfp::TRowHasher hasher;
        dumpfp::TTableFingerprint got;
        for (const auto& r : rows) {
            std::string_view rest = r;
            // The first row goes in whole for every cut, which tests the change from a whole row
            // to one in parts. Cut 0 must also stop here, since the loop below would not end with
            // it.
            if (cut == 0 || &r == &rows.front()) {
                hasher.Add(got, rest, true);
                continue;
            }
            // An empty part that is not the last must neither end the row nor count one.
            hasher.Add(got, "", false);
            // With >= rather than >, a row whose length is a multiple of the cut ends in an empty
            // last part: "2,NULL" at cut 1 gives six parts of one byte and then "".
            while (rest.size() >= cut) {
                hasher.Add(got, rest.substr(0, cut), false);
                rest.remove_prefix(cut);
            }
            hasher.Add(got, rest, true);
        }
        EXPECT_EQ(got, expected) << "parts of " << cut << " bytes";
    }
}

}  // namespace

namespace {

// One table and three objects, each object with its settings. The two triggers differ in their
// order, 1 and 2, and the view has no database collation and order 0, so both forms of a settings
// line occur.
dumpfp::TFingerprints WithObjects() {
    dumpfp::TFingerprints fp;
    fp.charset = "latin5";
    fp.collation = "latin5_turkish_ci";
    fp.tables["t"] = {3, 0x1234, 0x99};
    fp.objects[{"TRIGGER", "önce a"}] = 0xabc;
    fp.objects[{"TRIGGER", "önce b"}] = 0xabd;
    fp.objects[{"VIEW", "v"}] = 0xdef;
    fp.settings[{"TRIGGER", "önce a"}] = {"utf8mb4", "utf8mb4_general_ci", "latin5_turkish_ci", 1};
    fp.settings[{"TRIGGER", "önce b"}] = {"utf8mb4", "utf8mb4_general_ci", "latin5_turkish_ci", 2};
    fp.settings[{"VIEW", "v"}] = {"latin1", "latin1_swedish_ci", "", 0};
    return fp;
}

// Completeness is stored only after every line was accepted; if Line throws, the caller's flag
// keeps its old value.
dumpfp::TFingerprints Read(const std::vector<std::string>& lines, bool* complete = nullptr) {
    dumpfp::TFingerprintReader reader;
    for (const auto& l : lines) reader.Line(l);
    if (complete) *complete = reader.Complete();
    return reader.Result();
}

// Takes the lines by value, so the caller's list stays whole.
std::vector<std::string> Without(std::vector<std::string> lines, std::string_view prefix) {
    std::erase_if(lines, [&](const std::string& l) { return l.starts_with(prefix); });
    return lines;
}

TEST(FingerprintLines, SettingsFollowTheirObjectsAndReadBack) {
    const dumpfp::TFingerprints fp = WithObjects();
    const std::vector<std::string> lines = fp.Lines();
    // The view's line names no database collation; the end line counts the
    // table and object lines only, as readers before the settings count.
    ASSERT_EQ(lines.size(), 9u);
    // The name v is written as its byte in hex, 76, and the empty database collation as "-", which
    // keeps the number of words in the line fixed.
    EXPECT_EQ(lines[7], "-- dbvault-settings VIEW 76 latin1 latin1_swedish_ci - 0");
    EXPECT_EQ(lines[8], "-- dbvault-fingerprints-end 4");
    EXPECT_TRUE(lines[5].starts_with("-- dbvault-settings TRIGGER ")) << lines[5];
    EXPECT_TRUE(lines[5].ends_with(" utf8mb4 utf8mb4_general_ci latin5_turkish_ci 2")) << lines[5];
    bool complete = false;
    const dumpfp::TFingerprints back = Read(lines, &complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(back.tables, fp.tables);
    EXPECT_EQ(back.objects, fp.objects);
    EXPECT_EQ(back.settings, fp.settings);
    EXPECT_EQ(dumpfp::Compare(fp, back).differences, 0u);
}

TEST(FingerprintLines, AnOlderBlockWithoutSettingsReadsWhole) {
    bool complete = false;
    const dumpfp::TFingerprints old =
        Read(Without(WithObjects().Lines(), "-- dbvault-settings "), &complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(old.objects.size(), 3u);
    EXPECT_TRUE(old.settings.empty());
}

TEST(FingerprintLines, ADamagedSettingsLineIsRefused) {
    const std::vector<std::string> lines = WithObjects().Lines();
    // Each lambda runs at once and edits its own copy of the nine good lines. Index 6 is the
    // view's line and index 7 its settings.
    struct Case {
        const char* what;
        std::vector<std::string> lines;
    } cases[] = {
        {"one object's settings missing",
         [&] {
             auto l = lines;
             // The end count still matches after this, so it cannot reveal the loss. Settings may
             // be absent for all objects, as in the test above, but not for just one of them.
             l.erase(l.begin() + 7);
             return l;
         }()},
        {"settings before their object",
         [&] {
             auto l = lines;
             std::swap(l[6], l[7]);
             return l;
         }()},
        {"a word missing",
         [&] {
             auto l = lines;
             l[7] = "-- dbvault-settings VIEW 76 latin1 latin1_swedish_ci 0";
             return l;
         }()},
        {"an order that is no number",
         [&] {
             auto l = lines;
             l[7] = "-- dbvault-settings VIEW 76 latin1 latin1_swedish_ci - x";
             return l;
         }()},
        {"settings twice",
         [&] {
             auto l = lines;
             // Inserting an element of the vector into itself is allowed for a single value, even
             // if the storage moves.
             l.insert(l.begin() + 7, l[7]);
             return l;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(Read(c.lines), std::runtime_error);
    }
}

TEST(FingerprintCompare, NamesWhatDiffersInAnObjectsSettings) {
    const dumpfp::TFingerprints want = WithObjects();
    struct Case {
        const char* what;
        std::function<void(dumpfp::TFingerprints&)> change;
        std::string said;
        // Counts objects that differ, not fields; only the swapped triggers need another number,
        // as both of them change.
        size_t differences = 1;
    } cases[] = {
        {"triggers in the other order",
         [](dumpfp::TFingerprints& fp) {
             // Trigger a now has order 2 against 1 in the archive, and b has 1 against 2.
             std::swap(fp.settings[{"TRIGGER", "önce a"}].order,
                       fp.settings[{"TRIGGER", "önce b"}].order);
         },
         "tetikleyici `önce a`: tablosunun aynı zamanlama ve olaydaki tetikleyicileri arasındaki "
         "sırası "
         "2, yedekte 1",
         2},
        {"another connection collation",
         [](dumpfp::TFingerprints& fp) {
             fp.settings[{"VIEW", "v"}].connection = "latin1_bin";
         },
         "görünüm `v`: collation_connection değeri latin1_bin, yedekte latin1_swedish_ci"},
        {"another client character set and database collation",
         [](dumpfp::TFingerprints& fp) {
             // Two changed fields of one object share one line, joined by "; ", and count once.
             auto& s = fp.settings[{"TRIGGER", "önce b"}];
             s.client = "latin1";
             s.database = "latin5_bin";
         },
         "tetikleyici `önce b`: character_set_client değeri latin1, yedekte utf8mb4; "
         "veritabanı karşılaştırması (collation) latin5_bin, yedekte latin5_turkish_ci"},
        {"the text and the settings",
         [](dumpfp::TFingerprints& fp) {
             // A changed text hides the changed client character set: the line names only the
             // definition, and the count stays 1.
             fp.objects[{"VIEW", "v"}] = 1;
             fp.settings[{"VIEW", "v"}].client = "utf8mb4";
         },
         "görünüm `v`: tanımı farklı"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dumpfp::TFingerprints got = WithObjects();
        c.change(got);
        const dumpfp::TComparison r = dumpfp::Compare(want, got);
        EXPECT_EQ(r.differences, c.differences);
        EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), c.said), r.lines.end())
            << testing::PrintToString(r.lines);
    }
}

TEST(FingerprintCompare, AnOlderArchiveComparesItsTextsWithANote) {
    dumpfp::TFingerprints old = Read(Without(WithObjects().Lines(), "-- dbvault-settings "));
    dumpfp::TFingerprints got = WithObjects();
    // The old archive holds no settings to set against this change, so it yields the note and no
    // difference.
    got.settings[{"VIEW", "v"}].connection = "latin1_bin";
    dumpfp::TComparison r = dumpfp::Compare(old, got);
    EXPECT_EQ(r.differences, 0u);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), dumpfp::kSettingsNotCovered);
    got.objects[{"VIEW", "v"}] = 1;
    r = dumpfp::Compare(old, got);
    EXPECT_EQ(r.differences, 1u);
    // Without objects there is nothing the settings would have proven.
    old.objects.clear();
    got.objects.clear();
    got.settings.clear();
    r = dumpfp::Compare(old, got);
    EXPECT_EQ(r.differences, 0u);
    EXPECT_EQ(std::find(r.lines.begin(), r.lines.end(), dumpfp::kSettingsNotCovered),
              r.lines.end());
}

}  // namespace

namespace {

// A definition shown by a dump's session (sql_mode '' or
// NO_BACKSLASH_ESCAPES, time zone +00:00) stands for the one the run's
// session would show only when nothing that shapes the text differs.
TEST(ShownDefinition, HoldsOnlyWhereTheSessionShowsTheSameText) {
    const std::string plain = "CREATE TABLE `t` (\n  `id` int(11) NOT NULL\n) ENGINE=InnoDB";
    // The default is a point in time: shown as 00:00:00 at +00:00, it would read 03:00:00 in a
    // +03:00 session. The plain table has no such value, so its zone does not matter.
    const std::string stamped =
        "CREATE TABLE `t` (\n  `t` timestamp NOT NULL DEFAULT '2020-01-01 00:00:00'\n)";
    const std::string defaultMode =
        "STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,"
        "NO_ENGINE_SUBSTITUTION";
    struct Case {
        // A reference, so the texts above must outlive the cases.
        const std::string& text;
        std::string shownMode, sessionMode, zone;
        bool holds;
    } cases[] = {
        {plain, "", "", "SYSTEM", true},
        {plain, "", defaultMode, "SYSTEM", true},  // flags of values and checks
        {plain, "", "TRADITIONAL,ONLY_FULL_GROUP_BY", "+03:00", true},
        {plain, "", "ansi_quotes", "+00:00", false},  // "t" instead of `t`
        {plain, "", "ANSI", "+00:00", false},
        {plain, "", "NO_FIELD_OPTIONS", "+00:00", false},
        {plain, "", "NO_DIR_IN_CREATE", "+00:00", false},  // leaves DATA DIRECTORY out
        {plain, "", "ORACLE", "+00:00", false},
        {plain, "", "NO_BACKSLASH_ESCAPES", "+00:00", false},  // shown without it
        {plain, "NO_BACKSLASH_ESCAPES", "NO_BACKSLASH_ESCAPES,STRICT_ALL_TABLES", "SYSTEM", true},
        {plain, "NO_BACKSLASH_ESCAPES", "", "SYSTEM", false},
        {stamped, "", defaultMode, "+00:00", true},
        {stamped, "", defaultMode, "SYSTEM", false},  // defaults shown in the zone
        {stamped, "", "", "+03:00", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dumpfp::ShownTextHolds(c.text, c.shownMode, c.sessionMode, c.zone), c.holds)
            << c.text << " | shown " << c.shownMode << " | session " << c.sessionMode << " "
            << c.zone;
}

}  // namespace
