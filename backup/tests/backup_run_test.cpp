// The backup run against the real server: the script's bytes, the archive,
// restoring the script, the settings table, the cloud hand-over and every
// failure of the run.
#include "backup/backup_run.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "backup/script_writer.h"
#include "backup/tests/fault_env.h"
#include "base/codepage.h"
#include "base/scope_guard.h"
#include "record/run_record.h"
#include "tests/support/backup_fixture.h"
#include "tests/support/test_mysql.h"

using backup::TBackupRun;
using backuptest::TCurrentDir;
using backuptest::TRecordingMessages;
namespace fs = std::filesystem;

namespace {

// The first and last lines of a report with an upload. The archive's path stands between them, and
// the lines are joined by a bare CR.
const char* kSaved = "Dosyaya başarıyla kaydedildi...";
const char* kUploaded = "Dosyaya başarıyla buluta yüklendi...";

// The file earlier releases wrote for `tables` read through a latin5
// session: the SET NAMES statement's lines emptied, line breaks normalised,
// 1254 converted to UTF-8.
std::string Cp1254ScriptFileBytes(const std::vector<std::vector<std::string>>& tables) {
    // Works on a copy, as the lines are emptied in place. Only a line equal to the whole statement
    // is emptied; a data line that holds the same text inside a value stays.
    std::vector<std::vector<std::string>> emptied = tables;
    for (auto& table : emptied)
        for (auto& line : table)
            if (line == "/*!40101 SET NAMES latin5 */;") line.clear();
    // The byte-order mark is cut off before the conversion and put back after it. Read as 1254
    // text, its bytes EF BB BF would turn into three letters.
    return "\xEF\xBB\xBF" +
           codepage::Cp1254ToUtf8(backup::CollectedScriptFileBytes(emptied).substr(3));
}

// Views, routines, triggers and events of `database`, with their text, and
// what each view shows; the database's own name is written as DB.
std::string ObjectsFingerprint(const std::string& database) {
    // Every query sorts by its first column, the object's name, so the order in which the objects
    // were created does not show in the result. %s stands for the schema column, which has another
    // name in each catalog view.
    const std::string where = " WHERE %s = '" + database + "' ORDER BY 1";
    auto in = [&](const std::string& column) {
        std::string w = where;
        w.replace(w.find("%s"), 2, column);
        return w;
    };
    std::string text =
        dbvtest::Sql("SELECT TABLE_NAME, VIEW_DEFINITION FROM INFORMATION_SCHEMA.VIEWS" +
                     in("TABLE_SCHEMA")) +
        dbvtest::Sql(
            "SELECT ROUTINE_NAME, ROUTINE_TYPE, DTD_IDENTIFIER, ROUTINE_DEFINITION, SQL_MODE"
            " FROM INFORMATION_SCHEMA.ROUTINES" +
            in("ROUTINE_SCHEMA")) +
        dbvtest::Sql(
            "SELECT TRIGGER_NAME, EVENT_MANIPULATION, EVENT_OBJECT_TABLE, ACTION_TIMING,"
            " ACTION_STATEMENT, ACTION_ORDER, SQL_MODE FROM INFORMATION_SCHEMA.TRIGGERS" +
            in("TRIGGER_SCHEMA")) +
        dbvtest::Sql(
            "SELECT EVENT_NAME, EVENT_DEFINITION, EVENT_TYPE, INTERVAL_VALUE, INTERVAL_FIELD,"
            " STARTS, STATUS, ON_COMPLETION, TIME_ZONE, SQL_MODE FROM INFORMATION_SCHEMA.EVENTS" +
            in("EVENT_SCHEMA"));
    // Reading the rows as well as the definition shows a view that was restored but no longer
    // runs. The names are taken line by line, so this works only for names without line breaks.
    std::istringstream views(
        dbvtest::Sql("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.VIEWS" + in("TABLE_SCHEMA")));
    for (std::string view; std::getline(views, view);)
        text +=
            "== " + view + "\n" + dbvtest::Sql("SELECT * FROM `" + view + "` ORDER BY 1", database);
    // The source and the restored database have different names, and view definitions carry them.
    // Without this replacement two equal databases would never compare equal. The loop ends
    // because the text put in does not contain the name searched for.
    for (size_t at; (at = text.find(database)) != std::string::npos;)
        text.replace(at, database.size(), "DB");
    return text;
}

// All 256 byte values, as the hexadecimal a literal needs.
std::string AllBytesHex() {
    std::string hex;
    const char* digits = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) {
        // The high four bits give the first digit, the low four the second: 171 gives digits[10]
        // and digits[11], "AB". The whole string is 512 digits.
        hex += digits[i >> 4];
        hex += digits[i & 15];
    }
    return hex;
}

