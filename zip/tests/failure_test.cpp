// Failures while adding and committing: each member failure goes through
// OnProcessFileFailure; everything else rolls the commit back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "base/scope_guard.h"
#include "tests/support/test_env.h"
#include "zip/ZipArchiver.h"
#include "zip/dir_manager.h"
#include "zip/tests/zip_test_util.h"

namespace fs = std::filesystem;

namespace {

const std::string kEmptyArchive = std::string("PK\x05\x06", 4) + std::string(18, '\0');

struct Failure {
    std::string fileName;
    int nativeError = 0;
    int errorCode = 0;
    std::string message;
    int64_t archiveSizeThen = -1;
};

class FailureTest : public ziptest::ArchiveFixture {
  protected:
    // Records each failure and answers with the next action of `answers`.
    void AnswerFailures(std::vector<TZAAction> answers, std::function<void()> onFailure = nullptr) {
        answers_ = std::move(answers);
        zip_.OnProcessFileFailure =
            [this, onFailure](TZABaseArchiver&, const std::string& fileName, TZAProcessOperation,
                              int native, int code, const std::string& message, TZAAction& action) {
                Failure f{fileName, native, code, message, -1};
                std::error_code ec;
                f.archiveSizeThen = static_cast<int64_t>(fs::file_size(zip_.FileName(), ec));
                failures_.push_back(f);
                if (onFailure) onFailure();
                action =
                    failures_.size() <= answers_.size() ? answers_[failures_.size() - 1] : fxaAbort;
            };
    }
    // Queues `path` inside an update, lets `between` run, then commits.
    void QueueThenCommit(const std::string& path, const std::function<void()>& between) {
        zip_.BeginUpdate();
        zip_.AddFiles(path);  // nested: queued, not yet written
        between();
        zip_.EndUpdate();
    }

    std::vector<TZAAction> answers_;
    std::vector<Failure> failures_;
};

// The source is removed after it was queued (root reads any file, so an
// unreadable file cannot be made with chmod).
TEST_F(FailureTest, MissingSourceAbortLeavesTheEmptyArchive) {
    const std::string path = Make("x.sql", "data");
    AnswerFailures({fxaAbort});
    zip_.OpenArchive(kOpenModeCreate);
    EXPECT_NO_THROW(QueueThenCommit(path, [&] { fs::remove(path); }));
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_EQ(failures_[0].nativeError, 33);
    EXPECT_EQ(failures_[0].errorCode, 12);
    EXPECT_EQ(failures_[0].fileName, path);
    EXPECT_EQ(failures_[0].message, "ZipArchiver1: Cannot open file \"" + path +
                                        "\". No such file or directory - Native error: 00033");
    EXPECT_EQ(zip_.Directory()->CurrentDir.EntryCount(), 0);
    EXPECT_EQ(Bytes(), kEmptyArchive);
    zip_.CloseArchive();
    EXPECT_EQ(Bytes(), kEmptyArchive);
}

TEST_F(FailureTest, MissingSourceIgnoreDropsTheMemberAndKeepsTheRest) {
    const std::string gone = Make("a.sql", "aaaa");
    const std::string kept = Make("b.sql", "bbbb");
    AnswerFailures({fxaIgnore});
    zip_.OpenArchive(kOpenModeCreate);
    QueueThenCommit(Src("*.sql"), [&] { fs::remove(gone); });
    zip_.CloseArchive();
    ASSERT_EQ(failures_.size(), 1u);
    const ziptest::Archive a = ziptest::Parse(Bytes());
    ASSERT_EQ(a.count, 1);
    EXPECT_EQ(a.members[0].name, "b.sql");
    EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(), {{"b.sql", kept}}), "");
}

TEST_F(FailureTest, MissingSourceRetryWritesTheMemberOnceItIsBack) {
    const std::string path = Make("x.sql", "geri geldi");
    AnswerFailures({fxaRetry}, [&] { Make("x.sql", "geri geldi"); });
    zip_.OpenArchive(kOpenModeCreate);
    QueueThenCommit(path, [&] { fs::remove(path); });
    zip_.CloseArchive();
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(), {{"x.sql", path}}), "");
}

