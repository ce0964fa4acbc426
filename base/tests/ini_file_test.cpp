#include "base/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/test_env.h"

namespace {

TEST(IniFile, ReadsKeysIgnoringCaseAndBlanks) {
    dbvtest::TempDir dir;
    dbvtest::WriteFile(dir / "a.ini",
                       "; comment\r\n[Bulut]\r\n host = ftp.example.com \r\nUser=ali\r\n"
                       "password=a=b c\r\n[other]\nhost=x\n");
    TIniFile ini(dir / "a.ini");
    EXPECT_TRUE(ini.Exists());
    EXPECT_EQ(ini.ReadString("bulut", "HOST"), "ftp.example.com");
    EXPECT_EQ(ini.ReadString("bulut", "user"), "ali");
    EXPECT_EQ(ini.ReadString("bulut", "password"), "a=b c");
    EXPECT_EQ(ini.Read("bulut", "tls"), std::nullopt);
    EXPECT_EQ(ini.ReadString("other", "host"), "x");
    EXPECT_EQ(ini.ReadInteger("other", "host", 7), 7);
}

TEST(IniFile, ByteOrderMarkIsSkipped) {
    dbvtest::TempDir dir;
    dbvtest::WriteFile(dir / "bom.ini", "\xEF\xBB\xBF[bulut]\r\nhost=h\r\n");
    EXPECT_EQ(TIniFile(dir / "bom.ini").ReadString("bulut", "host"), "h");
    // Only at the very start: elsewhere the bytes are part of the text.
    dbvtest::WriteFile(dir / "mid.ini", "[s]\nk=\xEF\xBB\xBFv\n");
    EXPECT_EQ(TIniFile(dir / "mid.ini").ReadString("s", "k"), "\xEF\xBB\xBFv");
}

TEST(IniFile, MissingFileIsEmpty) {
    dbvtest::TempDir dir;
    TIniFile ini(dir / "none.ini");
    EXPECT_FALSE(ini.Exists());
    EXPECT_EQ(ini.ReadString("s", "k", "d"), "d");
}

TEST(IniFile, WriteSectionKeepsOrderDuplicatesAndOtherSections) {
    dbvtest::TempDir dir;
    dbvtest::WriteFile(dir / "p.ini", "[Keep]\na=1\n[Tyedekalmaf]\nold=1\n");
    TIniFile ini(dir / "p.ini");
    ini.WriteSection("Tyedekalmaf", {{"FormVersion", "0"},
                                     {"NormPos", "1,2,3,4"},
                                     {"NormPos(1024x768)", "1,2,3,4"},
                                     {"ReadInteger", "-5"}});
    ini.Save();
    EXPECT_EQ(dbvtest::ReadFile(dir / "p.ini"),
              "[Keep]\na=1\n\n[Tyedekalmaf]\nFormVersion=0\nNormPos=1,2,3,4\n"
              "NormPos(1024x768)=1,2,3,4\nReadInteger=-5\n");
    TIniFile back(dir / "p.ini");
    EXPECT_EQ(back.ReadInteger("tyedekalmaf", "readinteger", 0), -5);
    EXPECT_EQ(back.Read("Tyedekalmaf", "old"), std::nullopt);
}

TEST(IniFile, SaveCreatesTheFolderWithTheGivenMode) {
    dbvtest::TempDir dir;
    std::string path = dir / "sub/dir/x.INI";
    TIniFile ini(path);
    ini.WriteSection("S", {{"k", "v"}});
    ini.Save(0600);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
