// Members written from a stream of blocks: the same bytes as from a file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "base/scope_guard.h"
#include "tests/support/test_env.h"
#include "zip/ZipArchiver.h"
#include "zip/crc32.h"
#include "zip/tests/zip_test_util.h"
#include "zip/za_bytes.h"

namespace fs = std::filesystem;

namespace {

const std::string kEmptyArchive = std::string("PK\x05\x06", 4) + std::string(18, '\0');

class StreamMemberTest : public ziptest::ArchiveFixture {
  protected:
    // The archive AddFiles makes of `content` as a file `name`.
    std::string FromFile(const std::string& name, const std::string& content, int64_t mtime,
                         fs::perms mode) {
        const std::string path = Make(name, content);
        fs::permissions(path, mode);
        fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                      std::chrono::sys_seconds(std::chrono::seconds(mtime))));
        zip_.OpenArchive(kOpenModeCreate);
        zip_.AddFiles(path);
        zip_.CloseArchive();
        return Bytes();
    }
    // The same content through the stream operation, in pieces of `piece`.
    std::string FromStream(const std::string& name, const std::string& content, int64_t mtime,
                           uint32_t mode, size_t piece) {
        zip_.OpenArchive(kOpenModeCreate);
        zip_.BeginStreamMember(name, mtime, mode);
        for (size_t at = 0; at < content.size(); at += piece)
            zip_.WriteStreamMember(content.data() + at, std::min(piece, content.size() - at));
        EXPECT_EQ(zip_.EndStreamMember(), za::Crc32(content.data(), content.size()));
        zip_.CloseArchive();
        return Bytes();
    }
};

// With every block inflated again as it is written the archive is the same,
// and the CRC-32 given for the data written is that of the member's
// compressed bytes in the file.
TEST_F(StreamMemberTest, VerifiedMemberIsTheSameAndGivesTheCrcOfItsData) {
    const int64_t mtime = 1714561200;
    for (size_t size : {size_t(0), size_t(1), size_t(524288), size_t(1900000)}) {
        for (int level : {1, 6, 0}) {
            zip_.SetCompressionMode(level);
            const std::string content = ziptest::SqlLikeText(size, 4);
            zip_.Options().VerifyStreamMembers = false;
            const std::string plain = FromStream("v.sql", content, mtime, 0100600, 100000);
            zip_.Options().VerifyStreamMembers = true;
            const std::string verified = FromStream("v.sql", content, mtime, 0100600, 100000);
            EXPECT_EQ(verified, plain) << size << " at level " << level;
            const auto* bytes = reinterpret_cast<const uint8_t*>(verified.data());
            const size_t dataStart =
                30 + (bytes[26] | bytes[27] << 8) + (bytes[28] | bytes[29] << 8);
            const size_t packed = za::Get32(bytes + 18);
            EXPECT_EQ(zip_.LastStreamMemberPackedCrc(),
                      za::Crc32(verified.data() + dataStart, packed))
                << size << " at level " << level;
        }
    }
    zip_.Options().VerifyStreamMembers = false;
}

TEST_F(StreamMemberTest, SameBytesAsAddingTheFile) {
    const struct {
        const char* label;
        size_t size;
        int level;
        TZip64Mode zip64;
        size_t piece;
        const char* name;
    } cases[] = {
        {"empty", 0, 1, zmAuto, 1000, "db-yedek-2024-05-01.sql"},
        {"one byte", 1, 1, zmAuto, 1, "a.sql"},
        {"one block", 524288, 1, zmAuto, 4096, "blok.sql"},
        {"block and a byte", 524289, 1, zmAuto, 524289, "iki.sql"},
        {"blocks, odd pieces", 1300000, 1, zmDisabled, 70001, "İzmir_şube.sql"},
        {"level 6", 2300000, 6, zmAuto, 1 << 20, "日本.sql"},
        {"stored", 1100000, 0, zmAuto, 300000, "kayıt.sql"},
        {"Zip64 always", 600000, 1, zmAlways, 65536, "z.sql"},
    };
    const int64_t mtime = 1714561200;  // 2024-05-01 11:00 UTC
    for (const auto& c : cases) {
        fs::remove_all(src_);
        zip_.SetCompressionMode(c.level);
        zip_.SetZip64Mode(c.zip64);
        const std::string content = ziptest::SqlLikeText(c.size, 3);
        const std::string expected = FromFile(c.name, content, mtime, fs::perms(0640));
        EXPECT_EQ(FromStream(c.name, content, mtime, 0100640, c.piece), expected) << c.label;
        EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(), {{c.name, Src(c.name)}}), "")
            << c.label;
    }
}

