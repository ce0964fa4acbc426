// Start-up: ip.txt and yedekleme.ini in the working directory, the
// connection opened at start, and what each failure leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "backup/backup_run.h"
#include "backup/run_settings.h"
#include "base/codepage.h"
#include "base/text.h"
#include "base/text_lines.h"
#include "tests/support/backup_fixture.h"

using backup::TBackupRun;
using backuptest::TCurrentDir;
using backuptest::TRecordingMessages;

// Checks how small text files turn into run settings and an opened connection. The plain TEST
// cases call the line splitter and the two loaders directly and need no database server, while the
// TEST_F cases drive TBackupRun::Start against a real one and are skipped without it. Many tests
// are tables whose loop writes a row's text to a file, loads it and compares the values or the
// message thrown. The Start tests write the files a case needs, switch to that directory, and only
// then construct and start the run. Expected messages are Turkish text compared as whole strings,
// prefixes or fragments, so rewording one in the program means changing it here too.
TEST(TextLines, SplitsAtEveryKindOfLineBreakAndKeepsBlanks) {
    // CR LF, a lone CR and a lone LF each end one line, so "a\rb\nc" gives three. A break at the
    // very end adds no empty last line: "a\r\nb\r\n" gives two entries, not three. Blanks and tabs
    // around the text stay, because callers decide what a blank means.
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {" host \t\r\nuser ", {" host \t", "user "}},
        {"\xEF\xBB\xBFhost", {"\xEF\xBB\xBFhost"}},  // no byte-order mark handling
    };
    for (const auto& c : cases) EXPECT_EQ(text::SplitLines(c.text), c.lines) << c.text;
    // An index past the end gives "" instead of failing, so a file with too few lines reads as
    // having empty ones.
    EXPECT_EQ(settings::LineOrEmpty({"a"}, 2), "");
}

// Reads `path` as saklama.ini; the message of what it throws ("" if none).
std::string RunSettingsError(const std::string& path) {
    // Only std::runtime_error is turned into text. Anything else thrown leaves this function and
    // fails the calling test, so a wrong exception type does not pass unnoticed.
    try {
        backup::LoadRunSettings(path);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // A load that succeeds also ends here. Callers compare with non-empty text, so an accepted bad
    // file shows up as a failed comparison.
    return {};
}

// A value quoted from saklama.ini is cut; a file larger than any settings
// file is refused unread, naming the file.
TEST(RunSettingsFile, LongValuesAreCutAndAHugeFileIsRefused) {
    dbvtest::TempDir dir;
    const std::string ini = dir / "saklama.ini";
    // 40000 bytes is chosen to stay under the 64 KiB (65536 byte) file limit, so the file is read
    // and the value check itself has to do the cutting.
    const std::string count(40000, '7');
    // The prefix adds 5 bytes, which is why the message below counts 40005 for the folder. The
    // first 64 bytes it quotes include that prefix.
    const std::string folder = "/yok/" + std::string(40000, 'k');
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"[saklama]\ngunluk=" + count + "\n",
         "gunluk değeri \"" + count.substr(0, 64) + "...\" (40000 bayt) geçersiz"},
        {"[saklama]\njobs=" + count + "\n",
         "jobs değeri \"" + count.substr(0, 64) + "...\" (40000 bayt) geçersiz; 1 ile 64 arasında"},
        {"[saklama]\noutput_dir=" + folder + "\n",
         "arşiv klasörü \"" + folder.substr(0, 64) + "...\" (40005 bayt) kullanılamıyor"},
    };
    for (const auto& c : cases) {
        dbvtest::WriteFile(ini, c.text);
        const std::string msg = RunSettingsError(ini);
        EXPECT_NE(msg.find(c.expected), std::string::npos) << msg.substr(0, 300);
        // The allowance covers the path, the 64 quoted bytes and the fixed wording. A value quoted
        // whole would add 40000 bytes and break the limit at once.
        EXPECT_LT(msg.size(), ini.size() + 300) << msg.substr(0, 300);
    }
    // Growing the file pads the last row's text with zero bytes up to 104857600, so no 100 MB
    // string has to be built or written.
    std::filesystem::resize_file(ini, 100 << 20);
    EXPECT_EQ(RunSettingsError(ini),
              "Cannot open file \"" + ini +
                  "\". Dosya 64 KiB'den büyük; bir ayar dosyası bu kadar büyük olamaz.");
}

