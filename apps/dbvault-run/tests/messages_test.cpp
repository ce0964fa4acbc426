// One failure of each kind, made by running dbvault-run and dbvault-restore
// against the services' servers: each message names where the fault is (the
// file, with its absolute path, and its key; the server's host:port and the
// file that named it; the remote folder or address), and what we say around
// the server's, libcurl's or the system's own words is Turkish.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>

#include "tests/support/backup_fixture.h"
#include "tests/support/test_age.h"
#include "tests/support/test_env.h"
#include "tests/support/test_mysql.h"

namespace fs = std::filesystem;

namespace {

// The English words of a sentence of ours; none is a Turkish word.
const std::set<std::string> kEnglish = {
    "the",    "is",      "are",      "was",       "cannot",  "not",    "no",      "of",
    "and",    "file",    "could",    "error",     "missing", "line",   "archive", "database",
    "server", "nothing", "restored", "statement", "refused", "failed", "unknown", "needs",
    "a",      "an",      "only",     "its",       "own",     "that",   "which",   "for",
    "drill",  "with",    "without",  "from",      "into",    "holds"};

// The English words of `text` outside its quoted parts ("…", `…`): a
// path, a name or a value the message quotes is not ours.
std::vector<std::string> EnglishWords(std::string text) {
    // Each quoted part, up to its closing quote, becomes a blank.
    for (size_t at = 0; (at = text.find_first_of("\"`", at)) != std::string::npos;) {
        // The closing quote must be the same character as the opening one, so a backtick inside
        // "…" does not end the part. A quote that is never closed ends the loop, and the text from
        // there on is checked as ours.
        const size_t end = text.find(text[at], at + 1);
        if (end == std::string::npos) break;
        // One blank takes the place of the whole part, so the words on either side stay apart. In
        // `a "b c" d` the quote at 2 closes at 6, those five characters become one space, and the
        // search goes on from 3.
        text.replace(at, end + 1 - at, " ");
        ++at;
    }
    // A path or an address (a token with '/' or ':') holds no words of
    // ours either.
    std::vector<std::string> found;
    std::istringstream tokens(text);
    for (std::string token; tokens >> token;) {
        // The whole token is dropped, not only the piece around the '/' or ':'. Unquoted paths and
        // host:port pairs go this way.
        if (token.find_first_of("/:") != std::string::npos) continue;
        std::string word;
        // The index runs one past the end, where a blank is supplied, so the last word of the
        // token is also closed and looked up.
        for (size_t i = 0; i <= token.size(); ++i) {
            // Unsigned, because a negative char may not be passed to isalpha, and the comparison
            // with 0x80 would not hold for it.
            const unsigned char ch = i < token.size() ? token[i] : ' ';
            // Bytes from 0x80 up are parts of UTF-8 letters such as ç or ı and must stay in the
            // word. Were they separators, "açan" would fall into "a" and "an", both in kEnglish.
            if (std::isalpha(ch) || ch >= 0x80) {
                word += static_cast<char>(std::tolower(ch));
            } else {
                // Only whole words count, so a Turkish word that merely contains an English one
                // passes. An empty word, left by two separators in a row, is not in the set.
                if (kEnglish.count(word)) found.push_back(word);
                word.clear();
            }
        }
    }
    return found;
}

// Fixture that makes one scratch database and one good archive of it per test. Site() then gives a
// case its own folder, so files that one case removes or spoils are not seen by the next.
class MessagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip leaves SetUp here, with db null and archive empty. TearDown still runs after a
        // skip, which is why it tests db.
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        db = std::make_unique<dbvtest::ScratchDatabase>("ms");
        // The levhano value, ms- and the database's name, is also the name of the folder that the
        // registration case makes on the FTP server and TearDown removes. bulutyedekleme starts at
        // 0; the FTP and S3 cases raise it for their own run.
        db->Exec(
            "CREATE TABLE t (id INT PRIMARY KEY, ad VARCHAR(20)); INSERT INTO t VALUES (1, 'bir');"
            "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
            "INSERT INTO ayarlar VALUES (0, 'ms-" +
            db->name() + "');");
        fs::create_directories(base / "kaynak");
        // The archive lies in kaynak, apart from the folders of the cases. Cases that need a
        // damaged, altered or encrypted archive make their own from it.
        archive = backuptest::ArchiveOfRun(base / "kaynak", db->name());
    }
    void TearDown() override {
        const std::string ftpRoot = dbvtest::Setting("DBV_FTP_ROOT");
        // An empty setting must not get this far: the path would then begin at the root of the
        // file system. A folder that was never made is no error for remove_all.
        if (!ftpRoot.empty() && db) fs::remove_all(ftpRoot + "/dbler/ms-" + db->name());
        for (const auto& d : targets) dbvtest::Sql("DROP DATABASE IF EXISTS `" + d + "`");
    }
    // A folder of its own for a case, with dbvault-run, ip.txt and
    // yedekleme.ini of this test's database.
    std::string Site(const std::string& name) {
        // `name` must be new within the test, since copy_file throws when the target file already
        // exists.
        const std::string d = base / name;
        fs::create_directories(d);
        fs::copy_file(dbvtest::BinDir() + "/dbvault-run", d + "/dbvault-run");
        backuptest::WriteConfig(d, db->name());
        return d;
    }
    std::string Target() {
        targets.push_back(db->name() + "_h" + std::to_string(targets.size()));
        return targets.back();
    }
    // The password is not among these arguments; the test passes it in MYSQL_PWD.
    std::vector<std::string> ServerArgs() const {
        return {"--host", "127.0.0.1",           "--port", std::to_string(dbvtest::Server().port),
                "--user", dbvtest::Server().user};
    }

    std::unique_ptr<dbvtest::ScratchDatabase> db;
    dbvtest::TempDir base;
    std::string archive;
    std::vector<std::string> targets;
    // Kept for the whole test, because the cases take its number when the table is built and
    // connect to it later. It serves as the MariaDB port and, in the registration case, as
    // http_port.
    dbvtest::RefusingPort refusing;
};

