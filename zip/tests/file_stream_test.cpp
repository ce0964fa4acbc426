// The archive file stream: what was written, moved and cut is what the file
// holds once flushed, with the background syncs started while it was written.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/test_env.h"
#include "zip/za_stream.h"

namespace {

TEST(FileStream, SyncsStartedWhileWritingLeaveTheBytesAsWritten) {
    dbvtest::TempDir tmp;
    const std::string path = tmp / "a.zip";
    std::mt19937 random(7);
    std::string expected;
    {
        auto file = TZAFileStream::Create(path);
        // Pieces of a megabyte, each followed by a sync request, as the
        // archiver asks for them while a long member is written.
        for (int i = 0; i < 12; ++i) {
            std::string piece(1 << 20, '\0');
            for (char& c : piece) c = static_cast<char>(random());
            ASSERT_EQ(file->Write(piece.data(), piece.size()), piece.size());
            expected += piece;
            file->StartWriteback();
        }
        // A header written over while a sync may still run, and the end cut.
        file->Seek(4);
        ASSERT_EQ(file->Write("HEAD", 4), 4u);
        expected.replace(4, 4, "HEAD");
        file->Seek(static_cast<int64_t>(expected.size()) - 1000);
        file->Truncate();
        expected.resize(expected.size() - 1000);
        file->StartWriteback();
        file->Flush();
        EXPECT_EQ(file->Size(), static_cast<int64_t>(expected.size()));
    }
    EXPECT_TRUE(dbvtest::ReadFile(path) == expected);
}

}  // namespace
