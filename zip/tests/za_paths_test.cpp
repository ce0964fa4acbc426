/*
 * Checks the path helpers that build full paths, resolve and match masks, form the names stored in
 * an archive and pack MS-DOS times. Tests that depend on the current directory or on existing
 * folders run in a small temporary tree, entered through a guard object. The others pass made-up
 * absolute paths and compare text only.
 */
#include "zip/za_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/test_env.h"

namespace {

// Runs the body with the process in `dir`, and goes back afterwards.
class InDir {
  public:
    // The old directory is saved before the change, so a failed change leaves nothing to undo. The
    // current directory belongs to the whole process, so other threads must not rely on it
    // meanwhile.
    explicit InDir(const std::string& dir) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    // Runs when the enclosing scope ends, also on an early return, and so before the fixture
    // destroys tmp_.
    ~InDir() { std::filesystem::current_path(saved_); }

  private:
    std::filesystem::path saved_;
};

class PathsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = tmp_.path().string();
        // Sub must exist because ExpandPath treats an existing folder differently from a missing
        // name; Nope is deliberately never created.
        std::filesystem::create_directories(root_ + "/App/Sub");
        dbvtest::WriteFile(root_ + "/App/x.sql", "x");
    }
    dbvtest::TempDir tmp_;
    std::string root_;
};

TEST_F(PathsTest, ExpandPath) {
    InDir in(root_ + "/App");
    const std::string app = root_ + "/App";
    // With an empty third argument the process's current directory is the base; the last case
    // passes "/W/" and gets that instead.
    EXPECT_EQ(za::ExpandPath("", "x.sql", ""), app + "/x.sql");
    EXPECT_EQ(za::ExpandPath("/Data", "", "anything"), "/Data");  // absolute: unchanged
    // A result that stands for a folder ends in '/', while one with a file name does not.
    EXPECT_EQ(za::ExpandPath("", "", ""), app + "/");
    EXPECT_EQ(za::ExpandPath("Sub", "", ""), app + "/Sub/");  // an existing folder
    EXPECT_EQ(za::ExpandPath("Nope", "", ""), "Nope");        // missing: unchanged
    EXPECT_EQ(za::ExpandPath("", "../App/./x.sql", ""), app + "/x.sql");
    // An absolute name wins over the folder given with it, so "/Q" is dropped.
    EXPECT_EQ(za::ExpandPath("/Q", "/abs/name", ""), "/abs/name");
    EXPECT_EQ(za::ExpandPath("", "y", "/W/"), "/W/y");
}

TEST(Paths, FullPathForm) {
    // ".." removes the part before it, here b, and "." vanishes, while the final '/' is kept.
    EXPECT_EQ(za::FullPathForm("/a/b/../c/./d/"), "/a/c/d/");
    EXPECT_EQ(za::FullPathForm("/a//b"), "/a/b");
    // There is nothing above the root, so ".." stays there.
    EXPECT_EQ(za::FullPathForm("/.."), "/");
    EXPECT_EQ(za::FullPathForm("/a/."), "/a");
}

TEST(Paths, ResolveMask) {
    // bareName is judged on the mask as given, not on the result: "./a.txt" resolves to a file
    // directly in /Root but is not bare, because it contains a '/'.
    struct Case {
        const char* mask;
        const char* full;
        bool bare;
    } cases[] = {
        {"*.txt", "/Root/*.txt", true},    {"sub/*.txt", "/Root/sub/*.txt", false},
        {"./a.txt", "/Root/a.txt", false}, {"../x.txt", "../x.txt", false},  // used unchanged
        {"/D/y.txt", "/D/y.txt", false},                                     // absolute: unchanged
        {"a\\b", "/Root/a\\b", true},  // '\' is an ordinary character
    };
    for (const Case& c : cases) {
        const za::ResolvedMask r = za::ResolveMask(c.mask, "/Root", "/Root/");
        EXPECT_EQ(r.fullMask, c.full) << c.mask;
        EXPECT_EQ(r.bareName, c.bare) << c.mask;
    }
}

TEST_F(PathsTest, MakeStoredName) {
    const std::string app = root_ + "/App";
    const std::string rel = app.substr(1);  // the full path without its leading '/'
    {
        InDir in(app);
        EXPECT_EQ(za::MakeStoredName(app + "/x.sql", "", za::StorePath::RelativePath, ""), "x.sql");
        // y.txt does not exist in the tree; its stored name still comes out.
        EXPECT_EQ(za::MakeStoredName(app + "/Sub/y.txt", "", za::StorePath::RelativePath, ""),
                  "Sub/y.txt");
        // The trailing '/' of a folder is dropped from its stored name.
        EXPECT_EQ(za::MakeStoredName(app + "/Sub/", "", za::StorePath::RelativePath, ""), "Sub");
        EXPECT_EQ(za::MakeStoredName(app + "/x.sql", "", za::StorePath::NoPath, ""), "x.sql");
        EXPECT_EQ(za::MakeStoredName(app + "/x.sql", "", za::StorePath::FullPath, ""),
                  rel + "/x.sql");
        // Linux paths have no drive, so this gives the same name as FullPath.
        EXPECT_EQ(za::MakeStoredName(app + "/x.sql", "", za::StorePath::FullPathWithDrive, ""),
                  rel + "/x.sql");
        // Linux keeps a trailing dot: "dot." and "dot" are different files.
        EXPECT_EQ(za::MakeStoredName(app + "/dot.", "", za::StorePath::RelativePath, ""), "dot.");
    }
    {
        // From a subfolder the relative path would need "../": the full path.
        InDir in(app + "/Sub");
        EXPECT_EQ(za::MakeStoredName(app + "/x.sql", "", za::StorePath::RelativePath, ""),
                  rel + "/x.sql");
    }
}