std::tm LocalOf(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// The common ground of the tests: a scratch database, a folder that holds the configuration and
// receives the archives, a file system and clock that can be made to fail or stand still, and
// recorded messages. A test fills the database with Seed() or its own statements, calls
// StartTool(), changes what it needs on `run`, and then runs Backup() or RunFails().
class BackupRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test's body is not run, so no test meets a null
        // scratch database.
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        db = std::make_unique<dbvtest::ScratchDatabase>("bk");
    }

    // Other tests count on these figures: three tables and one view, and six rows (three, two and
    // the one of ayarlar). The first row of urun holds each byte value, quotes, a backslash and
    // line breaks, the second NULLs and an empty string, the third a value that reads like a
    // statement of the script. The statements are sent as utf8mb4 while the columns are latin5, so
    // the server converts the letters.
    void Seed() {
        db->Exec(
            "SET NAMES utf8mb4; ALTER DATABASE CHARACTER SET latin5;"
            "CREATE TABLE urun (id INT PRIMARY KEY, ad VARCHAR(100) CHARACTER SET latin5,"
            " resim BLOB, kod VARBINARY(8), fiyat DECIMAL(10,2), tarih DATETIME,"
            " notlar TEXT CHARACTER SET latin5) ENGINE=InnoDB;"
            "INSERT INTO urun VALUES"
            " (1, 'Çğışöü ÇĞİŞÖÜ', UNHEX('" +
            AllBytesHex() +
            "'), UNHEX('80FF00C3'), 12.50,"
            "  '2024-03-05 14:20:00', 'satır1\\nsatır2\\r\\n''tırnak'' \\\\ ters'),"
            " (2, NULL, NULL, NULL, NULL, NULL, ''),"
            " (3, '/*!40101 SET NAMES latin5 */;', '', '', -1, '1999-12-31 23:59:59', 'ı');"
            "CREATE TABLE musteri (no INT PRIMARY KEY, isim VARCHAR(50) CHARACTER SET latin5)"
            " ENGINE=InnoDB;"
            "INSERT INTO musteri VALUES (1, 'Şükrü'), (2, 'İğdır');"
            "CREATE VIEW v_urun AS SELECT id, ad FROM urun;");
        Settings("0", "'34 Çankaya'");
    }

    // Both arguments go into the statement as they are, so a text needs its own quotes ("'34'")
    // and NULL can be given. The table is dropped first: a later call replaces the settings
    // instead of adding a row.
    void Settings(const std::string& bulut, const std::string& levha) {
        db->Exec(
            "SET NAMES utf8mb4; DROP TABLE IF EXISTS ayarlar;"
            "CREATE TABLE ayarlar (id INT PRIMARY KEY, bulutyedekleme SMALLINT,"
            " levhano VARCHAR(100) CHARACTER SET latin5);"
            "INSERT INTO ayarlar VALUES (1, " +
            bulut + ", " + levha + ");");
    }

    // Writes the configuration, enters the folder and starts the tool.
    void StartTool(const std::string& database = {}) {
        // An empty `database` stands for the fixture's scratch database. The configuration is
        // written and the folder entered before Start(). The ASSERT at the end returns only from
        // this helper, not from the test that called it.
        backuptest::WriteConfig(dir.path(), database.empty() ? db->name() : database);
        cwd = std::make_unique<TCurrentDir>(dir.path());
        run = std::make_unique<TBackupRun>(messages);
        // Ends in '/', because the archive's name is appended to it directly.
        run->OutputDir = dir.path().string() + "/";
        run->Env = &env;
        ASSERT_EQ(run->Start(), TBackupRun::srStarted);
    }

    // `t` must be the time the test gave to FixClock(), otherwise an hour that changes during the
    // run gives another name. The archive's name goes down to the hour, the script's only to the
    // day.
    std::string ExpectedArchive(std::time_t t) const {
        return dir / backup::ArchiveFileName(db->name(), LocalOf(t));
    }
    std::string ExpectedSqlName(std::time_t t) const {
        return backup::SqlFileName(db->name(), LocalOf(t));
    }

    // Runs and expects an error; returns its text.
    std::string RunFails() {
        // When the run goes through, the failure is recorded and an empty text returned. The test
        // then goes on, so its comparison with the expected text fails too.
        try {
            run->Backup();
        } catch (const std::exception& e) {
            return e.what();
        }
        ADD_FAILURE() << "the run did not fail";
        return {};
    }

    // The dump of every table of the database as separate line lists, in the
    // server's order, with the run's dump settings: the oracle of the file.
    std::vector<std::vector<std::string>> TableScripts(const std::string& charset) {
        // Reads on a connection of its own, so the character set asked for does not touch the
        // run's session.
        TMySqlConnection c;
        c.Options.Charset = charset;
        ConnectAsTestUser(c, db->name());
        TMySqlQuery list(c);
        // The list is fetched whole before the loop. The dump sends its statements on the same
        // connection while the loop walks the list, which a result still being streamed would
        // block.
        list.Streaming = false;
        // No ORDER BY and no filter on the type: the order is the server's own, and views are
        // listed among the tables.
        list.SQL = "SELECT TABLE_NAME AS t FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = '" +
                   db->name() + "'";
        list.Open();
        TMySqlDump dump;
        dump.SetConnection(&c);
        dump.Options().GenerateHeader = false;
        dump.Options().AddDrop = false;
        dump.MySqlOptions().SetHexBlob(true);
        std::vector<std::vector<std::string>> tables;
        for (; !list.Eof(); list.Next()) {
            // One dump for each name, so that each table's lines form a list of their own, as
            // CollectedScriptFileBytes takes them.
            dump.SetObjects({doTables, doData});
            dump.SetTableNameList({backup::SingleTableEntry(list.FieldByName("t").AsString())});
            dump.Backup();
            tables.push_back(dump.SQL().Lines());
        }
        dump.SetConnection(nullptr);
        return tables;
    }

    static void ConnectAsTestUser(TMySqlConnection& c, const std::string& database) {
        dbvtest::UseTestServer(c, database);
        c.Open();
    }

    // The server's id of the run's connection.
    std::string ConnectionId() {
        // Asked on the run's own connection, so the number is the one to give to KILL. It has to
        // be asked again after a reconnect, since the server gives each connection a new one.
        TMySqlQuery id(run->baglanti);
        id.SQL = "SELECT CONNECTION_ID()";
        id.Open();
        return id.Field(0).AsString();
    }

    // Members are destroyed from the last to the first. `run` goes while the messages and the
    // environment it was given still exist, `cwd` goes before the folder it entered, and the
    // scratch database goes last.
    std::unique_ptr<dbvtest::ScratchDatabase> db;
    dbvtest::TempDir dir;
    backuptest::TFaultEnv env;
    TRecordingMessages messages;
    std::unique_ptr<TCurrentDir> cwd;
    std::unique_ptr<TBackupRun> run;
};

TEST_F(BackupRunTest, ArchiveHoldsTheScriptWithItsExactBytes) {
    Seed();
    StartTool();
    // One session: the tables in the server's order, as the oracle dumps them.
    run->Jobs = 1;
    const std::time_t now = std::time(nullptr);
    // With the clock fixed, the names expected below are the run's own even if the hour turns
    // while it works.
    env.FixClock(now);
    ASSERT_TRUE(run->Backup());

    const std::string archive = ExpectedArchive(now);
    EXPECT_EQ(backuptest::FilesIn(dir.path()),
              (std::vector<std::string>{fs::path(archive).filename(), "ip.txt", "yedekleme.ini"}))
        << "the archive alone: no SQL file";
    backuptest::ExpectArchiveSound(archive);
    // The member is the script's bare name.
    ASSERT_EQ(backuptest::ZipMembers(archive), std::vector<std::string>{ExpectedSqlName(now)});
    const std::string script = backuptest::ZipMember(archive, ExpectedSqlName(now));

    // The tables' part: what the earlier latin5 reading and 1254 conversion
    // gave for this latin5 database, byte for byte, except that the script
    // keeps a utf8mb4 character set statement where that gave an empty line.
    const std::string tables = backup::CollectedScriptFileBytes(TableScripts("utf8mb4"));
    // Only the leading part is compared, because the other objects and the closing lines follow
    // the tables.
    EXPECT_EQ(script.substr(0, tables.size()), tables);
    std::string emptied = tables;
    const std::string setNames = "\r\n/*!40101 SET NAMES utf8mb4 */;\r\n";
    size_t statements = 0;
    // Each statement is replaced by an empty line, the breaks on both sides kept, which is how the
    // older form of the file has it. The replacement does not contain the statement, so searching
    // from the start each time comes to an end.
    for (size_t at; (at = emptied.find(setNames)) != std::string::npos; ++statements)
        emptied.replace(at, setNames.size(), "\r\n\r\n");
    // Three tables and the view, which the listing counts among the tables.
    EXPECT_EQ(statements, 4u) << "one in each table's part";
    EXPECT_EQ(emptied, Cp1254ScriptFileBytes(TableScripts("latin5")));
    EXPECT_EQ(script.compare(0, 3, "\xEF\xBB\xBF"), 0);
    EXPECT_NE(script.find("'Çğışöü ÇĞİŞÖÜ'"), std::string::npos);
    // The BLOB of the first row begins with the bytes 00 to 05.
    EXPECT_NE(script.find("0x000102030405"), std::string::npos) << "binary data in hexadecimal";
    EXPECT_NE(script.find("'/*!40101 SET NAMES latin5 */;'"), std::string::npos)
        << "a value that reads like a statement is data and stays";
    // Then the other objects: here the view.
    EXPECT_NE(script.find("VIEW `v_urun` AS", tables.size()), std::string::npos);
    EXPECT_EQ(script.substr(script.size() - 4), "\r\n\r\n");

    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(backuptest::WithoutRunFigures(messages.messages[0], archive),
              std::string(kSaved) + "\r" + archive);
    EXPECT_TRUE(messages.errors.empty());
    EXPECT_EQ(messages.busyDepth, 0);
}

TEST_F(BackupRunTest, ScriptRestoresEveryValueIntoAFreshDatabase) {
    Seed();
    // The names hold a dot, a comma, a semicolon, a backtick and a space, characters that
    // otherwise separate or quote names and statements. A doubled backtick stands for one, so the
    // fourth table is called g`h.
    db->Exec(
        "CREATE TABLE `a.b` (id INT PRIMARY KEY, v VARCHAR(10));"
        "INSERT INTO `a.b` VALUES (1, 'nokta');"
        "CREATE TABLE `c,d` (id INT PRIMARY KEY, v VARCHAR(10)); INSERT INTO `c,d` VALUES (2, "
        "'virgül');"
        "CREATE TABLE `e;f` (id INT PRIMARY KEY); INSERT INTO `e;f` VALUES (3);"
        "CREATE TABLE `g``h` (id INT PRIMARY KEY); INSERT INTO `g``h` VALUES (4);"
        "CREATE TABLE `boş luk` (id INT PRIMARY KEY); INSERT INTO `boş luk` VALUES (5);");
    StartTool();
    ASSERT_TRUE(run->Backup());
    const std::string archive = run->LastArchivePath();
    const std::string script = backuptest::ZipMember(archive, backuptest::ZipMembers(archive)[0]);

    dbvtest::ScratchDatabase restored("rs");
    dbvtest::LoadScript(script, restored.name(), "utf8mb4");
    const std::string source = backuptest::Fingerprint(db->name());
    // Checked in the source first: if the fingerprint left out the oddly named tables, the two
    // sides would compare equal without having been tested.
    EXPECT_NE(source.find("== a.b"), std::string::npos);
    EXPECT_NE(source.find("== g`h"), std::string::npos);
    EXPECT_EQ(backuptest::Fingerprint(restored.name()), source);
}