// saklama.ini is ours: a section or key it cannot hold is a mistake, said
// with the line and the nearest key.  A misspelt saatlik beside gunluk
// would otherwise remove archives the hourly rule keeps; a misspelt section
// or ping_url would mean no retention or no monitor.
TEST(RunSettingsFile, MisspeltKeysAndSectionsAreRefusedWithTheNearestKey) {
    dbvtest::TempDir dir;
    const std::string ini = dir / "saklama.ini";
    // The rows cover a dropped letter (saatlk), swapped letters (ping_ulr), a missing underscore
    // (outputdir) and Turkish letters in place of the ASCII ones (günlük). A name close to no key,
    // such as keep_daily, gets the full list of keys instead of a suggestion, so adding a key to
    // the program changes that row.
    struct Case {
        std::string text, expected;  // expected after "satır "
    } cases[] = {
        {"[saklama]\nsaatlk=24\ngunluk=3\n", "2: bilinmeyen anahtar \"saatlk\"; \"saatlik\" mi"},
        {"[saklama]\ngunluk=3\ngünlük=7\n", "3: bilinmeyen anahtar \"günlük\"; \"gunluk\" mi"},
        {"[saklama]\nhaftalk=4\n", "2: bilinmeyen anahtar \"haftalk\"; \"haftalik\" mi"},
        {"[saklama]\naylık=12\n", "2: bilinmeyen anahtar \"aylık\"; \"aylik\" mi"},
        {"[saklama]\nyilik=3\n", "2: bilinmeyen anahtar \"yilik\"; \"yillik\" mi"},
        {"[saklama]\nremote_gunlk=30\n",
         "2: bilinmeyen anahtar \"remote_gunlk\"; \"remote_gunluk\" mi"},
        {"[saklama]\nping_ulr=https://m.example/p\n",
         "2: bilinmeyen anahtar \"ping_ulr\"; \"ping_url\" mi demek istediniz?"},
        {"[saklama]\noutputdir=/tmp\n", "2: bilinmeyen anahtar \"outputdir\"; \"output_dir\" mi"},
        {"; c\n[saklama]\nkeep_daily=7\n",
         "3: bilinmeyen anahtar \"keep_daily\"; [saklama] bölümünün anahtarları: saatlik, gunluk, "
         "haftalik, aylik, yillik, remote_saatlik, remote_gunluk, remote_haftalik, remote_aylik, "
         "remote_yillik, ping_url, output_dir, sign_key, jobs, en_gec, en_gec_deneme."},
        {"[saklama]\nen_gc=4\n", "2: bilinmeyen anahtar \"en_gc\"; \"en_gec\" mi"},
        {"[saklama]\njob=4\n", "2: bilinmeyen anahtar \"job\"; \"jobs\" mi"},
        {"[saklma]\ngunluk=7\n",
         "1: bilinmeyen bölüm \"[saklma]\"; \"[saklama]\" mi demek istediniz?"},
        {"[retention]\ngunluk=7\n",
         "1: bilinmeyen bölüm \"[retention]\"; bu dosyanın bölümleri [saklama], [ortak]."},
        {"gunluk=7\n", "1: \"gunluk\" anahtarı bir bölümde değil; önce [saklama] satırı gelmeli."},
        {"[saklama]\ngunluk 7\n", "2: ne bir [bölüm] ne de bir anahtar=değer satırı"},
    };
    for (const auto& c : cases) {
        dbvtest::WriteFile(ini, c.text);
        const std::string msg = RunSettingsError(ini);
        // rfind with position 0 can match only at the start, so this is a "begins with" test. An
        // expected text may therefore stop early, as the ones ending in "mi" do, but the path and
        // the line number have to match exactly.
        EXPECT_EQ(msg.rfind("Saklama ayar dosyası \"" + ini + "\" satır " + c.expected, 0), 0u)
            << msg;
    }
}

