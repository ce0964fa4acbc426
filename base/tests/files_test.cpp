// Private files and whole-file replacement, on real files in a scratch folder.
#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "base/private_file.h"
#include "base/replace_file.h"
#include "base/scope_guard.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;

namespace {

// The mode is set with chmod after the file exists, because the mode an ofstream creates with
// depends on the umask. The unnamed stream closes at the end of its statement, so the text is on
// disk before the chmod.
void Write(const fs::path& p, const std::string& text, mode_t mode) {
    std::ofstream(p, std::ios::binary) << text;
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

// Gives "" for a file that cannot be opened, the same as for an empty one.
std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PrivateFile, RefusesWhatOthersCanReachAndReadsTheRest) {
    dbvtest::TempDir dir;
    const fs::path d = dir.path();
    Write(d / "ok", "secret\n", 0600);
    Write(d / "group", "secret\n", 0640);
    Write(d / "others", "secret\n", 0604);
    // 100 bytes is one more than the limit of 99 passed to ReadPrivate below, which makes this the
    // EFBIG case.
    Write(d / "big", std::string(100, 'x'), 0600);
    // The folder gets mode 0700, so it is refused for not being a regular file and not for its
    // permissions.
    fs::create_directory(d / "folder");
    ::chmod((d / "folder").c_str(), 0700);
    fs::create_symlink(d / "group", d / "link-to-group");
    struct {
        const char* name;
        files::PrivateFault fault;
        int error;
    } cases[] = {
        {"ok", files::PrivateFault::kNone, 0},
        {"group", files::PrivateFault::kExposed, EACCES},
        {"others", files::PrivateFault::kExposed, EACCES},
        {"link-to-group", files::PrivateFault::kExposed, EACCES},  // the file, not the link
        {"missing", files::PrivateFault::kOpen, ENOENT},
        {"folder", files::PrivateFault::kNotRegular, EISDIR},
        {"big", files::PrivateFault::kRead, EFBIG},
    };
    for (const auto& c : cases) {
        std::string out;
        const auto r = files::ReadPrivate((d / c.name).string(), out, 99);
        EXPECT_EQ(r.fault, c.fault) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        if (r) {
            EXPECT_EQ(out, "secret\n");
        }
        // An empty buffer shows that the permissions were checked before any content was handed
        // over.
        if (r.fault == files::PrivateFault::kExposed) {
            EXPECT_EQ(out, "") << "read before refused";
        }
    }
}

TEST(PrivateFile, TheSentenceNamesTheFileAndTheMend) {
    // The path appears twice in the sentence, the second time inside the chmod command that the
    // user can copy.
    EXPECT_EQ(files::ExposedFileText("Kimlik dosyası", "/k/id.txt", "Gizli anahtar"),
              "Kimlik dosyası \"/k/id.txt\" başka kullanıcılar tarafından da erişilebilir "
              "durumda. Gizli anahtar içerdiği için dosyayı yalnızca sahibine açın: chmod 600 "
              "\"/k/id.txt\"");
}

TEST(ReplaceFile, PutsTheNewFileInPlaceWithTheUmaskAndNoTemporary) {
    dbvtest::TempDir dir;
    const fs::path target = dir.path() / "a.ini";
    Write(target, "old", 0644);
    // The umask belongs to the whole process, so the guard puts it back even when an ASSERT leaves
    // the test early.
    const mode_t mask = ::umask(027);
    ScopeGuard restore([mask] { ::umask(mask); });
    ASSERT_EQ(files::ReplaceFile(target.string(), "new", 0666), 0);
    EXPECT_EQ(Read(target), "new");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // 0666 without the bits of 027 is 0640. The 0644 of the replaced file does not carry over.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A single entry in the folder means that only the target is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ReplaceFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    dbvtest::TempDir dir;
    const fs::path target = dir.path() / "a.ini";
    Write(target, "old", 0644);
    // A file-size limit below the new contents: the write fails with EFBIG
    // (SIGXFSZ ignored), as on a full disk.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // The default action of SIGXFSZ ends the process, and then no error code would come back to
    // check.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be set
    // again without privileges.
    struct rlimit small = old;
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is only stored here. The checks wait until the limit and the signal handler are
    // restored, because both apply to the whole process and would also affect a test report
    // written to a file.
    const int err = files::ReplaceFile(target.string(), "much longer than four bytes");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(err, EFBIG);
    EXPECT_EQ(Read(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ReplaceFile, AMissingFolderIsTheErrorOfTheTemporary) {
    dbvtest::TempDir dir;
    // The folder "no" does not exist, so no file can be created beside the target and ENOENT comes
    // back.
    EXPECT_EQ(files::ReplaceFile((dir.path() / "no" / "a.ini").string(), "x"), ENOENT);
}

}  // namespace
