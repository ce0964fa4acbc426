// The [s3] examples of docs/s3.md: every ```ini block loads as bulut.ini
// and means what its comments say.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "net/cloud_upload.h"
#include "tests/support/backup_fixture.h"
#include "tests/support/test_env.h"

namespace {

// Returns the text of the ini blocks in file order, without their fences and with a newline after
// each line. The opening fence must be the whole line, so a trailing space hides the block, while
// a line that merely begins with three backticks closes it.
std::vector<std::string> IniBlocks(const std::string& path) {
    std::istringstream in(dbvtest::ReadFile(path));
    std::vector<std::string> blocks;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside && line == "```ini") {
            inside = true;
            blocks.emplace_back();
        } else if (inside && line.rfind("```", 0) == 0) {
            inside = false;
        } else if (inside) {
            blocks.back() += line + "\n";
        }
    }
    EXPECT_FALSE(inside) << path << ": a block is not closed";
    return blocks;
}

TEST(S3SettingsExamples, EveryBlockLoadsAndMeansWhatItSays) {
    std::vector<cloud::CloudSettings> loaded;
    for (const std::string& text : IniBlocks(dbvtest::SourceDir() + "/docs/s3.md")) {
        dbvtest::TempDir dir;
        backuptest::WritePrivateFile(dir / "bulut.ini", text);
        // The first block's tls_ca names this file, so it is put beside bulut.ini, without
        // content.
        dbvtest::WriteFile(dir / "operator-depo.pem", "");
        try {
            loaded.push_back(cloud::LoadCloudSettings(dir.path()));
        } catch (const std::exception& e) {
            // A block that fails to load is reported with its text and the loop goes on; the count
            // below then stops the test before loaded is indexed.
            ADD_FAILURE() << e.what() << "\n" << text;
        }
    }
    ASSERT_EQ(loaded.size(), 2u);
    const cloud::CloudSettings& own = loaded[0];
    EXPECT_FALSE(own.ftp);
    ASSERT_TRUE(own.s3);
    EXPECT_EQ(own.s3->store.endpoint, "https://depo.example.com:7480");
    EXPECT_EQ(own.s3->store.region, "default");
    // The space and the semicolon belong to the value: the semicolon must not be read as the start
    // of a comment.
    EXPECT_EQ(own.s3->store.secret_key, "GIZLI ;ANAHTAR");
    EXPECT_EQ(own.s3->store.addressing, cloud::S3Addressing::kPath);
    EXPECT_NE(own.s3->store.tls_ca.find("operator-depo.pem"), std::string::npos);
    EXPECT_EQ(cloud::S3SitePrefix(*own.s3, cloud::Levhano::FromUtf8("34ABC")), "dbler/34ABC/");
    const cloud::CloudSettings& aws = loaded[1];
    EXPECT_TRUE(aws.ftp);
    EXPECT_EQ(aws.host, "bulut.example.com");
    ASSERT_TRUE(aws.s3);
    EXPECT_EQ(aws.s3->store.addressing, cloud::S3Addressing::kVirtualHost);
    // Recipients are kept per destination: one for the S3 copy, none at the top level.
    EXPECT_EQ(aws.s3->encrypt_to.size(), 1u);
    EXPECT_TRUE(aws.encrypt_to.empty()) << "the FTP copy stays as it is";
}

}  // namespace