// As docs/settings.md prints it: trailing comments after a blank, and
// continuation comments.
// sign_key is read with the settings: a key the run could not sign with
// stops it before anything is done, naming the file and the key.
TEST(RunSettingsFile, ASigningKeyThatCannotSignIsRefused) {
    dbvtest::TempDir dir;
    const std::string ini = dir / "saklama.ini";
    const std::string key = dir / "imza.pem";
    // The key pair is made on the spot with the openssl command, which must be installed. The
    // ASSERTs stop the test if that fails, since the rows below would then be refused for the
    // wrong reason.
    auto r = dbvtest::Run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key});
    ASSERT_EQ(r.status, 0) << r.err;
    // The public half is given mode 0600 below so that its refusal comes from what it contains and
    // not from its permissions.
    r = dbvtest::Run({"openssl", "pkey", "-in", key, "-pubout", "-out", dir / "imza.pub"});
    ASSERT_EQ(r.status, 0) << r.err;
    ::chmod((dir / "imza.pub").c_str(), 0600);
    const struct {
        std::string file;
        mode_t mode;
        const char* said;
    } cases[] = {
        {key, 0644, "chmod 600"},
        {dir / "yok.pem", 0600, "okunamadı"},
        {dir / "imza.pub", 0600, "ortak anahtar içeriyor"},
    };
    // The row's mode is put on imza.pem whichever file the row names, so only the first row is
    // about permissions. The other two fail on a file that does not exist and on one holding a
    // public key.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ::chmod(key.c_str(), c.mode);
        dbvtest::WriteFile(ini, "[saklama]\nsign_key=" + c.file + "\n");
        const std::string msg = RunSettingsError(ini);
        // The prefix must name both the settings file and the key sign_key; the reason after it is
        // checked separately as a fragment.
        EXPECT_EQ(msg.rfind("Saklama ayar dosyası \"" + ini + "\", sign_key: ", 0), 0u) << msg;
        EXPECT_NE(msg.find(c.said), std::string::npos) << msg;
    }
    ::chmod(key.c_str(), 0600);
    dbvtest::WriteFile(ini, "[saklama]\nsign_key=" + key + "\n");
    // The very key refused at mode 0644 is accepted at 0600, which shows that the first row failed
    // on the mode alone. The setting holds the path as written in the file.
    EXPECT_EQ(backup::LoadRunSettings(ini).signKey, key);
}

TEST(RunSettingsFile, CommentsAfterTheValues) {
    dbvtest::TempDir dir;
    const std::string ini = dir / "saklama.ini";
    // One file mixes the forms a hand-edited file may have: a byte-order mark, CR LF, ';' and '#'
    // comments after a blank or a tab, an upper-case key, blanks around '=' and a line holding
    // only an indented comment. Each must leave the value beside it unchanged.
    dbvtest::WriteFile(ini,
                       "\xEF\xBB\xBF[saklama]   ; retention\r\n"
                       "saatlik=24   ; keep 24 hours\r\n"
                       "gunluk=7\t# a week\r\n"
                       "REMOTE_GUNLUK = 30  ; the cloud's\r\n"
                       "                    ; each defaulting to its local key\r\n"
                       "ping_url=\"https://m.example/p?a=1 ;b\"  ; quoted\r\n"
                       "jobs = 8 ; sessions\r\n"
                       "output_dir=" +
                           dir.path().string() + "   ; here\r\n");
    const backup::TRunSettings s = backup::LoadRunSettings(ini);
    EXPECT_EQ(s.keep.hourly, 24u);
    EXPECT_EQ(s.keep.daily, 7u);
    EXPECT_EQ(s.RemotePolicy().daily, 30u);
    // No remote_saatlik is given, so the remote policy takes the local 24, while remote_gunluk=30
    // replaces the local 7 on the line above.
    EXPECT_EQ(s.RemotePolicy().hourly, 24u);
    // Inside quotes a blank followed by ';' belongs to the value. Without them the address would
    // be cut before ";b".
    EXPECT_EQ(s.pingUrl, "https://m.example/p?a=1 ;b");
    // The folder is written without a final slash and comes back with one, so code that uses
    // outputDir can append a file name directly.
    EXPECT_EQ(s.outputDir, dir.path().string() + "/");
    EXPECT_EQ(s.jobs, 8u);
}

