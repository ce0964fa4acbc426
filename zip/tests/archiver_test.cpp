// Archives written by TZipArchiver: records byte by byte, and acceptance by
// real readers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "base/codepage.h"
#include "tests/support/test_env.h"
#include "zip/ZipArchiver.h"
#include "zip/crc32.h"
#include "zip/dir_manager.h"
#include "zip/tests/zip_test_util.h"
#include "zip/tests/zlib_reference.h"
#include "zip/za_deflate.h"
#include "zip/za_paths.h"

namespace fs = std::filesystem;
using ziptest::Archive;

namespace {

// Builds archives with TZipArchiver from files made in a scratch source folder, then checks the
// result twice: field by field from the parsed bytes, and by handing the file to outside readers.
// Options are set on the shared zip_ first, then the calls run in the order open, add, close,
// which Build bundles. Make and Src supply source files and their full paths; Bytes and Read load
// the archive from disk, so they show what has been written so far, even while it is open. Some
// tests look at the in-memory directory between BeginUpdate and EndUpdate instead.
class ArchiverTest : public ziptest::ArchiveFixture {
  protected:
    // Creates the archive, adds `mask` and closes.
    void Build(const std::string& mask, int32_t attr = kDefaultSearchAttr,
               const std::string& exclusion = {}) {
        // Create mode empties an existing file, so a test may call Build repeatedly on one name
        // and each call starts a new archive.
        zip_.OpenArchive(kOpenModeCreate);
        zip_.AddFiles(mask, attr, exclusion);
        zip_.CloseArchive();
    }
    Archive Read() const { return ziptest::Parse(Bytes()); }
};

TEST(ArchiverProperties, DefaultsAndSetters) {
    TZipArchiver zip;
    EXPECT_EQ(zip.CompressionLevel(), clFastest);
    EXPECT_EQ(zip.CompressionMode(), 1);
    EXPECT_EQ(zip.NewEntryMethod(), 8);
    EXPECT_EQ(zip.Zip64Mode(), zmDisabled);
    EXPECT_EQ(zip.EncryptionMethod(), caPkzipClassic);
    EXPECT_FALSE(zip.UnicodeFilenames());
    EXPECT_EQ(zip.SpanningMode(), smNone);
    const TZAOptions& o = zip.Options();
    EXPECT_TRUE(o.Recurse && o.CreateDirs && o.ReplaceReadOnly && o.SetAttributes &&
                o.FlushBuffers && o.OEMFileNames);
    EXPECT_EQ(o.StorePath, spRelativePath);
    EXPECT_EQ(o.ShareMode, smShareDenyNone);
    EXPECT_EQ(o.OverwriteMode, omAlways);
    EXPECT_EQ(o.SearchAttr, 10431);
    EXPECT_EQ(zip.CurrentVersion(), "1.00 ");
    // The setter leaves the version as it was: the same text, trailing space included, is read
    // back.
    zip.SetCurrentVersion("9.99");
    EXPECT_EQ(zip.CurrentVersion(), "1.00 ");

    // Mode and level are two views of one setting, and the modes fall into groups: 3 reads back as
    // clFastest, 4 as clNormal, 7 as clMax. Going the other way gives one mode per level, so 7 is
    // clMax, but setting clMax yields 9.
    zip.SetCompressionMode(7);
    EXPECT_EQ(zip.CompressionLevel(), clMax);
    zip.SetCompressionMode(3);
    EXPECT_EQ(zip.CompressionLevel(), clFastest);
    zip.SetCompressionMode(4);
    EXPECT_EQ(zip.CompressionLevel(), clNormal);
    try {
        zip.SetCompressionMode(10);
        // FAIL() returns from the test rather than throwing, so the handler below cannot swallow
        // it.
        FAIL();
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError(), 5);
    }
    // A rejected mode must leave the earlier value, 4, in place.
    EXPECT_EQ(zip.CompressionMode(), 4);
    // Choosing no compression also switches the method for new entries from 8 (deflate) to 0
    // (stored).
    zip.SetCompressionLevel(clNone);
    EXPECT_EQ(zip.CompressionMode(), 0);
    EXPECT_EQ(zip.NewEntryMethod(), 0);
    zip.SetCompressionLevel(clMax);
    EXPECT_EQ(zip.CompressionMode(), 9);

    // Volume sizes have a floor: a request for 100 bytes is raised to 65536 without an error.
    zip.SpanningOptions().SetCustomVolumeSize(100);
    EXPECT_EQ(zip.SpanningOptions().CustomVolumeSize(), 65536);
}

TEST_F(ArchiverTest, SpanningModeCannotChangeWhileOpen) {
    zip_.OpenArchive(kOpenModeCreate);
    EXPECT_THROW(zip_.SetSpanningMode(smSplitting), std::runtime_error);
    EXPECT_EQ(zip_.SpanningMode(), smNone);
}

TEST_F(ArchiverTest, EmptyArchiveIsTheEndRecordAlone) {
    // The old content gives the truncation something to remove; without it a size of 0 after
    // opening would prove nothing.
    dbvtest::WriteFile(zip_.FileName(), std::string(1000, 'x'));
    zip_.OpenArchive(kOpenModeCreate);
    // This has to be checked before closing, since the end record is written later and the file is
    // then 22 bytes long.
    EXPECT_EQ(fs::file_size(zip_.FileName()), 0u);  // truncated at once
    zip_.CloseArchive();
    zip_.CloseArchive();  // harmless
    // The signature takes 4 bytes and the other 18 are zero: no entries, directory size and offset
    // 0, no comment. The explicit length 4 fixes the signature's size.
    const std::string expected = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    EXPECT_EQ(Bytes(), expected);
    EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(), {}), "");
}

