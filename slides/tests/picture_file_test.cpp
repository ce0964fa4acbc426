#include "slides/picture_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/test_env.h"

namespace slides {
namespace {

namespace fs = std::filesystem;

// Sorted because directory_iterator gives entries in no fixed order.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PictureFileTest, CreatesAndReplacesWithExactBytes) {
    dbvtest::TempDir dir;
    const std::string path = dir / "3.jpg";
    // The explicit length 8 keeps the bytes after the embedded zero; without it the string would
    // stop at two bytes. CR LF and 0x1A would reveal any text-mode translation.
    const std::string bytes("\xFF\xD8\x00\r\n\x1A\xFF\xD9", 8);
    WritePictureFile(path, bytes);
    EXPECT_EQ(dbvtest::ReadFile(path), bytes);

    // umask can only be read by setting it, so the second call puts the old value back. With a
    // mask of 022 the expected mode is 0666 & ~022 = 0644.
    const mode_t mask = umask(022);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    WritePictureFile(path, "");
    EXPECT_EQ(dbvtest::ReadFile(path), "");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"3.jpg"});  // nothing left over
}

TEST(PictureFileTest, UnwritablePlaceGivesCannotCreateFile) {
    dbvtest::TempDir dir;
    struct Case {
        const char* name;
        std::string path;
        const char* reason;
    } cases[] = {
        {"a folder in the way", dir / "4.jpg", "Is a directory"},
        {"missing folder", dir / "gone/4.jpg", "No such file or directory"},
    };
    fs::create_directory(dir / "4.jpg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            WritePictureFile(c.path, "data");
            ADD_FAILURE() << "written";
        } catch (const FileCreateError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + c.path + "\". " + c.reason);
        }
    }
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"4.jpg"});
}

// Run in a child process: writes more than the file size limit allows.
// The "threadsafe" death test runs the whole test again in the child, with
// a folder of its own, which the child's exit would leave behind: it is
// removed here.
[[noreturn]] void WriteOverSizeLimit(const std::string& path) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    int code = 0;
    try {
        WritePictureFile(path, std::string(100000, 'x'));
    } catch (const FileCreateError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        code = 3;
    }
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ec);
    std::exit(code);
}

// A write that fails half-way must not cost the picture that was there
// before.
TEST(PictureFileTest, FailedWriteKeepsEarlierFile) {
    dbvtest::TempDir dir;
    const std::string path = dir / "5.jpg";
    dbvtest::WriteFile(path, "earlier picture");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(WriteOverSizeLimit(path), ::testing::ExitedWithCode(3),
                "Cannot create file \".*5\\.jpg\"\\. File too large");
    EXPECT_EQ(dbvtest::ReadFile(path), "earlier picture");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"5.jpg"});
}

}  // namespace
}  // namespace slides