// jobs takes 1 to 64 sessions and nothing else: 0 would read nothing, and a
// number beyond any server's cores would only take its connections.
TEST(RunSettingsFile, JobsOutsideOneToSixtyFourAreRefused) {
    dbvtest::TempDir dir;
    const std::string ini = dir / "saklama.ini";
    // Both neighbours of the range are here, 0 and 65, along with a negative number, a fraction, a
    // word and an empty value. An empty value is an error and does not fall back to a default.
    for (const char* value : {"0", "65", "-1", "2.5", "iki", ""}) {
        dbvtest::WriteFile(ini, std::string("[saklama]\njobs=") + value + "\n");
        EXPECT_EQ(RunSettingsError(ini), "Saklama ayar dosyası \"" + ini + "\": jobs değeri \"" +
                                             value +
                                             "\" geçersiz; 1 ile 64 arasında bir tam sayı olmalı.")
            << value;
    }
    // The two ends of the range are accepted. Leading zeros do not make a number octal or invalid:
    // "004" is 4.
    for (const char* value : {"1", "64", "004"}) {
        dbvtest::WriteFile(ini, std::string("[saklama]\njobs=") + value + "\n");
        EXPECT_EQ(backup::LoadRunSettings(ini).jobs, unsigned(std::stoul(value))) << value;
    }
}

// yedekleme.ini's first line: without a byte-order mark; a name that no
// database can have, or (for dbvault-run) none, is refused naming the file
// and the line.
TEST(DatabaseFile, NameIsCheckedNamingTheFileAndTheLine) {
    dbvtest::TempDir dir;
    const std::string path = dir / "yedekleme.ini";
    const std::string at = "Yedekleme ayar dosyası \"" + path + "\" satır 1: ";
    // A row expects either a name or an error, never both; where the error is "", the name is what
    // must come back. The row with a mark and then an empty line shows that the mark is dropped
    // before the name is judged empty, and that the second line is not used in its place.
    struct Case {
        std::string text;
        bool emptyAllowed;
        std::string name, error;
    } cases[] = {
        {"site34\r\n", false, "site34", ""},
        {"\xEF\xBB\xBFsite34\r\n", false, "site34", ""},   // a Windows editor's mark
        {"\xEF\xBB\xBFsite_\xE7\n", false, "site_ç", ""},  // 1254 after a mark
        {"site 34\n", false, "site 34", ""},               // a blank inside is a name's
        {"", true, "", ""},                                // the window: no default database
        {"\n", true, "", ""},
        {"", false, "",
         at + "veritabanı adı boş; ilk satırda yedeklenecek veritabanının adı olmalı."},
        {"\xEF\xBB\xBF\r\nsite34\n", false, "",
         at + "veritabanı adı boş; ilk satırda yedeklenecek veritabanının adı olmalı."},
        {"site34 \n", false, "",
         at +
             "veritabanı adı \"site34 \" boşlukla bitiyor; adın başında ve sonunda boşluk olamaz."},
        {"site34\t\n", true, "",
         at + "veritabanı adı \"site34\t\" boşlukla bitiyor; adın başında ve sonunda boşluk "
              "olamaz."},
        {" site34\n", false, "",
         at + "veritabanı adı \" site34\" boşlukla başlıyor; adın başında ve sonunda boşluk "
              "olamaz."},
    };
    for (const auto& c : cases) {
        dbvtest::WriteFile(path, c.text);
        try {
            EXPECT_EQ(backup::LoadDatabaseName(path, c.emptyAllowed), c.name) << c.text;
            // Reached only when the name was accepted, so a row that expects an error fails here
            // if nothing was thrown.
            EXPECT_EQ(c.error, "") << c.text;
        } catch (const std::runtime_error& e) {
            // A row that expects a name has an empty error, so an unexpected refusal fails here
            // and prints its message.
            EXPECT_EQ(e.what(), c.error) << c.text;
        }
    }
}

// Base of the tests that need a server. GoogleTest builds a new object for each test, so each one
// begins with its own directory and an empty message list.
class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the bodies can use
        // dbvtest::Server() without checking again.
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
    }
    dbvtest::TempDir dir;
    TRecordingMessages messages;
};