// Every failure is a row of one table. The loop at the end prepares the row's folder, runs its
// command there, and checks the exit status, the places named, and the language of the text before
// the foreign words.
TEST_F(MessagesTest, EachFailureNamesWhereAndSpeaksTurkish) {
    // Stops here without an archive, since many restore cases read it.
    ASSERT_FALSE(archive.empty());
    const std::string restore = dbvtest::BinDir() + "/dbvault-restore";
    const std::string pwd = "MYSQL_PWD=" + dbvtest::Server().password;
    struct Case {
        const char* what;
        // Prepares the case's folder; the command to run there.
        std::function<std::vector<std::string>(const std::string& dir)> prepare;
        // The expected exit status. It may be 0: an unanswered registration leaves the run
        // successful, yet its message must still be on standard error.
        int status;
        // Parts of standard error that say where; "{dir}" stands for the
        // case's folder.
        std::vector<std::string> where;
        // Where the words of the server, libcurl or the system begin ("":
        // none); only the text before is ours.
        std::string foreign;
        // These two come last with defaults, so most rows can leave them out. The S3 row has to
        // write false for needsFtp to reach needsS3.
        bool needsFtp = false;
        bool needsS3 = false;
    };
    const std::string port = refusing.Text();
    // The store's host:port.
    const std::string s3Where =
        dbvtest::S3StoreAvailable() ? dbvtest::S3StoreOfServices().endpoint.substr(7) : "";
    // The lambdas capture by reference and run only in the loop below, so a change to the database
    // or a file happens just before the run it is meant for. The strings in `where`, though, are
    // put together here, even for rows that are later passed over.
    std::vector<Case> cases = {
        {"dbvault-run: no ip.txt",
         [&](const std::string& d) {
             fs::remove(d + "/ip.txt");
             return std::vector<std::string>{d + "/dbvault-run", "-q"};
         },
         2,
         {"\"{dir}/ip.txt\""},
         ""},
        {"dbvault-run: no yedekleme.ini",
         [&](const std::string& d) {
             // Here the reason comes from the system in English. Everything from "Cannot open
             // file" on is left out of the language check; "cannot" and "file" would otherwise
             // fail it.
             fs::remove(d + "/yedekleme.ini");
             return std::vector<std::string>{d + "/dbvault-run", "-q"};
         },
         2,
         {"\"{dir}/yedekleme.ini\""},
         "Cannot open file"},
        {"dbvault-run: a port that is no number in ip.txt",
         [&](const std::string& d) {
             backuptest::WritePrivateFile(d + "/ip.txt", "127.0.0.1:34x3\nu\npw-bozuk\n");
             return std::vector<std::string>{d + "/dbvault-run", "-q"};
         },
         2,
         {"\"{dir}/ip.txt\" satır 1"},
         ""},
        {"dbvault-run: the server unreachable",
         [&](const std::string& d) {
             backuptest::WritePrivateFile(d + "/ip.txt", "127.0.0.1:" + port + "\nu\npw-yok\n");
             return std::vector<std::string>{d + "/dbvault-run", "-q"};
         },
         3,
         {"127.0.0.1:" + port, "ip.txt \"{dir}/ip.txt\""},
         "Can't connect"},
        {"dbvault-run: the login refused",
         [&](const std::string& d) {
             // The server is the real one and only the login is wrong. The status is 3, as for an
             // unreachable server; the server's own words tell the two apart.
             backuptest::WritePrivateFile(d + "/ip.txt",
                                          backuptest::ServerLine() + "\nms_nobody\npw-yanlis\n");
             return std::vector<std::string>{d + "/dbvault-run", "-q"};
         },
         3,
         {"127.0.0.1:" + std::to_string(dbvtest::Server().port), "ip.txt \"{dir}/ip.txt\""},
         "Access denied"},
        {"dbvault-run: a misspelt key of bulut.ini",
         [&](const std::string& d) {
             // bulutyedekleme is still 0 in this run, unlike in the FTP and S3 cases, and the
             // misspelt key must stop it all the same.
             backuptest::WritePrivateFile(d + "/bulut.ini", "[bulut]\nhots=127.0.0.1\n");
             return std::vector<std::string>{d + "/dbvault-run", "-q"};
         },
         2,
         {"{dir}/bulut.ini", "hots"},
         ""},
        {"dbvault-run: a misspelt key of saklama.ini",
         [&](const std::string& d) {
             dbvtest::WriteFile(d + "/saklama.ini", "[saklama]\nsaatlk=24\n");
             return std::vector<std::string>{d + "/dbvault-run", "-q"};
         },
         2,
         {"{dir}/saklama.ini", "saatlk"},
         ""},
        {"dbvault-run: the lock held by another run",
         [&](const std::string& d) {
             // A holder of the lock, as a run holds it, around the run.
             return std::vector<std::string>{
                 "/usr/bin/python3", "-c",
                 "import fcntl,subprocess,sys\n"
                 "f = open(sys.argv[1], 'w')\n"
                 "fcntl.flock(f, fcntl.LOCK_EX)\n"
                 "r = subprocess.run([sys.argv[2], '-q'], stderr=subprocess.PIPE)\n"
                 "sys.stderr.buffer.write(r.stderr)\n"
                 "sys.exit(r.returncode)\n",
                 d + "/." + db->name() + "-yedek.lock", d + "/dbvault-run"};
         },
         6,
         {"\"{dir}/." + db->name() + "-yedek.lock\""},
         ""},
        {"dbvault-restore: no ip.txt",
         [&](const std::string& d) {
             // No --host is given, so the server has to come from ip.txt in the working folder.
             // The restore reports this with 1, where dbvault-run uses 2.
             fs::remove(d + "/ip.txt");
             return std::vector<std::string>{restore, archive, "--drill"};
         },
         1,
         {"\"{dir}/ip.txt\""},
         "Cannot open file"},
        {"dbvault-restore: the server unreachable",
         [&](const std::string&) {
             // The address comes from the options, so the message must give the command line as
             // its source, not a file. The next case is the counterpart, with ip.txt as the
             // source.
             return std::vector<std::string>{restore,  archive, "--drill", "--host", "127.0.0.1",
                                             "--port", port,    "--user",  "u"};
         },
         1,
         {"127.0.0.1:" + port + " (komut satırı)"},
         "Can't connect"},
        {"dbvault-restore: the server of ip.txt unreachable",
         [&](const std::string& d) {
             backuptest::WritePrivateFile(d + "/ip.txt", "127.0.0.1:" + port + "\nu\npw-yok\n");
             return std::vector<std::string>{restore, archive, "--drill"};
         },
         1,
         {"127.0.0.1:" + port + " (ip.txt \"{dir}/ip.txt\")"},
         "Can't connect"},
        {"dbvault-restore: a missing archive, named relative",
         [&](const std::string&) {
             // The name is given relative, but the message must show it absolute, resolved against
             // the case's folder in which the command runs.
             auto a = std::vector<std::string>{restore, "yok.zip", "--drill"};
             for (auto& s : ServerArgs()) a.push_back(s);
             return a;
         },
         4,
         {"\"{dir}/yok.zip\""},
         "No such file"},
        {"dbvault-restore: a damaged archive",
         [&](const std::string& d) {
             std::string bytes = dbvtest::ReadFile(archive);
             // A ZIP keeps its central directory at the end, so half of the bytes is an archive
             // without one.
             bytes.resize(bytes.size() / 2);
             dbvtest::WriteFile(d + "/kesik.zip", bytes);
             auto a = std::vector<std::string>{restore, "kesik.zip", "--drill"};
             for (auto& s : ServerArgs()) a.push_back(s);
             return a;
         },
         4,
         {"\"{dir}/kesik.zip\""},
         ""},
        {"dbvault-restore: a refused statement",
         [&](const std::string& d) {
             const std::string altered =
                 backuptest::AlteredArchive(archive, d + "/degisik", [](std::string& s) {
                     // The statement goes in on a line of its own before the first LOCK TABLES. If
                     // the script held no such text, find would give npos and insert would throw.
                     s.insert(s.find("LOCK TABLES"), "SET GLOBAL max_connections = 7;\r\n");
                 });
             auto a = std::vector<std::string>{restore, altered, "--drill"};
             for (auto& s : ServerArgs()) a.push_back(s);
             return a;
         },
         6,
         {"\"{dir}/degisik/a.zip\"", "satır "},
         ""},
        {"dbvault-restore: a target that holds tables",
         [&](const std::string&) {
             // The target is the test's own database, which holds t and ayarlar. The refusal also
             // protects the later cases, which still back up this database.
             auto a = std::vector<std::string>{restore, archive, "--database", db->name()};
             for (auto& s : ServerArgs()) a.push_back(s);
             return a;
         },
         1,
         {"`" + db->name() + "`"},
         ""},
        {"dbvault-restore: an encrypted archive without an identity",
         [&](const std::string& d) {
             // The header line alone is enough, since the restore must stop for want of an
             // identity and never gets to decrypt.
             dbvtest::WriteFile(d + "/a.zip.age", "age-encryption.org/v1\n");
             auto a = std::vector<std::string>{restore, "a.zip.age", "--drill"};
             for (auto& s : ServerArgs()) a.push_back(s);
             return a;
         },
         7,
         {"\"{dir}/a.zip.age\""},
         ""},
        {"dbvault-restore: a public key as identity",
         [&](const std::string& d) {
             const auto key = dbvtest::MakeAgeKey(d + "/anahtar.txt");
             dbvtest::WriteFile(d + "/a.zip.age",
                                dbvtest::AgeEncrypt({key.recipient}, dbvtest::ReadFile(archive)));
             // The archive is properly encrypted to this very key and the file is private, so the
             // only fault left is that it holds the public half.
             backuptest::WritePrivateFile(d + "/ortak.txt", key.recipient + "\n");
             auto a = std::vector<std::string>{restore, "a.zip.age", "--drill", "--identity",
                                               "ortak.txt"};
             for (auto& s : ServerArgs()) a.push_back(s);
             return a;
         },
         7,
         {"{dir}/ortak.txt"},
         ""},
        {"dbvault-restore: a password file others may read",
         [&](const std::string& d) {
             // The chmod after this sets the mode outright, because the umask could have left the
             // new file closed to others.
             dbvtest::WriteFile(d + "/parola", "x\n");
             ::chmod((d + "/parola").c_str(), 0644);
             return std::vector<std::string>{restore,  archive,           "--drill",
                                             "--host", "127.0.0.1",       "--user",
                                             "u",      "--password-file", "parola"};
         },
         1,
         {"{dir}/parola"},
         ""},
        {"dbvault-run: the FTP login refused",
         [&](const std::string& d) {
             // The user is the right one and only the password is wrong, so the server answers
             // with FTP's reply 530, where its own words begin.
             db->Exec("UPDATE ayarlar SET bulutyedekleme = 1");
             backuptest::WritePrivateFile(
                 d + "/bulut.ini",
                 "[bulut]\nhost=127.0.0.1\nuser=" + dbvtest::Setting("DBV_FTP_USER") +
                     "\npassword=yanlis-parola\nftp_port=" + dbvtest::Setting("DBV_FTP_PORT") +
                     "\n");
             return std::vector<std::string>{d + "/dbvault-run", "-q"};
         },
         5,
         {"127.0.0.1:" + dbvtest::Setting("DBV_FTP_PORT")},
         "530",
         true},
        {"dbvault-run: the registration unanswered",
         [&](const std::string& d) {
             // The folder and the login are in order, so the upload can succeed and only the HTTP
             // call, sent to the refusing port, fails.
             fs::create_directories(dbvtest::Setting("DBV_FTP_ROOT") + "/dbler/ms-" + db->name());
             db->Exec("UPDATE ayarlar SET bulutyedekleme = 1");
             backuptest::WritePrivateFile(
                 d + "/bulut.ini",
                 "[bulut]\nhost=127.0.0.1\nuser=" + dbvtest::Setting("DBV_FTP_USER") +
                     "\npassword=" + dbvtest::Setting("DBV_FTP_PASSWORD") + "\nftp_port=" +
                     dbvtest::Setting("DBV_FTP_PORT") + "\nhttp_port=" + port + "\n");
             return std::vector<std::string>{d + "/dbvault-run", "-q"};
         },
         0,
         {"http://127.0.0.1:" + port + "/son-eklenen-db-kayit.php"},
         "Failed to connect",
         true},
        {"dbvault-run: the S3 store refuses the secret",
         [&](const std::string& d) {
             // The access key is valid and only the secret is wrong, so the store answers with a
             // signature error and not with an unknown key.
             db->Exec("UPDATE ayarlar SET bulutyedekleme = 1");
             const auto store = dbvtest::S3StoreOfServices();
             backuptest::WritePrivateFile(
                 d + "/bulut.ini", "[s3]\nendpoint=" + store.endpoint + "\nregion=" + store.region +
                                       "\nbucket=ms-" + db->name() + "\naccess_key=" +
                                       store.access_key + "\nsecret_key=yanlis-gizli\n");
             return std::vector<std::string>{d + "/dbvault-run", "-q"};
         },
         5,
         {s3Where},
         "SignatureDoesNotMatch",
         false,
         true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // Must come before Site() and prepare(), which would otherwise work with empty settings. A
        // missing service passes over its own rows only.
        if (c.needsFtp && dbvtest::Setting("DBV_FTP_ROOT").empty()) continue;
        if (c.needsS3 && !dbvtest::S3StoreAvailable()) continue;
        const std::string d = Site("k" + std::to_string(i));
        // After Site(), because prepare() removes or overwrites files that Site() has put there.
        const std::vector<std::string> args = c.prepare(d);
        const auto r = dbvtest::Run(args, {}, {pwd}, d);
        // Set back after every run, not only after those that raised it, so the next case starts
        // without an upload.
        db->Exec("UPDATE ayarlar SET bulutyedekleme = 0");
        EXPECT_EQ(r.status, c.status) << r.err << r.out;
        // A copy, since the placeholder is filled in place and the case is const.
        for (std::string where : c.where) {
            // Repeats until no placeholder is left; 5 is the length of "{dir}". With the folder
            // /tmp/x/k0, "{dir}/ip.txt" becomes /tmp/x/k0/ip.txt.
            for (size_t at; (at = where.find("{dir}")) != std::string::npos;)
                where.replace(at, 5, d);
            EXPECT_NE(r.err.find(where), std::string::npos) << where << "\n" << r.err;
        }
        // If the foreign words are absent, find gives npos and substr returns the whole text. The
        // next check catches this: `ours` is then as long as standard error, not shorter.
        const std::string ours = c.foreign.empty() ? r.err : r.err.substr(0, r.err.find(c.foreign));
        EXPECT_TRUE(c.foreign.empty() || ours.size() < r.err.size()) << c.foreign << "\n" << r.err;
        std::ostringstream words;
        // The words are joined into one string, so a failure prints all the English words found
        // and not just their number.
        for (const auto& w : EnglishWords(ours)) words << w << " ";
        EXPECT_EQ(words.str(), "") << ours;
        // With this variable set, the messages of passing cases are printed too, to be read
        // through by eye.
        if (std::getenv("DBV_SHOW_MESSAGES")) std::cerr << "== " << c.what << "\n" << r.err;
    }
}

}  // namespace