TEST_F(FailureTest, WithoutHandlerTheDialogDecidesAndWithoutDialogsItIsAbort) {
    const std::string path = Make("x.sql", "data");
    zip_.OpenArchive(kOpenModeCreate);
    QueueThenCommit(path, [&] { fs::remove(path); });
    EXPECT_EQ(Bytes(), kEmptyArchive);  // no handler, no dialogs: Abort

    struct Dialogs : TZADialogs {
        std::vector<std::pair<std::string, bool>> asked;
        TZAAction AskProcessFileFailure(const std::string& text, bool canRetry) override {
            asked.emplace_back(text, canRetry);
            return fxaIgnore;
        }
        TOverwriteAnswer AskOverwrite(const std::string&) override { return oaNo; }
    } dialogs;
    zip_.SetDialogs(&dialogs);
    Make("x.sql", "data");
    Make("y.sql", "more");
    QueueThenCommit(Src("*.sql"), [&] { fs::remove(path); });
    zip_.CloseArchive();
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].first,
              "ZipArchiver1: Cannot open file \"" + path +
                  "\". No such file or directory - Native error: 00033. File processing error, "
                  "possibly disk is full");
    EXPECT_TRUE(dialogs.asked[0].second);
    const ziptest::Archive a = ziptest::Parse(Bytes());
    ASSERT_EQ(a.count, 1);
    EXPECT_EQ(a.members[0].name, "y.sql");
}

// A source of 4 GiB - 1 bytes or more needs Zip64 fields, which zmDisabled
// does not allow: refused before any byte of the member is written.
TEST_F(FailureTest, SourceOfFourGigabytesIsRefusedWithError43) {
    Make("small.sql", "s");
    const std::string big = Src("big.sql");
    {
        const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 0xFFFFFFFFll), 0);  // sparse
        ::close(fd);
    }
    AnswerFailures({fxaIgnore});
    zip_.OpenArchive(kOpenModeCreate);
    zip_.BeginUpdate();
    zip_.AddFiles(Src("big.sql"));
    EXPECT_TRUE(zip_.Directory()->CurrentDir.EntryAt(0).NeedsZip64);
    zip_.AddFiles(Src("small.sql"));
    zip_.EndUpdate();
    zip_.CloseArchive();
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_EQ(failures_[0].nativeError, 43);
    EXPECT_EQ(failures_[0].message, "ZipArchiver1: Cannot compress file '" + big +
                                        "'. Zip64 mode is not enabled - Native error: 00043");
    EXPECT_EQ(failures_[0].archiveSizeThen, 0);  // nothing written for it
    const ziptest::Archive a = ziptest::Parse(Bytes());
    ASSERT_EQ(a.count, 1);
    EXPECT_EQ(a.members[0].name, "small.sql");
    EXPECT_EQ(a.members[0].offset, 0u);
}

// /dev/full accepts the open and refuses every byte.
TEST_F(FailureTest, DiskFullFiresOnDiskFullOrRaises65) {
    Make("x.sql", ziptest::SqlLikeText(10000));
    zip_.SetFileName("/dev/full");
    int diskFull = 0;
    zip_.OnDiskFull = [&](TZABaseArchiver&, int volume, const std::string& name, bool& cancel) {
        ++diskFull;
        EXPECT_EQ(volume, 0);
        EXPECT_EQ(name, "/dev/full");
        cancel = diskFull >= 3;  // two retries, then give up
    };
    zip_.OpenArchive(kOpenModeCreate);
    // The cancelled commit rolls back, and the end record cannot be written
    // either: that failure reaches the caller.
    try {
        zip_.AddFiles(Src("x.sql"));
        ADD_FAILURE() << "no exception";
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError(), 46);
    }
    EXPECT_EQ(diskFull, 3);
    EXPECT_EQ(zip_.Directory()->CurrentDir.EntryCount(), 0);

    zip_.OnDiskFull = nullptr;
    AnswerFailures({fxaAbort});
    EXPECT_THROW(zip_.AddFiles(Src("x.sql")), EZAException);
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_EQ(failures_[0].nativeError, 65);
    EXPECT_EQ(failures_[0].message,
              "Disk is full. There is not enough free space on disk. - Native error: 00065");
    zip_.CloseArchive();  // never throws, although nothing can be written
    EXPECT_FALSE(zip_.IsOpen());
}

