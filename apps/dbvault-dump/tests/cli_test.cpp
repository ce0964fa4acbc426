// dbvault-dump: flags, output and errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dump/tests/dump_test_util.h"

namespace {

using namespace dumptest;

// Runs the built program against a scratch database with one small table; the tests are skipped
// where no server is configured.
class Cli : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        db_.Exec(
            "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20), b BLOB) DEFAULT CHARSET=latin5");
        // The doubled quote is SQL for one, so the first value is a, the latin5 byte FE, a quote
        // and b. Together with a blob holding a zero byte and a row of NULLs, this covers what a
        // script must escape or spell out.
        db_.Exec("INSERT INTO t VALUES (1, 'a\xFE''b', X'00FF'), (2, NULL, NULL)");
    }
    // The extra flags come last, so a value given again here replaces the one from DumpCommand.
    std::vector<std::string> Args(std::vector<std::string> extra) {
        std::vector<std::string> argv = dumptest::DumpCommand(db_.name());
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    std::vector<std::string> Env() { return {"MYSQL_PWD=" + dbvtest::Server().password}; }

    dbvtest::ScratchDatabase db_{"dcli"};
};

TEST_F(Cli, WritesWhatTheComponentWrites) {
    auto r = dbvtest::Run(Args({"--no-header", "--no-drop", "--objects", "tables,data", "--tables",
                                "t", "--hex-blob"}),
                          {}, Env());
    ASSERT_EQ(r.status, 0) << r.err;
    // The same dump made in this process with the matching settings, as the reference for the
    // program's output.
    auto c = Connect(db_.name());
    TMySqlDump dump;
    dump.SetConnection(c.get());
    dump.SetObjects({doTables, doData});
    dump.Options().GenerateHeader = false;
    dump.Options().AddDrop = false;
    dump.MySqlOptions().SetHexBlob(true);
    dump.SetTableNames("t");
    dump.Backup();
    EXPECT_EQ(r.out, dump.SQL().Text());
    // The quote comes out as a backslash and a quote, the byte FE unchanged, and the blob as hex
    // because of --hex-blob.
    EXPECT_NE(r.out.find(" (1,'a\xFE\\'b',0x00FF),\r\n"), std::string::npos);

    // Equal text shows that both ways agree; loading it elsewhere shows that the script also
    // works.
    dbvtest::ScratchDatabase dst{"dclidst"};
    ASSERT_NO_THROW(Load(r.out, dst.name()));
    ExpectSameTable(db_.name(), dst.name(), "t");
}

TEST_F(Cli, OutputFileAndPasswordFile) {
    dbvtest::TempDir dir;
    std::string pw = dir / "pw", out = dir / "out.sql";
    dbvtest::WriteFile(pw, dbvtest::Server().password + "\n");
    ::chmod(pw.c_str(), 0644);
    // MYSQL_PWD is not passed here, so the password has to come from the file.
    auto r = dbvtest::Run(Args({"--password-file", pw, "-o", out}));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("group or others"), std::string::npos) << r.err;
    ::chmod(pw.c_str(), 0600);
    r = dbvtest::Run(Args({"--password-file", pw, "-o", out, "--no-ext-syntax", "--commit-batch",
                           "1", "--insert-type", "replace", "--complete-insert", "--quote-names"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    std::string script = dbvtest::ReadFile(out);
    // One string checks several flags: BEGIN from the batch size, REPLACE, the column list, and
    // the quoted names.
    EXPECT_NE(script.find("BEGIN;\r\nREPLACE INTO `t`(`id`, `v`, `b`) VALUES (1,"),
              std::string::npos);
}

TEST_F(Cli, ErrorsGoToStandardError) {
    // The name is well formed and unknown to the server, so this is status 1 and not a usage
    // error.
    auto r = dbvtest::Run(Args({"--tables", "nosuch", "--no-header"}), {}, Env());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("doesn't exist"), std::string::npos) << r.err;
    r = dbvtest::Run(Args({"--insert-type", "upsert"}), {}, Env());
    EXPECT_EQ(r.status, 2);
    r = dbvtest::Run(Args({"--password", "x"}), {}, Env());  // no password flag exists
    EXPECT_EQ(r.status, 2);
    r = dbvtest::Run(Args({}), {}, {"MYSQL_PWD=wrong"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Access denied"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("wrong"), std::string::npos);  // the password is never shown
}

}  // namespace
