// Members beyond 4 GiB.  Writing and reading them back takes about a minute,
// so this runs only in the full mode of scripts/test (DBV_FULL_TESTS=1).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/support/test_env.h"
#include "zip/ZipArchiver.h"
#include "zip/crc32.h"
#include "zip/tests/zip_test_util.h"

namespace fs = std::filesystem;

namespace {

bool FullTests() {
    const char* v = std::getenv("DBV_FULL_TESTS");
    return v && std::string(v) == "1";
}

// A sparse source of 4.5 GiB (zeros with text at both ends) and a small file
// stored after it: the big member gets Zip64 sizes in its local and central
// headers, and every reader extracts it byte for byte.
TEST(Zip64Test, MemberOverFourGigabytesOpensInEveryReader) {
    if (!FullTests()) GTEST_SKIP() << "set DBV_FULL_TESTS=1 (scripts/test --full)";
    dbvtest::TempDir tmp;
    const std::string src = tmp / "src";
    fs::create_directories(src);
    const std::string big = src + "/buyuk.sql";
    const int64_t size = (int64_t(9) << 29) + 12345;  // 4.5 GiB and a bit
    {
        const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "-- head\r\n", 9, 0), 9);
        ASSERT_EQ(::pwrite(fd, "-- tail\r\n", 9, size - 9), 9);
        ::close(fd);
    }
    dbvtest::WriteFile(src + "/kucuk.sql", "small\r\n");
    const std::string archive = tmp / "big.zip";
    auto r = dbvtest::Run(
        {dbvtest::BinDir() + "/dbvault-zip", archive, src + "/*.sql", "--base-dir", src});
    ASSERT_EQ(r.status, 0) << r.err;

    r = dbvtest::Run({"/usr/bin/unzip", "-t", archive});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = dbvtest::Run({"/usr/bin/7zz", "t", archive});
    EXPECT_NE(r.out.find("Everything is Ok"), std::string::npos) << r.out << r.err;
    r = dbvtest::Run(
        {"/bin/sh", "-c", "/usr/bin/unzip -p '" + archive + "' buyuk.sql | cmp - '" + big + "'"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = dbvtest::Run(
        {"/bin/sh", "-c", "/usr/bin/7zz e -so '" + archive + "' buyuk.sql | cmp - '" + big + "'"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = dbvtest::Run({"/usr/bin/unzip", "-p", archive, "kucuk.sql"});
    EXPECT_EQ(r.out, "small\r\n");
}

// The same 4.5 GiB written through the stream operation, in 1 MiB pieces:
// the member outgrows the plain local header, its data moves to make room for
// the Zip64 sizes, and the archive is byte for byte the one AddFiles makes of
// the file.
TEST(Zip64Test, StreamMemberOverFourGigabytesIsTheSameAsAddingTheFile) {
    if (!FullTests()) GTEST_SKIP() << "set DBV_FULL_TESTS=1 (scripts/test --full)";
    dbvtest::TempDir tmp;
    const int64_t size = (int64_t(9) << 29) + 12345;
    const std::string big = tmp / "buyuk.sql";
    {
        const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "-- head\r\n", 9, 0), 9);
        ASSERT_EQ(::pwrite(fd, "-- tail\r\n", 9, size - 9), 9);
        ::close(fd);
    }
    const int64_t mtime = 1714561200;
    fs::last_write_time(big, fs::file_time_type::clock::from_sys(
                                 std::chrono::sys_seconds(std::chrono::seconds(mtime))));
    const std::string fromFile = tmp / "file.zip";
    const std::string fromStream = tmp / "stream.zip";
    {
        TZipArchiver zip("zip");
        zip.SetFileName(fromFile);
        zip.SetZip64Mode(zmAuto);
        zip.OpenArchive(kOpenModeCreate);
        zip.SetBaseDir(tmp.path().string());
        zip.AddFiles(big);
        zip.CloseArchive();
    }
    {
        TZipArchiver zip("zip");
        zip.SetFileName(fromStream);
        zip.SetZip64Mode(zmAuto);
        zip.OpenArchive(kOpenModeCreate);
        zip.BeginStreamMember("buyuk.sql", mtime, 0100644);
        std::string piece(1 << 20, '\0');
        for (int64_t at = 0; at < size; at += int64_t(piece.size())) {
            const size_t n = size_t(std::min<int64_t>(int64_t(piece.size()), size - at));
            std::fill(piece.begin(), piece.end(), '\0');
            if (at == 0) std::memcpy(piece.data(), "-- head\r\n", 9);
            if (at + int64_t(n) == size) std::memcpy(piece.data() + n - 9, "-- tail\r\n", 9);
            zip.WriteStreamMember(piece.data(), n);
        }
        zip.EndStreamMember();
        zip.CloseArchive();
    }
    EXPECT_TRUE(dbvtest::ReadFile(fromStream) == dbvtest::ReadFile(fromFile))
        << "the stream's archive differs from the file's";
    auto r = dbvtest::Run({"/usr/bin/unzip", "-t", fromStream});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// 4.5 GiB of SQL-like text through the stream operation on eight threads,
// each block checked: the member outgrows the plain local header (its data
// moves for the Zip64 sizes), the sizes and the CRC-32 combined from the
// blocks are right, and unzip and 7zz test it clean.
TEST(Zip64Test, StreamMemberOverFourGigabytesOnEightThreads) {
    if (!FullTests()) GTEST_SKIP() << "set DBV_FULL_TESTS=1 (scripts/test --full)";
    dbvtest::TempDir tmp;
    const int64_t size = (int64_t(9) << 29) + 12345;
    const std::string archive = tmp / "paralel.zip";
    std::string piece = ziptest::SqlLikeText(1 << 20, 8);
    uint32_t crc = za::kCrc32Init;
    {
        TZipArchiver zip("zip");
        zip.SetFileName(archive);
        zip.SetZip64Mode(zmAuto);
        zip.Options().StreamThreads = 8;
        zip.Options().VerifyStreamMembers = true;
        zip.Options().FlushBuffers = false;
        zip.OpenArchive(kOpenModeCreate);
        zip.BeginStreamMember("paralel.sql", 1714561200, 0100644);
        for (int64_t at = 0; at < size; at += int64_t(piece.size())) {
            const size_t n = size_t(std::min<int64_t>(int64_t(piece.size()), size - at));
            // Each piece a little different from the one before.
            std::memcpy(piece.data(), &at, sizeof at);
            crc = za::Crc32Update(crc, piece.data(), n);
            zip.WriteStreamMember(piece.data(), n);
        }
        EXPECT_EQ(zip.EndStreamMember(), ~crc);
        zip.CloseArchive();
    }
    auto unzip = dbvtest::Run({"/usr/bin/unzip", "-t", archive});
    EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
    auto sevenZip = dbvtest::Run({"/usr/bin/7zz", "t", archive});
    EXPECT_EQ(sevenZip.status, 0) << sevenZip.out << sevenZip.err;
    auto list = dbvtest::Run({"/usr/bin/unzip", "-Zl", archive});
    EXPECT_NE(list.out.find(std::to_string(size)), std::string::npos) << list.out;
}

}  // namespace
