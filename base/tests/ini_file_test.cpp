/*
 * Tests the INI reader and writer, the guess at a mistyped name and the strict check built on
 * both. Parsing is tested mostly on text in memory through FromText, while saving, byte-order
 * marks and missing files use a scratch folder. Saved files are compared as exact bytes and then
 * read by a second object, so that quoting on write and unquoting on read are held to the same
 * rules. The strict check must give the exact message, including the line number.
 */
#include "base/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/test_env.h"

namespace {

// The value of k in [s] when `line` follows "[s]"; "<none>" when there is
// none, and the kind of the line after a '|'.
std::string ValueOf(const std::string& line) {
    const TIniFile ini = TIniFile::FromText("x.ini", "[s]\n" + line + "\n");
    const auto v = ini.Read("s", "k");
    const TIniLine::Kind kind = ini.Lines().size() > 1 ? ini.Lines()[1].kind : TIniLine::kSection;
    // Indexed by the value of TIniLine::Kind, so the order here must follow that of the enum.
    const char* kinds[] = {"section", "key", "outside", "nokey", "badquote", "badsection"};
    // A value may come with an error kind: a line with broken quotes still reads as "pw" but is
    // marked "badquote".
    return v.value_or("<none>") + "|" + kinds[kind];
}

TEST(IniFile, CommentsAfterABlankAndQuotedValues) {
    // A comment needs a blank before its ';' or '#', and quotes count only when the value begins
    // with one. In "a"b" the last quote closes the value, so the inner one stays and the result is
    // a"b.
    struct Case {
        std::string line, expected;
    } cases[] = {
        {"k=v", "v|key"},
        {"k = v  ", "v|key"},
        {"k=v ; a comment", "v|key"},
        {"k=v\t# a comment", "v|key"},
        {"k=v;w", "v;w|key"},      // no blank before ';': part of the value
        {"k=a#b c", "a#b c|key"},  // nor before '#'
        {"k=;v", ";v|key"},        // right after '='
        {"k= ;v", "|key"},         // after a blank: a comment, the value empty
        {"k=24   ; keep 24 hours", "24|key"},
        {"k=\"pa ;ss\"", "pa ;ss|key"},  // quoted: everything up to the last '"'
        {"k=\"a\"b\"", "a\"b|key"},
        {"k=\" lead and trail \"", " lead and trail |key"},
        {"k=\"\"", "|key"},
        {"k=\"\"x\"\"", "\"x\"|key"},  // a value that begins and ends with '"'
        {"k=\"pw\"  ; the password", "pw|key"},
        {"k=\"pw\";x", "pw|key"},
        {"k=\"pw", "pw|badquote"},      // no closing '"'
        {"k=\"pw\" x", "pw|badquote"},  // text after it
        {"k", "<none>|nokey"},
        {"  ; k=v", "<none>|section"},  // a comment line: no line of its own
        {"# k=v", "<none>|section"},
    };
    for (const auto& c : cases) EXPECT_EQ(ValueOf(c.line), c.expected) << c.line;
}

TEST(IniFile, LinesAreNumberedWithTheirSection) {
    const TIniFile ini = TIniFile::FromText(
        "x.ini", "\xEF\xBB\xBF; head\r\nk=1\r\n\r\n[a] ; first\r\nk=2\r\n[b\r\n[c] x\r\nk\r\n");
    struct Want {
        size_t number;
        TIniLine::Kind kind;
        std::string section, key;
    } want[] = {
        {2, TIniLine::kOutside, "", "k"},    {4, TIniLine::kSection, "a", ""},
        {5, TIniLine::kKey, "a", "k"},       {6, TIniLine::kBadSection, "b", ""},
        {7, TIniLine::kBadSection, "c", ""}, {8, TIniLine::kNoKey, "c", ""},
    };
    // ASSERT, because the loop below indexes Lines() by the size of the expected table.
    ASSERT_EQ(ini.Lines().size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(ini.Lines()[i].number, want[i].number) << i;
        EXPECT_EQ(ini.Lines()[i].kind, want[i].kind) << i;
        EXPECT_EQ(ini.Lines()[i].section, want[i].section) << i;
        EXPECT_EQ(ini.Lines()[i].key, want[i].key) << i;
    }
    // The exact "2" also shows that the CR of the line ending is not part of the value.
    EXPECT_EQ(ini.ReadString("a", "k"), "2");
}

TEST(IniFile, SaveQuotesWhatWouldNotReadBack) {
    dbvtest::TempDir dir;
    // Some of these must be quoted and some must not. "a;b" has no blank before the ';' and a"b
    // does not begin with a quote, so both are written bare. "pa ;ss" would lose its end to a
    // comment, and outer blanks would be trimmed.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"plain", "1,2,3,4"}, {"semi", "a;b"}, {"comment", "pa ;ss"},
        {"hash", "x\t#y"},    {"lead", " x"},  {"trail", "x "},
        {"quote", "\"q\""},   {"empty", ""},   {"inner", "a\"b"},
    };
    TIniFile ini(dir / "q.ini");
    ini.WriteSection("S", keys);
    ini.Save();
    // The value "q" already has quotes and gets a second pair. Without it the reader would strip
    // the value's own quotes and return q.
    EXPECT_EQ(dbvtest::ReadFile(dir / "q.ini"),
              "[S]\nplain=1,2,3,4\nsemi=a;b\ncomment=\"pa ;ss\"\nhash=\"x\t#y\"\nlead=\" x\"\n"
              "trail=\"x \"\nquote=\"\"q\"\"\nempty=\ninner=a\"b\n");
    // A new object, so the values come from the saved file and not from the memory of the one that
    // wrote it.
    TIniFile back(dir / "q.ini");
    for (const auto& [k, v] : keys) EXPECT_EQ(back.ReadString("S", k), v) << k;
}