// Deflated and checked on several threads the member is one deflate stream
// that every reader opens and extracts to the data given, with the member's
// CRC-32, the CRC-32 of its bytes in the file, and hardly larger than from
// one thread.
TEST_F(StreamMemberTest, OnSeveralThreadsEveryReaderReadsTheData) {
    const struct {
        const char* label;
        size_t size;
        int level;
        TZip64Mode zip64;
        size_t piece;
    } cases[] = {
        {"empty", 0, 1, zmAuto, 1000},
        {"one byte", 1, 1, zmAuto, 1},
        {"exactly a block", 524288, 1, zmAuto, 4096},
        {"a block and a byte", 524289, 1, zmAuto, 524289},
        {"many blocks, odd pieces", 9000000, 1, zmDisabled, 70001},
        {"level 6", 2300000, 6, zmAuto, 1 << 20},
        {"Zip64 always", 1600000, 1, zmAlways, 65536},
    };
    const int64_t mtime = 1714561200;
    zip_.Options().VerifyStreamMembers = true;
    for (const auto& c : cases) {
        zip_.SetCompressionMode(c.level);
        zip_.SetZip64Mode(c.zip64);
        const std::string content = ziptest::SqlLikeText(c.size, 6);
        const std::string source = Make("dokum.sql", content);
        size_t oneThread = 0;
        for (int threads : {1, 2, 8}) {
            const std::string label = std::string(c.label) + ", " + std::to_string(threads);
            zip_.Options().StreamThreads = threads;
            const std::string archive = FromStream("dokum.sql", content, mtime, 0100600, c.piece);
            EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(), {{"dokum.sql", source}}), "")
                << label;
            auto tar = dbvtest::Run({"/usr/bin/bsdtar", "-xOf", zip_.FileName()});
            EXPECT_EQ(tar.status, 0) << label << ": " << tar.err;
            EXPECT_TRUE(tar.out == content) << label << ": bsdtar extracts other data";
            const auto* bytes = reinterpret_cast<const uint8_t*>(archive.data());
            const size_t nameLength = bytes[26] | bytes[27] << 8;
            const size_t dataStart = 30 + nameLength + (bytes[28] | bytes[29] << 8);
            // With Zip64 the sizes are in its block, right after the name.
            const size_t packed = c.zip64 == zmAlways ? za::Get64(bytes + 30 + nameLength + 12)
                                                      : za::Get32(bytes + 18);
            EXPECT_EQ(zip_.LastStreamMemberPackedCrc(),
                      za::Crc32(archive.data() + dataStart, packed))
                << label;
            if (threads == 1) oneThread = archive.size();
            EXPECT_LE(archive.size(), oneThread + oneThread / 200 + 64) << label;
        }
    }
    zip_.Options().StreamThreads = 1;
    zip_.Options().VerifyStreamMembers = false;
}

