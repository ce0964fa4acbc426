/*
 * Checks TSqlFileWriter on real files in temporary folders: the bytes of a committed script, and
 * what the folder holds when a script is committed, abandoned or cannot be created. The writer
 * gets the folder and the path of the file when it is made, takes lines with AddLine and
 * EndTablePart, and puts the file in place only on Commit. A writer destroyed without Commit has
 * to leave the folder as it found it.
 */
#include "backup/sql_file_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "backup/tests/backup_fixture.h"

using backup::TSqlFileWriter;
using Tables = std::vector<std::vector<std::string>>;

namespace {

std::string WriteThrough(const Tables& tables, const dbvtest::TempDir& dir) {
    const std::string path = dir / "out.sql";
    {
        TSqlFileWriter w(dir.path().string() + "/", path);
        for (const auto& t : tables) {
            for (const auto& line : t) w.AddLine(line);
            w.EndTablePart();
        }
        w.Commit(path);
    }
    return dbvtest::ReadFile(path);
}

}  // namespace

TEST(SqlFileWriter, BytesOfTheCollectedScript) {
    struct Case {
        const char* what;
        Tables tables;
        std::string expected;
    } cases[] = {
        {"no tables: the byte-order mark alone", {}, "\xEF\xBB\xBF"},
        {"a table without lines leaves its empty line", {{}}, "\xEF\xBB\xBF\r\n"},
        {"every table's part ends with an empty line",
         {{"a", "b"}, {"c"}},
         "\xEF\xBB\xBF"
         "a\r\nb\r\n\r\nc\r\n\r\n"},
        {"the script's character set statement stays",
         {{"x", "/*!40101 SET NAMES utf8mb4 */;", "y"}},
         "\xEF\xBB\xBF"
         "x\r\n/*!40101 SET NAMES utf8mb4 */;\r\ny\r\n\r\n"},
        {"embedded CR LF of the COMMIT line is kept",
         {{"(1);\r\nCOMMIT;"}},
         "\xEF\xBB\xBF(1);\r\nCOMMIT;\r\n\r\n"},
        {"lone CR and lone LF become CR LF",
         {{"a\rb\nc", "d\r"}},
         "\xEF\xBB\xBF"
         "a\r\nb\r\nc\r\nd\r\n\r\n\r\n"},
        {"UTF-8 from the server is written as it came",
         {{"'çğıİöşü € ‘’“”–—…• Ελλάδα Москва 漢字 😀 ðþý'"}},
         "\xEF\xBB\xBF"
         "'çğıİöşü € ‘’“”–—…• Ελλάδα Москва 漢字 😀 ðþý'\r\n\r\n"},
        {"bytes that are not UTF-8 are not touched either",
         {{"\x80\x81\xFE\xFF"}},
         "\xEF\xBB\xBF\x80\x81\xFE\xFF\r\n\r\n"},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that no file of an earlier case can stand in for one that
        // was not written.
        dbvtest::TempDir dir;
        EXPECT_EQ(WriteThrough(c.tables, dir), c.expected) << c.what;
        EXPECT_EQ(backup::CollectedScriptFileBytes(c.tables), c.expected) << c.what;
    }
}

TEST(SqlFileWriter, LargeScriptMatchesTheWholeTextComputation) {
    // Many lines of every byte value, past the writer's buffer size.
    Tables tables(3);
    for (int i = 0; i < 40000; ++i) {
        std::string line = "INSERT INTO t VALUES (" + std::to_string(i) + ",'";
        for (int b = 1; b < 256; b += 7) line += static_cast<char>((b + i) % 255 + 1);
        line += "');";
        tables[static_cast<size_t>(i % 3)].push_back(line);
    }
    dbvtest::TempDir dir;
    // Compares only whether the texts are equal on disk; the expected one is built in memory from
    // the same tables.
    EXPECT_EQ(WriteThrough(tables, dir), backup::CollectedScriptFileBytes(tables));
}

TEST(SqlFileWriter, NothingIsLeftWhenNotCommitted) {
    dbvtest::TempDir dir;
    dbvtest::WriteFile(dir / "old.sql", "older backup");
    {
        TSqlFileWriter w(dir.path().string() + "/", dir / "old.sql");
        // Neither EndTablePart nor Commit follows: the destructor alone has to clean up.
        w.AddLine("half a script");
    }
    // The exact list of files also shows that no temporary or partial file stays beside the old
    // one.
    EXPECT_EQ(backuptest::FilesIn(dir.path()), std::vector<std::string>{"old.sql"});
    EXPECT_EQ(dbvtest::ReadFile(dir / "old.sql"), "older backup");
}

TEST(SqlFileWriter, CommitReplacesAnOlderFileAndHasNormalPermissions) {
    dbvtest::TempDir dir;
    dbvtest::WriteFile(dir / "x.sql", "older backup");
    {
        TSqlFileWriter w(dir.path().string() + "/", dir / "x.sql");
        w.AddLine("new");
        w.EndTablePart();
        w.Commit(dir / "x.sql");
    }
    EXPECT_EQ(dbvtest::ReadFile(dir / "x.sql"), "\xEF\xBB\xBFnew\r\n\r\n");
    // A single entry means that Commit replaced the file under its own name and left no second
    // file behind.
    EXPECT_EQ(backuptest::FilesIn(dir.path()), std::vector<std::string>{"x.sql"});
    struct stat st {};
    ASSERT_EQ(stat((dir / "x.sql").c_str(), &st), 0);
    // The umask can only be read by setting it, so it is set to 0 and put back at once; it holds
    // for the whole process, and files made in between would get wider permissions.
    mode_t mask = umask(0);
    umask(mask);
    // With a umask of 022 this is 0666 & ~022 = 0644, the mode an ordinary new file gets.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(SqlFileWriter, FolderThatCannotHoldTheFile) {
    dbvtest::TempDir dir;
    const std::string missing = dir / "missing/";
    try {
        // The constructor itself must throw, before any line is added, and its message names the
        // path of the final file.
        TSqlFileWriter w(missing, missing + "db-yedek-2024-03-05.sql");
        FAIL() << "created a file in a missing folder";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file \"" + missing +
                      "db-yedek-2024-03-05.sql\". No such file or directory");
    }
}