TEST_F(ArchiverTest, BlankFileNameIsRefusedBeforeAnythingCloses) {
    zip_.OpenArchive(kOpenModeCreate);
    const std::string good = zip_.FileName();
    // A path ending in '/' has no file name part, which is what the archiver rejects with code 10.
    zip_.SetFileName(tmp_ / "folder/");
    try {
        zip_.OpenArchive(kOpenModeCreate);
        FAIL();
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError(), 10);
    }
    EXPECT_TRUE(zip_.IsOpen());  // the first archive is still open
}

TEST_F(ArchiverTest, MaskMatchingNothingStillCommitsAnEmptyArchive) {
    zip_.OpenArchive(kOpenModeCreate);
    // Outside BeginUpdate, AddFiles commits before it returns, even with nothing found. The
    // 22-byte end record is therefore on disk already, and closing must not add a second one.
    zip_.AddFiles(Src("nothing*.txt"));
    EXPECT_EQ(fs::file_size(zip_.FileName()), 22u);
    zip_.CloseArchive();
    EXPECT_EQ(fs::file_size(zip_.FileName()), 22u);
}

// The MS-DOS records Windows readers expect (108 bytes for this member) plus the
// 9-byte extended timestamp in the local and the central header.
TEST_F(ArchiverTest, OneEmptyFileWithFiveCharacterNameIs126Bytes) {
    const std::string path = Make("a.sql", "");
    // Mode and time are pinned because both end up in the headers; otherwise the umask and the
    // clock would change the expected bytes.
    chmod(path.c_str(), 0640);
    // The second is odd on purpose. DOS times count in steps of two seconds, so only the extended
    // timestamp can hold 12:00:01 exactly.
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                  std::chrono::sys_seconds(std::chrono::seconds(1719835201))));
    Build(Src("a.sql"));
    const std::string bytes = Bytes();
    // The local header is 30 + 5 name bytes + 9 extra = 44, there is no data, the central header
    // is 46 + 5 + 9 = 60, and the end record is 22: 126 in all. The directory therefore starts at
    // 44.
    ASSERT_EQ(bytes.size(), 126u);
    const Archive a = Read();
    ASSERT_EQ(a.count, 1);
    EXPECT_EQ(a.dirSize, 60u);
    EXPECT_EQ(a.dirOffset, 44u);
    // 0x5455, 5 bytes: flags 1 (modification time), 2024-07-01 12:00:01 UTC.
    const std::string timestamp("\x55\x54\x05\x00\x01\x41\x9a\x82\x66", 9);
    EXPECT_EQ(a.members[0].extra, timestamp);
    // The local extra field follows the 30-byte fixed header and the 5-byte name, hence offset 35.
    EXPECT_EQ(bytes.substr(35, 9), timestamp);
    const ziptest::Member& m = a.members[0];
    EXPECT_EQ(m.name, "a.sql");
    EXPECT_EQ(m.localName, "a.sql");
    // An empty file is stored with method 0, although the default method for new entries is 8.
    EXPECT_EQ(m.method, 0);
    EXPECT_EQ(m.localMethod, 0);
    EXPECT_EQ(m.crc, 0u);
    EXPECT_EQ(m.localCrc, 0u);
    EXPECT_EQ(m.packed, 0u);
    EXPECT_EQ(m.unpacked, 0u);
    EXPECT_EQ(m.localPacked, 0u);
    EXPECT_EQ(m.localUnpacked, 0u);
    EXPECT_EQ(m.flags, 0);
    EXPECT_EQ(m.madeBy, 20);
    EXPECT_EQ(m.needed, 20);
    // 0100640 is octal: a regular file (0100000) with permissions 0640. The shift binds tighter
    // than the OR, so the mode lands in the upper 16 bits and the DOS archive bit 0x20 stays in
    // the lower ones.
    EXPECT_EQ(m.externalAttr, 0x20u | 0100640u << 16);  // DOS bits low, Unix mode high
    EXPECT_EQ(m.offset, 0u);
    EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(), {{"a.sql", Src("a.sql")}}), "");
}

