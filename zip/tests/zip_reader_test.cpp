// The reader against archives that other tools wrote (Info-ZIP's zip, 7-Zip,
// Python's zipfile with Zip64 and data descriptors) and against damage.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/test_env.h"
#include "zip/ZipReader.h"
#include "zip/crc32.h"
#include "zip/tests/zip_test_util.h"

namespace {

// Each piece is appended with its length, so zero bytes in a member survive and an empty member
// gives an empty string.
std::string ExtractAll(const za::TZipReader& r, const za::TZipMember& m) {
    std::string out;
    r.Extract(m, [&](const char* d, size_t n) { out.append(d, n); });
    return out;
}

// The first member read from the file as a stream, a few bytes at a time.
std::string ExtractStreamed(const std::string& path, za::TZipMember* member = nullptr) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + path);
    std::string out;
    try {
        // Each read is capped at 7777 bytes, a size that is no power of two, so headers and data
        // are split at uneven places. fread's count goes straight back to the extractor, and 0
        // means that nothing more came.
        const za::TZipMember m = za::ExtractFirstMember(
            [&](char* d, size_t n) { return std::fread(d, 1, std::min<size_t>(n, 7777), f); },
            [&](const char* d, size_t n) { out.append(d, n); });
        if (member) *member = m;
    } catch (...) {
        // The FILE* has no destructor to close it, so an exception from the extractor or from
        // either callback closes it here before going on to the test.
        std::fclose(f);
        throw;
    }
    std::fclose(f);
    return out;
}