TEST_F(BackupRunTest, EveryCharacterAndNameRestoresExactlyUnderALatin1Client) {
    // A utf8mb4 database of today: text 1254 cannot hold (and the C1 codes
    // it would turn into other letters), a unique key whose values would
    // collide as '?', names outside latin5 for the database, a table and a
    // column, and a plate number outside latin5.
    dbvtest::ScratchDatabase uni("bk_€_Ελλάδα");
    // The fixture's scratch database is not used here. This test needs a database name of its own,
    // and therefore also writes its own configuration and makes its own tool.
    uni.Exec(
        "SET NAMES utf8mb4;"
        "ALTER DATABASE CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;"
        "CREATE TABLE `ürün_Ελλάδα_表` (id INT PRIMARY KEY, `ad_цена` VARCHAR(100),"
        " k VARCHAR(20), UNIQUE KEY (k)) ENGINE=InnoDB;"
        "INSERT INTO `ürün_Ελλάδα_表` VALUES"
        " (1, '€ ‘ ’ “ ” – — … •', 'x€'),"
        " (2, 'Ελληνικά Кириллица', 'x…'),"
        " (3, '漢字 かな 한글', 'x—'),"
        " (4, '😀 🎉 𝄞', 'x😀'),"
        " (5, 'ð þ ý Ð Þ Ý', 'x“'),"
        " (6, CONVERT(UNHEX('C280C29F') USING utf8mb4), 'x•'),"
        " (7, 'çğıİöşü ÇĞÖŞÜ', 'xı');"
        "CREATE TABLE ayarlar (id INT PRIMARY KEY, bulutyedekleme SMALLINT,"
        " levhano VARCHAR(100));"
        "INSERT INTO ayarlar VALUES (1, 1, 'Αθήνα 34 €');");
    backuptest::WriteConfig(dir.path(), uni.name(), /*utf8=*/true);
    TCurrentDir here(dir.path());
    TBackupRun tool(messages);
    tool.OutputDir = dir.path().string() + "/";
    std::string plate;
    // Replaces the upload and keeps only the plate. It is called because this ayarlar has 1 in
    // bulutyedekleme.
    tool.Cloud.Upload = [&](const std::string&, const std::string& p) { plate = p; };
    ASSERT_EQ(tool.Start(), TBackupRun::srStarted);
    ASSERT_TRUE(tool.Backup()) << (messages.errors.empty() ? "" : messages.errors[0]);

    EXPECT_EQ(plate, "Αθήνα 34 €");
    const std::string archive = tool.LastArchivePath();
    // rfind with position 0 tests for a prefix: the date that follows is not compared.
    EXPECT_EQ(fs::path(archive).filename().string().rfind(uni.name() + "-yedek-", 0), 0u);
    const std::string script = backuptest::ZipMember(archive, backuptest::ZipMembers(archive)[0]);
    EXPECT_NE(script.find("\r\n/*!40101 SET NAMES utf8mb4 */;\r\n"), std::string::npos);
    EXPECT_NE(script.find("'€ ‘ ’ “ ” – — … •'"), std::string::npos)
        << "text as the server sent it";

    dbvtest::ScratchDatabase restored("rs");
    // The loading client starts in latin1. The letters arrive whole only because the script sets
    // utf8mb4 itself; if it did not, each UTF-8 byte would be taken as a letter of its own.
    dbvtest::LoadScript(script, restored.name(), "latin1");
    const std::string source = backuptest::Fingerprint(uni.name());
    EXPECT_NE(source.find("== ürün_Ελλάδα_表"), std::string::npos);
    EXPECT_EQ(backuptest::Fingerprint(restored.name()), source);
}

TEST_F(BackupRunTest, ViewsRoutinesTriggersAndEventsRestoreWhole) {
    // Views over views, one calling a function, a
    // trigger that would change the rows if it existed while they are
    // loaded, a procedure and an event; no accounts.
    db->Exec(
        "SET NAMES utf8mb4;"
        "CREATE TABLE konto (id INT PRIMARY KEY, bakiye INT);"
        "CREATE TABLE hareket (id INT AUTO_INCREMENT PRIMARY KEY, konto INT, tutar INT);"
        "INSERT INTO konto VALUES (1, 100), (2, 50);"
        "INSERT INTO hareket (konto, tutar) VALUES (1, 100), (2, 50);"
        "CREATE FUNCTION iki_kat(x INT) RETURNS INT DETERMINISTIC RETURN x * 2;\n"
        "DELIMITER //\n"
        "CREATE PROCEDURE toplam(OUT t INT)\nBEGIN\n  SELECT SUM(bakiye) INTO t FROM "
        "konto;\nEND//\n"
        "DELIMITER ;\n"
        "CREATE VIEW a_taban AS SELECT id, bakiye FROM konto;"
        "CREATE VIEW m_orta AS SELECT id, iki_kat(bakiye) AS cift FROM a_taban;"
        "CREATE VIEW z_ust AS SELECT u.id, u.cift, t.bakiye FROM m_orta u JOIN a_taban t USING "
        "(id);"
        "CREATE TRIGGER hareket_ekle AFTER INSERT ON hareket FOR EACH ROW"
        " UPDATE konto SET bakiye = bakiye + NEW.tutar WHERE id = NEW.konto;"
        "CREATE TRIGGER `kayıt € 2` AFTER INSERT ON hareket FOR EACH ROW FOLLOWS hareket_ekle"
        " SET @son = NEW.id;"
        "CREATE EVENT temizlik ON SCHEDULE EVERY 1 DAY STARTS '2030-01-01 03:00:00'"
        " DO DELETE FROM hareket WHERE tutar = 0;");
    Settings("0", "'34'");
    StartTool();
    ASSERT_TRUE(run->Backup());
    const std::string archive = run->LastArchivePath();
    const std::string script = backuptest::ZipMember(archive, backuptest::ZipMembers(archive)[0]);
    EXPECT_EQ(script.find("GRANT"), std::string::npos) << "accounts stay out";

    dbvtest::ScratchDatabase restored("rs");
    dbvtest::LoadScript(script, restored.name(), "latin1");
    // Shows that the triggers were made after the rows. Had hareket_ekle existed while the rows of
    // hareket were loaded after those of konto, it would have added 100 and 50 to the balances,
    // giving 200 and 100 instead of 100 and 50.
    EXPECT_EQ(backuptest::Fingerprint(restored.name()), backuptest::Fingerprint(db->name()));
    const std::string objects = ObjectsFingerprint(db->name());
    // Each name must be in the source's text before the two sides are compared, otherwise a
    // catalog query that returned nothing would pass unnoticed.
    for (const char* name :
         {"a_taban", "m_orta", "z_ust", "iki_kat", "toplam", "hareket_ekle", "temizlik"})
        EXPECT_NE(objects.find(name), std::string::npos) << name;
    EXPECT_EQ(ObjectsFingerprint(restored.name()), objects);
}