// What the backup tool does: the process runs in the folder of the script,
// BaseDir is empty and the mask is the script's full path.
TEST_F(ArchiverTest, BackupToolRoadStoresTheBareNameWithTimeAndAttributes) {
    const std::string script = Make("db-yedek-2024-05-01.sql", ziptest::SqlLikeText(700000));
    struct stat st;
    ASSERT_EQ(stat(script.c_str(), &st), 0);
    const fs::path saved = fs::current_path();
    // With an empty BaseDir the stored name depends on the working directory, so the test has to
    // move there before it opens the archive.
    fs::current_path(src_);
    zip_.SetFileName(Src("db-yedek-2024-05-01-13.zip"));
    zip_.Options().FlushBuffers = true;
    zip_.Options().OEMFileNames = true;
    zip_.SetCompressionLevel(clFastest);
    zip_.OpenArchive(kOpenModeCreate);
    zip_.SetBaseDir("");
    zip_.AddFiles(script, kDefaultSearchAttr, "");
    zip_.CloseArchive();
    // Restored before the archive is checked: a failing ASSERT returns at once and would leave
    // later tests running in this folder.
    fs::current_path(saved);

    const Archive a = Read();
    ASSERT_EQ(a.count, 1);
    const ziptest::Member& m = a.members[0];
    EXPECT_EQ(m.name, "db-yedek-2024-05-01.sql");
    EXPECT_EQ(m.method, 8);
    EXPECT_EQ(m.unpacked, 700000u);
    EXPECT_EQ(m.localUnpacked, 700000u);
    // The local header precedes the data, yet it must hold the final sizes and CRC, equal to those
    // in the central directory.
    EXPECT_EQ(m.localPacked, m.packed);
    EXPECT_EQ(m.localCrc, m.crc);
    const std::string data = dbvtest::ReadFile(script);
    EXPECT_EQ(m.crc, za::Crc32(data.data(), data.size()));
    // The packed value carries the DOS date in its upper 16 bits and the DOS time in its lower 16,
    // as the next two checks split it.
    const uint32_t packed = uint32_t(za::PackDosDateTime(st.st_mtime));
    EXPECT_EQ(m.date, packed >> 16);
    EXPECT_EQ(m.time, packed & 0xFFFF);
    EXPECT_EQ(m.externalAttr & 0xFFFF, 0x20u);
    // The mask 0170777 keeps the file type and the nine permission bits, and leaves the setuid,
    // setgid and sticky bits out of the expected value.
    EXPECT_EQ(m.externalAttr >> 16, st.st_mode & 0170777);
    EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(), {{m.name, script}}), "");
}

TEST_F(ArchiverTest, HiddenAndReadOnlyFilesAreFoundByFullPath) {
    // A leading dot is what makes a file hidden here (0x02), and a mode without write permission
    // makes it read-only (0x01); each is added to the archive bit 0x20.
    const std::string hidden = Make(".gizli", "h");
    const std::string readOnly = Make("salt.txt", "r");
    chmod(hidden.c_str(), 0600);
    chmod(readOnly.c_str(), 0444);
    zip_.OpenArchive(kOpenModeCreate);
    zip_.AddFiles(hidden);
    zip_.AddFiles(readOnly);
    zip_.CloseArchive();
    const Archive a = Read();
    ASSERT_EQ(a.count, 2);
    EXPECT_EQ(a.members[0].externalAttr, 0x22u | 0100600u << 16);  // archive + hidden
    EXPECT_EQ(a.members[1].externalAttr, 0x21u | 0100444u << 16);  // archive + read-only
}

// One block of exactly 512 KiB at level 1: the member's data is one raw
// deflate stream, ended, that inflates to the file.
TEST_F(ArchiverTest, ExactBlockIsOneDeflateStreamOfTheFile) {
    // The boundary case: the one block is completely full and must still be treated as the last,
    // so that the stream is ended.
    const std::string text = ziptest::SqlLikeText(524288, 3);
    Make("block.sql", text);
    Build(Src("block.sql"));
    const Archive a = Read();
    ASSERT_EQ(a.count, 1);
    EXPECT_EQ(ziptest::RawInflate(a.members[0].data, text.size()), text);
    EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(), {{"block.sql", Src("block.sql")}}), "");
}

TEST_F(ArchiverTest, NonFinalBlocksEndWithASyncFlushMarker) {
    // One byte more than a block, so the first block is full but not final and a second block
    // carries the single byte left.
    const std::string text = ziptest::SqlLikeText(524289, 4);
    Make("two.sql", text);
    Build(Src("two.sql"));
    const ziptest::Member m = Read().members.at(0);
    // Decoding the whole member gives the text back; cutting it at the
    // first block's end must leave a stream ending in 00 00 FF FF.
    EXPECT_EQ(ziptest::RawInflate(m.data, text.size()), text);
    // A separate deflater at level 1, the level the archiver uses by default, compresses the first
    // block alone. The last argument, false, says that more data follows, which gives the flush
    // marker instead of the stream's end.
    za::TZADeflater first(1);
    std::string out(za::TZADeflater::OutputCapacity(524288), '\0');
    const size_t n = first.Deflate(text.data(), 524288, out.data(), out.size(), false);
    // Two leading bytes and the four marker bytes are the least that can be here. The check also
    // keeps n - 4 and n - 2 below from wrapping around, since n is unsigned.
    ASSERT_GE(n, 6u);
    EXPECT_EQ(out.substr(n - 4, 4), std::string("\x00\x00\xFF\xFF", 4));
    // The member holds raw deflate data, without the two bytes that open the reference output,
    // where a zlib stream has its header. Hence the comparison starts at 2 there, at 0 in the
    // member, and covers n - 2 bytes.
    EXPECT_EQ(m.data.substr(0, n - 2), out.substr(2, n - 2));
    first.End(false);
}

// One parameter set. The label becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores; level goes to SetCompressionMode and size is in bytes.
struct VarietyCase {
    const char* label;
    int level;
    size_t size;
    bool random;  // incompressible
};

class ReadersAccept : public ArchiverTest, public ::testing::WithParamInterface<VarietyCase> {};

