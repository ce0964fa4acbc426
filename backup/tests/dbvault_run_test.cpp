// dbvault-run: the same run without a window, its output and exit status,
// and the real cloud upload and registration.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "backup/tests/backup_fixture.h"
#include "platform/mysql.h"
#include "tests/support/test_age.h"
#include "tests/support/test_mysql.h"

namespace fs = std::filesystem;

namespace {

// Runs the real dbvault-run as a child process and judges it by its standard output, standard
// error, exit status and the files it leaves. Before each test, SetUp() makes a scratch database
// and puts a copy of the program in a temporary folder; the test then writes the configuration
// there, starts the run and looks for the archive in the same folder. Two tests hold table `t`
// from a second connection, so that the run stops at a known point while its progress line or its
// reaction to a signal is observed. The cloud tests also need an FTP and an HTTP server, named by
// settings, and are skipped without an FTP root.
class DbvaultRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip here returns from SetUp() and the test body is not run, so the bodies can use db
        // without a null check.
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        db = std::make_unique<dbvtest::ScratchDatabase>("cr");
        // The default character set is changed before the tables are created because a table takes
        // it at creation: the text arrives as utf8mb4 and is stored as latin5. bulutyedekleme
        // starts at 0; the cloud tests set it to 1.
        db->Exec(
            "SET NAMES utf8mb4; ALTER DATABASE CHARACTER SET latin5; CREATE TABLE t (id INT "
            "PRIMARY KEY, ad VARCHAR(20));"
            "INSERT INTO t VALUES (1, 'Öğün');"
            "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
            "INSERT INTO ayarlar VALUES (0, '34 Çankaya');");
        // A copy of the program: the archive goes beside it.
        fs::copy_file(dbvtest::BinDir() + "/dbvault-run", dir / "dbvault-run");
    }
    // The working directory is the folder that holds the program copy and the configuration files.
    dbvtest::CommandResult Run() { return dbvtest::Run({dir / "dbvault-run"}, {}, {}, dir.path()); }
    // Returns the first .zip found, or an empty string when there is none. A test that runs the
    // program more than once has to remove the earlier archive first, or this may return the old
    // one.
    std::string Archive() {
        for (auto& f : backuptest::FilesIn(dir.path()))
            if (f.ends_with(".zip")) return dir / f;
        return {};
    }
    // Holds the table `t` from a second connection: the run waits in the
    // server when it reaches it.
    void LockTable() {
        // The lock belongs to the session of `locker`, so it lasts beyond this method until that
        // connection is closed. locker.Close() is how the tests let the run go on.
        dbvtest::UseTestServer(locker, db->name());
        locker.Open();
        locker.Execute("LOCK TABLES t WRITE");
    }
    // True once a connection waits for the lock of LockTable().
    bool SomeoneWaitsForTheLock() {
        // The filter on the scratch database's name keeps sessions of other databases on the same
        // server out of the count. The answer is text, so no waiting session reads as "0" and a
        // newline.
        return dbvtest::Sql("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" +
                            db->name() + "' AND STATE LIKE '%metadata lock%'") != "0\n";
    }
    // Null until SetUp() has passed the server check. Members are destroyed in reverse order, so
    // `locker` goes before the database it may hold a lock in.
    std::unique_ptr<dbvtest::ScratchDatabase> db;
    dbvtest::TempDir dir;
    TMySqlConnection locker;
};

// posix_spawn() takes the environment as an argument; passing this one gives the child the same
// environment as the test.
extern "C" char** environ;