// Names holding a CR, an LF or a CR LF come back as they were: the script
// has no line break but those between the dump writer's lines.
TEST_F(BackupRunTest, NamesHoldingLineBreaksRestore) {
    // The names with a CR LF are put together on the server with CHAR(13, 10) and run through
    // PREPARE, so the pair does not stand in the statement text that the client reads.
    db->Exec(
        "CREATE TABLE `c\rd` (id INT, `x\ry` INT); INSERT INTO `c\rd` VALUES (1, 2);"
        "CREATE TABLE `a\nb` (id INT); INSERT INTO `a\nb` VALUES (3);"
        "SET @s = CONCAT('CREATE TABLE `e', CHAR(13, 10), 'f` (id INT, `g', CHAR(13, 10), 'h` "
        "INT)'); PREPARE s FROM @s; EXECUTE s;"
        "SET @s = CONCAT('INSERT INTO `e', CHAR(13, 10), 'f` VALUES (4, 5)'); PREPARE s FROM @s;"
        "EXECUTE s;"
        "CREATE VIEW `v\rw` AS SELECT id AS `i\rj` FROM `c\rd`;");
    Settings("0", "'34'");
    StartTool();
    ASSERT_TRUE(run->Backup());
    const std::string archive = run->LastArchivePath();
    const std::string script = backuptest::ZipMember(archive, backuptest::ZipMembers(archive)[0]);
    // The lone CR stands in the script as it is, neither dropped nor turned into a CR LF.
    EXPECT_NE(script.find("CREATE TABLE `c\rd`"), std::string::npos);

    dbvtest::ScratchDatabase restored("rs");
    dbvtest::LoadScript(script, restored.name(), "latin1");
    // Every table and view by the bytes of its name, with its columns' names
    // and its rows.
    auto contents = [](const std::string& database) {
        // Names are fetched in hexadecimal so that each takes one line, whatever bytes it holds,
        // and getline can walk them. The SELECT is then built on the server from UNHEX, which
        // keeps the line breaks out of the client's text here too.
        std::string text;
        std::istringstream names(dbvtest::Sql(
            "SELECT HEX(TABLE_NAME) FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = '" +
            database + "' ORDER BY 1"));
        for (std::string hex; std::getline(names, hex);)
            text += hex + ": " +
                    dbvtest::Sql(
                        "SELECT GROUP_CONCAT(HEX(COLUMN_NAME) ORDER BY ORDINAL_POSITION) "
                        "FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = '" +
                        database + "' AND HEX(TABLE_NAME) = '" + hex + "'") +
                    dbvtest::Sql("SET @s = CONCAT('SELECT * FROM `', UNHEX('" + hex +
                                     "'), '` ORDER BY 1'); PREPARE s FROM @s; EXECUTE s;",
                                 database);
        return text;
    };
    const std::string source = contents(db->name());
    EXPECT_NE(source.find("650D0A66: "), std::string::npos) << source;  // e CR LF f
    EXPECT_EQ(contents(restored.name()), source);
}

TEST_F(BackupRunTest, DatabaseWithoutTablesGivesAScriptOfFingerprintsOnlyThenTheSettingsError) {
    // Started without Seed(), so the database has neither tables nor settings. The settings are
    // read after the archive is in place, which is why the run fails and still leaves an archive.
    StartTool();
    const std::time_t now = std::time(nullptr);
    env.FixClock(now);
    const std::string error = RunFails();
    EXPECT_NE(error.find("ayarlar"), std::string::npos) << error;
    EXPECT_NE(error.find("doesn't exist"), std::string::npos) << error;
    const std::string archive = ExpectedArchive(now);
    // The byte-order mark, then only what a restore must find: no table.
    const std::string script = backuptest::ZipMember(archive, ExpectedSqlName(now));
    EXPECT_EQ(script.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(script.find("-- dbvault-fingerprints 1 "), std::string::npos) << script;
    EXPECT_NE(script.find("\r\n-- dbvault-fingerprints-end 0\r\n"), std::string::npos) << script;
    EXPECT_EQ(script.find("CREATE"), std::string::npos) << script;
    EXPECT_FALSE(fs::exists(dir / ExpectedSqlName(now))) << "deleted before the settings";
    EXPECT_TRUE(messages.messages.empty()) << "no report";
}

TEST_F(BackupRunTest, SettingsThatDoNotAskForTheCloudGiveTwoLines) {
    Seed();
    struct Case {
        const char* bulut;
        bool emptyTable;
    } cases[] = {{"0", false}, {"2", false}, {"NULL", false}, {"1", true}};
    // Each case makes a tool of its own, because a tool reads the settings only once. The last
    // case asks for the cloud with 1, but its only row is deleted, so nothing is left to ask.
    for (const auto& c : cases) {
        Settings(c.bulut, "'34'");
        if (c.emptyTable) db->Exec("DELETE FROM ayarlar");
        TRecordingMessages local;
        TCurrentDir here(dir.path());
        backuptest::WriteConfig(dir.path(), db->name());
        TBackupRun tool(local);
        tool.OutputDir = dir.path().string() + "/";
        int uploads = 0;
        tool.Cloud.Upload = [&](const std::string&, const std::string&) { ++uploads; };
        tool.Start();
        ASSERT_TRUE(tool.Backup()) << c.bulut;
        // Only the value 1 asks for the upload: 0, 2, NULL and an empty table all leave the
        // archive local, without an error.
        EXPECT_EQ(uploads, 0) << c.bulut;
        ASSERT_EQ(local.messages.size(), 1u) << c.bulut;
        EXPECT_EQ(backuptest::WithoutRunFigures(local.messages[0], tool.LastArchivePath()),
                  std::string(kSaved) + "\r" + tool.LastArchivePath())
            << c.bulut;
    }
}

TEST_F(BackupRunTest, SettingsTableThatDoesNotFitEndsTheRunAfterTheArchive) {
    Seed();
    struct Case {
        const char* table;
        const char* error;
    } cases[] = {
        {"CREATE TABLE ayarlar (levhano VARCHAR(100))",
         "ayarlar: Field 'bulutyedekleme' not found"},
        {"CREATE TABLE ayarlar (bulutyedekleme SMALLINT)", "ayarlar: Field 'levhano' not found"},
        {"CREATE TABLE ayarlar (bulutyedekleme VARCHAR(5), levhano VARCHAR(100))",
         "ayarlar: Type mismatch for field 'bulutyedekleme', expecting: SmallInt"},
        {"CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano BLOB)",
         "ayarlar: Type mismatch for field 'levhano', expecting: String"},
        {"CREATE TABLE ayarlar (bulutyedekleme BIGINT UNSIGNED, levhano VARCHAR(100));"
         "INSERT INTO ayarlar VALUES (18446744073709551615, '34')",
         "ayarlar tablosundaki bulutyedekleme değeri 18446744073709551615 çok büyük: buluta "
         "yüklemek için 1, yüklememek için 0 olmalı."},
    };
    StartTool();
    for (const auto& c : cases) {
        // Seed() made the first ayarlar, so the DROP finds a table in every round. The second
        // statement of the last case adds the largest unsigned 64-bit value, which a signed 64-bit
        // integer cannot hold.
        db->Exec(std::string("DROP TABLE ayarlar; ") + c.table);
        EXPECT_EQ(RunFails(), c.error);
        // The archive was finished before the settings were looked at, so each of these errors
        // leaves a complete one behind.
        ASSERT_FALSE(run->LastArchivePath().empty());
        EXPECT_EQ(backuptest::ZipMembers(run->LastArchivePath()).size(), 1u);
        // One tool goes through all the cases. A settings query left open after a failure would
        // keep the first table's result, and the following cases would never see theirs.
        EXPECT_FALSE(run->ayarlar.Active()) << "read again by the next run";
    }
    EXPECT_TRUE(messages.messages.empty());
    // Once the table fits, the next run of the same program reads it.
    Settings("0", "'34'");
    EXPECT_TRUE(run->Backup());
}

TEST_F(BackupRunTest, SettingsAreReadOncePerProgramRun) {
    Seed();
    StartTool();
    std::vector<std::pair<std::string, std::string>> uploads;
    run->Cloud.Upload = [&](const std::string& path, const std::string& plate) {
        uploads.emplace_back(path, plate);
    };
    // This run reads a setting of 0 and keeps it for the life of the tool.
    ASSERT_TRUE(run->Backup());
    Settings("1", "'06'");  // changed while the program runs: no effect
    ASSERT_TRUE(run->Backup());
    // The second run would have uploaded if it had read the table again, as the value was 1 by
    // then.
    EXPECT_TRUE(uploads.empty());
    EXPECT_EQ(messages.messages.size(), 2u);
}

TEST_F(BackupRunTest, CloudUploadAndRegistrationWhenAskedFor) {
    Seed();
    Settings("1", "'34 Çankaya'");
    StartTool();
    std::vector<std::string> calls;
    // Both callbacks write into one list, so the comparison below checks their order as well as
    // their arguments: first the upload with the full path, then the registration with the bare
    // file name.
    run->Cloud.Upload = [&](const std::string& path, const std::string& plate) {
        EXPECT_TRUE(fs::exists(path)) << "the archive is complete before the upload";
        calls.push_back("upload " + path + " " + plate);
    };
    run->Cloud.Register = [&](const std::string& name, const std::string& plate) {
        calls.push_back("register " + name + " " + plate);
    };
    ASSERT_TRUE(run->Backup());
    const std::string archive = run->LastArchivePath();
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "upload " + archive + " 34 Çankaya",
                         "register " + fs::path(archive).filename().string() + " 34 Çankaya"}));
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(backuptest::WithoutRunFigures(messages.messages[0], archive),
              std::string(kSaved) + "\r" + archive + "\r" + kUploaded);
}