// The arguments follow the code, so the script sees args[0] as sys.argv[1]. The function returns
// void because ASSERT_EQ leaves it with a plain return.
void Python(const std::string& code, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/python3", "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = dbvtest::Run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace

// Each case builds the same two members with another tool, then reads them through the central
// directory and, for the first member, as a stream. The second member is empty, so the path with
// no data is covered for each tool as well.
TEST(ZipReader, ReadsWhatOtherToolsWrite) {
    dbvtest::TempDir dir;
    const std::string text = ziptest::SqlLikeText(3 << 20);
    dbvtest::WriteFile(dir / "a.sql", text);
    dbvtest::WriteFile(dir / "empty", "");
    struct Case {
        const char* tool;
        std::function<void(const std::string& zip)> make;
        bool streamable;  // the first member is a.sql, readable in order
    } cases[] = {
        {"zip -1",
         [&](const std::string& z) {
             // -j drops the folders from the stored names, which is why the checks below can
             // expect plain "a.sql".
             dbvtest::Run({"/usr/bin/zip", "-q", "-1", "-j", z, dir / "a.sql", dir / "empty"});
         },
         true},
        {"zip -0 (stored)",
         [&](const std::string& z) {
             dbvtest::Run({"/usr/bin/zip", "-q", "-0", "-j", z, dir / "a.sql", dir / "empty"});
         },
         true},
        {"zip from a pipe (data descriptor)",
         [&](const std::string& z) {
             // With the archive going to a pipe, zip cannot return to the local header to fill in
             // sizes. The cd keeps the names free of folders, as -j does in the cases above.
             dbvtest::Run({"/bin/sh", "-c",
                           "cd '" + dir.path().string() +
                               "' && /usr/bin/zip -q -1 -fd - a.sql empty > '" + z + "'"});
         },
         true},
        {"7zz",
         [&](const std::string& z) {
             dbvtest::Run({"/usr/bin/7zz", "a", "-tzip", "-mx=1", z, dir / "a.sql", dir / "empty"});
         },
         true},
        {"python zipfile, Zip64 forced, written to a stream",
         [&](const std::string& z) {
             // W offers neither tell nor seek, so zipfile treats the output as unseekable and puts
             // the CRC-32 and sizes after the data. force_zip64 makes those sizes 64-bit although
             // the member is only 3 MiB.
             Python(
                 "import sys,zipfile\n"
                 "class W:\n"
                 "  def __init__(s,f): s.f=f\n"
                 "  def write(s,b): return s.f.write(b)\n"
                 "  def flush(s): s.f.flush()\n"
                 "with open(sys.argv[1],'wb') as f, zipfile.ZipFile(W(f),'w',zipfile.ZIP_DEFLATED) "
                 "as a:\n"
                 "  with a.open('a.sql','w',force_zip64=True) as m: "
                 "m.write(open(sys.argv[2],'rb').read())\n"
                 "  a.writestr('empty', b'')\n",
                 {z, dir / "a.sql"});
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        const std::string zip = dir / "t.zip";
        // zip and 7zz add to an archive that already exists, so the file of the previous case has
        // to go first.
        std::remove(zip.c_str());
        c.make(zip);
        const za::TZipReader r(zip);
        // This has to be an ASSERT, because the lines below index members 0 and 1.
        ASSERT_EQ(r.Members().size(), 2u);
        EXPECT_EQ(r.Members()[0].name, "a.sql");
        EXPECT_EQ(r.Members()[0].size, text.size());
        EXPECT_EQ(ExtractAll(r, r.Members()[0]), text);
        EXPECT_EQ(ExtractAll(r, r.Members()[1]), "");
        if (c.streamable) {
            EXPECT_EQ(ExtractStreamed(zip), text);
        }
    }
}

TEST(ZipReader, NamesAndZip64OfOurOwnWriter) {
    // A Turkish name stored in CP857 with its UTF-8 in the 0x7075 field, and
    // Zip64 records forced.
    dbvtest::TempDir dir;
    const std::string name = "şöğüİı-yedek.sql";
    dbvtest::WriteFile(dir / name, "SELECT 1;\r\n");
    TZipArchiver zip("z");
    zip.SetBaseDir(dir.path().string());
    zip.SetFileName(dir / "out.zip");
    // The member has only 11 bytes and would not need Zip64 by its size; zmAlways brings those
    // records into a test that runs quickly.
    zip.SetZip64Mode(zmAlways);
    zip.Options().OEMFileNames = true;
    zip.SetUnicodeFilenames(false);
    zip.OpenArchive(kOpenModeCreate);
    zip.AddFiles(dir / name);
    zip.CloseArchive();
    const za::TZipReader r(dir / "out.zip");
    ASSERT_EQ(r.Members().size(), 1u);
    EXPECT_EQ(r.Members()[0].name, name);
    EXPECT_NE(r.Members()[0].stored_name, name);  // stored in CP857
    EXPECT_EQ(ExtractAll(r, r.Members()[0]), "SELECT 1;\r\n");
    EXPECT_EQ(ExtractStreamed(dir / "out.zip"), "SELECT 1;\r\n");
}

// Each case makes a good one-member archive, damages its bytes in memory and writes it back. The
// constructor and the extraction share one try block, since some damage shows when the directory
// is read and some only when the data is.
TEST(ZipReader, DamageIsNamed) {
    dbvtest::TempDir dir;
    const std::string text = ziptest::SqlLikeText(200000);
    dbvtest::WriteFile(dir / "a.sql", text);
    struct Case {
        const char* what;
        const char* level;
        std::function<void(std::string&)> damage;
        std::string error;
    } cases[] = {
        {"a stored byte changed", "-0", [](std::string& z) { z[30 + 5 + 1000] ^= 1; },
         "üyenin CRC-32 değeri başlığının verdiği değil"},
        {"a deflated byte changed", "-1", [](std::string& z) { z[30 + 5 + 5000] ^= 0x5A; }, "*"},
        {"cut in the middle", "-1", [](std::string& z) { z.resize(z.size() / 2); },
         "arşivin bitiş kaydı (end record) yok"},
        {"directory damaged", "-1",
         [](std::string& z) { z[z.rfind("PK\x01\x02", std::string::npos, 4) + 1] = 'X'; },
         "arşivin dizini bozuk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string zip = dir / "t.zip";
        std::remove(zip.c_str());
        dbvtest::Run({"/usr/bin/zip", "-q", c.level, "-j", zip, dir / "a.sql"});
        std::string bytes = dbvtest::ReadFile(zip);
        c.damage(bytes);
        dbvtest::WriteFile(zip, bytes);
        try {
            const za::TZipReader r(zip);
            ExtractAll(r, r.Members().at(0));
            ADD_FAILURE() << "accepted";
        } catch (const za::EZipReadError& e) {
            if (std::string(c.error) != "*") {
                EXPECT_EQ(e.what(), c.error);
            }
        }
    }
}
