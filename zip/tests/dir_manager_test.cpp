/*
 * Checks the array of archive members and the name index that must stay in step with it. Tests
 * fill the array one slot at a time, then look names up without regard to case. The first lookup
 * builds the hash, so several tests search early and only then grow or delete, which makes the
 * change act on a live index. Misuse is told apart by the native error number.
 */
#include "zip/dir_manager.h"

#include <gtest/gtest.h>

#include "zip/za_paths.h"

namespace {

TDirItem Named(const std::string& name) {
    TDirItem e;
    e.StoredName = name;
    return e;
}

// The slot must exist before it is stored, so the array grows first. Going one by one also keeps
// the index free of gaps.
void Append(TZADirArray& dir, const std::string& name) {
    dir.ResizeTo(dir.EntryCount() + 1);
    dir.StoreEntry(dir.EntryCount() - 1, Named(name));
}

TEST(StringHash, HashFunctionRotatesByTwo) {
    // h := rotl(h, 2) xor c, over 16-bit code units.
    EXPECT_EQ(TZAStringHash::HashOf(u""), 0u);
    EXPECT_EQ(TZAStringHash::HashOf(u"a"), 0x61u);
    // 0x61 << 2 is 0x184, and xor 0x62 gives 0x1E6; no high bit is set yet, so the rotation equals
    // a plain shift.
    EXPECT_EQ(TZAStringHash::HashOf(u"ab"), (0x61u << 2) ^ 0x62u);
    TZAStringHash h(7);
    h.Insert(u"k", 1);
    h.Insert(u"k", 2);
    EXPECT_EQ(h.Find(u"k"), 2);  // the newest first
    h.Remove(u"k");
    EXPECT_EQ(h.Find(u"k"), 1);
    h.Remove(u"k");
    EXPECT_EQ(h.Find(u"k"), -1);
}

TEST(DirArray, FindIgnoresCase) {
    TZADirArray dir;
    Append(dir, "Sub/Şeker.TXT");
    Append(dir, "a.txt");
    int i = -1;
    EXPECT_TRUE(dir.FindEntry("sub/şeker.txt", i));
    EXPECT_EQ(i, 0);
    EXPECT_TRUE(dir.FindEntry("A.TXT", i));
    EXPECT_EQ(i, 1);
    EXPECT_FALSE(dir.FindEntry("b.txt", i));
    EXPECT_EQ(i, -1);
}

TEST(DirArray, GrowsInDoublingSteps) {
    TZADirArray dir;
    // The steps are 2000, 4000 and 8000, then 10000 each time: doubling stops there.
    const int expected[] = {1000, 3000, 7000, 15000, 25000, 35000};
    int step = 0;
    int last = 0;
    for (int n = 1; n <= 30000; ++n) {
        dir.ResizeTo(n);
        if (dir.Capacity() != last) {
            ASSERT_EQ(dir.Capacity(), expected[step++]) << "at " << n;
            last = dir.Capacity();
        }
    }
    dir.ResizeTo(0);
    EXPECT_EQ(dir.Capacity(), 0);
}

TEST(DirArray, SixThousandNamesRebuildTheIndexAndStayFindable) {
    TZADirArray dir;
    int i = -1;
    for (int n = 0; n < 6000; ++n) {
        Append(dir, "f" + std::to_string(n) + ".TXT");
        if (n == 10) {
            EXPECT_TRUE(dir.FindEntry("f3.txt", i));  // builds the hash
        }
    }
    for (int n = 0; n < 6000; n += 7) {
        ASSERT_TRUE(dir.FindEntry("F" + std::to_string(n) + ".txt", i));
        ASSERT_EQ(i, n);
    }
    EXPECT_GE(dir.NameIndex().Rebuilds(), 2);  // past 5000 names the first hash was dropped
}

TEST(DirArray, DeleteKeepsIndexInStep) {
    TZADirArray dir;
    for (const char* n : {"a", "b", "c", "d"}) Append(dir, n);
    int i = -1;
    // This lookup comes before the deletion so that the index already holds d at 3 and has to move
    // it to 2.
    EXPECT_TRUE(dir.FindEntry("c", i));
    dir.DeleteEntry(1);
    EXPECT_EQ(dir.EntryCount(), 3);
    EXPECT_FALSE(dir.FindEntry("b", i));
    EXPECT_TRUE(dir.FindEntry("d", i));
    EXPECT_EQ(i, 2);
    EXPECT_EQ(dir.ReadEntry(2).StoredName, "d");
}

TEST(DirArray, IndexErrors) {
    TZADirArray dir;
    Append(dir, "a");
    // Gives the native error of the call, or -1 if nothing was thrown, which matches no expected
    // code.
    auto code = [](auto&& f) {
        try {
            f();
        } catch (const EZAException& e) {
            return e.NativeError();
        }
        return -1;
    };
    EXPECT_EQ(code([&] { dir.StoreEntry(1, Named("x")); }), 1);
    EXPECT_EQ(code([&] { dir.ReadEntry(-1); }), 2);
    EXPECT_EQ(code([&] { dir.EntryAt(5); }), 3);
    EXPECT_EQ(code([&] { dir.DeleteEntry(1); }), 4);
    // A slot two past the index's end is out of step with it.
    dir.ResizeTo(3);
    // Slot 2 is within the count now, so this is not error 1; slot 1 was never stored.
    EXPECT_EQ(code([&] { dir.StoreEntry(2, Named("z")); }), 58);
}

TEST(DirArray, AssignFromIsDeep) {
    TZADirArray a, b;
    Append(a, "one");
    a.EntryAt(0).ExtraBlocks.push_back({0x7075, 2, {1, 2}});
    b.AssignFrom(a);
    a.EntryAt(0).ExtraBlocks[0].BlockData[0] = 9;
    a.RenameEntry(0, "two");
    EXPECT_EQ(b.ReadEntry(0).ExtraBlocks[0].BlockData[0], 1);
    int i = -1;
    EXPECT_TRUE(b.FindEntry("ONE", i));
    EXPECT_FALSE(b.FindEntry("two", i));
}

}  // namespace