TEST_F(BackupRunTest, FailedUploadShowsItsErrorAndNoReport) {
    Seed();
    Settings("1", "'34'");
    StartTool();
    bool registered = false;
    run->Cloud.Upload = [](const std::string&, const std::string&) {
        throw std::runtime_error("550 dbler/34: No such file or directory.");
    };
    run->Cloud.Register = [&](const std::string&, const std::string&) { registered = true; };
    // The upload's own text comes out unchanged, with nothing put before it.
    EXPECT_EQ(RunFails(), "550 dbler/34: No such file or directory.");
    EXPECT_TRUE(fs::exists(run->LastArchivePath()));
    // Registration follows a successful upload only; otherwise an archive that was never
    // transferred would be registered.
    EXPECT_FALSE(registered);
    EXPECT_TRUE(messages.messages.empty());
}

// The window's runs record themselves: the upload that failed and the one
// that went through, each beside the archive it was of.
TEST_F(BackupRunTest, EachRunLeavesItsRecordWithTheUploadsResult) {
    Seed();
    Settings("1", "'34'");
    StartTool();
    // The same callback serves both runs; the flag decides whether it throws.
    bool fail = true;
    run->Cloud.Upload = [&](const std::string&, const std::string&) {
        if (fail) throw std::runtime_error("550 dbler/34: No such file or directory.");
    };
    EXPECT_EQ(RunFails(), "550 dbler/34: No such file or directory.");
    record::TSiteRecords s = record::ReadRecords(dir.path());
    ASSERT_TRUE(s.last_backup);
    // No run has succeeded in this folder so far, so there is a last backup but no good one.
    EXPECT_FALSE(s.good_backup);
    EXPECT_EQ(s.last_backup->program, "dbvault");
    EXPECT_EQ(s.last_backup->outcome, "failure");
    // The exit code tells a failed upload from a failed archive, though the outcome is "failure"
    // either way.
    EXPECT_EQ(s.last_backup->exit_code, backup::ecUpload);
    ASSERT_EQ(s.last_backup->uploads.size(), 1u);
    EXPECT_FALSE(s.last_backup->uploads[0].ok);
    EXPECT_EQ(s.last_backup->uploads[0].message, "550 dbler/34: No such file or directory.");
    ASSERT_TRUE(s.last_backup->archive);
    // The archive is named in the record even though the run failed, because it was complete
    // before the upload began.
    EXPECT_EQ(s.last_backup->archive->name, fs::path(run->LastArchivePath()).filename());
    EXPECT_EQ(s.last_backup->tables, 4u);  // urun, musteri, ayarlar and the view
    // Three rows of urun, two of musteri and one of ayarlar; the view's rows are not counted.
    EXPECT_EQ(s.last_backup->rows, 6u);

    fail = false;
    // An hour later by the fixed clock. In the same hour the second archive would take the first
    // one's name.
    env.FixClock(std::time(nullptr) + 3600);  // an archive of another name
    ASSERT_TRUE(run->Backup());
    s = record::ReadRecords(dir.path());
    ASSERT_TRUE(s.good_backup);
    EXPECT_EQ(s.last_backup->outcome, "success");
    ASSERT_EQ(s.last_backup->uploads.size(), 1u);
    EXPECT_TRUE(s.last_backup->uploads[0].ok);
    EXPECT_EQ(s.last_backup->archive->name, fs::path(run->LastArchivePath()).filename());
    EXPECT_EQ(s.last_backup->archive->bytes, fs::file_size(run->LastArchivePath()));
    // The failed run stays in the history after a good one has followed it.
    EXPECT_EQ(s.history.size(), 2u);
}

TEST_F(BackupRunTest, ArchiveThatCannotBeCreatedLeavesNothing) {
    Seed();
    StartTool();
    const std::time_t now = std::time(nullptr);
    env.FixClock(now);
    // Changed after Start(), so the first step to meet the folder that does not exist is the
    // making of the hidden file. The error names the final archive, not the hidden name with its
    // template ending.
    run->OutputDir = dir / "missing/";
    EXPECT_EQ(RunFails(), "Cannot create file \"" + run->OutputDir +
                              fs::path(ExpectedArchive(now)).filename().string() +
                              "\". No such file or directory");
    EXPECT_EQ(backuptest::FilesIn(dir.path()),
              (std::vector<std::string>{"ip.txt", "yedekleme.ini"}));
    EXPECT_EQ(messages.busyDepth, 0) << "the wait cursor is reset after a failure";
}

TEST_F(BackupRunTest, DumpThatFailsHalfWayWritesNoFileAndEndsTheTransaction) {
    Seed();
    StartTool();
    TMySqlQuery id(run->baglanti);
    id.SQL = "SELECT CONNECTION_ID()";
    // The number is read before the run and the query closed again, so the run finds its
    // connection free.
    id.Open();
    const std::string connection = id.Field(0).AsString();
    id.Close();
    // A file the run did not make: it must still be there after the failure, which shows that
    // tidying up does not take every SQL file in the folder.
    dbvtest::WriteFile(dir / "older.sql", "x");
    int tables = 0;
    // The callback is called again and again while the run works. On the second call the run's
    // connection is killed from another session, so the dump has begun but cannot finish.
    messages.onProcess = [&] {
        if (++tables == 2) dbvtest::Sql("KILL " + connection);
    };
    const std::string error = RunFails();
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(backuptest::FilesIn(dir.path()),
              (std::vector<std::string>{"ip.txt", "older.sql", "yedekleme.ini"}))
        << "no SQL file, no partial file, no archive";
}

TEST_F(BackupRunTest, TablesAreReadAsOfOneMoment) {
    Seed();
    StartTool();
    // Rows committed by another client while the run is under way.
    bool inserted = false;
    // The rows go in on the first call only; a second insert of key 99 would break the primary
    // key. They are committed while the run is going on, so a table read later without the shared
    // snapshot would show them.
    messages.onProcess = [&] {
        if (inserted) return;
        inserted = true;
        db->Exec(
            "INSERT INTO urun (id, ad) VALUES (99, 'sonradan');"
            "INSERT INTO musteri VALUES (99, 'sonradan');");
    };
    ASSERT_TRUE(run->Backup());
    const std::string archive = run->LastArchivePath();
    const std::string script = backuptest::ZipMember(archive, backuptest::ZipMembers(archive)[0]);
    EXPECT_EQ(script.find("sonradan"), std::string::npos);
    TMySqlQuery state(run->baglanti);
    // Asked on the run's own connection. A transaction left open would keep the old snapshot, and
    // the next run on that connection would not see newer rows.
    state.SQL = "SELECT @@in_transaction";
    state.Open();
    EXPECT_EQ(state.Field(0).AsString(), "0") << "the snapshot ends with the dump phase";
}