TEST(Paths, RelativePath) {
    EXPECT_EQ(za::RelativePath("/App/", "/App/Sub/y.txt"), "Sub/y.txt");
    // The common part is /App/, so one "../" leaves Sub and the file name follows.
    EXPECT_EQ(za::RelativePath("/App/Sub/", "/App/x.sql"), "../x.sql");
    EXPECT_EQ(za::RelativePath("/Other/", "/App/x.sql"), "../App/x.sql");
    // Same place is decided exactly: names differing in case are different folders.
    EXPECT_EQ(za::RelativePath("/app/", "/App/x.sql"), "../App/x.sql");
}

TEST(Paths, MatchesMask) {
    const std::string work = "/Root/";
    EXPECT_TRUE(za::MatchesMask("/Root/a.bak", "*.bak", false, work, ""));
    EXPECT_TRUE(za::MatchesMask("/Root/Sub/b.BAK", "*.bak", false, work, ""));  // any depth
    EXPECT_FALSE(za::MatchesMask("/Root/a.bak2", "*.bak", false, work, ""));
    // A wildcard mask with a folder also reaches into its subfolders, whereas a full path without
    // wildcards, as in the out.zip cases below, matches only that one path.
    EXPECT_TRUE(za::MatchesMask("/Dir/Sub/f.txt", "/Dir/*.*", false, work, ""));
    EXPECT_TRUE(za::MatchesMask("/Root/out.zip", "/Root/out.zip", false, work, ""));
    // Case is ignored here, unlike in RelativePath, where /app and /App are different folders.
    EXPECT_TRUE(za::MatchesMask("/Root/OUT.ZIP", "/Root/out.zip", false, work, ""));
    EXPECT_FALSE(za::MatchesMask("/Root/Sub/out.zip", "/Root/out.zip", false, work, ""));
    EXPECT_FALSE(za::MatchesMask("/Root/x.sql", "/Root/out.zip", false, work, ""));
    EXPECT_TRUE(za::MatchesMask("/anything", "*.*", false, work, ""));
    EXPECT_TRUE(za::MatchesMask("/Root/Sub", "Sub", true, work, ""));  // a folder by name
    EXPECT_FALSE(za::MatchesMask("/Root/Sub", "Other", true, work, ""));
}

TEST(Paths, WildcardMatch) {
    // The mask must cover the whole text. '?' takes exactly one character, so "a?c" refuses "ac",
    // while '*' may take none, so "abc*" accepts "abc". An empty mask does not match "x".
    struct Case {
        const char* text;
        const char* mask;
        bool match;
    } cases[] = {
        {"A1.TXT", "a*.txt", true},  // case-insensitive
        {"ac", "a?c", false},
        {"abc", "abc*", true},
        {"abc", "*.*", true},  // the whole mask *.* takes names without a dot
        {"/Dir/abc", "/Dir/*.*", false},
        {"/Dir/a.b", "/Dir/*.*", true},
        {"ŞEKER.txt", "şeker.*", true},  // beyond ASCII
        {"istanbul", "I*", true},
        {"", "*x", false},
        {"x", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(za::WildcardMatch(c.text, c.mask, true), c.match) << c.text << " ~ " << c.mask;
}

TEST(Paths, DosTimePacking) {
    // 2024-05-01 13:45:58 local time.
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0, so 124 is 2024 and 4 is May.
    t.tm_year = 124;
    t.tm_mon = 4;
    t.tm_mday = 1;
    t.tm_hour = 13;
    t.tm_min = 45;
    t.tm_sec = 58;
    // -1 lets mktime work out whether summer time applies, so the local time stays 13:45:58 in the
    // zone of the machine.
    t.tm_isdst = -1;
    const int32_t packed = za::PackDosDateTime(mktime(&t));
    // The high half holds the date, with years counted from 1980: 2024 gives 44, then month 5 and
    // day 1. The cast to unsigned comes before the shift because from 2044 on the year reaches the
    // sign bit.
    EXPECT_EQ(uint32_t(packed) >> 16, (44u << 9) | (5 << 5) | 1);
    // The low half holds the time in steps of two seconds, so 58 is stored as 29.
    EXPECT_EQ(uint32_t(packed) & 0xFFFF, (13u << 11) | (45 << 5) | 29);
}

}  // namespace
