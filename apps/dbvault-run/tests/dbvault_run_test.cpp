// dbvault-run: the same run without a window, its output and exit status,
// and the real cloud upload and registration.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "base/files.h"
#include "base/scope_guard.h"
#include "mysql/mysql.h"
#include "tests/support/backup_fixture.h"
#include "tests/support/test_age.h"
#include "tests/support/test_mysql.h"

namespace fs = std::filesystem;

namespace {

// Runs the real program as a child process in a temporary folder, against a scratch database.
// Members are destroyed in reverse order, so the locker connection is gone before db is, and a
// table lock that a test left behind does not outlive it.
class DbvaultRunTest : public ::testing::Test {
  protected:
    // GTEST_SKIP returns from SetUp and the test body is then not run, so the tests can use db
    // without checking it for null. The cloud step starts switched off (bulutyedekleme 0); a test
    // that wants an upload sets it to 1 and gives a levhano of its own.
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        db = std::make_unique<dbvtest::ScratchDatabase>("cr");
        db->Exec(
            "SET NAMES utf8mb4; ALTER DATABASE CHARACTER SET latin5; CREATE TABLE t (id INT "
            "PRIMARY KEY, ad VARCHAR(20));"
            "INSERT INTO t VALUES (1, 'Öğün');"
            "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
            "INSERT INTO ayarlar VALUES (0, '34 Çankaya');");
        // A copy of the program: the archive goes beside it.
        fs::copy_file(dbvtest::BinDir() + "/dbvault-run", dir / "dbvault-run");
    }
    // The program's path goes in front as argv[0], and the child works in dir, which is where it
    // looks for ip.txt, yedekleme.ini, saklama.ini and bulut.ini. Its output is captured, so
    // standard error is no terminal here and no progress line appears in r.err.
    dbvtest::CommandResult Run(std::vector<std::string> args = {}) {
        args.insert(args.begin(), dir / "dbvault-run");
        return dbvtest::Run(args, {}, {}, dir.path());
    }
    // bulut.ini for the test FTP server, with the FTP password given.
    void WriteCloudSettings(const std::string& password) {
        backuptest::WritePrivateFile(
            dir / "bulut.ini", "[bulut]\nhost=127.0.0.1\nuser=" + dbvtest::Setting("DBV_FTP_USER") +
                                   "\npassword=" + password +
                                   "\nftp_port=" + dbvtest::Setting("DBV_FTP_PORT") +
                                   "\nhttp_port=" + dbvtest::Setting("DBV_HTTP_PORT") + "\n");
    }
    // Gives the first .zip found, or an empty string when there is none. With several archives in
    // the folder the result depends on the order of FilesIn, so a test that needs one particular
    // archive removes the others first or compares names itself.
    std::string Archive() {
        for (auto& f : backuptest::FilesIn(dir.path()))
            if (f.ends_with(".zip")) return dir / f;
        return {};
    }
    // Holds the table `t` from a second connection: the run waits in the
    // server when it reaches it.
    void LockTable() {
        // A WRITE lock belongs to the session that took it, so it lasts until locker.Close().
        // Other sessions then block as soon as they want to read t, which gives a test a point in
        // the middle of a run that it can rely on.
        dbvtest::UseTestServer(locker, db->name());
        locker.Open();
        locker.Execute("LOCK TABLES t WRITE");
    }
    // True once a connection waits for the lock of LockTable().
    bool SomeoneWaitsForTheLock() {
        // Sql returns the count followed by a line feed, so "0\n" means nobody waits. The server
        // reports the wait as a state with "metadata lock" in it, and the DB condition leaves out
        // sessions of other databases on the same server.
        return dbvtest::Sql("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" +
                            db->name() + "' AND STATE LIKE '%metadata lock%'") != "0\n";
    }
    std::unique_ptr<dbvtest::ScratchDatabase> db;
    dbvtest::TempDir dir;
    TMySqlConnection locker;
    // A port on loopback that nothing listens on, held for the whole test.
    dbvtest::RefusingPort refusing;
};

TEST_F(DbvaultRunTest, PrintsTheReportAndSucceeds) {
    // With the settings of WriteConfig and bulutyedekleme 0 the run makes one archive and uploads
    // nothing, so the whole report is the success line and the path.
    backuptest::WriteConfig(dir.path(), db->name());
    auto r = Run();
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(Archive().empty());
    // The complete output is compared and not searched, so an additional line in the report fails
    // the test. The path is part of the expectation because the program has to name the archive
    // where it really is.
    EXPECT_EQ(backuptest::WithoutRunFigures(r.out, Archive(), '\n'),
              "Dosyaya başarıyla kaydedildi...\n" + Archive() + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(backuptest::ZipMembers(Archive()).size(), 1u);
}

// The cases share one folder and run in this order: the first needs a folder in which ip.txt does
// not exist yet, and the later ones write the configuration themselves. Moving the first case down
// would make it find the ip.txt of another.
TEST_F(DbvaultRunTest, FailuresGoToStandardErrorWithAFailingStatus) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        // Compared with the end of standard error only, so text that goes before the error does
        // not matter.
        std::string error;
        int status;
    } cases[] = {
        {"no ip.txt", [] {},
         "MySQL Login dosyası yok!\nAranan dosya: ip.txt \"" + std::string(dir / "ip.txt") + "\"\n",
         2},
        {"no ayarlar",
         [&] {
             backuptest::WriteConfig(dir.path(), db->name());
             db->Exec("DROP TABLE IF EXISTS ayarlar");
         },
         "ayarlar' doesn't exist\n", 5},
        {"a NUL byte in the database name",
         [&] {
             // yedekleme.ini is written a second time over the one from WriteConfig. The NUL is
             // added as a std::string of length 1, since a plain literal would be cut off at it;
             // the program has to show it as the two characters \0 in its error.
             backuptest::WriteConfig(dir.path(), db->name());
             dbvtest::WriteFile(dir / "yedekleme.ini", db->name() + std::string(1, '\0') + "x\n");
         },
         "kullanılamaz: \"" + db->name() + "\\0x\"\n", 2},
    };
    for (auto& c : cases) {
        c.prepare();
        auto r = Run();
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_TRUE(r.err.ends_with(c.error)) << c.what << ": " << r.err;
        // A failed run writes to standard error alone, so a caller that keeps only standard output
        // does not mistake part of a failure for a report.
        EXPECT_EQ(r.out, "") << c.what;
    }
}