TEST_F(BackupRunTest, PressDuringARunDoesNotStartASecondRun) {
    Seed();
    StartTool();
    run->Jobs = 1;  // every table on this thread, after a call each
    std::vector<bool> nested;
    // The inner call is made from within the outer run, as a second press of a button would be
    // while messages are processed. It returns false at once instead of throwing, so the outer run
    // is not disturbed.
    messages.onProcess = [&] { nested.push_back(run->Backup()); };
    ASSERT_TRUE(run->Backup());
    EXPECT_EQ(nested.size(), 5u)
        << "processed once before each table (3 tables and a view), once before the view's "
           "definition";
    for (bool n : nested) EXPECT_FALSE(n);
    // The refused calls report nothing; the one message is the outer run's.
    EXPECT_EQ(messages.messages.size(), 1u);
}

// The archive is written under a temporary name and takes its own only when
// it is complete and reads back as written: a failed run leaves the older
// archive of the hour as it was, and nothing else.
TEST_F(BackupRunTest, ArchiveTakesItsNameOnlyWhenCompleteAndReadBack) {
    Seed();
    StartTool();
    const std::time_t now = std::time(nullptr);
    env.FixClock(now);
    ASSERT_TRUE(run->Backup());
    const std::string archive = ExpectedArchive(now);
    const std::string first = dbvtest::ReadFile(archive);
    // Enough rows that do not compress for the new archive to outgrow the
    // file-size limit below.
    db->Exec("INSERT INTO musteri SELECT seq, MD5(seq) FROM seq_100_to_20000");
    // musteri has grown by 19901 rows of MD5 text, which hardly compresses. Each case spoils one
    // run in its own way, and the function it returns takes the change back.
    struct Case {
        const char* what;
        // Spoils this run; returns what undoes it.
        std::function<std::function<void()>()> meddle;
        std::string error;
    } cases[] = {
        {"a write fails (a file-size limit)",
         [&]() -> std::function<void()> {
             // As under `ulimit -f`, with the signal ignored: the write that
             // would pass the limit fails with EFBIG.
             auto previous = std::signal(SIGXFSZ, SIG_IGN);
             rlimit old{};
             getrlimit(RLIMIT_FSIZE, &old);
             rlimit limit = old;
             // The limit lies 4096 bytes above the first archive's size, so the larger one runs
             // into it part-way. Only the soft limit is lowered: the hard one stays, so the old
             // value can be set again without privileges.
             limit.rlim_cur = first.size() + 4096;
             setrlimit(RLIMIT_FSIZE, &limit);
             // The old values are captured by copy, because the variables are gone by the time
             // this function is called.
             return [old, previous] {
                 setrlimit(RLIMIT_FSIZE, &old);
                 std::signal(SIGXFSZ, previous);
             };
         },
         "Cannot write to \"" + archive + "\": File too large"},
        {"the archive does not read back as written",
         [&]() -> std::function<void()> {
             // Called with the hidden file's path after the archive is written and before it is
             // checked, so the damage lies where the reading back has to find it.
             run->AfterArchiveWritten = [](const std::string& temp) {
                 std::string bytes = dbvtest::ReadFile(temp);
                 // XOR changes the byte whatever its value, which writing a fixed value would not
                 // guarantee.
                 bytes[14] ^= 1;  // the CRC-32 in the local header
                 dbvtest::WriteFile(temp, bytes);
             };
             return [&] { run->AfterArchiveWritten = nullptr; };
         },
         "Arşiv doğrulanamadı (üyenin yerel başlığı ile dizini farklı CRC-32 veriyor):\r" +
             archive},
    };
    for (const auto& c : cases) {
        auto undo = c.meddle();
        const std::string error = RunFails();
        // Undone before anything is compared: the size limit holds for the whole process and would
        // also hit the test's own writes.
        undo();
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(dbvtest::ReadFile(archive), first) << c.what << ": the older archive stays";
        EXPECT_EQ(
            backuptest::FilesIn(dir.path()),
            (std::vector<std::string>{fs::path(archive).filename(), "ip.txt", "yedekleme.ini"}))
            << c.what << ": no temporary file, no SQL file";
        EXPECT_EQ(messages.messages.size(), 1u) << c.what << ": the first run's report alone";
    }
}

TEST_F(BackupRunTest, LinkPlantedUnderTheArchiveNameIsNotWrittenThrough) {
    Seed();
    StartTool();
    const std::time_t now = std::time(nullptr);
    env.FixClock(now);
    dbvtest::TempDir elsewhere;
    dbvtest::WriteFile(elsewhere / "victim", "keep me");
    // The link stands under the very name the archive will take. The rename replaces the link
    // itself; opening that name for writing would have followed it to the other file.
    fs::create_symlink(elsewhere / "victim", ExpectedArchive(now));
    ASSERT_TRUE(run->Backup());
    EXPECT_EQ(dbvtest::ReadFile(elsewhere / "victim"), "keep me");
    // symlink_status looks at the entry itself and does not follow it, so a link left in place
    // would be seen as a link even though it leads to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(ExpectedArchive(now))));
    backuptest::ExpectArchiveSound(ExpectedArchive(now));
}

TEST_F(BackupRunTest, SecondRunOfTheSameDatabaseSaysAtOnceThatOneIsRunning) {
    Seed();
    StartTool();
    std::string second;
    int secondProcessCalls = -1;
    // Starts a second tool for the same database and folder while the first holds its lock. The -1
    // doubles as a flag: it changes only after the second tool is done, so later calls return at
    // once.
    messages.onProcess = [&] {
        if (secondProcessCalls >= 0) return;
        TRecordingMessages other;
        TBackupRun tool(other);
        tool.OutputDir = run->OutputDir;
        tool.Start();
        try {
            tool.Backup();
        } catch (const std::runtime_error& e) {
            second = e.what();
        }
        // The second tool has its own messages, so this counts only its calls: none means it was
        // refused before it came to the first table.
        secondProcessCalls = other.processCalls;
    };
    ASSERT_TRUE(run->Backup());
    // Only the start and the end of the message are compared; the folder of the lock file between
    // them differs from run to run.
    EXPECT_EQ(
        second.rfind(
            "Bu veritabanının yedeği zaten alınıyor: \"" + db->name() + "\" (kilit dosyası \"/", 0),
        0u)
        << second;
    EXPECT_NE(second.find("/." + db->name() + "-yedek.lock\")"), std::string::npos) << second;
    EXPECT_EQ(secondProcessCalls, 0) << "said before dumping anything";
    EXPECT_EQ(backuptest::FilesIn(dir.path()),
              (std::vector<std::string>{fs::path(run->LastArchivePath()).filename(), "ip.txt",
                                        "yedekleme.ini"}))
        << "the first run's files are whole and the lock is gone";
    EXPECT_EQ(backuptest::ZipMembers(run->LastArchivePath()).size(), 1u);
}

TEST_F(BackupRunTest, RunAcrossMidnightNamesTheFilesWithTheClockAtEachStep) {
    Seed();
    StartTool();
    // tm_year counts from 1900 and tm_mon from 0, so 2 is March. A tm_isdst of -1 lets mktime find
    // out whether summer time applies.
    std::tm before{};
    before.tm_year = 2024 - 1900, before.tm_mon = 2, before.tm_mday = 5;
    before.tm_hour = 23, before.tm_min = 59, before.tm_sec = 59, before.tm_isdst = -1;
    const std::time_t t0 = std::mktime(&before);
    int calls = 0;
    // The clock is read when the run starts (the script's name: the rows are
    // as of then), then when the archive is put in place (its name).
    env.now = [&] { return calls++ == 0 ? t0 : t0 + 2; };
    std::string tempTemplate;
    // Takes the template down before the real call fills in its last six characters.
    env.createTemp = [&](std::string& pathTemplate) {
        tempTemplate = pathTemplate;
        return env.real.CreateTemp(pathTemplate);
    };
    // The archive of the hour the run began in; one hour is kept.
    const std::string older = dir / (db->name() + "-yedek-2024-03-05-23.zip");
    dbvtest::WriteFile(older, "older");
    // Had retention counted from the start of the run, 23 o'clock would be the hour to keep and
    // the older archive would stay.
    run->Keep.hourly = 1;
    ASSERT_TRUE(run->Backup());
    EXPECT_EQ(run->LastArchivePath(), dir / (db->name() + "-yedek-2024-03-06-00.zip"));
    EXPECT_EQ(backuptest::ZipMembers(run->LastArchivePath()),
              std::vector<std::string>{db->name() + "-yedek-2024-03-05.sql"});
    EXPECT_EQ(tempTemplate, dir / ("." + db->name() + "-yedek-2024-03-05-23.zip.XXXXXX"))
        << "written under the name of the hour it began in";
    // Retention counts from the clock after the archive is in place: the
    // hour kept is the new archive's.
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(backuptest::WithoutRunFigures(messages.messages[0], run->LastArchivePath()),
              std::string(kSaved) + "\r" + run->LastArchivePath() +
                  "\rSilinen eski yedek: " + fs::path(older).filename().string());
    EXPECT_EQ(backuptest::FilesIn(dir.path()),
              (std::vector<std::string>{fs::path(run->LastArchivePath()).filename(), "ip.txt",
                                        "yedekleme.ini"}));
}