// Giving up leaves the archive as it was: empty, or with the members that
// were there.
TEST_F(StreamMemberTest, AbandonRestoresTheArchive) {
    for (int threads : {1, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        zip_.Options().StreamThreads = threads;
        zip_.Options().VerifyStreamMembers = threads > 1;
        fs::remove_all(src_);
        fs::create_directories(src_);
        zip_.OpenArchive(kOpenModeCreate);
        zip_.BeginStreamMember("yarim.sql", 1714561200, 0100644);
        const std::string text = ziptest::SqlLikeText(2000000);
        zip_.WriteStreamMember(text.data(), text.size());
        zip_.AbandonStreamMember();
        EXPECT_EQ(Bytes(), kEmptyArchive);
        Make("a.sql", "a");
        zip_.AddFiles(Src("a.sql"));
        const std::string withA = Bytes();
        zip_.BeginStreamMember("yarim.sql", 1714561200, 0100644);
        zip_.WriteStreamMember(text.data(), text.size());
        zip_.CloseArchive();  // abandons the member being written
        EXPECT_EQ(Bytes(), withA);
        EXPECT_EQ(ziptest::CheckWithReaders(zip_.FileName(), {{"a.sql", Src("a.sql")}}), "");
        fs::remove(zip_.FileName());
    }
}

// A failed write is an error naming the archive with the system's text, not
// a question about a member.
TEST_F(StreamMemberTest, AFailedWriteNamesTheArchive) {
    zip_.SetFileName("/dev/full");
    bool asked = false;
    zip_.OnDiskFull = [&](TZABaseArchiver&, int, const std::string&, bool&) { asked = true; };
    zip_.OpenArchive(kOpenModeCreate);
    try {
        zip_.BeginStreamMember("x.sql", 1714561200, 0100644);
        const std::string text = ziptest::SqlLikeText(3000000);
        zip_.WriteStreamMember(text.data(), text.size());
        zip_.EndStreamMember();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write to \"/dev/full\": No space left on device");
    }
    EXPECT_FALSE(asked);
    zip_.AbandonStreamMember();
    zip_.CloseArchive();
}

// A write that fails while the block is with the helper thread (here: over
// a file-size limit) is thrown by the caller's next call, whether that is
// WriteStreamMember or EndStreamMember, and again by every later one;
// giving up waits for the helper and leaves the archive empty.
TEST_F(StreamMemberTest, AFailureOfTheHelperIsThrownByTheNextCall) {
    const struct {
        const char* label;
        size_t size;
        bool thrownByWrite;
    } cases[] = {
        {"many blocks", 3000000, true},
        {"a block and a bit", 600000, false},
    };
    const std::string expected =
        "Cannot write to \"" + zip_.FileName() + "\": " + std::strerror(EFBIG);
    for (int threads : {1, 8}) {
        zip_.Options().StreamThreads = threads;
        for (const auto& c : cases) {
            const std::string text = ziptest::SqlLikeText(c.size);
            // Writes past 16 KiB fail with EFBIG instead of a signal.
            rlimit old{};
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
            auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            ScopeGuard restore([&] {
                setrlimit(RLIMIT_FSIZE, &old);
                std::signal(SIGXFSZ, oldHandler);
            });
            rlimit low = old;
            low.rlim_cur = 16384;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);

            zip_.OpenArchive(kOpenModeCreate);
            zip_.BeginStreamMember("x.sql", 1714561200, 0100644);
            std::string thrownBy;
            for (size_t at = 0; at < text.size() && thrownBy.empty(); at += 65536) {
                try {
                    zip_.WriteStreamMember(text.data() + at,
                                           std::min<size_t>(65536, text.size() - at));
                } catch (const std::runtime_error& e) {
                    thrownBy = "write";
                    EXPECT_EQ(std::string(e.what()), expected) << c.label;
                }
            }
            for (int again = 0; again < 2; ++again) {
                try {
                    if (again) zip_.WriteStreamMember("x", 1);
                    zip_.EndStreamMember();
                    ADD_FAILURE() << c.label << ": no exception";
                } catch (const std::runtime_error& e) {
                    if (thrownBy.empty()) thrownBy = "end";
                    EXPECT_EQ(std::string(e.what()), expected) << c.label;
                }
            }
            // On several threads the failed block may still be in flight when
            // the last block is handed over.
            if (threads == 1 || !c.thrownByWrite) {
                EXPECT_EQ(thrownBy, c.thrownByWrite ? "write" : "end") << c.label;
            }
            zip_.AbandonStreamMember();
            EXPECT_FALSE(zip_.StreamMemberActive());
            zip_.CloseArchive();
            EXPECT_EQ(Bytes(), kEmptyArchive) << c.label;
        }
    }
    zip_.Options().StreamThreads = 1;
}

}  // namespace
