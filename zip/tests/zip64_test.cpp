// Members beyond 4 GiB.  Writing and reading them back takes about a minute,
// so this runs only in the full mode of scripts/test (DBV_FULL_TESTS=1).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/test_env.h"
#include "zip_test_util.h"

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

}  // namespace