TEST_F(StartupTest, MissingLoginFileShowsTheMessageAndEndsTheProgram) {
    TCurrentDir cwd(dir.path());
    TBackupRun run(messages);
    // A missing ip.txt is reported through the messages object and a return value, whereas a
    // missing yedekleme.ini is thrown as an exception.
    EXPECT_EQ(run.Start(), TBackupRun::srNoLoginFile);
    EXPECT_EQ(messages.errors, std::vector<std::string>{"MySQL Login dosyası yok!"});
    EXPECT_FALSE(run.baglanti.Connected());
}

TEST_F(StartupTest, DatabaseNameIsReadAsUtf8Or1254AndConnectedTo) {
    // yedekleme.ini saved by a Turkish Windows editor holds 1254 bytes; one
    // saved as UTF-8 may name a database outside latin5.  Either way the
    // name is UTF-8 from then on.
    const std::string pid = std::to_string(getpid());
    struct Case {
        std::string name;
        bool utf8;
    } cases[] = {
        {"yedek_çşğİ_" + pid, false},
        {"yedek_çşğİ_" + pid, true},
        {"yedek_€_Ελλάδα_" + pid, true},
    };
    // The first two rows use the same name in different encodings, so each pass must drop its
    // database before the next one creates it.
    for (const auto& c : cases) {
        dbvtest::Sql("SET NAMES utf8mb4; CREATE DATABASE `" + c.name + "`");
        backuptest::WriteConfig(dir.path(), c.name, c.utf8);
        {
            // The inner block ends the query and the run, in that order, before the database is
            // dropped below.
            TCurrentDir cwd(dir.path());
            TRecordingMessages local;
            TBackupRun run(local);
            EXPECT_EQ(run.Start(), TBackupRun::srStarted) << c.name;
            EXPECT_TRUE(run.baglanti.Connected()) << c.name;
            EXPECT_EQ(run.DatabaseName(), c.name);
            EXPECT_EQ(run.DatabaseLabel(), c.name);
            EXPECT_EQ(run.baglanti.Database, c.name);
            // Asking the server shows that the name arrived there in the right encoding; the
            // checks above see only the client's own copy.
            TMySqlQuery current(run.baglanti);
            current.SQL = "SELECT DATABASE()";
            current.Open();
            EXPECT_EQ(current.Field(0).AsString(), c.name);
            EXPECT_TRUE(local.errors.empty());
        }
        dbvtest::Sql("SET NAMES utf8mb4; DROP DATABASE `" + c.name + "`");
    }
}

TEST_F(StartupTest, MissingDatabaseFileKeepsTheDefaultDatabase) {
    backuptest::WriteLoginFile(dir.path(), dbvtest::Server().password);
    TCurrentDir cwd(dir.path());
    TBackupRun run(messages);
    try {
        run.Start();
        // FAIL returns from the test at once, so the state checks after the catch are made only
        // when the expected error was thrown.
        FAIL() << "no error for a missing yedekleme.ini";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + (dir / "yedekleme.ini") +
                                             "\". No such file or directory");
    }
    // "---" and "vantora" are the values the run holds before a name is read, so a failed read
    // must leave both alone. The server and user are already filled in because ip.txt is read
    // before yedekleme.ini.
    EXPECT_EQ(run.DatabaseName(), "---");
    EXPECT_EQ(run.baglanti.Database, "vantora");
    EXPECT_EQ(run.baglanti.Server, dbvtest::Server().host);
    EXPECT_EQ(run.baglanti.Username, dbvtest::Server().user);
    EXPECT_FALSE(run.baglanti.Connected());
}

TEST_F(StartupTest, EmptyDatabaseFileConnectsWithoutDefaultDatabase) {
    backuptest::WriteLoginFile(dir.path(), dbvtest::Server().password);
    dbvtest::WriteFile(dir / "yedekleme.ini", "");
    TCurrentDir cwd(dir.path());
    TBackupRun run(messages);
    // EmptyDatabaseNameAllowed is not set here, so this also fixes its default: an empty name is
    // accepted unless the caller turns that off.
    EXPECT_EQ(run.Start(), TBackupRun::srStarted);
    // The empty name replaces the initial "---", which tells a file that was read and found empty
    // from one that was never read.
    EXPECT_EQ(run.DatabaseLabel(), "");
    EXPECT_TRUE(run.baglanti.Connected());
}