TEST_F(DbvaultRunTest, PrintsTheReportAndSucceeds) {
    backuptest::WriteConfig(dir.path(), db->name());
    auto r = Run();
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(Archive().empty());
    // The figures that differ from run to run are taken out first; the rest is compared whole, so
    // one extra line of output fails the test.
    EXPECT_EQ(backuptest::WithoutRunFigures(r.out, Archive(), '\n'),
              "Dosyaya başarıyla kaydedildi...\n" + Archive() + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(backuptest::ZipMembers(Archive()).size(), 1u);
}

// The cases share one folder and one database and build on each other, so their order matters. The
// first needs a folder without configuration, the second writes it and drops ayarlar, and the
// third runs with ayarlar still gone, yet must complain about the name.
TEST_F(DbvaultRunTest, FailuresGoToStandardErrorWithAFailingStatus) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        // Only the end of standard error is compared, so the text before it may vary.
        std::string error;
    } cases[] = {
        {"no ip.txt", [] {}, "MySQL Login dosyası yok!\n"},
        {"no ayarlar",
         [&] {
             backuptest::WriteConfig(dir.path(), db->name());
             db->Exec("DROP TABLE IF EXISTS ayarlar");
         },
         "ayarlar' doesn't exist\n"},
        {"a NUL byte in the database name",
         [&] {
             // WriteConfig() comes first so that the login is in place; then only the database
             // name is overwritten. The NUL is built with std::string(1, '\0') because a plain
             // "\0" literal would be appended as an empty string. The message must show the byte
             // as a backslash and a zero.
             backuptest::WriteConfig(dir.path(), db->name());
             dbvtest::WriteFile(dir / "yedekleme.ini", db->name() + std::string(1, '\0') + "x\n");
         },
         "kullanılamaz: \"" + db->name() + "\\0x\"\n"},
    };
    for (auto& c : cases) {
        c.prepare();
        auto r = Run();
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_TRUE(r.err.ends_with(c.error)) << c.what << ": " << r.err;
        // Nothing of a failed run may reach standard output, where a caller expects the report.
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
    // The added rows start at 2 because SetUp() already stored id 1 and id is the primary key.
    // seq_2_to_20000 is a table of MariaDB's sequence engine and gives 19999 rows.
    backuptest::WriteConfig(dir.path(), db->name());
    // A run without a limit comes first, to measure the archive that the two limits are derived
    // from.
    auto first = Run();
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string archive = Archive();
    // Counted in KiB because bash's `ulimit -f` takes units of 1024 bytes. The division rounds
    // down: an archive of 300000 bytes gives 292.
    const uint64_t archiveKiB = fs::file_size(archive) / 1024;
    const std::string script = backuptest::ZipMember(archive, backuptest::ZipMembers(archive)[0]);
    // Without this the first limit would prove nothing. With an archive of 300000 bytes the limit
    // is 292 + 64 = 356 KiB, while the script is over 585 KiB, so a run that put the whole script
    // on disk would fail.
    ASSERT_GT(script.size(), 2 * fs::file_size(archive)) << "the case needs a larger script";
    // Removed so that Archive() can find only what the next run writes.
    fs::remove(archive);

    // The shell lowers its own limit and exec then replaces it with dbvault-run, so the limit
    // holds for the program and not for the test process.
    const auto limited = [&](uint64_t kib) {
        return dbvtest::Run(
            {"/bin/bash", "-c", "ulimit -f " + std::to_string(kib) + "; exec ./dbvault-run"}, {},
            {}, dir.path());
    };
    // The extra 64 KiB covers the part lost in rounding down and a small difference in size
    // between two archives of the same data.
    auto r = limited(archiveKiB + 64);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(Archive().empty());
    // The script must equal the first one byte for byte, which also means that it can hold nothing
    // that changes from run to run, such as a time.
    EXPECT_EQ(backuptest::ZipMember(Archive(), backuptest::ZipMembers(Archive())[0]), script);
    // The listing at the end must show only what the failing run leaves, so this archive has to go
    // first.
    fs::remove(Archive());

    // The write that passes the limit fails with SIGXFSZ.
    r = limited(archiveKiB / 2);
    // The status follows the shell's convention of 128 plus the signal number; SIGXFSZ is 25 on
    // x86 and ARM Linux, which gives 153.
    EXPECT_EQ(r.status, 128 + SIGXFSZ) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    // The whole listing is compared, in alphabetical order, so a leftover fails the test whatever
    // its name is.
    EXPECT_EQ(backuptest::FilesIn(dir.path()),
              (std::vector<std::string>{"dbvault-run", "ip.txt", "yedekleme.ini"}))
        << "the run's partial files are removed";
}

