// The dbvault-zip front end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/test_env.h"
#include "zip/tests/zip_test_util.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh source tree in its own temporary folder and runs the built program as a
// child process, so a test can judge only the exit status, the error text and the bytes of the
// archive. A test that wants another archive path assigns archive_ before calling Zip, which reads
// it at that moment.
class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        src_ = tmp_ / "src";
        fs::create_directories(src_ + "/Sub");
        dbvtest::WriteFile(src_ + "/a.txt", ziptest::SqlLikeText(30000));
        dbvtest::WriteFile(src_ + "/b.bin", ziptest::SqlLikeText(3000, 2));
        dbvtest::WriteFile(src_ + "/Sub/c.txt", "c");
        archive_ = tmp_ / "out.zip";
    }
    // The program and the archive path go in front, so `args` begins with MASK. Zip({}) is
    // therefore a call with ARCHIVE but no MASK.
    dbvtest::CommandResult Zip(std::vector<std::string> args) {
        args.insert(args.begin(), {dbvtest::BinDir() + "/dbvault-zip", archive_});
        return dbvtest::Run(args);
    }
    // Keeps the order in which the parser returns the members, so comparing with a list checks the
    // order as well as the names.
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        for (const auto& m : ziptest::Parse(dbvtest::ReadFile(archive_)).members)
            out.push_back(m.name);
        return out;
    }

    dbvtest::TempDir tmp_;
    std::string src_;
    std::string archive_;
};

TEST_F(CliTest, AddsTheMaskWithTheOptions) {
    // The subfolder is expected as a member of its own, "Sub/", ahead of the file in it.
    auto r = Zip({src_ + "/*.*", "--base-dir", src_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.bin", "Sub/", "Sub/c.txt"}));
    EXPECT_EQ(ziptest::CheckWithReaders(archive_, {{"a.txt", src_ + "/a.txt"},
                                                   {"b.bin", src_ + "/b.bin"},
                                                   {"Sub/", ""},
                                                   {"Sub/c.txt", src_ + "/Sub/c.txt"}}),
              "");

    // The same archive path is used again, so an option that failed to take effect would show as
    // an extra member. The exclude mask drops b.bin and --no-recurse keeps Sub/c.txt out, which
    // leaves a.txt alone.
    r = Zip({src_ + "/*.*", "--base-dir", src_, "--no-recurse", "--attr", "32", "--exclude",
             "*.bin", "--store-path", "none", "--level", "9", "--no-compress", "*.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto a = ziptest::Parse(dbvtest::ReadFile(archive_));
    ASSERT_EQ(a.members.size(), 1u);
    EXPECT_EQ(a.members[0].name, "a.txt");
    // Method 0 is a stored member: the --no-compress mask wins over --level 9 for a.txt.
    EXPECT_EQ(a.members[0].method, 0);

    r = Zip({src_ + "/a.txt", "--level", "0", "--ansi-names"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ziptest::Parse(dbvtest::ReadFile(archive_)).members.at(0).needed, 0x0B14);
}

TEST_F(CliTest, NothingFoundIsAnEmptyArchive) {
    auto r = Zip({src_ + "/none*.xyz"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A ZIP file without members is just its end of central directory record, which is 22 bytes
    // when it has no comment. Finding nothing is not a failure, hence status 0.
    EXPECT_EQ(fs::file_size(archive_), 22u);
}

TEST_F(CliTest, BadArgumentsAreRefused) {
    // All four end in Usage during or right after argument parsing, before the archive is opened.
    // "10" is refused because a level must be a single digit, not because of its value.
    EXPECT_EQ(Zip({}).status, 2);
    EXPECT_EQ(Zip({"x", "--level", "10"}).status, 2);
    EXPECT_EQ(Zip({"x", "--store-path", "drive"}).status, 2);
    EXPECT_EQ(Zip({"x", "--frobnicate"}).status, 2);
}

// A file size limit makes the archive's writes come up short: the member
// fails with error 65, the commit is rolled back and the status says so.
TEST_F(CliTest, DiskFullUnderAFileSizeLimit) {
    // The data must not compress, or the member could fit under the limit: 2 << 20 is 2097152
    // bytes against 1000000 allowed. The fixed seed gives the same bytes on each run, and the
    // shift by 16 skips the low bits of the generator, which repeat after short periods.
    std::string random(2 << 20, '\0');
    unsigned x = 1;
    for (char& c : random) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    dbvtest::WriteFile(src_ + "/big.dat", random);
    // prlimit sets the limit for the program it starts, so the test process can still write its
    // own files. The program ignores SIGXFSZ, so the write returns an error instead of ending the
    // process.
    auto r = dbvtest::Run({"/usr/bin/prlimit", "--fsize=1000000",
                           dbvtest::BinDir() + "/dbvault-zip", archive_, src_ + "/big.dat"});
    // Error 65 is not one of the codes the program skips (33, 34 and 61), so the run is abandoned
    // with status 1 rather than 18.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Disk is full. There is not enough free space on disk. - Native error: "
                         "00065. File processing error, possibly disk is full"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(fs::file_size(archive_), 22u);
}

// Any other write error (here EIO) is reported with the system's text.
TEST_F(CliTest, AWriteErrorCarriesTheSystemText) {
    // Opening this file for writing succeeds, but a write at offset 0 goes to an unmapped address
    // and Linux answers with EIO. That gives a write error without needing a faulty disk.
    archive_ = "/proc/self/mem";
    auto r = Zip({src_ + "/a.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot write to \"/proc/self/mem\": Input/output error"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Native error: 00065"), std::string::npos) << r.err;
}

// A file that cannot be read is left out with a warning that carries the
// system's text, the rest is archived, and the exit status says so (18, as
// Info-ZIP's zip).  Run as an ordinary user: root reads every file.
TEST_F(CliTest, AnUnreadableFileIsSkippedWithTheSystemText) {
    // Under the other user id the program must pass through these folders, list them and create
    // out.zip in the first one.
    for (const std::string& dir : {tmp_.path().string(), src_, src_ + "/Sub"})
        fs::permissions(dir, fs::perms(0777));
    fs::permissions(src_ + "/b.bin", fs::perms::none);
    std::vector<std::string> argv;
    // The command is built here and not by Zip because setpriv has to stand before the program.
    if (geteuid() == 0)
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const std::string& a : {dbvtest::BinDir() + "/dbvault-zip", archive_, src_ + "/*.*",
                                 std::string("--base-dir"), src_})
        argv.push_back(a);
    auto r = dbvtest::Run(argv);
    EXPECT_EQ(r.status, 18) << r.err;
    // The whole error output is compared, so a second warning would fail the test too.
    EXPECT_EQ(r.err, "dbvault-zip: warning: Cannot open file \"" + src_ +
                         "/b.bin\". Permission denied - Native error: 00033; file skipped\n");
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "Sub/", "Sub/c.txt"}));
    fs::permissions(src_ + "/b.bin", fs::perms(0644));
    EXPECT_EQ(ziptest::CheckWithReaders(
                  archive_,
                  {{"a.txt", src_ + "/a.txt"}, {"Sub/", ""}, {"Sub/c.txt", src_ + "/Sub/c.txt"}}),
              "");
}

TEST_F(CliTest, AnUncreatableArchiveIsAnError) {
    // The parent folders do not exist and the program does not create them.
    archive_ = tmp_ / "no/such/dir/out.zip";
    auto r = Zip({src_ + "/a.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot create file \"" + archive_ + "\". No such file or directory"),
              std::string::npos)
        << r.err;
}

}  // namespace