// dbvault-run refuses an empty yedekleme.ini, and every run a name with a
// blank at either end, as one that cannot be read: before connecting, the
// name and the default database as they were.
TEST_F(StartupTest, RefusedDatabaseNameIsASettingsErrorBeforeConnecting) {
    // The second row allows an empty name and is still refused, since that permission does not
    // cover blanks at the ends of a name.
    struct Case {
        std::string text;
        bool emptyAllowed;
        std::string error;
    } cases[] = {
        {"", false, "veritabanı adı boş"},
        {"site34 ", true, "boşlukla bitiyor"},
        {"\tsite34", false, "boşlukla başlıyor"},
    };
    for (const auto& c : cases) {
        // The login is valid in every row, so only the name can be what stops the start.
        backuptest::WriteLoginFile(dir.path(), dbvtest::Server().password);
        dbvtest::WriteFile(dir / "yedekleme.ini", c.text);
        TCurrentDir cwd(dir.path());
        TBackupRun run(messages);
        run.EmptyDatabaseNameAllowed = c.emptyAllowed;
        try {
            run.Start();
            // ADD_FAILURE records the failure and carries on, unlike FAIL, so the remaining rows
            // still run.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_EQ(
                text.rfind("Yedekleme ayar dosyası \"" + (dir / "yedekleme.ini") + "\" satır 1: ",
                           0),
                0u)
                << text;
            EXPECT_NE(text.find(c.error), std::string::npos) << text;
        }
        // The failure code must mark this as a settings error, so that a caller can tell it from a
        // failed connection without reading the message.
        EXPECT_EQ(run.FailureCode(), backup::ecSettings);
        EXPECT_EQ(run.DatabaseName(), "---");
        EXPECT_EQ(run.baglanti.Database, "vantora");
        EXPECT_FALSE(run.baglanti.Connected());
    }
}

TEST_F(StartupTest, RefusedLoginShowsTheServerTextNeverThePassword) {
    dbvtest::ScratchDatabase db;
    backuptest::WriteConfig(dir.path(), db.name());
    // Must come after WriteConfig, which also supplies a working ip.txt; in the other order the
    // right password would be put back and the login would succeed.
    backuptest::WriteLoginFile(dir.path(), "wrong-Secret-4711");
    TCurrentDir cwd(dir.path());
    TBackupRun run(messages);
    try {
        run.Start();
        FAIL() << "a wrong password was accepted";
    } catch (const EMySqlError& e) {
        EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("wrong-Secret-4711"), std::string::npos);
    }
    // Unlike a refused name, a refused login comes after the name has been taken over, so the run
    // keeps it.
    EXPECT_EQ(run.DatabaseName(), db.name());  // the label already shows it
    EXPECT_FALSE(run.baglanti.Connected());
}

TEST_F(StartupTest, LoginFileLinesAreTakenWhole) {
    // Two lines: no password.  A blank after the user name stays part of it;
    // a byte-order mark at the start is not part of the server name.
    backuptest::WritePrivateFile(dir / "ip.txt",
                                 "\xEF\xBB\xBF" + backuptest::ServerLine() + "\nroot \n");
    // The name only has to be acceptable, so that Start gets past this file and on to the login.
    dbvtest::WriteFile(dir / "yedekleme.ini", "x");
    TCurrentDir cwd(dir.path());
    TBackupRun run(messages);
    // The exception type matters: the files themselves are accepted, and it is the connection that
    // fails.
    EXPECT_THROW(run.Start(), EMySqlError);
    EXPECT_EQ(run.baglanti.Server, dbvtest::Server().host);
    // The blank is kept, so "root " is a different user from "root". The password is empty because
    // the file has no third line.
    EXPECT_EQ(run.baglanti.Username, "root ");
    EXPECT_EQ(run.baglanti.Password, "");
}