// DBV_FTP_ROOT is the server's root as a local path, so the test makes the target folder and reads
// the uploaded file directly, without an FTP client.
TEST_F(DbvaultRunTest, UploadsToTheCloudAndRegisters) {
    const std::string ftpRoot = dbvtest::Setting("DBV_FTP_ROOT");
    if (ftpRoot.empty()) GTEST_SKIP() << "no FTP server configured";
    db->Exec("SET NAMES utf8mb4; UPDATE ayarlar SET bulutyedekleme = 1");
    // The last part is the levhano that SetUp() stored. The two must stay equal, because the
    // upload is looked for in this folder.
    const std::string folder = ftpRoot + "/dbler/34 Çankaya";
    fs::create_directories(folder);
    backuptest::WriteConfig(dir.path(), db->name());
    // Holds the FTP password, so the mode is narrowed to 0600 before the run reads it.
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
    EXPECT_EQ(
        backuptest::WithoutRunFigures(r.out, archive, '\n'),
        "Dosyaya başarıyla kaydedildi...\n" + archive + "\nDosyaya başarıyla buluta yüklendi...\n");
    EXPECT_EQ(dbvtest::ReadFile(folder + "/" + name), dbvtest::ReadFile(archive));

    // Asks the test HTTP server for the requests it has received and prints those whose target
    // contains the archive's name; requests with other names on the same server are left out. The
    // port is sys.argv[1] and the name sys.argv[2].
    auto requests =
        dbvtest::Run({"/usr/bin/python3", "-c",
                      "import json,sys,urllib.request\n"
                      "r=json.load(urllib.request.urlopen('http://127.0.0.1:'+sys.argv[1]+'/"
                      "__control/requests'))\n"
                      "for q in r:\n"
                      "  if sys.argv[2] in q['target']: print(q['method'], q['target'])",
                      dbvtest::Setting("DBV_HTTP_PORT"), name});
    // Exactly one request is expected. The plate is percent-encoded from UTF-8 although the table
    // holds latin5: the space becomes %20, and Ç becomes %C3%87, not the single latin5 byte C7.
    EXPECT_EQ(
        requests.out,
        "GET /son-eklenen-db-kayit.php?levhano=34%20%C3%87ankaya&soneklenendb=" + name + "\n");
    // The folder lies under the server's root, outside the fixture's temporary folder, so the test
    // removes it itself.
    fs::remove_all(folder);
}

// With encrypt_to the server gets only the archive encrypted to the
// operator's key, under the name the registration gives.
TEST_F(DbvaultRunTest, UploadsTheEncryptedCopyAndRegistersItsName) {
    const std::string ftpRoot = dbvtest::Setting("DBV_FTP_ROOT");
    if (ftpRoot.empty()) GTEST_SKIP() << "no FTP server configured";
    // The process id keeps the marker and the plate apart from those of another test process on
    // the same servers. The plate has only characters that a URL carries unescaped, so the
    // expected request below can use it as it is.
    const std::string marker = "GIZLI-MUSTERI-" + std::to_string(::getpid());
    const std::string plate = "sifreli-" + std::to_string(::getpid());
    db->Exec("UPDATE ayarlar SET bulutyedekleme = 1, levhano = '" + plate +
             "'; INSERT INTO t VALUES (2, '" + marker + "')");
    const std::string folder = ftpRoot + "/dbler/" + plate;
    fs::create_directories(folder);
    // The run is given only the recipient, through encrypt_to; the identity file is used by the
    // test alone, to decrypt what was stored.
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
    // Both names are checked: the plain one must be absent and the one with .age must be there.
    EXPECT_FALSE(fs::exists(folder + "/" + name));
    const std::string stored = dbvtest::ReadFile(folder + "/" + name + ".age");
    EXPECT_EQ(stored.find(marker), std::string::npos) << "plaintext on the server";
    auto opened = dbvtest::AgeDecrypt(key.identity_file, stored);
    EXPECT_EQ(opened.status, 0) << opened.err;
    // Decrypting must give back the local archive byte for byte, so the copy beside the program
    // stays an ordinary zip. Comparing inside EXPECT_TRUE keeps the binary data out of a failure
    // message.
    EXPECT_TRUE(opened.out == dbvtest::ReadFile(archive));
    // `unzip -p` writes the unpacked script to standard output. Without this check, a backup that
    // missed the row would also pass the search for the marker on the server.
    auto script = dbvtest::Run({"unzip", "-p", archive});
    EXPECT_NE(script.out.find(marker), std::string::npos) << "the marker is in the archive";

    // The search uses the name without .age, so a registration under the plain name would be
    // listed too and would fail the comparison.
    auto requests =
        dbvtest::Run({"/usr/bin/python3", "-c",
                      "import json,sys,urllib.request\n"
                      "r=json.load(urllib.request.urlopen('http://127.0.0.1:'+sys.argv[1]+'/"
                      "__control/requests'))\n"
                      "for q in r:\n"
                      "  if sys.argv[2] in q['target']: print(q['method'], q['target'])",
                      dbvtest::Setting("DBV_HTTP_PORT"), name});
    EXPECT_EQ(requests.out, "GET /son-eklenen-db-kayit.php?levhano=" + plate +
                                "&soneklenendb=" + name + ".age\n");
    fs::remove_all(folder);
}