// What the system refuses around the archive: the run ends with the
// designed error, no new archive is left, the hidden temporary is gone and
// the older archive of the hour stays as it was.  (A write inside the
// archive that fails part-way is the file-size limit case above: the ZIP
// writer writes the file itself.)
TEST_F(BackupRunTest, FileSystemFaultsAroundTheArchiveLeaveTheOlderArchive) {
    Seed();
    StartTool();
    const std::time_t now = std::time(nullptr);
    env.FixClock(now);
    ASSERT_TRUE(run->Backup());
    const std::string archive = ExpectedArchive(now);
    const std::string first = dbvtest::ReadFile(archive);
    db->Exec("INSERT INTO musteri VALUES (3, 'ikinci')");
    struct Case {
        const char* what;
        std::function<void()> fault;
        std::string error;
    } cases[] = {
        {"no room for the temporary archive",
         [&] { env.createTemp = [](std::string&) { return ENOSPC; }; },
         "Cannot create file \"" + archive + "\". No space left on device"},
        {"the disk is full for the archive's data",
         [&] {
             // The temporary name leads to a device where every write fails.
             env.createTemp = [&](std::string& pathTemplate) {
                 // The real file is made first, so the template is filled in as usual; then a link
                 // to /dev/full takes its place under the same name. Opening works, but each write
                 // fails with ENOSPC, as on a full disk.
                 if (int err = env.real.CreateTemp(pathTemplate)) return err;
                 fs::remove(pathTemplate);
                 fs::create_symlink("/dev/full", pathTemplate);
                 return 0;
             };
         },
         "Cannot write to \"" + archive + "\": No space left on device"},
        {"the temporary archive vanished before its rename",
         [&] {
             env.rename = [&](const std::string& temp, const std::string& path) {
                 // The hidden file is removed just before the real rename, which then fails with
                 // ENOENT. The destructor's later unlink finds nothing to remove, and the error
                 // reported is still the rename's.
                 fs::remove(temp);
                 return env.real.Rename(temp, path);
             };
         },
         "Cannot create file \"" + archive + "\". No such file or directory"},
        {"the rename is refused",
         [&] { env.rename = [](const std::string&, const std::string&) { return EACCES; }; },
         "Cannot create file \"" + archive + "\". Permission denied"},
    };
    for (const auto& c : cases) {
        c.fault();
        const std::string error = RunFails();
        // Both seams are emptied whichever one the case used, so the next case starts with the
        // real calls.
        env.createTemp = nullptr;
        env.rename = nullptr;
        EXPECT_EQ(error, c.error) << c.what;
        // All four faults end with the same code, whether the file could not be made, written or
        // renamed.
        EXPECT_EQ(run->FailureCode(), backup::ecArchive) << c.what;
        EXPECT_EQ(dbvtest::ReadFile(archive), first) << c.what << ": the older archive stays";
        EXPECT_EQ(
            backuptest::FilesIn(dir.path()),
            (std::vector<std::string>{fs::path(archive).filename(), "ip.txt", "yedekleme.ini"}))
            << c.what << ": no temporary file, no lock";
        EXPECT_EQ(messages.messages.size(), 1u) << c.what << ": the first run's report alone";
    }
    // The environment sound again, the next run puts its archive in place.
    ASSERT_TRUE(run->Backup());
    // The row added after the first archive shows that this file is the new one and not the one
    // the failed runs left alone.
    EXPECT_NE(backuptest::ZipMember(archive, ExpectedSqlName(now)).find("ikinci"),
              std::string::npos);
}

// Retention's listing and removals failing or racing another remover: the
// run succeeds, its report says what happened to each old archive, and the
// new archive is in place.
TEST_F(BackupRunTest, RetentionFaultsAreLinesOfTheReport) {
    Seed();
    StartTool();
    const std::time_t now = std::time(nullptr);
    env.FixClock(now);
    run->Keep.hourly = 1;
    // An archive two hours older than the run. With one hour kept, only the new archive's hour
    // stays, so this one is due for removal.
    const std::string old = fs::path(ExpectedArchive(now - 2 * 3600)).filename();
    struct Case {
        const char* what;
        std::function<void()> fault;
        std::string line;
        bool oldStays;
    } cases[] = {
        {"gone between the listing and its removal",
         [&] {
             env.unlink = [&](const std::string& path) {
                 // The first call removes the file, so the second, whose result the run sees,
                 // finds nothing and returns ENOENT. The run counts that as removed: the file is
                 // gone, as wanted.
                 env.real.Unlink(path);  // another remover came first
                 return env.real.Unlink(path);
             };
         },
         "\rSilinen eski yedek: " + old, false},
        {"the removal is refused", [&] { env.unlink = [](const std::string&) { return EACCES; }; },
         "\rEski yedek silinemedi: " + old + ": Permission denied", true},
        {"the folder cannot be listed",
         [&] {
             env.listFolder = [](const std::string&, std::vector<std::string>&) { return EIO; };
         },
         "\rEski yedekler listelenemedi: " + run->OutputDir + ": Input/output error", true},
    };
    for (const auto& c : cases) {
        dbvtest::WriteFile(dir / old, "old");
        messages.messages.clear();
        c.fault();
        // The result is kept and checked only after the seams are emptied, so the checks on the
        // archive run with the real calls.
        const bool made = run->Backup();
        env.unlink = nullptr;
        env.listFolder = nullptr;
        ASSERT_TRUE(made) << c.what;
        ASSERT_EQ(messages.messages.size(), 1u) << c.what;
        EXPECT_EQ(backuptest::WithoutRunFigures(messages.messages[0], ExpectedArchive(now)),
                  std::string(kSaved) + "\r" + ExpectedArchive(now) + c.line)
            << c.what;
        EXPECT_EQ(fs::exists(dir / old), c.oldStays) << c.what;
        backuptest::ExpectArchiveSound(ExpectedArchive(now));
        // Takes away what a refused removal left behind. When the file is already gone, fs::remove
        // returns false and does not throw.
        fs::remove(dir / old);
    }
}

TEST_F(BackupRunTest, SecondRunInTheSameHourReplacesTheArchive) {
    Seed();
    StartTool();
    const std::time_t now = std::time(nullptr);
    env.FixClock(now);
    ASSERT_TRUE(run->Backup());
    db->Exec("INSERT INTO musteri VALUES (3, 'ikinci')");
    ASSERT_TRUE(run->Backup());
    auto zips = backuptest::FilesIn(dir.path());
    // The clock is fixed, so both runs have the same archive name; a second file would mean the
    // new one had been put beside the old one.
    EXPECT_EQ(std::count_if(zips.begin(), zips.end(),
                            [](const std::string& f) { return f.ends_with(".zip"); }),
              1);
    const std::string script = backuptest::ZipMember(ExpectedArchive(now), ExpectedSqlName(now));
    EXPECT_NE(script.find("ikinci"), std::string::npos);
}