// Under a file-size limit (ulimit -f, a service's LimitFSIZE) the largest
// file a run writes is the archive itself: the script is never on disk whole.
// A limit a little above the archive's size lets the run through; a smaller
// one ends it cleanly.
TEST_F(DbvaultRunTest, FileSizeLimitOnlyTheArchiveHasToFit) {
    // Rows that compress to about half: the script is twice the archive.
    db->Exec("INSERT INTO t SELECT seq, LEFT(MD5(seq), 20) FROM seq_2_to_20000;");
    // Hex digits carry 4 bits in a byte of 8, which is why the rows compress to about half. With
    // bulutyedekleme still 0, the runs below end with the local archive.
    backuptest::WriteConfig(dir.path(), db->name());
    // One session: each run writes the tables in the same order.
    auto first = Run({"--jobs", "1"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string archive = Archive();
    // The division rounds down and bash counts ulimit -f in units of 1024 bytes, so the bare
    // number could be just under the real size. The 64 added below covers the rounding and leaves
    // some room.
    const uint64_t archiveKiB = fs::file_size(archive) / 1024;
    const std::string script = backuptest::ZipMember(archive, backuptest::ZipMembers(archive)[0]);
    // The proof depends on this size: only if the script is more than twice the archive does a run
    // under a limit of archive + 64 KiB show that the script was not written out whole.
    ASSERT_GT(script.size(), 2 * fs::file_size(archive)) << "the case needs a larger script";
    fs::remove(archive);

    // The shell lowers the limit for itself and exec then replaces it with the program, which
    // inherits the limit. The status that comes back is therefore the program's own and not one
    // the shell made of it.
    const auto limited = [&](uint64_t kib) {
        return dbvtest::Run({"/bin/bash", "-c",
                             "ulimit -f " + std::to_string(kib) + "; exec ./dbvault-run --jobs 1"},
                            {}, {}, dir.path());
    };
    auto r = limited(archiveKiB + 64);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(Archive().empty());
    // The limit must not change the contents: the script out of this archive is compared with the
    // one from the unlimited run. That holds because the data is the same and one session writes
    // the tables in the same order.
    EXPECT_EQ(backuptest::ZipMember(Archive(), backuptest::ZipMembers(Archive())[0]), script);
    fs::remove(Archive());

    // The write that passes the limit fails with SIGXFSZ.
    r = limited(archiveKiB / 2);
    // RunOnce has the signal noted, so the write fails with EFBIG, the exception passes through
    // the run's own cleanup, and SignalCode() adds the signal's number to 128. Where SIGXFSZ is 25
    // this gives 153.
    EXPECT_EQ(r.status, 128 + SIGXFSZ) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    // Listing the whole folder covers the archive, the lock and the temporary file at once. The
    // earlier archives were removed above, so a .zip found here would be from the run that failed.
    EXPECT_EQ(backuptest::FilesIn(dir.path()),
              (std::vector<std::string>{"dbvault-run", "ip.txt", "yedekleme.ini"}))
        << "the run's partial files are removed";
}

// Follows one archive the whole way: made locally, stored by the FTP server under dbler/ and the
// levhano, then registered by an HTTP request that names both.
TEST_F(DbvaultRunTest, UploadsToTheCloudAndRegisters) {
    const std::string ftpRoot = dbvtest::Setting("DBV_FTP_ROOT");
    if (ftpRoot.empty()) GTEST_SKIP() << "no FTP server configured";
    // A plate of this test's own: the FTP server's folders are shared.
    const std::string pid = std::to_string(::getpid());
    // SET NAMES tells the server that this text is UTF-8; without it the Ç could be stored
    // wrongly, and the folder name and the registration address below would not match.
    db->Exec("SET NAMES utf8mb4; UPDATE ayarlar SET bulutyedekleme = 1, levhano = '34 Çankaya " +
             pid + "'");
    const std::string folder = ftpRoot + "/dbler/34 Çankaya " + pid;
    fs::create_directories(folder);
    backuptest::WriteConfig(dir.path(), db->name());
    // The file holds the FTP password, so its mode is reduced to 0600 before the program runs.
    dbvtest::WriteFile(dir / "bulut.ini",
                       "[bulut]\nhost=127.0.0.1\nuser=" + dbvtest::Setting("DBV_FTP_USER") +
                           "\npassword=" + dbvtest::Setting("DBV_FTP_PASSWORD") +
                           "\nftp_port=" + dbvtest::Setting("DBV_FTP_PORT") +
                           "\nhttp_port=" + dbvtest::Setting("DBV_HTTP_PORT") + "\n");
    ::chmod((dir / "bulut.ini").c_str(), 0600);

    auto r = Run();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string archive = Archive();
    const std::string name = fs::path(archive).filename();
    // The line about the upload comes after the archive's path, and nothing may follow it. A note
    // from the cloud step would be printed behind the report and fail this comparison; the folder
    // made above keeps the note about a new folder away.
    EXPECT_EQ(
        backuptest::WithoutRunFigures(r.out, archive, '\n'),
        "Dosyaya başarıyla kaydedildi...\n" + archive + "\nDosyaya başarıyla buluta yüklendi...\n");
    // Compares the bytes and not just the existence, so a shortened or altered upload fails too.
    EXPECT_EQ(dbvtest::ReadFile(folder + "/" + name), dbvtest::ReadFile(archive));

    // Asks the test HTTP server what it received. After python3 -c, sys.argv[1] is the port and
    // sys.argv[2] the archive's name; filtering by that name leaves out what other tests sent to
    // the same server.
    auto requests =
        dbvtest::Run({"/usr/bin/python3", "-c",
                      "import json,sys,urllib.request\n"
                      "r=json.load(urllib.request.urlopen('http://127.0.0.1:'+sys.argv[1]+'/"
                      "__control/requests'))\n"
                      "for q in r:\n"
                      "  if sys.argv[2] in q['target']: print(q['method'], q['target'])",
                      dbvtest::Setting("DBV_HTTP_PORT"), name});
    // Exactly one request is expected, with the plate percent-encoded as UTF-8: each space becomes
    // %20 and Ç becomes %C3%87.
    EXPECT_EQ(requests.out, "GET /son-eklenen-db-kayit.php?levhano=34%20%C3%87ankaya%20" + pid +
                                "&soneklenendb=" + name + "\n");
    fs::remove_all(folder);
}

// A new site's folder is missing on the server: the first upload makes it
// and the report says so; the next run finds it.
TEST_F(DbvaultRunTest, FirstUploadMakesTheSitesFolderAndSaysSo) {
    const std::string ftpRoot = dbvtest::Setting("DBV_FTP_ROOT");
    if (ftpRoot.empty()) GTEST_SKIP() << "no FTP server configured";
    const std::string plate = "ilk-" + db->name();
    const std::string folder = ftpRoot + "/dbler/" + plate;
    // Set up before the first ASSERT, so the shared server's folder is removed even when a failed
    // ASSERT leaves the test early.
    ScopeGuard removeFolder([&] { fs::remove_all(folder); });
    // Only the parent is made. The site's own folder has to be absent here, or the first run would
    // have nothing to create and nothing to say about it.
    fs::create_directories(ftpRoot + "/dbler");
    db->Exec("UPDATE ayarlar SET bulutyedekleme = 1, levhano = '" + plate + "'");
    backuptest::WriteConfig(dir.path(), db->name());
    WriteCloudSettings(dbvtest::Setting("DBV_FTP_PASSWORD"));
    const std::string note = "Sunucuda \"dbler/" + plate + "\" klasörü yoktu; oluşturuldu.\n";

    auto r = Run({"--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string archive = Archive();
    EXPECT_EQ(dbvtest::ReadFile(folder + "/" + fs::path(archive).filename().string()),
              dbvtest::ReadFile(archive));
    // RunOnce collects the notes of the cloud step while Backup() runs and prints them after the
    // report, so the note is the last thing on standard output.
    EXPECT_TRUE(r.out.ends_with(note)) << r.out;

    r = Run({"--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The same folder and settings are used again and only the state of the server differs: the
    // folder now exists, so the note must not come back.
    EXPECT_EQ(r.out.find("klasörü yoktu"), std::string::npos) << r.out;
}

// The registration page does not answer: the upload stands (exit 0), and
// the run warns that the page does not know of the archive.
TEST_F(DbvaultRunTest, ARegistrationWithoutAnswerIsAWarning) {
    const std::string ftpRoot = dbvtest::Setting("DBV_FTP_ROOT");
    if (ftpRoot.empty()) GTEST_SKIP() << "no FTP server configured";
    const std::string plate = "kayit-" + db->name();
    const std::string folder = ftpRoot + "/dbler/" + plate;
    ScopeGuard removeFolder([&] { fs::remove_all(folder); });
    // The folder exists beforehand, so the upload itself goes through and the registration is the
    // one step that can fail.
    fs::create_directories(folder);
    db->Exec("UPDATE ayarlar SET bulutyedekleme = 1, levhano = '" + plate + "'");
    backuptest::WriteConfig(dir.path(), db->name());
    backuptest::WritePrivateFile(
        dir / "bulut.ini", "[bulut]\nhost=127.0.0.1\nuser=" + dbvtest::Setting("DBV_FTP_USER") +
                               "\npassword=" + dbvtest::Setting("DBV_FTP_PASSWORD") +
                               "\nftp_port=" + dbvtest::Setting("DBV_FTP_PORT") +
                               "\nhttp_port=" + refusing.Text() + "\n");
    auto r = Run({"--quiet"});
    // The warning does not change the exit code: RunOnce shows what FinishCloud() returns through
    // ShowError and then still returns ecSuccess. That is why the text is looked for on standard
    // error although the status is 0.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(folder + "/" + fs::path(Archive()).filename().string()));
    // The address in the warning stops at .php, without the query that holds the plate and the
    // archive's name. The reason that follows the colon is left open here, and the end of the
    // sentence is checked separately below.
    EXPECT_NE(r.err.find("Uyarı: kayıt isteği yanıtsız kaldı (http://127.0.0.1:" + refusing.Text() +
                         "/son-eklenen-db-kayit.php): "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("; arşiv buluta yüklendi.\n"), std::string::npos) << r.err;
}

// With encrypt_to the server gets only the archive encrypted to the
// operator's key, under the name the registration gives.
TEST_F(DbvaultRunTest, UploadsTheEncryptedCopyAndRegistersItsName) {
    const std::string ftpRoot = dbvtest::Setting("DBV_FTP_ROOT");
    if (ftpRoot.empty()) GTEST_SKIP() << "no FTP server configured";
    // A word placed in the table's data so that it can be looked for on both sides: it has to be
    // in the local archive and must not be readable in what the server stores.
    const std::string marker = "GIZLI-MUSTERI-" + std::to_string(::getpid());
    const std::string plate = "sifreli-" + std::to_string(::getpid());
    db->Exec("UPDATE ayarlar SET bulutyedekleme = 1, levhano = '" + plate +
             "'; INSERT INTO t VALUES (2, '" + marker + "')");
    const std::string folder = ftpRoot + "/dbler/" + plate;
    fs::create_directories(folder);
    // The test keeps the identity file and writes only the recipient into bulut.ini, so the
    // program can encrypt the copy but has nothing to open it with.
    const auto key = dbvtest::MakeAgeKey(dir / "operator.txt");
    backuptest::WriteConfig(dir.path(), db->name());
    dbvtest::WriteFile(dir / "bulut.ini",
                       "[bulut]\nhost=127.0.0.1\nuser=" + dbvtest::Setting("DBV_FTP_USER") +
                           "\npassword=" + dbvtest::Setting("DBV_FTP_PASSWORD") +
                           "\nftp_port=" + dbvtest::Setting("DBV_FTP_PORT") +
                           "\nhttp_port=" + dbvtest::Setting("DBV_HTTP_PORT") +
                           "\nencrypt_to=" + key.recipient + "\n");
    ::chmod((dir / "bulut.ini").c_str(), 0600);

    auto r = Run();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string archive = Archive();
    const std::string name = fs::path(archive).filename();
    // The upload must not exist under the plain name at all; a copy left there beside the .age
    // file would defeat the encryption.
    EXPECT_FALSE(fs::exists(folder + "/" + name));
    const std::string stored = dbvtest::ReadFile(folder + "/" + name + ".age");
    EXPECT_EQ(stored.find(marker), std::string::npos) << "plaintext on the server";
    auto opened = dbvtest::AgeDecrypt(key.identity_file, stored);
    EXPECT_EQ(opened.status, 0) << opened.err;
    // Decrypting must give back the local archive byte for byte. EXPECT_TRUE around the comparison
    // reports a mismatch without printing two binary files.
    EXPECT_TRUE(opened.out == dbvtest::ReadFile(archive));
    auto script = dbvtest::Run({"unzip", "-p", archive});
    // Without this check the search on the stored copy would also succeed if the marker had not
    // reached the backup in the first place.
    EXPECT_NE(script.out.find(marker), std::string::npos) << "the marker is in the archive";

    auto requests =
        dbvtest::Run({"/usr/bin/python3", "-c",
                      "import json,sys,urllib.request\n"
                      "r=json.load(urllib.request.urlopen('http://127.0.0.1:'+sys.argv[1]+'/"
                      "__control/requests'))\n"
                      "for q in r:\n"
                      "  if sys.argv[2] in q['target']: print(q['method'], q['target'])",
                      dbvtest::Setting("DBV_HTTP_PORT"), name});
    // The registered name ends in .age, as the stored file does. The plain name given to the
    // filter is the beginning of it, so a registration under the wrong, plain name would be listed
    // as well and fail the comparison.
    EXPECT_EQ(requests.out, "GET /son-eklenen-db-kayit.php?levhano=" + plate +
                                "&soneklenendb=" + name + ".age\n");
    fs::remove_all(folder);
}

// The same program runs on a pseudo-terminal, on one with --quiet, and on a pipe. In each case it
// is held at the locked table long enough for a line to appear, so the empty output of the last
// two is not just the result of a quick run.
TEST_F(DbvaultRunTest, ProgressLineOnlyOnATerminalAndNotWhenQuiet) {
    backuptest::WriteConfig(dir.path(), db->name());
    // Runs dbvault-run with standard error on a pseudo-terminal (or a pipe)
    // and standard output on a pipe; prints what each received, split by a
    // marker, and the exit status.  What arrives on standard error is also
    // written to the file in argv[2] as it comes.
    const std::string runner =
        "import os,pty,subprocess,sys\n"
        "tty = sys.argv[1] == 'tty'\n"
        "m, s = pty.openpty() if tty else os.pipe()\n"
        "p = subprocess.Popen(sys.argv[3:], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,"
        " stderr=s)\n"
        "os.close(s)\n"
        "err = b''\n"
        "seen = open(sys.argv[2], 'wb', buffering=0)\n"
        "while True:\n"
        "  try: b = os.read(m, 65536)\n"
        "  except OSError: b = b''\n"
        "  if not b: break\n"
        "  err += b\n"
        "  seen.write(b)\n"
        "out = p.stdout.read(); p.wait()\n"
        "sys.stdout.buffer.write(err + b'<<ERR|OUT>>' + out + b'<<' + "
        "str(p.returncode).encode())\n";
    struct Case {
        const char* what;
        const char* stderrKind;
        std::vector<std::string> args;
        // Whether a progress line is expected. It also decides how long the lock is held: until
        // the line has been seen, or for a fixed time when none should come.
        bool line;
    } cases[] = {
        {"terminal", "tty", {}, true},
        {"terminal, --quiet", "tty", {"--quiet"}, false},
        {"pipe (cron)", "pipe", {}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An archive from the case before is removed so that each run starts without one.
        for (auto& f : backuptest::FilesIn(dir.path()))
            if (f.ends_with(".zip")) fs::remove(dir / f);
        // The run waits for the table until the line has been drawn for it
        // (where no line is to come: for six of its 250 ms redraws), then
        // goes on to the end.
        const std::string seen = dir / "stderr-so-far";
        // Emptied before the thread below starts reading it. Otherwise the bytes of the case
        // before could pass for this run's line and the lock would be released too early.
        dbvtest::WriteFile(seen, "");
        // Taken before the program starts, so the run cannot get past the table before the thread
        // is watching.
        LockTable();
        // dbvtest::Run below returns only when the program has ended, so the lock has to be
        // released from another thread. The join before the next LockTable() keeps the two threads
        // from using locker at the same time.
        std::thread unlock([&] {
            using Clock = std::chrono::steady_clock;
            // One deadline covers both waits, so a run that does not reach the table cannot block
            // the test for good: after 60 seconds the lock goes and the checks below report what
            // was printed.
            const auto giveUp = Clock::now() + std::chrono::seconds(60);
            while (!SomeoneWaitsForTheLock() && Clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Taken only once the run is waiting, so its start-up does not use up the time. For a
            // case without a line, 1500 ms are six redraws of 250 ms.
            const auto until = c.line ? giveUp : Clock::now() + std::chrono::milliseconds(1500);
            while (Clock::now() < until) {
                const std::string err = dbvtest::ReadFile(seen);
                // Both parts must have arrived before the lock is released: the table with its
                // share, and the elapsed time. In a case without a line, the first byte on
                // standard error already ends the wait, since that is a failure.
                if (c.line ? err.find("%  t (") != std::string::npos &&
                                 err.find("  00:0") != std::string::npos
                           : !err.empty())
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // Closing the connection ends its session and with it the table lock, so the run can
            // read t and finish.
            locker.Close();
        });
        std::vector<std::string> argv = {"/usr/bin/python3", "-c", runner,
                                         c.stderrKind,       seen, dir / "dbvault-run"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = dbvtest::Run(argv, {}, {}, dir.path());
        // Joined before the first ASSERT: an ASSERT returns from the test, and destroying a thread
        // that has not been joined would terminate the whole test program.
        unlock.join();
        // This is the status of the Python runner. The status of dbvault-run comes at the end of
        // the output, after the last "<<".
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t marker = r.out.find("<<ERR|OUT>>");
        ASSERT_NE(marker, std::string::npos) << r.out;
        const std::string err = r.out.substr(0, marker);
        // The marker <<ERR|OUT>> is 11 characters long, so the text after it begins at marker +
        // 11.
        const std::string out = r.out.substr(marker + 11);
        EXPECT_TRUE(out.ends_with("<<0")) << out;
        EXPECT_TRUE(out.starts_with("Dosyaya başarıyla kaydedildi...\n")) << out;
        if (c.line) {
            // Redrawn in place: carriage return, the line, erase to its end;
            // the table, its share and the size; cleared before the report.
            EXPECT_NE(err.find("%  t ("), std::string::npos) << err;
            EXPECT_NE(err.find("  00:0"), std::string::npos) << err;
            EXPECT_NE(err.find("\x1b[K"), std::string::npos) << err;
            // The last bytes are Pause() clearing the line before the report. A draw after it
            // would leave a line of progress standing on the terminal next to the report.
            EXPECT_TRUE(err.ends_with("\r\x1b[K")) << err;
            // A line feed would mean that the display scrolled and did not stay on its one line.
            EXPECT_EQ(err.find('\n'), std::string::npos) << err;
        } else {
            // Nothing at all is allowed here, not even the control characters that clear a line.
            EXPECT_EQ(err, "");
        }
    }
}

TEST_F(DbvaultRunTest, SigintAndSigtermStopTheRunLeavingNothingBehind) {
    backuptest::WriteConfig(dir.path(), db->name());
    // Taken before the first run and compared after each one, so every file a stopped run leaves
    // in the folder shows up.
    const auto before = backuptest::FilesIn(dir.path());
    // The output files are kept in a folder of their own; in dir they would count as something the
    // run left behind.
    dbvtest::TempDir logs;
    struct Case {
        int signal;
        int status;
    } cases[] = {{SIGTERM, 143}, {SIGINT, 130}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.signal);
        // Taken again in each round, because the round before closed the connection.
        LockTable();
        dbvtest::Background run({dir / "dbvault-run"}, dir.path(), logs / "out.txt",
                                logs / "err.txt");
        // Mid-run: waiting in the server for the table.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!SomeoneWaitsForTheLock() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Sent while the session is blocked in the server, the hardest place to stop: the program
        // has to give up a query that would not return by itself.
        run.Signal(c.signal);
        int status = 0;
        // The lock stays: only the stop can end this run soon.
        const bool ended = run.WaitFor(20, status);
        // Released before Wait(), so that a run which ignored the signal can go on to its end and
        // the test reports the failure instead of hanging.
        locker.Close();
        if (!ended) status = run.Wait();
        EXPECT_TRUE(ended) << "the signal did not stop the run";
        // The program must end by returning a code and not be killed by the signal; only then has
        // its own cleanup run. The codes are 128 + 15 = 143 for SIGTERM and 128 + 2 = 130 for
        // SIGINT.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        // The one message is the text of the stop, with no report and no second error after it.
        EXPECT_EQ(dbvtest::ReadFile(logs / "err.txt"), "Yedekleme durduruldu.\n");
        EXPECT_EQ(dbvtest::ReadFile(logs / "out.txt"), "");
        EXPECT_EQ(backuptest::FilesIn(dir.path()), before);
    }
}

// The names of the files in a folder, as a set.
std::set<std::string> NamesIn(const std::string& folder) {
    // Kept in a variable because both iterators have to come from the same container; two calls
    // would give iterators of two different lists.
    auto files = backuptest::FilesIn(folder);
    return {files.begin(), files.end()};
}

// Each case sets up one kind of failure and checks the code, a part of the message, and whether an
// archive was made. The loop writes the configuration before a case and undoes its changes after
// it, so the cases do not depend on their order.
TEST_F(DbvaultRunTest, EachKindOfFailureHasItsExitCode) {
    const std::string ftpRoot = dbvtest::Setting("DBV_FTP_ROOT");
    // An account of this test's own: the server's accounts are shared.
    const std::string limited = "lim_" + db->name();
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::vector<std::string> args;
        int status;
        std::string error;  // a part of standard error
        bool archive;       // a new archive is in place afterwards
    } cases[] = {
        {"unknown option",
         [] {},
         {"--keep-daly", "3"},
         2,
         "bilinmeyen seçenek: --keep-daly",
         false},
        {"a count that is no number",
         [] {},
         {"--keep-daily", "-1"},
         2,
         "--keep-daily değeri \"-1\" geçersiz",
         false},
        {"saklama.ini unusable",
         [&] { dbvtest::WriteFile(dir / "saklama.ini", "[saklama]\ngunluk=yedi\n"); },
         {},
         2,
         "saklama.ini\": gunluk değeri \"yedi\" geçersiz",
         false},
        {"output folder missing",
         [] {},
         {"--output-dir", "yok"},
         2,
         "arşiv klasörü \"yok\" kullanılamıyor. No such file or directory",
         false},
        {"server not reachable",
         [&] {
             // Replaces the ip.txt from WriteConfig: server and port, user, password, one to a
             // line. Nothing listens on the port, so the connection is refused at once and no
             // timeout is waited for.
             backuptest::WritePrivateFile(dir / "ip.txt",
                                          "127.0.0.1:" + refusing.Text() + "\nu\np\n");
         },
         {},
         3,
         "Can't connect to server on '127.0.0.1'",
         false},
        {"a table the login may not read",
         [&] {
             // The INSERT right lets the login see that t exists without being able to read it, so
             // the run gets as far as that table and fails there. Without a right on t, the table
             // would not be listed for this login.
             dbvtest::Sql("CREATE USER '" + limited +
                          "'@'%' IDENTIFIED BY 'limited-pw';"
                          "GRANT SELECT ON `" +
                          db->name() + "`.ayarlar TO '" + limited +
                          "'@'%';"
                          "GRANT INSERT ON `" +
                          db->name() + "`.t TO '" + limited +
                          "'@'%';"
                          // The rights a backup asks for before it reads anything.
                          "GRANT SHOW VIEW, TRIGGER, EVENT ON `" +
                          db->name() + "`.* TO '" + limited +
                          "'@'%';"
                          "GRANT SELECT ON mysql.proc TO '" +
                          limited + "'@'%';");
             backuptest::WritePrivateFile(
                 dir / "ip.txt", backuptest::ServerLine() + "\n" + limited + "\nlimited-pw\n");
         },
         {},
         3,
         "\"t\" tablosu yedeklenemedi",
         false},
        {"refused FTP login",
         [&] {
             // Only the password is wrong here; the switch, the plate and the folder are right.
             // The archive is finished before the login is tried, so this is the one case in which
             // it stays in place.
             const std::string plate = "giris-" + std::to_string(::getpid());
             db->Exec("UPDATE ayarlar SET bulutyedekleme = 1, levhano = '" + plate + "'");
             fs::create_directories(ftpRoot + "/dbler/" + plate);
             WriteCloudSettings("wrong-password");
         },
         {},
         5,
         "530 Authentication failed.",
         true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without an FTP server only this case is left out; the others need just the database.
        if (std::string(c.what) == "refused FTP login" && ftpRoot.empty()) continue;
        // Written anew in each round because a case may have replaced ip.txt. prepare() comes
        // after it, or its changes would be overwritten.
        backuptest::WriteConfig(dir.path(), db->name());
        c.prepare();
        auto r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(!Archive().empty(), c.archive);
        // These files exist only after some of the cases; fs::remove simply returns false for a
        // file that is not there.
        for (const char* f : {"saklama.ini", "bulut.ini"}) fs::remove(dir / f);
        if (!Archive().empty()) fs::remove(Archive());
        // IF EXISTS because one case alone creates the user. Switching bulutyedekleme off again
        // keeps the later cases from needing bulut.ini.
        db->Exec("DROP USER IF EXISTS '" + limited +
                 "'@'%'; UPDATE ayarlar SET bulutyedekleme = 0");
    }
    if (!ftpRoot.empty()) fs::remove_all(ftpRoot + "/dbler/giris-" + std::to_string(::getpid()));
}

TEST_F(DbvaultRunTest, ASecondRunWhileTheLockIsHeldEndsWithItsOwnCode) {
    backuptest::WriteConfig(dir.path(), db->name());
    // The lock file's name is made from the database's name, so two runs block each other only
    // when they back up the same database into the same folder.
    const std::string lockPath = dir / ("." + db->name() + "-yedek.lock");
    // The lock belongs to this opening of the file. The program opens the file itself, so its own
    // attempt collides with the one held here, although the test is its parent process.
    UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(lock);
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
    auto r = Run();
    // A run that finds the lock taken ends at once with code 6, so a scheduler can tell it from a
    // backup that failed, and it makes no archive.
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_NE(r.err.find("zaten alınıyor"), std::string::npos) << r.err;
    EXPECT_TRUE(Archive().empty());
}

// A disk that fills up under the archive: a small file system of its own
// (a tmpfs in a mount namespace) as the archive folder.
TEST_F(DbvaultRunTest, FullDiskEndsWithTheArchiveCodeAndLeavesNothing) {
    // Tried with a harmless command first: a system that forbids unprivileged namespaces would
    // otherwise show up as a failure of the backup.
    if (dbvtest::Run({"/usr/bin/unshare", "-rm", "/bin/true"}).status != 0)
        GTEST_SKIP() << "no mount namespaces here";
    // The ids start at 2 because SetUp has inserted 1. 19,999 values of 20 hex digits still need
    // about 10 bytes each when compressed, near 200 kB in all, so the archive cannot fit into 64
    // kB.
    db->Exec("INSERT INTO t SELECT seq, LEFT(MD5(seq), 20) FROM seq_2_to_20000;");
    backuptest::WriteConfig(dir.path(), db->name());
    fs::create_directory(dir / "small");
    // The mount exists only inside this namespace, so the folder has to be listed by the same
    // shell before it ends. The program's status is saved first, since ls and grep would replace
    // $?, and grep drops the two record files by their full names.
    auto r = dbvtest::Run({"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                           "mount -t tmpfs -o size=64k tmpfs small && ./dbvault-run --output-dir "
                           "small; status=$?; ls -A small | grep -vx "
                           "'dbvault-last-backup.json\\|dbvault-history.jsonl'; exit $status"},
                          {}, {}, dir.path());
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    // Nothing but the failed run's record.
    EXPECT_EQ(r.out, "") << "the folder is left empty";
}

// Goes through one folder three times: a dry run that lists, a real run that removes, and a run
// with the file's own count that finds nothing more to remove.
TEST_F(DbvaultRunTest, OldArchivesGoByThePolicyAndDryRunOnlyListsThem) {
    backuptest::WriteConfig(dir.path(), db->name());
    const std::string name = db->name();
    // The archives go to a folder of their own (output_dir).
    fs::create_directory(dir / "arsiv");
    const std::string folder = dir / "arsiv";
    // Two archives on each of two days, in order of age. Keeping one for each day leaves the later
    // one, so only the last name, 2020-01-02 at 07, can survive a daily rule.
    const std::vector<std::string> old = {
        name + "-yedek-2020-01-01-05.zip", name + "-yedek-2020-01-01-09.zip",
        name + "-yedek-2020-01-02-03.zip", name + "-yedek-2020-01-02-07.zip"};
    const std::vector<std::string> others = {
        "other-yedek-2020-01-01-05.zip",                 // another database
        "." + name + "-yedek-2020-01-01-05.zip.Ab12Cd",  // a temporary archive left by a crash
        name + "-yedek-2020-01-01-05.zip.age",           // not an archive here
        name + "-yedek-2020-01-01-5.zip",                // not the pattern
    };
    for (const auto& f : old) dbvtest::WriteFile(folder + "/" + f, "old");
    for (const auto& f : others) dbvtest::WriteFile(folder + "/" + f, "other");
    // The first three names, that is both of 2020-01-01 and the earlier of 2020-01-02.
    const std::vector<std::string> gone(old.begin(), old.begin() + 3);
    // The file says five days and the command line below says two, so the result also shows that
    // the option wins. output_dir is relative to the working folder.
    dbvtest::WriteFile(dir / "saklama.ini", "[saklama]\ngunluk=5\noutput_dir=arsiv\n");

    // Two days: today's new archive and 2020-01-02's newest.
    auto r = Run({"--keep-daily", "2", "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& f : gone)
        EXPECT_NE(r.out.find("Silinecek eski yedek (deneme): " + f + "\n"), std::string::npos)
            << r.out;
    // The kept archive is listed with the rule that holds it, here the daily one. The days counted
    // are those that have an archive: today and 2020-01-02, however many years lie between them.
    EXPECT_NE(r.out.find("Kalacak yedek (deneme): " + old[3] + " (günlük)\n"), std::string::npos)
        << r.out;
    std::set<std::string> expected(old.begin(), old.end());
    expected.insert(others.begin(), others.end());
    auto now = NamesIn(folder);
    // The new archive carries the current time in its name, so it is found by taking away the
    // names that are known. Exactly one must be left over.
    for (const auto& f : expected) now.erase(f);
    ASSERT_EQ(now.size(), 1u) << "the new archive";
    expected.insert(*now.begin());
    EXPECT_EQ(NamesIn(folder), expected) << "a dry run removes nothing";

    r = Run({"--keep-daily", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& f : gone) {
        EXPECT_NE(r.out.find("Silinen eski yedek: " + f + "\n"), std::string::npos) << r.out;
        // Taken out of the expectation as it is confirmed, so that the comparison after the loop
        // checks both sides: these three are gone and everything else, the foreign names included,
        // is still there.
        expected.erase(f);
    }
    EXPECT_EQ(NamesIn(folder), expected);
    EXPECT_EQ(backuptest::FilesIn(dir.path()),
              (std::vector<std::string>{"arsiv", "dbvault-run", "ip.txt", "saklama.ini",
                                        "yedekleme.ini"}))
        << "nothing beside the program";

    // saklama.ini alone (5 days) keeps all that is left.
    r = Run();
    ASSERT_EQ(r.status, 0) << r.err;
    // Only two days have archives now, today and 2020-01-02. That is fewer than the five allowed,
    // so nothing may be reported as removed.
    EXPECT_EQ(r.out.find("Silinen"), std::string::npos) << r.out;
    EXPECT_EQ(NamesIn(folder), expected);
}

// Checks retention on the server with a count of its own, and that a file the server refuses to
// delete costs a message but not the run.
TEST_F(DbvaultRunTest, CloudFolderEndsWithTheKeptSetAndARefusedDeleteIsOnlyReported) {
    const std::string ftpRoot = dbvtest::Setting("DBV_FTP_ROOT");
    if (ftpRoot.empty()) GTEST_SKIP() << "no FTP server configured";
    const std::string plate = "r34-" + std::to_string(::getpid());
    db->Exec("UPDATE ayarlar SET bulutyedekleme = 1, levhano = '" + plate + "'");
    const std::string folder = ftpRoot + "/dbler/" + plate;
    fs::create_directories(folder);
    // The folder is on a server that other tests use, so it is removed on every way out of the
    // test.
    ScopeGuard removeFolder([&] { fs::remove_all(folder); });
    backuptest::WriteConfig(dir.path(), db->name());
    WriteCloudSettings(dbvtest::Setting("DBV_FTP_PASSWORD"));
    const std::string name = db->name();
    // With two days kept on the server these stand for 2020-03-02, next to today's upload. Both
    // have the same hour, one plain and one encrypted, and they stay together.
    const std::vector<std::string> keptOld = {name + "-yedek-2020-03-02-07.zip",
                                              name + "-yedek-2020-03-02-07.zip.age"};
    const std::string refused = name + "-yedek-2020-03-01-09.zip.age";
    // One is from a day beyond the two, one is the earlier archive of a day that is kept, and one
    // is from the month before. Plain and encrypted names are mixed, because both count as
    // archives on the server.
    const std::vector<std::string> gone = {name + "-yedek-2020-03-01-09.zip",
                                           name + "-yedek-2020-03-02-03.zip.age",
                                           name + "-yedek-2020-02-28-23.zip"};
    // Names that look similar but are not archives of this database; the run must leave them alone
    // however old they are.
    const std::vector<std::string> others = {"other-yedek-2020-03-01-09.zip",
                                             name + "-yedek-2020-03-01-09.zip.age.part",
                                             refused + ".nodele", "notlar.txt"};
    for (const auto& f : keptOld) dbvtest::WriteFile(folder + "/" + f, "old");
    for (const auto& f : gone) dbvtest::WriteFile(folder + "/" + f, "old");
    for (const auto& f : others) dbvtest::WriteFile(folder + "/" + f, "other");
    dbvtest::WriteFile(folder + "/" + refused, "old");
    // Locally one day; on the cloud two.
    dbvtest::WriteFile(dir / "saklama.ini", "[saklama]\ngunluk=1\nremote_gunluk=2\n");

    auto r = Run();
    // The refused delete does not count as a failure: the new archive is stored, so the run still
    // ends with 0.
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string made = fs::path(Archive()).filename();
    std::set<std::string> expected(keptOld.begin(), keptOld.end());
    expected.insert(others.begin(), others.end());
    // The refused file is still there, although the policy would remove it.
    expected.insert(refused);
    expected.insert(made);
    EXPECT_EQ(NamesIn(folder), expected);
    EXPECT_EQ(dbvtest::ReadFile(folder + "/" + made), dbvtest::ReadFile(Archive()));
    for (const auto& f : gone)
        EXPECT_NE(r.out.find("Buluttan silinen eski yedek: " + f + "\n"), std::string::npos)
            << r.out;
    EXPECT_NE(r.out.find("Buluttaki eski yedek silinemedi: " + refused +
                         ": 550 Silme izni yok (test).\n"),
              std::string::npos)
        << r.out;
}

// The monitor of the test HTTP server: routes and what it received.
class Monitor {
  public:
    // The path is put in front of every route and is also the filter in Requests(). The test
    // server is shared, so each test uses a path with a process id or a database name in it.
    explicit Monitor(std::string path) : path_(std::move(path)) {}
    // The path goes into the JSON text as it is, so it must not contain quotes or backslashes.
    // failFirst is how many requests the route refuses before it answers normally.
    void Route(const std::string& suffix, int failFirst = 0) {
        Control("route", "{\"path\": \"" + path_ + suffix +
                             "\", \"body\": \"OK\", \"fail_first\": " + std::to_string(failFirst) +
                             "}");
    }
    // "METHOD path|body" for each request to the monitor's paths, in order.
    std::vector<std::string> Requests() const {
        // The server lists the requests of everybody; the script then keeps those under this path.
        // It prints each as a JSON string, in which line feeds are escaped, so a body of several
        // lines still takes one line of output.
        auto r = Control("requests", "");
        auto lines = dbvtest::Run(
            {"/usr/bin/python3", "-c",
             "import json,sys\n"
             "for q in json.loads(sys.stdin.read()):\n"
             "  if q['path'].startswith(sys.argv[1]): print(json.dumps(q['method'] + ' ' + "
             "q['path'] + '|' + q['body']))",
             path_},
            r);
        std::vector<std::string> out;
        std::istringstream in(lines.out);
        // One line is one request. It is decoded separately and printed with an empty end, so the
        // body keeps exactly the line feeds it had when it was sent.
        for (std::string line; std::getline(in, line);)
            out.push_back(
                dbvtest::Run({"/usr/bin/python3", "-c",
                              "import json,sys; print(json.loads(sys.argv[1]), end='')", line})
                    .out);
        return out;
    }
    const std::string& path() const { return path_; }

  private:
    // With data urllib sends a POST, without it a GET; so "route" changes the server and
    // "requests" only reads from it.
    static std::string Control(const std::string& what, const std::string& body) {
        return dbvtest::Run({"/usr/bin/python3", "-c",
                             "import sys,urllib.request\n"
                             "d = sys.argv[3].encode() if sys.argv[2] == 'route' else None\n"
                             "print(urllib.request.urlopen('http://127.0.0.1:' + sys.argv[1] + "
                             "'/__control/' + sys.argv[2], data=d).read().decode(), end='')",
                             dbvtest::Setting("DBV_HTTP_PORT"), what, body})
            .out;
    }
    std::string path_;
};

// Three sites whose bulut.ini and saklama.ini name one shared file each:
// every site uploads with the shared login to its own folder and pings the
// shared monitor under its own name, and a site's own key wins over the
// shared one (a retention that keeps the old archive, a wrong password).
TEST(SharedSettingsRun, ThreeSitesShareOneLoginRetentionAndMonitor) {
    if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
    const std::string ftpRoot = dbvtest::Setting("DBV_FTP_ROOT");
    if (ftpRoot.empty() || dbvtest::Setting("DBV_HTTP_PORT").empty())
        GTEST_SKIP() << "no FTP or HTTP server configured";
    dbvtest::TempDir root;
    const std::string pid = std::to_string(::getpid());
    Monitor monitor("/ortak-" + pid);
    backuptest::WritePrivateFile(
        root / "ortak-bulut.ini",
        "[bulut]\nhost=127.0.0.1\nuser=" + dbvtest::Setting("DBV_FTP_USER") +
            "\npassword=" + dbvtest::Setting("DBV_FTP_PASSWORD") +
            "\nftp_port=" + dbvtest::Setting("DBV_FTP_PORT") +
            "\nhttp_port=" + dbvtest::Setting("DBV_HTTP_PORT") + "\n");
    // The address ends with a slash, and each site's pings arrive below it under the name of its
    // database. This is what lets one shared line serve several sites.
    dbvtest::WriteFile(root / "ortak-saklama.ini",
                       "[saklama]\ngunluk=1\nremote_gunluk=1\nping_url=http://127.0.0.1:" +
                           dbvtest::Setting("DBV_HTTP_PORT") + monitor.path() + "/\n");
    struct Site {
        std::string bulut, saklama;  // the site's own lines after [ortak]
        int status;
        bool oldArchiveKept;
    };
    // The first site uses only the shared values. The second adds a yearly rule, which covers 2020
    // among 20 years and so keeps the old archive. The third replaces the password and fails at
    // the upload, code 5, after local retention has already removed the old one.
    const Site sites[] = {
        {"", "", 0, false},
        {"", "[saklama]\nyillik=20\n", 0, true},
        {"[bulut]\npassword=yanlis-" + pid + "\n", "", 5, false},
    };
    // Kept until the end of the test, since the names of all databases are needed again when the
    // pings are compared.
    std::vector<std::unique_ptr<dbvtest::ScratchDatabase>> dbs;
    for (size_t i = 0; i < std::size(sites); ++i) {
        SCOPED_TRACE(i);
        dbs.push_back(std::make_unique<dbvtest::ScratchDatabase>("or"));
        const dbvtest::ScratchDatabase& db = *dbs.back();
        const std::string plate = "ortak-" + pid + "-" + std::to_string(i);
        fs::create_directories(ftpRoot + "/dbler/" + plate);
        db.Exec(
            "CREATE TABLE t (id INT PRIMARY KEY); INSERT INTO t VALUES (1);"
            "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
            "INSERT INTO ayarlar VALUES (1, '" +
            plate + "');");
        const std::string site = root / ("sube" + std::to_string(i + 1));
        fs::create_directories(site);
        fs::copy_file(dbvtest::BinDir() + "/dbvault-run", site + "/dbvault-run");
        backuptest::WriteConfig(site, db.name());
        // This reference is relative and the one in saklama.ini is absolute, so both ways of
        // naming the shared file are used. The site's own lines come after it.
        backuptest::WritePrivateFile(site + "/bulut.ini",
                                     "[ortak]\ndosya=../ortak-bulut.ini\n" + sites[i].bulut);
        // The / of root binds tighter than the +, so the full path is built first and then joined
        // to the text.
        dbvtest::WriteFile(site + "/saklama.ini", "[ortak]\ndosya=" + root / "ortak-saklama.ini" +
                                                      "\n" + sites[i].saklama);
        const std::string old = site + "/" + db.name() + "-yedek-2020-01-01-00.zip";
        dbvtest::WriteFile(old, "eski");
        monitor.Route("/" + db.name() + "/start");
        // A success is reported to the plain address and a failure to the address with the code
        // behind it, so the route depends on the expected status: /5 for the third site, nothing
        // added for the others.
        monitor.Route("/" + db.name() +
                      (sites[i].status ? "/" + std::to_string(sites[i].status) : std::string()));

        const auto r = dbvtest::Run({site + "/dbvault-run"}, {}, {}, site);
        EXPECT_EQ(r.status, sites[i].status) << r.out << r.err;
        EXPECT_EQ(fs::exists(old), sites[i].oldArchiveKept);
        std::string archive;
        // The old archive may still be there, as it is for the second site, so the new one is the
        // .zip with another name.
        for (const auto& f : backuptest::FilesIn(site))
            if (f.ends_with(".zip") && site + "/" + f != old) archive = f;
        ASSERT_FALSE(archive.empty()) << r.out << r.err;
        const std::string uploaded = ftpRoot + "/dbler/" + plate + "/" + archive;
        if (sites[i].status == 0)
            EXPECT_EQ(dbvtest::ReadFile(uploaded), dbvtest::ReadFile(site + "/" + archive));
        else
            EXPECT_FALSE(fs::exists(uploaded));
        // The wrong password must not turn up in the error about the refused login.
        EXPECT_EQ(r.err.find("yanlis-" + pid), std::string::npos) << r.err;
        fs::remove_all(ftpRoot + "/dbler/" + plate);
    }
    // Each site's pings under its own name, in the order the sites ran.
    std::vector<std::string> pinged;
    // Cuts the body off at the first "|"; only the method and the path are compared here.
    for (const std::string& request : monitor.Requests())
        pinged.push_back(request.substr(0, request.find('|')));
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(sites); ++i) {
        const std::string at = "POST " + monitor.path() + "/" + dbs[i]->name();
        expected.push_back(at + "/start");
        expected.push_back(sites[i].status ? at + "/" + std::to_string(sites[i].status) : at);
    }
    // Two pings for each site, start and result, in the order of the runs. The complete list is
    // compared, so a ping too many or under another site's name fails.
    EXPECT_EQ(pinged, expected);
}

// An upload that fails after local retention removed archives: the run's
// report on standard error, and the monitor's body, still name each archive
// removed, after the archive in place and before the server's error.
TEST_F(DbvaultRunTest, AFailedUploadStillReportsTheArchivesRetentionRemoved) {
    if (dbvtest::Setting("DBV_HTTP_PORT").empty()) GTEST_SKIP() << "no HTTP server configured";
    backuptest::WriteConfig(dir.path(), db->name());
    // With one hourly archive kept, the new archive takes the only place, so both of these have to
    // go.
    const std::vector<std::string> old = {db->name() + "-yedek-2020-01-01-00.zip",
                                          db->name() + "-yedek-2020-01-02-00.zip"};
    for (const auto& f : old) dbvtest::WriteFile(dir / f, "old");
    dbvtest::WriteFile(dir / "saklama.ini", "[saklama]\nsaatlik=1\n");
    db->Exec("UPDATE ayarlar SET bulutyedekleme = 1, levhano = 'rm-" + db->name() + "'");
    // The FTP port refuses the connection, so the cloud step fails after the archive has been made
    // and local retention has run. No FTP server is needed for this.
    backuptest::WritePrivateFile(dir / "bulut.ini",
                                 "[bulut]\nhost=127.0.0.1\nuser=u\npassword=pw-rm-test\n"
                                 "ftp_port=" +
                                     refusing.Text() + "\n");
    Monitor monitor("/hb-rm-" + db->name());
    monitor.Route("/start");
    monitor.Route("/5");
    auto r = Run(
        {"--ping-url", "http://127.0.0.1:" + dbvtest::Setting("DBV_HTTP_PORT") + monitor.path()});
    EXPECT_EQ(r.status, 5) << r.err;
    const std::string archive = Archive();
    ASSERT_FALSE(archive.empty());
    for (const auto& f : old) EXPECT_FALSE(fs::exists(dir / f)) << f;
    const auto requests = monitor.Requests();
    // The start ping and the failure ping; the second one carries the text that is checked below.
    ASSERT_EQ(requests.size(), 2u);
    // Both texts get the same checks because the messages sent to the monitor are those that were
    // shown. The cast makes the two pointers the same type, which the braced list needs.
    for (const std::string* text : {static_cast<const std::string*>(&r.err), &requests[1]}) {
        const size_t made = text->find("Dosyaya başarıyla kaydedildi...\n" + archive + "\n");
        const size_t failed = text->find("Arşiv yerinde, ama bulut adımı başarısız oldu:");
        EXPECT_NE(made, std::string::npos) << *text;
        EXPECT_NE(failed, std::string::npos) << *text;
        // Each removed archive has to be named between the path of the new archive and the
        // sentence about the failed cloud step.
        for (const auto& f : old) {
            const size_t at = text->find("Silinen eski yedek: " + f + "\n");
            EXPECT_NE(at, std::string::npos) << *text;
            EXPECT_GT(at, made) << *text;
            EXPECT_LT(at, failed) << *text;
        }
    }
}

TEST_F(DbvaultRunTest, HeartbeatSeesStartThenSuccessOrTheFailureCodeWithTheMessages) {
    if (dbvtest::Setting("DBV_HTTP_PORT").empty()) GTEST_SKIP() << "no HTTP server configured";
    backuptest::WriteConfig(dir.path(), db->name());
    const std::string base = "http://127.0.0.1:" + dbvtest::Setting("DBV_HTTP_PORT");

    {  // Success, from saklama.ini; the first success ping is refused once
       // and sent again.
        Monitor monitor("/hb-ok-" + db->name());
        monitor.Route("/start");
        // The empty suffix is the success address itself. It refuses the first request, so the
        // program has to send its report twice.
        monitor.Route("", 1);
        dbvtest::WriteFile(dir / "saklama.ini",
                           "[saklama]\nping_url=" + base + monitor.path() + "\n");
        auto r = Run();
        ASSERT_EQ(r.status, 0) << r.err;
        // A ping that succeeds at the second attempt is not worth a warning, so standard error
        // stays empty.
        EXPECT_EQ(r.err, "");
        const std::string report = r.out;
        // The start ping has no body. The report follows twice, first the refused and then the
        // accepted request, and both bodies equal standard output exactly.
        EXPECT_EQ(monitor.Requests(),
                  (std::vector<std::string>{"POST " + monitor.path() + "/start|",
                                            "POST " + monitor.path() + "|" + report,
                                            "POST " + monitor.path() + "|" + report}));
        // The ping address and the archive are removed, so the next block does not inherit them.
        fs::remove(dir / "saklama.ini");
        fs::remove(Archive());
    }
    {  // Failure: the code in the address, the error in the body.
        Monitor monitor("/hb-fail-" + db->name());
        monitor.Route("/start");
        monitor.Route("/3");
        const std::string password = "pw-" + db->name();
        backuptest::WritePrivateFile(dir / "ip.txt",
                                     "127.0.0.1:" + refusing.Text() + "\nu\n" + password + "\n");
        auto r = Run({"--ping-url", base + monitor.path()});
        EXPECT_EQ(r.status, 3) << r.err;
        // A failed run writes everything to standard error, so the body must equal it to the last
        // line feed.
        EXPECT_EQ(monitor.Requests(),
                  (std::vector<std::string>{"POST " + monitor.path() + "/start|",
                                            "POST " + monitor.path() + "/3|" + r.err}));
        EXPECT_EQ(r.err.find(password), std::string::npos);
    }
    {  // A failed upload: the body says the archive is in place, where, and
       // what the server answered; the FTP password is in none of it.
        const std::string ftpRoot = dbvtest::Setting("DBV_FTP_ROOT");
        if (!ftpRoot.empty()) {
            // Puts back the ip.txt that the block before pointed at a closed port.
            backuptest::WriteConfig(dir.path(), db->name());
            const std::string plate = "hb-" + db->name();
            fs::create_directories(ftpRoot + "/dbler/" + plate);
            db->Exec("UPDATE ayarlar SET bulutyedekleme = 1, levhano = '" + plate + "'");
            const std::string ftpPassword = "wrong-" + db->name();
            WriteCloudSettings(ftpPassword);
            Monitor monitor("/hb-upload-" + db->name());
            monitor.Route("/start");
            monitor.Route("/5");
            auto r = Run({"--ping-url", base + monitor.path()});
            EXPECT_EQ(r.status, 5) << r.err;
            const std::string archive = Archive();
            ASSERT_FALSE(archive.empty());
            const auto requests = monitor.Requests();
            ASSERT_EQ(requests.size(), 2u);
            const std::string body = requests[1];
            // rfind with position 0 can only match at the beginning, so this tests the start of
            // the request.
            EXPECT_EQ(body.rfind("POST " + monitor.path() + "/5|", 0), 0u) << body;
            EXPECT_NE(body.find("Dosyaya başarıyla kaydedildi...\n" + archive +
                                "\nArşiv yerinde, ama bulut adımı başarısız oldu:\n"),
                      std::string::npos)
                << body;
            EXPECT_NE(body.find("530 Authentication failed."), std::string::npos) << body;
            // What was made comes before what went wrong, so a reader of the monitor sees first
            // that a local archive exists.
            EXPECT_LT(body.find(archive), body.find("530 Authentication failed.")) << body;
            EXPECT_EQ(body.find(ftpPassword), std::string::npos) << body;
            fs::remove(dir / "bulut.ini");
            fs::remove(archive);
            fs::remove_all(ftpRoot + "/dbler/" + plate);
            db->Exec("UPDATE ayarlar SET bulutyedekleme = 0");
        }
    }
    {  // No monitor listening: a warning, and the backup succeeds.
        backuptest::WriteConfig(dir.path(), db->name());
        const std::string port = refusing.Text();
        auto r = Run({"--ping-url", "http://127.0.0.1:" + port + "/secret-token"});
        // The backup counts, not the monitor: a ping that cannot be delivered leaves the exit code
        // at 0.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(Archive().empty());
        EXPECT_NE(
            r.err.find("Uyarı: izleme adresine bildirilemedi (http://127.0.0.1:" + port + ")"),
            std::string::npos)
            << r.err;
        // The path of a ping address may itself be the key to the monitor, so the warning names
        // only the scheme, host and port.
        EXPECT_EQ(r.err.find("secret-token"), std::string::npos) << r.err;
    }
}

}  // namespace