TEST_P(ReadersAccept, SizesLevelsAndStoredData) {
    const VarietyCase& c = GetParam();
    std::string data;
    if (c.random) {
        // The fixed seed gives the same bytes in every run, so a failure can be repeated.
        std::mt19937 rng(11);
        data.resize(c.size);
        for (char& ch : data) ch = static_cast<char>(rng());
    } else {
        data = ziptest::SqlLikeText(c.size, 5);
    }
    Make("f.dat", data);
    zip_.SetCompressionMode(c.level);
    Build(Src("f.dat"));
    const ziptest::Member m = Read().members.at(0);
    EXPECT_EQ(m.unpacked, c.size);
    EXPECT_EQ(m.crc, za::Crc32(data.data(), data.size()));
    // Two roads lead to stored data: level 0 for any size, and an empty file at any level. Then
    // the member's data must be the source itself.
    if (c.level == 0 || c.size == 0) {
        EXPECT_EQ(m.method, 0);
        EXPECT_EQ(m.data, data);
    } else {
        EXPECT_EQ(m.method, 8);
        EXPECT_EQ(ziptest::RawInflate(m.data, c.size), data);
    }
    EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(), {{"f.dat", Src("f.dat")}}), "");
}

// At level 1 a block is 524288 bytes, so blocks1 is two full blocks and a tail of 12345, and
// random1 is two full blocks and 5 bytes. The random case still expects method 8: data that does
// not shrink is not switched to stored.
INSTANTIATE_TEST_SUITE_P(Cases, ReadersAccept,
                         ::testing::Values(VarietyCase{"empty", 1, 0, false},
                                           VarietyCase{"small", 1, 1000, false},
                                           VarietyCase{"oneblock", 1, 524288, false},
                                           VarietyCase{"blocks1", 1, 2 * 524288 + 12345, false},
                                           VarietyCase{"blocks6", 6, 3 * 1048576 + 7, false},
                                           VarietyCase{"blocks9", 9, 2 * 1572864 + 1, false},
                                           VarietyCase{"stored", 0, 2 * 1048576 + 99, false},
                                           VarietyCase{"random1", 1, 1048576 + 5, true},
                                           VarietyCase{"onebyte9", 9, 1, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ArchiverTest, ManyMembersFoldersAndOffsets) {
    std::map<std::string, std::string> expected;
    for (int d = 0; d < 5; ++d) {
        const std::string dir = "d" + std::to_string(d);
        // A folder is a member of its own, named with a trailing '/', and has no source file to
        // compare with.
        expected[dir + "/"] = "";
        for (int f = 0; f < 60; ++f) {
            const std::string name = dir + "/f" + std::to_string(f) + ".txt";
            // Sizes run from 0 (f0) to 59 * 37 = 2183 bytes, so empty members sit between filled
            // ones and a wrong offset shows up early.
            Make(name, ziptest::SqlLikeText(f * 37, f + d));
            expected[name] = Src(name);
        }
    }
    // An empty folder has no file below it to imply its existence, so it survives only through its
    // own entry.
    fs::create_directories(Src("d0/empty"));
    expected["d0/empty/"] = "";
    Make("top.sql", "top");
    expected["top.sql"] = Src("top.sql");
    Build(Src("*.*"));
    const Archive a = Read();
    // 5 folders with 60 files each make 305 members; d0/empty/ and top.sql bring the count to 307.
    ASSERT_EQ(a.count, expected.size());
    uint32_t next = 0;
    for (const ziptest::Member& m : a.members) {
        EXPECT_EQ(m.offset, next) << m.name;
        // Members lie back to back, so each offset is the sum of the earlier lengths. An empty
        // d0/f0.txt with the 9-byte timestamp takes 30 + 9 + 9 + 0 = 48 bytes.
        next += 30 + m.localName.size() + m.localExtraLength + m.packed;
        if (m.name.back() == '/') {
            EXPECT_EQ(m.method, 0);
            EXPECT_EQ(m.flags, 2);
            EXPECT_EQ(m.crc, 0u);
            EXPECT_EQ(m.localCrc, 0u);
            EXPECT_EQ(m.externalAttr & 0x10, 0x10u);
        }
    }
    // The directory begins right where the last member's data ends, with no gap.
    EXPECT_EQ(a.dirOffset, next);
    EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(), expected), "");
}

TEST_F(ArchiverTest, SearchAttributesAndRecursion) {
    Make("a.txt", "a");
    Make("Sub/b.txt", "b");
    Make("Sub/c.log", "c");
    // Reads the file anew at each call, because every Build below replaces the archive. The names
    // come in archive order, which the comparisons rely on.
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& m : Read().members) out.push_back(m.name);
        return out;
    };
    // *.txt with Recurse: files below too, but no folder entry for Sub.
    Build(Src("*.txt"));
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "Sub/b.txt"}));
    // Archive bit only, no recursion: the top folder's files.
    zip_.Options().Recurse = false;
    // 0x20 lacks the folder bit 0x10, so Sub gets no entry either.
    Build(Src("*.*"), 0x20);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt"}));
    // A folder named in full: the folder entry alone.
    zip_.Options().Recurse = true;
    Build(Src("Sub"));
    EXPECT_EQ(names(), (std::vector<std::string>{"Sub/"}));
    // A relative bare mask matches at any depth; exclusions apply.
    Build("*.*", kDefaultSearchAttr, "*.log");
    // The exclusion drops only c.log; the entry for its folder and the other file in it stay.
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "Sub/", "Sub/b.txt"}));
}