TEST_F(BackupRunTest, DatabaseNameThatCannotBeAFileNamePartIsRefusedBeforeAnythingIsRead) {
    struct Case {
        const char* what;
        // The length is given for the name with a NUL, since a std::string made from the bare
        // literal would end before it. The long name has 250 bytes: with
        // "-yedek-2024-03-05-23.zip" it would come to 274, above the 255 that Linux file systems
        // commonly allow.
        std::string name;  // as the first line of yedekleme.ini
        std::string shown;
    } cases[] = {
        {"a folder", "../etc", "../etc"},
        {"a NUL byte cuts every path", std::string("bk\0x", 4), "bk\\0x"},
        {"longer than a file name may be", std::string(250, 'a'),
         std::string(64, 'a') + "...\" (250 bayt)"},
    };
    for (const auto& c : cases) {
        backuptest::WriteLoginFile(dir.path(), dbvtest::Server().password);
        dbvtest::WriteFile(dir / "yedekleme.ini", c.name + "\r\n");
        TCurrentDir here(dir.path());
        TRecordingMessages local;
        TBackupRun tool(local);
        tool.OutputDir = dir.path().string() + "/";
        // The shortened form already holds its closing quote, placed before the byte count, so a
        // quote is added only to the other two.
        const std::string refused = "Veritabanı adı dosya adında kullanılamaz: \"" + c.shown +
                                    (c.shown.ends_with(" bayt)") ? "" : "\"");
        try {
            tool.Start();
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), refused) << c.what;
        }
        EXPECT_FALSE(tool.baglanti.Connected()) << c.what << ": nothing is read";
        try {
            // Backup() is called although Start() failed: it has to check the name again and
            // refuse with the same words, not go on with what Start() left.
            tool.Backup();
            ADD_FAILURE() << c.what << ": a run was made";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), refused) << c.what;
        }
        EXPECT_FALSE(tool.baglanti.Connected()) << c.what;
        EXPECT_EQ(backuptest::FilesIn(dir.path()),
                  (std::vector<std::string>{"ip.txt", "yedekleme.ini"}))
            << c.what;
    }
}

TEST_F(BackupRunTest, TableLockedByAnotherSessionEndsTheRunNamingTheTable) {
    Seed();
    StartTool();
    run->LockWaitTimeout = 1;
    TMySqlConnection other;
    ConnectAsTestUser(other, db->name());
    // The other session's write lock makes every read of musteri wait. The low limit set on the
    // run turns that wait into an error soon.
    other.Execute("LOCK TABLES musteri WRITE");
    const std::string error = RunFails();
    EXPECT_NE(error.find("musteri"), std::string::npos) << error;
    EXPECT_NE(error.find("Lock wait timeout exceeded"), std::string::npos) << error;
    EXPECT_EQ(backuptest::FilesIn(dir.path()),
              (std::vector<std::string>{"ip.txt", "yedekleme.ini"}));
    other.Execute("UNLOCK TABLES");
    // The same tool is used again, so the failed run must have given back its lock and its
    // transaction.
    EXPECT_TRUE(run->Backup()) << "the next run goes through";
}

TEST_F(BackupRunTest, ConnectionDroppedBetweenRunsIsOpenedAgain) {
    Seed();
    StartTool();
    struct Case {
        const char* what;
        std::function<void()> drop;
    } cases[] = {
        {"killed", [&] { dbvtest::Sql("KILL " + ConnectionId()); }},
        {"idle past wait_timeout",
         [&] {
             // The server closes a session that has been idle for a second; three seconds of sleep
             // leave it time to do so. The setting holds for this session only and goes with it.
             run->baglanti.Execute("SET SESSION wait_timeout = 1");
             ::sleep(3);
         }},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(run->Backup()) << c.what;
        c.drop();
        // The text after << is evaluated only when the check fails, so RunFails() makes its extra
        // run only then, to show the error.
        EXPECT_TRUE(run->Backup()) << c.what << ": " << RunFails();
    }
}

TEST_F(BackupRunTest, ServerThatStopsAnsweringEndsTheRun) {
    // A throwaway server of its own, stopped with SIGSTOP while connected.
    dbvtest::TempDir services;
    auto started = dbvtest::Run(
        {dbvtest::SourceDir() + "/scripts/services", "start", services.path().string()});
    ASSERT_EQ(started.status, 0) << started.err;
    // This `env` is the text of the services' settings file and hides the fixture's member of the
    // same name. The tool below is not given a fault environment.
    const std::string env = dbvtest::ReadFile(services / "env");
    auto value = [&](const std::string& key) {
        // Takes what stands between "KEY=" and the end of its line.
        size_t at = env.find(key + "=") + key.size() + 1;
        return env.substr(at, env.find('\n', at) - at);
    };
    const pid_t server = std::stoi(dbvtest::ReadFile(services / "mariadb.pid"));
    // The server has to be continued first: a stopped process does not act on an ordinary request
    // to end. As a guard this also runs when an ASSERT leaves the test early, so no stopped server
    // stays behind.
    ScopeGuard stopServices([&] {
        ::kill(server, SIGCONT);
        dbvtest::Run(
            {dbvtest::SourceDir() + "/scripts/services", "stop", services.path().string()});
    });
    dbvtest::Run({"mariadb", "--no-defaults", "--socket=" + value("DBV_MYSQL_SOCKET"), "-uroot",
                  "-e",
                  "CREATE DATABASE durdu; CREATE TABLE durdu.bekleyen (id INT PRIMARY KEY);"});
    // The login file's three lines are host and port, user, and password. It is written here by
    // hand because it has to lead to the throwaway server and not to the usual one.
    backuptest::WritePrivateFile(dir / "ip.txt", "127.0.0.1:" + value("DBV_MYSQL_PORT") + "\r\n" +
                                                     value("DBV_MYSQL_USER") + "\r\n" +
                                                     value("DBV_MYSQL_PASSWORD") + "\r\n");
    dbvtest::WriteFile(dir / "yedekleme.ini", "durdu\r\n");
    TCurrentDir here(dir.path());
    TBackupRun tool(messages);
    tool.OutputDir = dir.path().string() + "/";
    // Limits how long a read may wait for an answer. The stopped server keeps its connection open
    // and sends nothing, so without a limit the run could wait for as long as the server stands
    // still.
    tool.baglanti.ReadTimeout = 2;
    tool.Jobs = 1;  // the table is read after the server stopped
    ASSERT_EQ(tool.Start(), TBackupRun::srStarted);
    // SIGSTOP reaches each of the server's threads when it next runs: the
    // table's statements must not slip through before every one has stopped.
    const auto stopServer = [server] {
        ::kill(server, SIGSTOP);
        const std::string tasks = "/proc/" + std::to_string(server) + "/task";
        // At most 500 rounds with 10 ms between them, about five seconds, before the test gives
        // up.
        for (int tries = 0; tries < 500; ++tries) {
            bool all = true;
            for (const auto& task : std::filesystem::directory_iterator(tasks)) {
                std::ifstream file(task.path() / "stat");
                std::string stat;
                if (!std::getline(file, stat)) continue;  // a thread that has ended
                // The state letter follows the thread's name, as in "123 (name) T 1". The name may
                // itself hold a bracket, so the last one is searched for; two places on is the
                // letter.
                const size_t state = stat.rfind(')') + 2;
                // T is a stopped thread, t one stopped by a tracer. One thread in any other state
                // means another round.
                all = all && state < stat.size() && (stat[state] == 'T' || stat[state] == 't');
            }
            if (all) return;
            ::usleep(10000);
        }
        ADD_FAILURE() << "the server did not stop";
    };
    messages.onProcess = stopServer;
    try {
        tool.Backup();
        ADD_FAILURE() << "the run did not end";
    } catch (const EMySqlError& e) {
        EXPECT_NE(std::string(e.what()).find("bekleyen"), std::string::npos) << e.what();
    }
    EXPECT_EQ(backuptest::FilesIn(dir.path()),
              (std::vector<std::string>{"ip.txt", "yedekleme.ini"}));
}

}  // namespace