// A runaway yedekleme.ini or ip.txt (a first line of 100 MB) gives a short
// message: the file is refused unread when it is larger than any settings
// file, and a name quoted in a message is cut.
TEST_F(StartupTest, HugeSettingsFilesAndLongNamesGiveShortMessages) {
    const std::string tooLarge = "Dosya 64 KiB'den büyük; bir ayar dosyası bu kadar büyük olamaz.";
    // 60002 bytes stay under the 64 KiB limit, so the file is read and the name is what gets
    // refused, for its '/'. The message quotes 64 bytes: "a/" and 62 times 'b'.
    const std::string longName = "a/" + std::string(60000, 'b');
    struct Case {
        std::string what;
        std::function<void()> write;
        std::string expected;
    } cases[] = {
        {"yedekleme.ini of 100 MB",
         [&] { std::filesystem::resize_file(dir / "yedekleme.ini", 100 << 20); },
         "Cannot open file \"" + settings::FullPath(dir / "yedekleme.ini") + "\". " + tooLarge},
        {"ip.txt of 100 MB", [&] { std::filesystem::resize_file(dir / "ip.txt", 100 << 20); },
         "Cannot open file \"" + settings::FullPath(dir / "ip.txt") + "\". " + tooLarge},
        {"a long database name", [&] { dbvtest::WriteFile(dir / "yedekleme.ini", longName); },
         "Veritabanı adı dosya adında kullanılamaz: \"a/" + std::string(62, 'b') +
             "...\" (60002 bayt)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are written again in each pass because the directory is shared by all rows.
        // The row then spoils just one of them, so the error can have only one cause.
        backuptest::WriteLoginFile(dir.path(), dbvtest::Server().password);
        dbvtest::WriteFile(dir / "yedekleme.ini", "x");
        c.write();
        TCurrentDir cwd(dir.path());
        TBackupRun run(messages);
        try {
            run.Start();
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.expected);
        }
        EXPECT_FALSE(run.baglanti.Connected());
    }
}

TEST_F(StartupTest, LoginFileOthersCanReadIsRefusedBeforeConnecting) {
    // ip.txt holds the database password: like bulut.ini, it is refused
    // when its group or others have any access to it.
    for (unsigned mode : {0640u, 0604u, 0660u, 0644u, 0610u}) {
        backuptest::WriteLoginFile(dir.path(), dbvtest::Server().password);
        dbvtest::WriteFile(dir / "yedekleme.ini", "");
        // This replaces the whole mode. The list goes from read access for the group or for others
        // down to 0610, where the group has only the execute bit, since any bit outside the
        // owner's is enough for a refusal.
        std::filesystem::permissions(dir / "ip.txt", static_cast<std::filesystem::perms>(mode));
        TCurrentDir cwd(dir.path());
        TBackupRun run(messages);
        try {
            run.Start();
            ADD_FAILURE() << "mode " << std::oct << mode << " was accepted";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("ip.txt"), std::string::npos) << text;
            // The message has to tell the user how to put it right, not only which file was
            // refused.
            EXPECT_NE(text.find("chmod 600"), std::string::npos) << text;
            EXPECT_EQ(text.find(dbvtest::Server().password), std::string::npos) << text;
        }
        EXPECT_FALSE(run.baglanti.Connected());
    }
}