TEST_F(ArchiverTest, TheArchiveNeverTakesInItself) {
    Make("a.txt", "a");
    // The archive is put inside the folder being searched. It exists from the moment it is opened,
    // so the mask *.* would otherwise match it.
    zip_.SetFileName(Src("self.zip"));
    Build(Src("*.*"));
    const Archive a = Read();
    ASSERT_EQ(a.count, 1);
    EXPECT_EQ(a.members[0].name, "a.txt");
}

TEST_F(ArchiverTest, StorePathModes) {
    Make("Sub/y.txt", "y");
    // Stored names are relative, so the leading '/' of the absolute path is dropped: /x/Sub/y.txt
    // is stored as x/Sub/y.txt.
    const std::string full = Src("Sub/y.txt").substr(1);
    // The two full-path modes expect the same name, since a Linux path has no drive to add.
    const struct {
        TZAStorePathMode mode;
        std::string name;
    } cases[] = {{spNoPath, "y.txt"},
                 {spRelativePath, "Sub/y.txt"},
                 {spFullPath, full},
                 {spFullPathWithDrive, full}};
    for (const auto& c : cases) {
        zip_.Options().StorePath = c.mode;
        Build(Src("Sub/y.txt"));
        EXPECT_EQ(Read().members.at(0).name, c.name);
    }
}

TEST_F(ArchiverTest, NoCompressionMasksStoreMatchingFiles) {
    Make("a.zip", ziptest::SqlLikeText(5000));
    Make("b.txt", ziptest::SqlLikeText(5000));
    // The upper-case mask has to match a.zip: these masks ignore case, unlike member names.
    zip_.NoCompressionMasks() = {"*.ZIP"};
    zip_.OpenArchive(kOpenModeCreate);
    // Inside an update AddFiles only queues entries. That gives the test a chance to see level and
    // method chosen while IsPending is still set.
    zip_.BeginUpdate();
    zip_.AddFiles(Src("*.*"));
    // A reference into the archiver's own directory, not a copy, so it is used only while the
    // archive is open.
    const TZADirArray& dir = zip_.Directory()->CurrentDir;
    ASSERT_EQ(dir.EntryCount(), 2);
    EXPECT_EQ(dir.EntryAt(0).ChosenLevel, 0);
    EXPECT_EQ(dir.EntryAt(0).Method, 0);
    EXPECT_EQ(dir.EntryAt(1).ChosenLevel, 1);
    EXPECT_EQ(dir.EntryAt(1).Method, 8);
    EXPECT_TRUE(dir.EntryAt(0).IsPending);
    zip_.EndUpdate();
    zip_.CloseArchive();
    const Archive a = Read();
    EXPECT_EQ(a.members.at(0).method, 0);
    EXPECT_EQ(a.members.at(1).method, 8);
}

TEST_F(ArchiverTest, SecondCommitAppendsAtTheOldDirectory) {
    Make("a.txt", ziptest::SqlLikeText(3000));
    Make("b.txt", ziptest::SqlLikeText(4000, 2));
    zip_.OpenArchive(kOpenModeCreate);
    zip_.AddFiles(Src("a.txt"));
    // The archive is still open, but the first AddFiles has already committed a complete archive
    // that can be parsed.
    const Archive first = Read();
    const std::string firstBytes = Bytes();
    zip_.AddFiles(Src("b.txt"));
    zip_.CloseArchive();
    const Archive a = Read();
    ASSERT_EQ(a.count, 2);
    // The new member starts where the old central directory stood. The directory is overwritten
    // and written again after the member.
    EXPECT_EQ(a.members[1].offset, first.dirOffset);
    // Only the bytes before the old directory can be compared; everything from that offset on has
    // been replaced.
    EXPECT_EQ(Bytes().substr(0, first.dirOffset), firstBytes.substr(0, first.dirOffset));
    EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(),
                                        {{"a.txt", Src("a.txt")}, {"b.txt", Src("b.txt")}}),
              "");
}

// Stands in for the user: it records every question and returns an answer set in advance. Unless a
// test changes them, the answers are the ones that leave things alone, No and Abort.
class ScriptedDialogs : public TZADialogs {
  public:
    std::vector<std::string> asked;
    TOverwriteAnswer overwrite = oaNo;
    TZAAction failure = fxaAbort;
    TZAAction AskProcessFileFailure(const std::string& text, bool) override {
        asked.push_back(text);
        return failure;
    }
    TOverwriteAnswer AskOverwrite(const std::string& text) override {
        asked.push_back(text);
        return overwrite;
    }
};

