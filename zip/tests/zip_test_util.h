// Helpers of the archive writer's tests: reading back the records of an
// archive, and checking archives with real ZIP readers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_env.h"
#include "zip/ZipArchiver.h"

namespace ziptest {

struct Member {
    // From the central directory.
    uint16_t madeBy = 0, needed = 0, flags = 0, method = 0, time = 0, date = 0;
    uint32_t crc = 0, packed = 0, unpacked = 0, externalAttr = 0, offset = 0;
    std::string name;  // bytes as stored
    std::string extra;
    // The values, from the Zip64 extended information where a field is
    // 0xFFFFFFFF.
    uint64_t realPacked = 0, realUnpacked = 0, realOffset = 0;
    // From the local header at `offset`.
    uint16_t localNeeded = 0, localFlags = 0, localMethod = 0;
    uint32_t localCrc = 0, localPacked = 0, localUnpacked = 0;
    std::string localName;
    uint16_t localExtraLength = 0;
    std::string data;  // the member's `packed` data bytes
};

struct Archive {
    std::vector<Member> members;
    uint32_t dirSize = 0, dirOffset = 0;
    uint16_t count = 0;
    size_t size = 0;
};

// Parses an archive written without Zip64 records; throws std::runtime_error
// when a record is malformed or the central directory does not end at the
// end record.
Archive Parse(const std::string& bytes);

uint16_t Le16(const std::string& s, size_t at);
uint32_t Le32(const std::string& s, size_t at);

// `unzip -t`, Python's zipfile (testzip() and every member's content equal
// to its source file) and `7zz t`.  `sources` maps each member name (UTF-8;
// folders end in '/', mapped to "") to its source file.  Returns an empty
// string when all three accept the archive, else what they said.
// `nameCodec` is the code page of names stored without bit 11.
std::string CheckWithReaders(const std::string& archivePath,
                             const std::map<std::string, std::string>& sources,
                             const std::string& nameCodec = "cp857");

// A file of `size` bytes of SQL-like text, varied enough that deflate has to
// work (seeded, reproducible).
std::string SqlLikeText(size_t size, unsigned seed = 1);

// A fixture with an archiver named ZipArchiver1 that writes out.zip in a
// scratch folder, and a source folder `src_` that is its BaseDir.
class ArchiveFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        src_ = tmp_ / "src";
        std::filesystem::create_directories(src_);
        zip_.SetBaseDir(src_);
        zip_.SetFileName(tmp_ / "out.zip");
    }
    std::string Src(const std::string& name) const { return src_ + "/" + name; }
    // Writes a source file (and its folders) and returns its path.
    std::string Make(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(Src(name)).parent_path());
        dbvtest::WriteFile(Src(name), bytes);
        return Src(name);
    }
    std::string Bytes() const { return dbvtest::ReadFile(zip_.FileName()); }

    dbvtest::TempDir tmp_;
    std::string src_;
    TZipArchiver zip_{"ZipArchiver1"};
};

}  // namespace ziptest