TEST(IniFile, NearestName) {
    const std::vector<std::string> bulut = {"host",     "user",      "password",
                                            "tls",      "tls_ca",    "tls_pin",
                                            "ftp_port", "http_port", "encrypt_to"};
    const std::vector<std::string> saklama = {"saatlik",       "gunluk",   "haftalik",
                                              "aylik",         "yillik",   "remote_saatlik",
                                              "remote_gunluk", "ping_url", "output_dir"};
    struct Case {
        std::string name;
        // A null pointer stands for the list of section names declared after the table.
        const std::vector<std::string>* known;
        std::optional<std::string> expected;
    } cases[] = {
        {"tsl", &bulut, "tls"},  // two letters swapped
        {"encrpyt_to", &bulut, "encrypt_to"},
        {"encryptto", &bulut, "encrypt_to"},  // one dropped
        {"pasword", &bulut, "password"},
        {"usr", &bulut, "user"},
        {"HOST", &bulut, "host"},  // case is no difference
        {"ftpport", &bulut, "ftp_port"},
        {"tls_cert", &bulut, std::nullopt},  // too far from tls_ca for a guess
        {"x", &bulut, std::nullopt},
        {"", &bulut, std::nullopt},
        {"saatlk", &saklama, "saatlik"},
        {"gunlk", &saklama, "gunluk"},
        {"günlük", &saklama, "gunluk"},  // Turkish letters as typed
        {"YILLIK", &saklama, "yillik"},
        {"yıllık", &saklama, "yillik"},
        {"İÇÖ", &saklama, std::nullopt},
        {"remote_gunlk", &saklama, "remote_gunluk"},
        {"ping_ulr", &saklama, "ping_url"},
        {"pingurl", &saklama, "ping_url"},
        {"daily", &saklama, std::nullopt},
        {"saklma", nullptr, "saklama"},
    };
    const std::vector<std::string> sections = {"saklama"};
    // The answer is spelled as in the list and not as typed, so "HOST" gives "host".
    for (const auto& c : cases)
        EXPECT_EQ(NearestName(c.name, c.known ? *c.known : sections), c.expected) << c.name;
}

TEST(IniFile, StrictIniErrorNamesTheLineAndTheNearestKey) {
    // One section with its permitted keys. The order matters, since the message for an unknown key
    // lists them in this order.
    const std::vector<TIniSection> known = {{"bulut", {"host", "tls", "password"}}};
    // The start shared by the messages; each case adds its line number and the rest.
    const std::string at = "Bulut ayar dosyası \"/d/bulut.ini\" satır ";
    // An empty expected text means that the file is accepted. The first case shows what is
    // allowed: comments, another case for section and key, and the same section opened twice. An
    // empty file is accepted as well.
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"; c\n[bulut]\nhost=h ; x\nTLS=yes\n[Bulut]\npassword=\"a ;b\"\n", ""},
        {"", ""},
        {"[bulut]\nhost=h\ntsl=yes\n",
         at + "3: bilinmeyen anahtar \"tsl\"; \"tls\" mi demek istediniz?"},
        {"[bulut]\nport=21\n",
         at + "2: bilinmeyen anahtar \"port\"; [bulut] bölümünün anahtarları: host, tls, "
              "password."},
        {"[bulutt]\nhost=h\n",
         at + "1: bilinmeyen bölüm \"[bulutt]\"; \"[bulut]\" mi demek istediniz?"},
        {"[ftp]\nhost=h\n", at + "1: bilinmeyen bölüm \"[ftp]\"; bu dosyanın bölümü [bulut]."},
        {"host=h\n[bulut]\n",
         at + "1: \"host\" anahtarı bir bölümde değil; önce [bulut] satırı gelmeli."},
        {"[bulut]\nhunter2\n",
         at + "2: ne bir [bölüm] ne de bir anahtar=değer satırı; yorum satırları ; ya da # ile "
              "başlar."},
        {"[bulut]\npassword=\"hunter2\n",
         at + "2: \"password\" değerinin tırnakları geçersiz; \" ile başlayan bir değer \" ile "
              "biter, ondan sonra yalnızca bir yorum gelebilir."},
        {"[bulut\nhost=h\n",
         at + "1: bölüm satırı geçersiz; yalnızca [bölüm adı] ve istenirse bir yorum olmalı."},
    };
    for (const auto& c : cases) {
        // FromText takes the path only as a name here, so the messages can quote "/d/bulut.ini"
        // without such a file.
        const std::string message =
            StrictIniError(TIniFile::FromText("/d/bulut.ini", c.text), "Bulut ayar dosyası", known);
        EXPECT_EQ(message, c.expected) << c.text;
        // "hunter2" stands where a password could be, once as a bare line and once behind a
        // missing quote. A message may name the key but must not repeat the value, since messages
        // can end up in logs.
        EXPECT_EQ(message.find("hunter2"), std::string::npos) << "a value in the message";
    }
}