TEST_F(ArchiverTest, OverwriteModes) {
    Make("a.txt", "old");
    Make("b.txt", "b");
    zip_.OpenArchive(kOpenModeCreate);
    zip_.AddFiles(Src("*.txt"));
    // The source grows from 3 to 13 bytes while the archive is open, so the stored size alone
    // tells which version the archive holds.
    Make("a.txt", "newer content");
    auto contentOfA = [&] { return ziptest::Parse(Bytes()).members.at(0).unpacked; };

    zip_.Options().OverwriteMode = omNever;
    zip_.AddFiles(Src("a.txt"));
    EXPECT_EQ(contentOfA(), 3u);

    zip_.Options().OverwriteMode = omPrompt;  // no handler, no dialogs: No
    zip_.AddFiles(Src("a.txt"));
    EXPECT_EQ(contentOfA(), 3u);

    ScriptedDialogs dialogs;
    dialogs.overwrite = TZADialogs::oaYesToAll;
    zip_.SetDialogs(&dialogs);
    zip_.AddFiles(Src("a.txt"));
    // An ASSERT, because asked[0] below needs the element to exist.
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0], "Overwrite file \"a.txt\" with \"" + Src("a.txt") + "\"");
    // Yes to all is remembered by changing the option itself, so later files are replaced without
    // a question.
    EXPECT_EQ(zip_.Options().OverwriteMode, omAlways);
    // The dialogs object is local while zip_ belongs to the fixture and lives longer, so the
    // pointer is taken back before the test ends.
    zip_.SetDialogs(nullptr);
    zip_.CloseArchive();
    const Archive a = Read();
    ASSERT_EQ(a.count, 2);  // replaced in place
    EXPECT_EQ(a.members[0].name, "a.txt");
    EXPECT_EQ(a.members[0].unpacked, 13u);
    EXPECT_EQ(a.members[1].name, "b.txt");
    EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(),
                                        {{"a.txt", Src("a.txt")}, {"b.txt", Src("b.txt")}}),
              "");
}

TEST_F(ArchiverTest, StoreFileHandlerRenamesAndComments) {
    Make("a.txt", "a");
    zip_.OnStoreFile = [](TZABaseArchiver&, std::string& name, int32_t& attr, std::string& comment,
                          const std::string&) {
        // The handler gets the name, attributes and comment by reference, after the stored name
        // has been worked out, and what it leaves in them is written. The data still comes from
        // the original path.
        name = "renamed/" + name;
        attr = 0x21;
        comment = "yorum";
    };
    Build(Src("a.txt"));
    const std::string bytes = Bytes();
    const Archive a = Read();
    ASSERT_EQ(a.count, 1);
    EXPECT_EQ(a.members[0].name, "renamed/a.txt");
    // Only the low 16 bits are compared, as these hold the DOS attributes the handler set.
    EXPECT_EQ(a.members[0].externalAttr & 0xFFFF, 0x21u);
    EXPECT_NE(bytes.find("yorum"), std::string::npos);
    EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(), {{"renamed/a.txt", Src("a.txt")}}), "");
}

// --- Names ------------------------------------------------------------------

TEST_F(ArchiverTest, TurkishNamesAreWrittenInCp857WithoutBit11) {
    const std::string name = "şeker_ÇĞİÖÜ_ığ.txt";
    Make(name, "tatlı");
    Build(Src(name));
    const ziptest::Member m = Read().members.at(0);
    const std::string oem = codepage::Utf16ToCp857(codepage::Utf8ToUtf16(name));
    EXPECT_EQ(m.name, oem);
    EXPECT_EQ(m.localName, oem);
    // The first letter takes one byte here but two in UTF-8, which shows that the name was really
    // converted.
    EXPECT_EQ(m.name[0], '\x9F');  // ş in CP857
    // Beside it the Info-ZIP Unicode Path field: version 1, the CRC-32 of the
    // stored bytes, the UTF-8 name; then the timestamp.
    std::string unicodePath("\x75\x70\0\0\x01\0\0\0\0", 9);
    // The field's length counts 1 version byte, 4 CRC bytes and the name. This name is 26 bytes in
    // UTF-8, so the value is 31 and fits the low byte; the high byte stays 0.
    unicodePath[2] = static_cast<char>(5 + name.size());
    // The CRC covers the stored CP857 bytes, not the UTF-8 name, so a reader can tell whether the
    // field still belongs to the name in the header.
    const uint32_t crc = za::Crc32(oem.data(), oem.size());
    // Written low byte first, as zip fields are little-endian; the cast keeps the lowest 8 bits of
    // each shifted value.
    for (int k = 0; k < 4; ++k) unicodePath[5 + k] = static_cast<char>(crc >> (8 * k));
    EXPECT_EQ(m.extra.substr(0, 9 + name.size()), unicodePath + name);
    EXPECT_EQ(m.localExtraLength, m.extra.size());
    EXPECT_EQ(m.flags, 0);
    EXPECT_EQ(m.needed, 20);
    EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(), {{name, Src(name)}}), "");
}

TEST_F(ArchiverTest, AnsiNamesAreWrittenIn1254WithHost11) {
    const std::string name = "şeker.txt";
    Make(name, "x");
    zip_.Options().OEMFileNames = false;
    Build(Src(name));
    const ziptest::Member m = Read().members.at(0);
    // The literal is split because 'e' is a hexadecimal digit: written as one string, the escape
    // would run on into the name.
    EXPECT_EQ(m.name, std::string("\xFE") + "eker.txt");  // ş in 1254
    EXPECT_EQ(m.flags, 0);
    // The low byte 0x14 is version 20 and the high byte 0x0B is host 11.
    EXPECT_EQ(m.needed, 0x0B14);
    EXPECT_EQ(m.madeBy, 0x0B14);
    // The readers are told the code page, since bit 11 is clear and the name's bytes alone do not
    // say which one applies.
    EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(), {{name, Src(name)}}, "cp1254"), "");
}