// A full disk met by a block the helper thread writes (here: a file-size
// limit, which counts as a full disk) is written again once OnDiskFull has
// made room, and the member holds its own bytes: stored, where the block
// written is the very buffer the next block is read into, and deflated.
TEST_F(FailureTest, BlockWrittenAgainAfterADiskFullIsTheMembersOwn) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const std::string path = Make("x.sql", ziptest::SqlLikeText(6 * 1048576, 7));
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ScopeGuard restore([&] {
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldHandler);
        });
        // Past the first block of either mode, before the last.
        rlimit low = old;
        low.rlim_cur = 1048576 + 12345;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
        int diskFull = 0;
        zip_.OnDiskFull = [&](TZABaseArchiver&, int, const std::string&, bool& cancel) {
            ++diskFull;
            setrlimit(RLIMIT_FSIZE, &old);  // room made
            cancel = false;
        };
        zip_.SetCompressionMode(mode);
        zip_.OpenArchive(kOpenModeCreate);
        zip_.AddFiles(path);
        zip_.CloseArchive();
        EXPECT_EQ(diskFull, 1);
        EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(), {{"x.sql", path}}), "");
        fs::remove(zip_.FileName());
    }
}

// A write that fails for another reason than a full disk is not error 65:
// the caller gets the system's own text.  Writing into /proc/self/mem at the
// unmapped low addresses gives EIO.
TEST_F(FailureTest, WriteErrorThatIsNotDiskFullCarriesTheSystemText) {
    Make("x.sql", ziptest::SqlLikeText(10000));
    zip_.SetFileName("/proc/self/mem");
    int diskFull = 0;
    zip_.OnDiskFull = [&](TZABaseArchiver&, int, const std::string&, bool& cancel) {
        ++diskFull;
        cancel = true;
    };
    AnswerFailures({fxaAbort});
    zip_.OpenArchive(kOpenModeCreate);
    try {
        zip_.AddFiles(Src("x.sql"));
        ADD_FAILURE() << "no exception";
    } catch (const EZAException& e) {
        ADD_FAILURE() << e.what();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write to \"/proc/self/mem\": Input/output error");
    }
    EXPECT_EQ(diskFull, 0);
    EXPECT_TRUE(failures_.empty());
    EXPECT_EQ(zip_.Directory()->CurrentDir.EntryCount(), 0);
    zip_.CloseArchive();
}

// A source cut short while it is read is error 34 naming the file, whether
// it is stored or deflated (a deflate stream is then open with data in it),
// and cut at the first block or after some were compressed.  The cut is made
// from the progress event before block `cutAtBlock`; the helper thread may
// already have read that block, so the count read is one of two.
TEST_F(FailureTest, ShrunkSourceIsError34NamingTheFile) {
    struct Case {
        int mode;
        int cutAtBlock;  // 1-based
    };
    for (const Case c : {Case{0, 1}, Case{0, 2}, Case{1, 2}, Case{6, 2}, Case{9, 3}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", block " + std::to_string(c.cutAtBlock));
        const std::string path = Make("x.sql", ziptest::SqlLikeText(5 * 1048576));
        const int64_t size = static_cast<int64_t>(fs::file_size(path));
        zip_.SetCompressionMode(c.mode);
        int blocks = 0;
        zip_.OnFileProgress = [&](TZABaseArchiver&, const std::string&, double, TZAProcessOperation,
                                  TZAProgressPhase phase, bool&) {
            if (phase == ppProcess && ++blocks == c.cutAtBlock) fs::resize_file(path, 10);
        };
        failures_.clear();
        AnswerFailures({fxaAbort});
        zip_.OpenArchive(kOpenModeCreate);
        ASSERT_NO_THROW(zip_.AddFiles(path));
        zip_.OnFileProgress = nullptr;
        ASSERT_EQ(failures_.size(), 1u);
        EXPECT_EQ(failures_[0].nativeError, 34);
        EXPECT_EQ(failures_[0].fileName, path);
        const std::string start = "ZipArchiver1: File \"" + path +
                                  "\" changed or could not be read to its end while it was "
                                  "being archived (" +
                                  std::to_string(size) + " bytes expected, ";
        EXPECT_EQ(failures_[0].message.rfind(start, 0), 0u) << failures_[0].message;
        EXPECT_NE(failures_[0].message.find(" read); the archive does not hold it - Native "
                                            "error: 00034"),
                  std::string::npos)
            << failures_[0].message;
        EXPECT_EQ(zip_.Directory()->CurrentDir.EntryCount(), 0);
        zip_.CloseArchive();
        EXPECT_EQ(Bytes(), kEmptyArchive);
        fs::remove(zip_.FileName());
    }
}