TEST(IniFile, ReadsKeysIgnoringCaseAndBlanks) {
    dbvtest::TempDir dir;
    // Mixes CR LF and LF endings. A line is cut at its first '=', so the password keeps the second
    // one and its inner blank.
    dbvtest::WriteFile(dir / "a.ini",
                       "; comment\r\n[Bulut]\r\n host = ftp.example.com \r\nUser=ali\r\n"
                       "password=a=b c\r\n[other]\nhost=x\n");
    TIniFile ini(dir / "a.ini");
    EXPECT_TRUE(ini.Exists());
    EXPECT_EQ(ini.ReadString("bulut", "HOST"), "ftp.example.com");
    EXPECT_EQ(ini.ReadString("bulut", "user"), "ali");
    EXPECT_EQ(ini.ReadString("bulut", "password"), "a=b c");
    // Read tells a missing key apart from an empty value by returning nullopt.
    EXPECT_EQ(ini.Read("bulut", "tls"), std::nullopt);
    EXPECT_EQ(ini.ReadString("other", "host"), "x");
    // The value "x" is not a number, so the default of 7 comes back.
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
    // The constructor accepts a missing file; Exists() is how a caller tells it from an empty one.
    TIniFile ini(dir / "none.ini");
    EXPECT_FALSE(ini.Exists());
    EXPECT_EQ(ini.ReadString("s", "k", "d"), "d");
}

TEST(IniFile, WriteSectionKeepsOrderDuplicatesAndOtherSections) {
    dbvtest::TempDir dir;
    // The second section already has a key that is not in the new list, to show that WriteSection
    // replaces the section and does not merge into it.
    dbvtest::WriteFile(dir / "p.ini", "[Keep]\na=1\n[Tyedekalmaf]\nold=1\n");
    TIniFile ini(dir / "p.ini");
    ini.WriteSection("Tyedekalmaf", {{"FormVersion", "0"},
                                     {"NormPos", "1,2,3,4"},
                                     {"NormPos(1024x768)", "1,2,3,4"},
                                     {"ReadInteger", "-5"}});
    ini.Save();
    // Saving puts an empty line between the sections although the input had none. Keys keep the
    // given order and spelling, parentheses included.
    EXPECT_EQ(dbvtest::ReadFile(dir / "p.ini"),
              "[Keep]\na=1\n\n[Tyedekalmaf]\nFormVersion=0\nNormPos=1,2,3,4\n"
              "NormPos(1024x768)=1,2,3,4\nReadInteger=-5\n");
    TIniFile back(dir / "p.ini");
    // Names were written in mixed case and are still found in lower case.
    EXPECT_EQ(back.ReadInteger("tyedekalmaf", "readinteger", 0), -5);
    EXPECT_EQ(back.Read("Tyedekalmaf", "old"), std::nullopt);
}

TEST(IniFile, SaveCreatesTheFolderWithTheGivenMode) {
    dbvtest::TempDir dir;
    // Neither "sub" nor "sub/dir" exists yet, so Save has to create both levels.
    std::string path = dir / "sub/dir/x.INI";
    TIniFile ini(path);
    ini.WriteSection("S", {{"k", "v"}});
    ini.Save(0600);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // 0600 has no bits for group or others, which a usual umask would clear, so the mode can be
    // compared exactly.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