TEST_F(ArchiverTest, NamesOutside1254AreUtf8WithBit11AndFourByteSequences) {
    // The oem field sets the OEMFileNames option, stored is the exact byte sequence expected in
    // both headers, and utf8 says whether bit 11 must be set. The euro name appears twice to show
    // that the option decides between UTF-8 and the single byte 0x80.
    const struct {
        std::string name;
        bool oem;
        std::string stored;
        bool utf8;
    } cases[] = {
        {"日本.txt", true, "日本.txt", true},
        // Beyond the BMP: one 4-byte sequence, not two 3-byte halves.
        {"gül_😀.txt", true, "gül_\xF0\x9F\x98\x80.txt", true},
        // In 1254 but not in CP857: UTF-8 rather than a '?' in the name.
        {"fiyat_€.txt", true, "fiyat_€.txt", true},
        {"fiyat_€.txt", false, "fiyat_\x80.txt", false},
    };
    for (const auto& c : cases) {
        fs::remove_all(src_);
        Make(c.name, "content");
        zip_.Options().OEMFileNames = c.oem;
        Build(Src(c.name));
        const ziptest::Member m = Read().members.at(0);
        EXPECT_EQ(m.name, c.stored) << c.name;
        EXPECT_EQ(m.localName, c.stored) << c.name;
        // 0x800 is bit 11, which marks the name as UTF-8. It must agree in the central and the
        // local header, as a reader may use either.
        EXPECT_EQ(m.flags & 0x800, c.utf8 ? 0x800 : 0) << c.name;
        EXPECT_EQ(m.localFlags & 0x800, c.utf8 ? 0x800 : 0) << c.name;
        // Leaves out just the last case, whose name is in 1254 with no UTF-8 flag; the call below
        // names no code page.
        if (c.oem || c.utf8) {
            EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(), {{c.name, Src(c.name)}}), "")
                << c.name;
        }
    }
}

// A long UTF-8 name is stored whole, not cut at 254 bytes (a cut name is
// another file, and two members could collide).
TEST_F(ArchiverTest, LongUtf8NamesAreStoredWhole) {
    Make("a.txt", "a");
    Make("b.txt", "b");
    const std::string stem(150, 'x');
    std::string longName;
    for (int i = 0; i < 100; ++i) longName += "ş";  // 200 bytes
    longName += "_日本_";                           // forces UTF-8
    longName += stem;
    // The long part is added by the handler because Linux file systems limit a name to 255 bytes.
    // The prefix alone is 200 + 8 + 150 = 358 bytes, so a cut at 254 would make both names equal.
    zip_.OnStoreFile = [&](TZABaseArchiver&, std::string& name, int32_t&, std::string&,
                           const std::string&) { name = longName + name; };
    Build(Src("*.txt"));
    const Archive a = Read();
    ASSERT_EQ(a.count, 2);
    EXPECT_EQ(a.members[0].name, longName + "a.txt");
    EXPECT_EQ(a.members[1].name, longName + "b.txt");
    EXPECT_GT(a.members[0].name.size(), 254u);
    EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(), {{longName + "a.txt", Src("a.txt")},
                                                          {longName + "b.txt", Src("b.txt")}}),
              "");
}

}  // namespace

namespace {

// zmAuto writes Zip64 records only where a size or an offset needs them: an
// archive without such a member is the same bytes as under zmDisabled.
TEST_F(ArchiverTest, Zip64AutoLeavesSmallArchivesUnchanged) {
    // Three unlike members: one of several blocks, an empty one, and one whose name needs
    // converting.
    Make("a.sql", ziptest::SqlLikeText(1200000));
    Make("b.sql", "");
    Make("Sub/ş.txt", ziptest::SqlLikeText(3000, 7));
    Build(Src("*.*"));
    const std::string disabled = Bytes();
    zip_.SetZip64Mode(zmAuto);
    Build(Src("*.*"));
    // Whole archives can be compared because the times in them come from the unchanged source
    // files, not from the moment of writing.
    EXPECT_EQ(Bytes(), disabled);
    for (const auto& m : Read().members) EXPECT_EQ(m.needed, 20) << m.name;
}

// zmAlways puts Zip64 extended information into every member.
TEST_F(ArchiverTest, Zip64AlwaysWritesExtendedInformation) {
    Make("a.sql", ziptest::SqlLikeText(600000));
    Make("b.sql", "");
    zip_.SetZip64Mode(zmAlways);
    Build(Src("*.sql"));
    const std::string bytes = Bytes();
    const ziptest::Member m = ziptest::Parse(bytes).members.at(0);
    EXPECT_EQ(m.needed, 45);
    // All ones in the 32-bit field sends the reader to the Zip64 extra field, even though 600000
    // would fit here.
    EXPECT_EQ(m.localUnpacked, 0xFFFFFFFFu);
    // The Zip64 field takes 4 bytes for id and length plus two 8-byte sizes, 20 in all; the
    // timestamp adds 9.
    EXPECT_EQ(m.localExtraLength, 20 + 9);  // Zip64 first, then the timestamp
    EXPECT_EQ(m.unpacked, 0xFFFFFFFFu);
    EXPECT_EQ(m.realUnpacked, 600000u);
    EXPECT_EQ(m.realOffset, 0u);
    EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(),
                                        {{"a.sql", Src("a.sql")}, {"b.sql", Src("b.sql")}}),
              "");
}

}  // namespace