// Any failure that is not a member's error rolls the commit back and leaves
// the archive exactly as it was when the update began.
TEST_F(FailureTest, FailedCommitLeavesTheArchiveAsAtBeginUpdate) {
    Make("a.sql", ziptest::SqlLikeText(20000));
    Make("b.sql", ziptest::SqlLikeText(2000000, 9));
    zip_.OpenArchive(kOpenModeCreate);
    zip_.AddFiles(Src("a.sql"));
    const std::string before = Bytes();
    int blocks = 0;
    zip_.OnFileProgress = [&](TZABaseArchiver&, const std::string&, double, TZAProcessOperation,
                              TZAProgressPhase phase, bool&) {
        if (phase == ppProcess && ++blocks == 3) throw std::runtime_error("handler failed");
    };
    EXPECT_THROW(zip_.AddFiles(Src("b.sql")), std::runtime_error);
    EXPECT_EQ(zip_.UpdateDepth(), 0);
    EXPECT_TRUE(zip_.IsOpen());
    EXPECT_EQ(Bytes(), before);
    EXPECT_EQ(zip_.Directory()->CurrentDir.EntryCount(), 1);

    // An Abort on the second commit: the same.
    zip_.OnFileProgress = nullptr;
    const std::string gone = Make("c.sql", "c");
    AnswerFailures({fxaAbort});
    QueueThenCommit(gone, [&] { fs::remove(gone); });
    EXPECT_EQ(Bytes(), before);
    zip_.CloseArchive();
    EXPECT_EQ(Bytes(), before);
    EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(), {{"a.sql", Src("a.sql")}}), "");
}

TEST_F(FailureTest, CloseArchiveNeverThrows) {
    Make("a.sql", "a");
    zip_.OpenArchive(kOpenModeCreate);
    zip_.BeginUpdate();
    zip_.AddFiles(Src("a.sql"));  // pending until the close commits it
    zip_.OnOverallProgress = [](TZABaseArchiver&, double, TZAProcessOperation, TZAProgressPhase,
                                bool&) { throw std::runtime_error("boom"); };
    EXPECT_NO_THROW(zip_.CloseArchive());
    EXPECT_FALSE(zip_.IsOpen());
    EXPECT_EQ(Bytes(), kEmptyArchive);
}

// A cancel at the start of a commit writes nothing and also forgets the
// queued entries, so that closing does not list members that are not there.
TEST_F(FailureTest, CancelAtCommitStartRestoresTheDirectory) {
    Make("a.sql", "a");
    zip_.OpenArchive(kOpenModeCreate);
    zip_.OnOverallProgress = [](TZABaseArchiver&, double, TZAProcessOperation,
                                TZAProgressPhase phase,
                                bool& cancel) { cancel = phase == ppStart; };
    zip_.AddFiles(Src("a.sql"));
    EXPECT_EQ(zip_.Directory()->CurrentDir.EntryCount(), 0);
    zip_.CloseArchive();
    EXPECT_EQ(Bytes(), kEmptyArchive);
    EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(), {}), "");
}

TEST_F(FailureTest, CancelDuringCompressionRollsBack) {
    Make("a.sql", ziptest::SqlLikeText(100000));
    int ends = 0;
    zip_.OnFileProgress = [&](TZABaseArchiver&, const std::string&, double, TZAProcessOperation,
                              TZAProgressPhase phase, bool& cancel) {
        cancel = phase == ppProcess;
        ends += phase == ppEnd;
    };
    zip_.OpenArchive(kOpenModeCreate);
    zip_.AddFiles(Src("a.sql"));
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(Bytes(), kEmptyArchive);
    EXPECT_EQ(zip_.Directory()->CurrentDir.EntryCount(), 0);
}

TEST_F(FailureTest, OverallProgressReportsFiftyWhenTheTotalIsZero) {
    // The size measured at the search is 0; the file grows before the commit.
    const std::string path = Make("a.sql", "");
    std::vector<double> process;
    zip_.OnOverallProgress = [&](TZABaseArchiver&, double progress, TZAProcessOperation,
                                 TZAProgressPhase phase, bool&) {
        if (phase == ppProcess) process.push_back(progress);
    };
    zip_.OpenArchive(kOpenModeCreate);
    QueueThenCommit(path, [&] { Make("a.sql", "grown"); });
    ASSERT_EQ(process.size(), 1u);
    EXPECT_EQ(process[0], 50.0);
}