// All three cases wait on the locked table, so the two silent ones had as much time to draw a line
// as the one that must draw it.
TEST_F(DbvaultRunTest, ProgressLineOnlyOnATerminalAndNotWhenQuiet) {
    backuptest::WriteConfig(dir.path(), db->name());
    // Runs dbvault-run with standard error on a pseudo-terminal (or a pipe)
    // and standard output on a pipe; prints what each received, split by a
    // marker, and the exit status.
    const std::string runner =
        "import os,pty,subprocess,sys\n"
        "tty = sys.argv[1] == 'tty'\n"
        "m, s = pty.openpty() if tty else os.pipe()\n"
        "p = subprocess.Popen(sys.argv[2:], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,"
        " stderr=s)\n"
        "os.close(s)\n"
        "err = b''\n"
        "while True:\n"
        "  try: b = os.read(m, 65536)\n"
        "  except OSError: b = b''\n"
        "  if not b: break\n"
        "  err += b\n"
        "out = p.stdout.read(); p.wait()\n"
        "sys.stdout.buffer.write(err + b'<<ERR|OUT>>' + out + b'<<' + "
        "str(p.returncode).encode())\n";
    struct Case {
        const char* what;
        const char* stderrKind;
        std::vector<std::string> args;
        bool line;
    } cases[] = {
        {"terminal", "tty", {}, true},
        {"terminal, --quiet", "tty", {"--quiet"}, false},
        {"pipe (cron)", "pipe", {}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The archive of the case before is removed, so each run starts from the same folder.
        for (auto& f : backuptest::FilesIn(dir.path()))
            if (f.ends_with(".zip")) fs::remove(dir / f);
        // The run waits for the table a while, long enough for the display
        // to draw, then goes on to the end.
        LockTable();
        // A thread is needed because Run() blocks this one until the program ends. Until join()
        // only the thread uses `locker`, so the connection is not shared.
        std::thread unlock([&] {
            while (!SomeoneWaitsForTheLock())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            locker.Close();
        });
        // The runner sees stderrKind as sys.argv[1] and starts everything after it as the command.
        std::vector<std::string> argv = {"/usr/bin/python3", "-c", runner, c.stderrKind,
                                         dir / "dbvault-run"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The runner closes its own copy of the stderr end, so its loop stops when the program has
        // ended: a pipe then reads empty, and a pseudo-terminal on Linux raises OSError. Standard
        // output is read only after that, which works because the report is short enough to fit in
        // the pipe's buffer.
        auto r = dbvtest::Run(argv, {}, {}, dir.path());
        // Joined before the first ASSERT, which returns from the test on failure: destroying a
        // thread that is still joinable ends the whole test program. The next LockTable() also
        // needs `locker` free again.
        unlock.join();
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t marker = r.out.find("<<ERR|OUT>>");
        ASSERT_NE(marker, std::string::npos) << r.out;
        const std::string err = r.out.substr(0, marker);
        // 11 is the length of the marker <<ERR|OUT>>.
        const std::string out = r.out.substr(marker + 11);
        // r.status is the status of the Python runner; that of dbvault-run is the number after the
        // last "<<".
        EXPECT_TRUE(out.ends_with("<<0")) << out;
        EXPECT_TRUE(out.starts_with("Dosyaya başarıyla kaydedildi...\n")) << out;
        if (c.line) {
            // Redrawn in place: carriage return, the line, erase to its end;
            // the table, its share and the size; cleared before the report.
            EXPECT_NE(err.find("%  t ("), std::string::npos) << err;
            EXPECT_NE(err.find("  00:0"), std::string::npos) << err;
            EXPECT_NE(err.find("\x1b[K"), std::string::npos) << err;
            EXPECT_TRUE(err.ends_with("\r\x1b[K")) << err;
            // A terminal passes a newline on as carriage return and newline, so a display that
            // scrolled would be caught here.
            EXPECT_EQ(err.find('\n'), std::string::npos) << err;
        } else {
            // Nothing at all is allowed, not even the sequence that clears the line.
            EXPECT_EQ(err, "");
        }
    }
}

TEST_F(DbvaultRunTest, SigintAndSigtermStopTheRunLeavingNothingBehind) {
    backuptest::WriteConfig(dir.path(), db->name());
    const auto before = backuptest::FilesIn(dir.path());
    // The output files go to a folder of their own, because a file added beside the program would
    // break the comparison with `before`.
    dbvtest::TempDir logs;
    struct Case {
        int signal;
        // 128 plus the signal number: 128 + 15 = 143 for SIGTERM and 128 + 2 = 130 for SIGINT.
        int status;
    } cases[] = {{SIGTERM, 143}, {SIGINT, 130}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.signal);
        LockTable();
        // Spawned directly because the test needs the process id while the program is still
        // running. O_TRUNC empties the files of the case before.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (logs / "out.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (logs / "err.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string program = dir / "dbvault-run";
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        // The child takes its working directory from this process, so the test moves into the
        // folder for the spawn only. It moves back before the ASSERT on rc, so a failed spawn does
        // not leave later tests in the wrong folder.
        const std::string previous = fs::current_path();
        fs::current_path(dir.path());
        pid_t pid = 0;
        // posix_spawn() returns the error number itself; 0 means the child was started.
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        fs::current_path(previous);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0);

        // Mid-run: waiting in the server for the table.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The wait has an end, so a run that stops before it reaches the table cannot hang the
        // test.
        while (!SomeoneWaitsForTheLock() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(pid, c.signal);
        const auto sent = std::chrono::steady_clock::now();
        int status = 0;
        // The lock stays: only the stop can end this run soon.
        bool ended = false;
        while (std::chrono::steady_clock::now() - sent < std::chrono::seconds(20)) {
            // With WNOHANG the call returns 0 while the child runs and its pid once it has ended.
            // That call also reaps the child, so `ended` must prevent a second wait.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The lock is released before the blocking wait: a run that ignored the signal would still
        // be waiting for the table, and waitpid() would not return. The next LockTable() also
        // opens this connection anew.
        locker.Close();
        if (!ended) ::waitpid(pid, &status, 0);
        EXPECT_TRUE(ended) << "the signal did not stop the run";
        // The exit status means something only after a normal exit, so the program must catch the
        // signal and exit by itself rather than be killed by it.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        // Compared whole: standard error is a file here, so no progress line may come before the
        // message.
        EXPECT_EQ(dbvtest::ReadFile(logs / "err.txt"), "Yedekleme durduruldu.\n");
        EXPECT_EQ(dbvtest::ReadFile(logs / "out.txt"), "");
        EXPECT_EQ(backuptest::FilesIn(dir.path()), before);
    }
}

}  // namespace