// A site's saklama.ini naming a shared file: the shared keys under the
// site's own, each message naming the file it is about, and the shared
// ping_url made each site's.
TEST(RunSettingsFile, SharedFileUnderTheSitesOwnKeys) {
    // A row with an empty error must supply check, and a row with an error leaves it null, because
    // the loop calls check only for files that load.
    struct Case {
        const char* name;
        const char* shared;  // nullptr: no such file
        std::string site;    // after "[ortak]\ndosya=../ortak.ini\n"
        const char* database;
        std::string error;  // a part of the message; "" when it reads
        std::function<void(const backup::TRunSettings&)> check;
    };
    // A shared ping_url ending in '/' gets the site's database name appended, and {site} is
    // replaced wherever it stands, in both cases taken from the yedekleme.ini beside the site's
    // file. Encoding works on UTF-8 bytes: 'ş' becomes %C5%9F, a blank %20 and '/' %2F. An empty
    // name is an error only when the address needs one. A shared file may not name a further
    // shared file.
    const Case cases[] = {
        {"shared only", "[saklama]\ngunluk=7\nhaftalik=4\nping_url=https://m.example/p/\n", "",
         "sube7", "",
         [](const backup::TRunSettings& s) {
             EXPECT_EQ(s.keep.daily, 7u);
             EXPECT_EQ(s.keep.weekly, 4u);
             EXPECT_EQ(s.pingUrl, "https://m.example/p/sube7");
         }},
        {"the site's keys win, key by key", "[saklama]\ngunluk=7\nhaftalik=4\njobs=2\n",
         "[saklama]\nGUNLUK=30\nremote_haftalik=0\n", "sube7", "",
         [](const backup::TRunSettings& s) {
             EXPECT_EQ(s.keep.daily, 30u);
             EXPECT_EQ(s.keep.weekly, 4u);
             EXPECT_EQ(s.RemotePolicy().weekly, 0u);
             EXPECT_EQ(s.jobs, 2u);
         }},
        {"the site's own ping_url is taken as it is", "[saklama]\nping_url=https://m.example/p/\n",
         "[saklama]\nping_url=https://m.example/own/\n", "sube7", "",
         [](const backup::TRunSettings& s) { EXPECT_EQ(s.pingUrl, "https://m.example/own/"); }},
        {"{site} in the shared ping_url, percent-encoded",
         "[saklama]\nping_url=https://m.example/p?site={site}&k={site}\n", "", "şube 7/a", "",
         [](const backup::TRunSettings& s) {
             EXPECT_EQ(s.pingUrl, "https://m.example/p?site=%C5%9Fube%207%2Fa&k=%C5%9Fube%207%2Fa");
         }},
        {"a shared ping_url not ending in '/' is the same for every site",
         "[saklama]\nping_url=https://m.example/p\n", "", "", "",
         [](const backup::TRunSettings& s) { EXPECT_EQ(s.pingUrl, "https://m.example/p"); }},
        {"a shared ping_url for a site without a database name",
         "[saklama]\nping_url=https://m.example/p/\n", "", "", "veritabanı adı boş", nullptr},
        {"a misspelt key in the shared file", "[saklama]\ngunluk=7\nhaftalk=4\n", "", "sube7",
         "ortak.ini\" satır 3: bilinmeyen anahtar \"haftalk\"; \"haftalik\" mi", nullptr},
        {"no [ortak] in the shared file", "[ortak]\ndosya=baska.ini\n", "", "sube7",
         "ortak.ini\" satır 1: bilinmeyen bölüm \"[ortak]\"", nullptr},
        {"a wrong value in the shared file", "[saklama]\naylik=on iki\n", "", "sube7",
         "ortak.ini\": aylik değeri \"on iki\" geçersiz", nullptr},
        {"a wrong value of the site under a shared file", "[saklama]\naylik=12\n",
         "[saklama]\naylik=x\n", "sube7", "site/saklama.ini\": aylik değeri \"x\" geçersiz",
         nullptr},
        {"a missing shared file", nullptr, "", "sube7",
         "site/saklama.ini\" [ortak] dosya ile ortak ayar dosyası", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each row, so that the row without a shared file cannot find the
        // ortak.ini of an earlier one.
        dbvtest::TempDir dir;
        std::filesystem::create_directory(dir / "site");
        if (c.shared) dbvtest::WriteFile(dir / "ortak.ini", c.shared);
        dbvtest::WriteFile(dir / "site/yedekleme.ini", std::string(c.database) + "\r\n");
        const std::string ini = dir / "site/saklama.ini";
        // The path ../ortak.ini is resolved from the folder of the site's own file. The test never
        // changes the working directory, so resolving it from there would miss the file.
        dbvtest::WriteFile(ini, "[ortak]\ndosya=../ortak.ini\n" + c.site);
        if (c.error.empty()) {
            c.check(backup::LoadRunSettings(ini));
            continue;
        }
        const std::string msg = RunSettingsError(ini);
        EXPECT_NE(msg.find(c.error), std::string::npos) << msg;
        if (!c.shared) {
            // When the shared file is missing, the message must name both files: the one that
            // could not be read and, through the row's own text, the site file that refers to it.
            EXPECT_NE(msg.find("ortak.ini\" adını veriyor"), std::string::npos) << msg;
        }
    }
}