// The whole name is kept; one that does not fit the 16-bit length field is
// error 61, with Abort and Ignore only.
TEST_F(FailureTest, NameOver65535BytesIsError61) {
    Make("a.sql", "a");
    Make("b.sql", "b");
    zip_.OnStoreFile = [](TZABaseArchiver&, std::string& name, int32_t&, std::string&,
                          const std::string&) {
        if (name == "a.sql") name = std::string(70000, 'n');
    };
    AnswerFailures({fxaIgnore});
    zip_.OpenArchive(kOpenModeCreate);
    zip_.AddFiles(Src("*.sql"));
    zip_.CloseArchive();
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_EQ(failures_[0].nativeError, 61);
    EXPECT_EQ(failures_[0].message.substr(0, 39), "ZipArchiver1: File name is too long: \r\n");
    const ziptest::Archive a = ziptest::Parse(Bytes());
    ASSERT_EQ(a.count, 1);
    EXPECT_EQ(a.members[0].name, "b.sql");

    struct Dialogs : TZADialogs {
        bool canRetry = true;
        TZAAction AskProcessFileFailure(const std::string&, bool retry) override {
            canRetry = retry;
            return fxaRetry;  // not offered: taken as Abort
        }
        TOverwriteAnswer AskOverwrite(const std::string&) override { return oaNo; }
    } dialogs;
    zip_.OnProcessFileFailure = nullptr;
    zip_.SetDialogs(&dialogs);
    zip_.OpenArchive(kOpenModeCreate);
    zip_.AddFiles(Src("a.sql"));
    zip_.CloseArchive();
    EXPECT_FALSE(dialogs.canRetry);
    EXPECT_EQ(Bytes(), kEmptyArchive);
}

TEST_F(FailureTest, SecondWriterOfTheSameArchiveIsRefused) {
    zip_.OpenArchive(kOpenModeCreate);
    Make("a.sql", "a");
    zip_.AddFiles(Src("a.sql"));
    const std::string before = Bytes();
    TZipArchiver other;
    other.SetFileName(zip_.FileName());
    try {
        other.OpenArchive(kOpenModeCreate);
        FAIL() << "no exception";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(
            std::string(e.what()).rfind("Cannot create file \"" + zip_.FileName() + "\". ", 0), 0u)
            << e.what();
    }
    EXPECT_FALSE(other.IsOpen());
    EXPECT_EQ(Bytes(), before);  // not truncated by the refused writer
}

}  // namespace

namespace {

// An exception from a handler before anything is written leaves both the
// archive file and the directory as they were at BeginUpdate.
TEST_F(FailureTest, ExceptionAtCommitStartRestoresTheDirectory) {
    Make("a.sql", "a");
    zip_.OpenArchive(kOpenModeCreate);
    zip_.OnOverallProgress = [](TZABaseArchiver&, double, TZAProcessOperation,
                                TZAProgressPhase phase, bool&) {
        if (phase == ppStart) throw std::runtime_error("not now");
    };
    EXPECT_THROW(zip_.AddFiles(Src("a.sql")), std::runtime_error);
    EXPECT_EQ(zip_.Directory()->CurrentDir.EntryCount(), 0);
    EXPECT_EQ(zip_.UpdateDepth(), 0);
    zip_.OnOverallProgress = nullptr;
    zip_.CloseArchive();
    EXPECT_EQ(Bytes(), kEmptyArchive);
}

}  // namespace

namespace {

// A search cut short by an exception in a handler leaves no entry behind:
// closing afterwards must not list a member that was never written.
TEST_F(FailureTest, ExceptionDuringTheSearchLeavesNoEntry) {
    Make("a.sql", "a");
    Make("b.sql", "b");
    zip_.OpenArchive(kOpenModeCreate);
    zip_.OnStoreFile = [](TZABaseArchiver&, std::string& name, int32_t&, std::string&,
                          const std::string&) {
        if (name == "b.sql") throw std::runtime_error("handler failed");
    };
    EXPECT_THROW(zip_.AddFiles(Src("*.sql")), std::runtime_error);
    EXPECT_EQ(zip_.Directory()->CurrentDir.EntryCount(), 0);
    EXPECT_EQ(zip_.UpdateDepth(), 0);
    zip_.CloseArchive();
    EXPECT_EQ(Bytes(), kEmptyArchive);
}

}  // namespace
