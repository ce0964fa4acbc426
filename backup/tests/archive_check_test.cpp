// Reading a one-member archive back: what the run trusts before it puts
// the archive in place.  Archives are made by Python's zipfile, then damaged.
#include "backup/archive_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/test_env.h"
#include "zip/crc32.h"

namespace {

// 2000 lines, 58890 bytes in all: 26 fixed bytes a line and 6890 digits. Repetitive enough that
// the deflated member is far smaller.
const std::string kText = [] {
    std::string t;
    for (int i = 0; i < 2000; ++i) t += "INSERT INTO t VALUES (" + std::to_string(i) + ");\r\n";
    return t;
}();

// A zipfile archive of one member holding kText (or of two members), and
// the CRC-32 of that member's compressed bytes.
struct Made {
    std::string path;
    uint32_t packedCrc = 0;
};

// The offset of the member's data is worked out from the local header's own name and extra
// lengths, as the local extra field may differ from the directory's.
Made MakeArchive(const dbvtest::TempDir& dir, const std::string& how) {
    const std::string path = dir / (how + ".zip");
    dbvtest::WriteFile(dir / "x.sql", kText);
    auto r = dbvtest::Run(
        {"/usr/bin/python3", "-c",
         "import struct,sys,zipfile,zlib\n"
         "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_STORED if sys.argv[3]=='stored' else "
         "zipfile.ZIP_DEFLATED)\n"
         "data=open(sys.argv[2],'rb').read()\n"
         "with z.open('x.sql','w',force_zip64=(sys.argv[3]=='zip64')) as f: f.write(data)\n"
         "if sys.argv[3]=='two': z.writestr('y.sql', b'more')\n"
         "z.close()\n"
         "i=zipfile.ZipFile(sys.argv[1]).getinfo('x.sql')\n"
         "f=open(sys.argv[1],'rb'); f.seek(i.header_offset); h=f.read(30)\n"
         "n,e=struct.unpack('<HH',h[26:30]); f.seek(i.header_offset+30+n+e)\n"
         "print(zlib.crc32(f.read(i.compress_size)))",
         path, dir / "x.sql", how});
    EXPECT_EQ(r.status, 0) << r.err;
    // The CRC is taken here, before any damage, so it stands for the bytes as written. stoul stops
    // at the line break that print adds.
    return {path, static_cast<uint32_t>(std::stoul(r.out))};
}

// Overwrites in place and keeps the file's length, so every offset recorded in the archive stays
// as it was.
void Patch(const std::string& path, size_t at, const std::string& bytes) {
    std::string data = dbvtest::ReadFile(path);
    data.replace(at, bytes.size(), bytes);
    dbvtest::WriteFile(path, data);
}

size_t Find(const std::string& path, const std::string& signature) {
    return dbvtest::ReadFile(path).find(signature);
}

}  // namespace

TEST(ArchiveCheck, AcceptsTheWrittenFileAndNamesEveryMismatch) {
    const uint32_t crc = za::Crc32(kText.data(), kText.size());
    // The damage functions count from ZIP header starts. A directory header has its CRC-32 at 16
    // and its compressed size at 20, where FF FF 00 makes 65535, more than the whole script. In a
    // deflated archive the data start at 35, after 30 bytes of local header and the 5 of x.sql.
    struct Case {
        const char* what;
        const char* how;
        std::function<void(const std::string&)> damage;
        uint32_t crc;
        uint64_t size;
        std::string error;  // empty: accepted
    } cases[] = {
        {"sound", "plain", [](auto&) {}, crc, kText.size(), ""},
        {"sound, Zip64 records", "zip64", [](auto&) {}, crc, kText.size(), ""},
        {"another file's CRC", "plain", [](auto&) {}, crc ^ 1, kText.size(),
         "üyenin CRC-32 değeri yazılan betiğinki değil"},
        {"another file's size", "plain", [](auto&) {}, crc, kText.size() + 1,
         "üye " + std::to_string(kText.size()) + " bayt tutuyor, yazılan betik " +
             std::to_string(kText.size() + 1)},
        {"directory CRC changed", "plain",
         [](auto& p) { Patch(p, Find(p, "PK\x01\x02") + 16, "\xAA"); }, crc, kText.size(),
         "üyenin yerel başlığı ile dizini farklı CRC-32 veriyor"},
        {"cut short", "plain",
         [](auto& p) {
             // The end record takes 22 bytes when the archive has no comment, so cutting 30
             // removes all of it and the directory's last 8 bytes.
             std::string d = dbvtest::ReadFile(p);
             dbvtest::WriteFile(p, d.substr(0, d.size() - 30));
         },
         crc, kText.size(), "arşivin bitiş kaydı (end record) yok"},
        {"data runs into the directory", "plain",
         [](auto& p) { Patch(p, Find(p, "PK\x01\x02") + 20, "\xFF\xFF\x00"); }, crc, kText.size(),
         "üyenin verisi dizinden önceki yere sığmıyor"},
        {"two members", "two", [](auto&) {}, crc, kText.size(), "arşivde 1 değil 2 üye var"},
        {"sound, stored", "stored", [](auto&) {}, crc, kText.size(), ""},
        // The headers agree with the script; the data on disk does not.
        {"a stored byte changed", "stored",
         [](auto& p) { Patch(p, Find(p, "INSERT INTO t VALUES (1000)"), "U"); }, crc, kText.size(),
         "üyenin geri okunan verisi yazılan veri değil"},
        {"a deflated byte changed", "plain", [](auto& p) { Patch(p, 30 + 5 + 100, "\x5A"); }, crc,
         kText.size(), "üyenin geri okunan verisi yazılan veri değil"},
    };
    for (const auto& c : cases) {
        // A new folder and archive for each case, so one case's damage cannot reach the next.
        dbvtest::TempDir dir;
        const Made made = MakeArchive(dir, c.how);
        const std::string& path = made.path;
        c.damage(path);
        // Each verdict is the same where the file is also hashed whole in
        // the same reading (a signed run's), and the digest is the file's.
        for (const bool hashed : {false, true}) {
            // Declared inside the loop: a digest must start empty for each reading.
            age::Sha256 whole;
            try {
                // The expected CRC and size come from the script, the packed CRC from the
                // undamaged file. Only the last can show a changed data byte when the headers
                // still agree.
                backup::CheckSingleMemberArchive(path, c.crc, c.size, made.packedCrc,
                                                 hashed ? &whole : nullptr);
                // Reached only when the check did not throw, so a case that expects an error fails
                // here; a sound case that throws fails in the handler, where its expected text is
                // empty.
                EXPECT_EQ(c.error, "") << c.what << ": accepted";
                if (hashed) {
                    const auto digest = whole.Final();
                    const auto sum = dbvtest::Run({"sha256sum", path});
                    // sha256sum prints 64 hexadecimal digits and then the file's name.
                    EXPECT_EQ(age::HexText(digest.data(), digest.size()), sum.out.substr(0, 64))
                        << c.what;
                }
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), c.error) << c.what << (hashed ? ", hashed" : "");
            }
        }
    }
}