namespace {

// Keeps archive order; tests that do not care about the order sort the result themselves.
std::vector<std::string> MemberNames(const Archive& a) {
    std::vector<std::string> out;
    for (const auto& m : a.members) out.push_back(m.name);
    return out;
}

// A database name may hold '*' or '?': AddFile takes its path literally and
// adds that one file, where AddFiles would search a pattern.
TEST_F(ArchiverTest, AddFileTakesThePathLiterally) {
    for (const std::string name : {"sh?p.sql", "sh*p.sql"}) {
        fs::remove_all(src_);
        // These neighbours would match sh?p.sql or sh*p.sql as patterns, so a search would bring
        // in more than one member.
        Make("shop.sql", "other shop");
        Make("ship.sql", "other ship");
        Make("sh-p.sql", "other");
        const std::string path = Make(name, "ours");
        zip_.OpenArchive(kOpenModeCreate);
        zip_.AddFile(path);
        zip_.CloseArchive();
        const Archive a = Read();
        EXPECT_EQ(MemberNames(a), std::vector<std::string>{name});
        EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(), {{name, path}}), "") << name;
    }
    // A missing file adds nothing, as AddFiles finds nothing; the archive's
    // own file is never added.
    zip_.OpenArchive(kOpenModeCreate);
    zip_.AddFile(Src("absent.sql"));
    // Opening has already created this file, so unlike the absent one above it does exist and has
    // to be recognised as the archive itself.
    zip_.AddFile(zip_.FileName());
    zip_.CloseArchive();
    EXPECT_EQ(Read().count, 0);
}

// Linux names are exact: files whose names differ only in case, or whose
// bytes are not UTF-8, are different members.
TEST_F(ArchiverTest, NamesThatDifferAreDifferentMembers) {
    Make("A.txt", "upper");
    Make("a.txt", "lower");
    Make("Sub/x.txt", "x");
    Make("sub/x.txt", "y");
    // None of these is valid UTF-8: 0xE9 would need continuation bytes after it, and 0xFE and 0xFF
    // never occur. Each file holds its own name as content.
    for (const std::string bad : {"\xE9.bin", "\xFE.bin", "\xFF.bin"}) Make(bad, bad);
    Build(Src("*.*"));
    const Archive a = Read();
    std::vector<std::string> names = MemberNames(a);
    std::sort(names.begin(), names.end());
    // std::string compares bytes as unsigned values: capitals come before small letters and the
    // names starting with a high byte come last.
    EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "Sub/", "Sub/x.txt", "a.txt", "sub/",
                                               "sub/x.txt", "\xE9.bin", "\xFE.bin", "\xFF.bin"}));
    for (const auto& m : a.members) {
        // Where char is signed, a high byte is negative and would never reach 0x80 without the
        // cast.
        if (static_cast<unsigned char>(m.name[0]) >= 0x80) {
            EXPECT_EQ(m.flags & 0x800, 0) << "raw bytes, no UTF-8 flag";
            EXPECT_EQ(m.extra.find("\x75\x70"), std::string::npos) << "no Unicode Path field";
        }
    }
    // Testing with -t checks the members' data without creating files, so the odd names need not
    // be written to disk.
    const auto unzip = dbvtest::Run({"/usr/bin/unzip", "-t", zip_.FileName()});
    EXPECT_EQ(unzip.status, 0) << unzip.out;
}

// Stored names on Linux: a name of dots or ending in a dot is kept as it is,
// and a folder whose name ends in ".." is no "../" segment.
TEST_F(ArchiverTest, DotsInNamesAreKept) {
    // Three dots are an ordinary file name on Linux; only "." and ".." are special. The pair
    // notes. and notes would collide if trailing dots were cut.
    Make("...", "dots");
    Make("notes.", "with dot");
    Make("notes", "without");
    Make("ver2../x.sql", "x");
    Build(Src("*.*"));
    std::vector<std::string> names = MemberNames(Read());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"...", "notes", "notes.", "ver2../", "ver2../x.sql"}));
    EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(), {{"...", Src("...")},
                                                          {"notes", Src("notes")},
                                                          {"notes.", Src("notes.")},
                                                          {"ver2../", ""},
                                                          {"ver2../x.sql", Src("ver2../x.sql")}}),
              "");
    // A second, independent reader has to list the names without an error.
    const auto bsdtar = dbvtest::Run({"/usr/bin/bsdtar", "-tf", zip_.FileName()});
    EXPECT_EQ(bsdtar.status, 0) << bsdtar.err;
}

// Folders reached through a symbolic link are not searched: a link to the
// folder itself, or two links to each other's folders, would never end.
TEST_F(ArchiverTest, FolderLinksAreNotSearched) {
    Make("a.txt", "a");
    Make("d1/b.txt", "b");
    // This link points to the folder that holds it, so following it would give self/self/self
    // without end.
    fs::create_directory_symlink(".", Src("self"));
    // Link targets are relative to the folder holding the link. This one and d2/to1 below lead
    // into each other, a loop that a check for links to the own folder alone would miss.
    fs::create_directory_symlink("../d2", Src("d1/to2"));
    fs::create_directories(Src("d2"));
    fs::create_directory_symlink("../d1", Src("d2/to1"));
    fs::create_symlink("a.txt", Src("link.txt"));  // a link to a file is followed
    Build(Src("*.*"));
    std::vector<std::string> names = MemberNames(Read());
    std::sort(names.begin(), names.end());
    // The links to folders leave no trace, not even a folder entry, while link.txt is there
    // because it leads to a file.
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "d1/", "d1/b.txt", "d2/", "link.txt"}));
}

}  // namespace
