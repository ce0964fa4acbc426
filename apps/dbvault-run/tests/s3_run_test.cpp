// dbvault-run with the object store of bulut.ini's [s3] (the services
// fixture's Ceph radosgw): the archive in the store as it is on disk, or
// encrypted; a refused upload's exit status and message; the remote_* keep
// policy on the site's prefix.  Each test has a bucket of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include "backup/retention.h"
#include "base/scope_guard.h"
#include "net/s3.h"
#include "tests/support/backup_fixture.h"
#include "tests/support/cutting_relay.h"
#include "tests/support/test_age.h"
#include "tests/support/test_mysql.h"

namespace fs = std::filesystem;

namespace {

class DbvaultRunS3Test : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        if (!dbvtest::S3StoreAvailable())
            GTEST_SKIP() << "no S3 store: Ceph (ceph-mon, ceph-osd, radosgw) is not installed "
                            "(scripts/install-deps)";
        bucket = std::make_unique<backuptest::TTestBucket>("dbvr");
        settings = bucket->Settings();
        plate = "34 Çankaya " + bucket->Unique();
        db = std::make_unique<dbvtest::ScratchDatabase>("s3r");
        db->Exec(
            "SET NAMES utf8mb4; ALTER DATABASE CHARACTER SET latin5; CREATE TABLE t (id INT "
            "PRIMARY KEY, ad VARCHAR(40));"
            "INSERT INTO t VALUES (1, 'Öğün');"
            "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
            "INSERT INTO ayarlar VALUES (1, '" +
            plate + "');");
        fs::copy_file(dbvtest::BinDir() + "/dbvault-run", dir / "dbvault-run");
        backuptest::WriteConfig(dir.path(), db->name());
    }
    cloud::S3Client Store() const { return bucket->Client(); }
    // bulut.ini with [s3] alone; `extra` lines go at its end.
    void WriteStoreSettings(const std::string& secret, const std::string& extra = {}) {
        backuptest::WritePrivateFile(dir / "bulut.ini", bucket->IniBlock(secret, extra));
    }
    dbvtest::CommandResult Run(std::vector<std::string> args = {}) {
        args.insert(args.begin(), dir / "dbvault-run");
        return dbvtest::Run(args, {}, {}, dir.path());
    }
    std::string Archive() const {
        for (auto& f : backuptest::FilesIn(dir.path()))
            if (f.ends_with(".zip")) return dir / f;
        return {};
    }
    std::string Read(const std::string& key) {
        std::string back;
        Store().Read(key, 0, [&back](std::string_view data) { back += data; });
        return back;
    }
    std::set<std::string> Keys(const std::string& prefix) {
        std::set<std::string> keys;
        for (const auto& o : Store().List(prefix)) keys.insert(o.key);
        return keys;
    }
    // [bulut] for the test FTP server, then [s3] with `secret`.
    void WriteBothSettings(const std::string& secret) {
        backuptest::WritePrivateFile(
            dir / "bulut.ini", "[bulut]\nhost=127.0.0.1\nuser=" + dbvtest::Setting("DBV_FTP_USER") +
                                   "\npassword=" + dbvtest::Setting("DBV_FTP_PASSWORD") +
                                   "\nftp_port=" + dbvtest::Setting("DBV_FTP_PORT") +
                                   "\nhttp_port=" + dbvtest::Setting("DBV_HTTP_PORT") + "\n" +
                                   bucket->IniBlock(secret));
    }
    std::string SitePrefix() const { return "dbler/" + plate + "/"; }

    std::string plate;
    std::unique_ptr<dbvtest::ScratchDatabase> db;
    dbvtest::TempDir dir;
    std::unique_ptr<backuptest::TTestBucket> bucket;
    cloud::S3Settings settings;  // the bucket's
};

TEST_F(DbvaultRunS3Test, BackupGoesToTheStoreAndReadsBackByteForByte) {
    WriteStoreSettings(settings.secret_key);
    auto r = Run();
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const std::string archive = Archive();
    ASSERT_FALSE(archive.empty());
    EXPECT_NE(r.out.find("buluta yüklendi"), std::string::npos) << r.out;
    const std::string key = SitePrefix() + fs::path(archive).filename().string();
    EXPECT_EQ(Keys(""), std::set<std::string>{key});
    EXPECT_TRUE(Read(key) == dbvtest::ReadFile(archive)) << "the stored object differs";
}

// With [s3]'s encrypt_to the store holds only "<archive>.age", which the age
// tool opens into the archive; the encrypted copy made for the upload is
// gone from the disk.
TEST_F(DbvaultRunS3Test, EncryptedCopyDecryptsWithAge) {
    const std::string marker = "GIZLI-" + std::to_string(::getpid());
    db->Exec("INSERT INTO t VALUES (2, '" + marker + "')");
    const auto key = dbvtest::MakeAgeKey(dir / "operator.txt");
    WriteStoreSettings(settings.secret_key, "encrypt_to=" + key.recipient + "\n");
    auto r = Run();
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const std::string archive = Archive();
    const std::string object = SitePrefix() + fs::path(archive).filename().string() + ".age";
    EXPECT_EQ(Keys(""), std::set<std::string>{object});
    const std::string stored = Read(object);
    EXPECT_EQ(stored.find(marker), std::string::npos) << "plaintext in the store";
    auto opened = dbvtest::AgeDecrypt(key.identity_file, stored);
    EXPECT_EQ(opened.status, 0) << opened.err;
    EXPECT_TRUE(opened.out == dbvtest::ReadFile(archive));
    for (const auto& f : backuptest::FilesIn(dir.path())) EXPECT_FALSE(f.ends_with(".part")) << f;
}

// A wrong secret: exit 5 (the upload failed), the message names the store
// and the key and never either secret; nothing is stored.
TEST_F(DbvaultRunS3Test, WrongSecretFailsWithStatus5NamingStoreAndKey) {
    const std::string wrong = "yanlis-gizli-" + std::to_string(::getpid());
    WriteStoreSettings(wrong);
    auto r = Run();
    EXPECT_EQ(r.status, 5) << r.err << r.out;
    const std::string archive = Archive();
    ASSERT_FALSE(archive.empty());
    const std::string key = SitePrefix() + fs::path(archive).filename().string();
    EXPECT_NE(r.err.find(settings.endpoint.substr(std::string("http://").size())),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\"" + key + "\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("SignatureDoesNotMatch"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(wrong), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(wrong), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(settings.secret_key), std::string::npos) << r.err;
    EXPECT_TRUE(Keys("").empty());
}

// SIGTERM while the archive's parts go up: the upload ends, its parts are
// aborted (the store lists no unfinished upload and holds no object), and
// the run exits 143 as for a stop at any other step.
TEST_F(DbvaultRunS3Test, SigtermDuringTheUploadAbortsItAndExits143) {
    // About 72 MiB of bytes no deflate shrinks: a multipart upload.
    std::string row = "CONCAT(RANDOM_BYTES(1024)";
    for (int i = 1; i < 64; ++i) row += ",RANDOM_BYTES(1024)";
    row += ")";
    db->Exec(
        "CREATE TABLE b (id INT PRIMARY KEY, v MEDIUMBLOB); INSERT INTO b WITH RECURSIVE "
        "n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 48) SELECT x.i * 100 + "
        "y.i, " +
        row + " FROM n x, n y WHERE x.i <= 24");
    const unsigned port =
        unsigned(std::stoul(settings.endpoint.substr(settings.endpoint.rfind(':') + 1)));
    // A slow line, so that the run is still sending its parts when it is
    // stopped: some eighteen seconds for the whole archive.
    const auto line = dbvtest::CuttingRelay::Slow(port, 4 * cloud::kMiB);
    const std::string endpoint = settings.endpoint;
    settings.endpoint = "http://127.0.0.1:" + std::to_string(line->Port());
    WriteStoreSettings(settings.secret_key);
    settings.endpoint = endpoint;

    dbvtest::TempDir logs;
    dbvtest::Background run({dir / "dbvault-run"}, dir.path(), logs / "out.txt", logs / "err.txt");

    // Mid-upload: the store lists the run's multipart upload.
    cloud::S3Client store = Store();
    bool uploading = false;
    for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         !uploading && run.Running() && std::chrono::steady_clock::now() < giveUp;)
        uploading = !store.PendingUploads(SitePrefix()).empty();
    ASSERT_TRUE(run.Running()) << "the run ended before its upload began: "
                               << dbvtest::ReadFile(logs / "err.txt");
    run.Signal(SIGTERM);
    int status = 0;
    // The line would carry the rest in many seconds more: only the stop
    // ends the run sooner.
    const bool ended = run.WaitFor(10, status);
    if (!ended) status = run.Wait();
    EXPECT_TRUE(uploading) << "no multipart upload was seen";
    EXPECT_TRUE(ended) << "the stop did not end the upload";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 143) << dbvtest::ReadFile(logs / "err.txt");
    EXPECT_NE(dbvtest::ReadFile(logs / "err.txt").find("yükleme durduruldu"), std::string::npos)
        << dbvtest::ReadFile(logs / "err.txt");
    EXPECT_TRUE(store.PendingUploads("").empty());
    EXPECT_TRUE(Keys("").empty());
}

// 30 archives of the site, a day apart, in the store; remote_gunluk=7: the
// new archive and the newest six old days stay.  The dry run says so and
// deletes nothing; the real run deletes exactly what it said.  Another
// site's archives of the same database, and a key of the site that is no
// archive of it, stay.
TEST_F(DbvaultRunS3Test, RemoteRetentionOnTheSitePrefix) {
    WriteStoreSettings(settings.secret_key);
    dbvtest::WriteFile(dir / "saklama.ini", "[saklama]\nremote_gunluk=7\n");
    auto old = [&](int day) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2020-01-%02d-12", day);
        return db->name() + "-yedek-" + stamp + ".zip";
    };
    dbvtest::WriteFile(dir / "eski.bin", "old");
    cloud::S3Client store = Store();
    std::set<std::string> before;
    for (int day = 1; day <= 30; ++day) {
        store.Upload(dir / "eski.bin", SitePrefix() + old(day));
        before.insert(SitePrefix() + old(day));
    }
    const std::string otherSite = "dbler/" + plate + "-2/";
    for (int day = 1; day <= 3; ++day) {
        store.Upload(dir / "eski.bin", otherSite + old(day));
        before.insert(otherSite + old(day));
    }
    for (const std::string& k : {SitePrefix() + "notlar.txt", SitePrefix() + "alt/" + old(1)}) {
        store.Upload(dir / "eski.bin", k);
        before.insert(k);
    }
    fs::remove(dir / "eski.bin");

    auto r = Run({"--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    std::string archive = Archive();
    std::string made = fs::path(archive).filename().string();
    std::string expected = "S3 deposunda kalacak yedek (deneme): " + made + " (günlük)\n";
    for (int day = 30; day >= 25; --day)
        expected += "S3 deposunda kalacak yedek (deneme): " + old(day) + " (günlük)\n";
    for (int day = 1; day <= 24; ++day)
        expected += "S3 deposundan silinecek eski yedek (deneme): " + old(day) + "\n";
    const size_t from = r.out.find("S3 deposunda kalacak");
    ASSERT_NE(from, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(from, expected.size()), expected) << r.out;
    std::set<std::string> all = before;
    all.insert(SitePrefix() + made);
    EXPECT_EQ(Keys(""), all) << "a dry run deletes nothing";

    fs::remove(archive);
    store.Delete({SitePrefix() + made});
    r = Run();
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    archive = Archive();
    made = fs::path(archive).filename().string();
    std::set<std::string> left = before;
    for (int day = 1; day <= 24; ++day) {
        left.erase(SitePrefix() + old(day));
        EXPECT_NE(r.out.find("S3 deposundan silinen eski yedek: " + old(day) + "\n"),
                  std::string::npos)
            << r.out;
    }
    left.insert(SitePrefix() + made);
    EXPECT_EQ(Keys(""), left);
    EXPECT_EQ(r.out.find("silinemedi"), std::string::npos) << r.out;
}

// 1,500 hourly archives of the site in the store (two listing pages, two
// deletion batches): the run lists them all and keeps exactly what the keep
// policy's plan keeps of them and of the new archive; another site's
// archives and the site's keys that are no archives of it stay.
TEST_F(DbvaultRunS3Test, RemoteRetentionOverFifteenHundredArchives) {
    WriteStoreSettings(settings.secret_key);
    dbvtest::WriteFile(dir / "saklama.ini",
                       "[saklama]\nremote_saatlik=24\nremote_gunluk=10\nremote_haftalik=4\n"
                       "remote_aylik=3\n");
    std::vector<std::string> names;  // the site's archives, oldest first
    for (int i = 0; i < 1500; ++i) {
        const std::time_t t = 1572566400 + std::time_t(i) * 3600;  // 2019-11-01 00:00 on
        std::tm tm{};
        gmtime_r(&t, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H", &tm);
        names.push_back(db->name() + "-yedek-" + stamp + ".zip");
    }
    std::vector<std::string> keys;
    for (const auto& n : names) keys.push_back(SitePrefix() + n);
    const std::vector<std::string> others = {
        "dbler/" + plate + "-2/" + names[0],             // another site
        "dbler/" + plate + "-2/" + names.back(),         // another site
        SitePrefix() + "notlar.txt",                     // no archive
        SitePrefix() + "alt/" + names[5],                // deeper: not in the site's folder
        SitePrefix() + names[7] + ".eski",               // only resembles one
        SitePrefix() + "baska-yedek-2019-11-05-10.zip",  // another database's
    };
    keys.insert(keys.end(), others.begin(), others.end());
    dbvtest::WriteFile(dir / "eski.bin", "old");
    {
        // Small PUTs, eight at a time.
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> putters;
        for (int t = 0; t < 8; ++t)
            putters.emplace_back([&] {
                cloud::S3Client store = Store();
                for (size_t i; (i = next++) < keys.size();) {
                    try {
                        store.Upload(dir / "eski.bin", keys[i]);
                    } catch (const std::exception&) {
                        failed = true;
                    }
                }
            });
        for (auto& t : putters) t.join();
        ASSERT_FALSE(failed) << "the test's objects could not be stored";
    }
    fs::remove(dir / "eski.bin");

    auto r = Run();
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const std::string made = fs::path(Archive()).filename().string();
    std::vector<std::string> site = names;
    site.push_back(made);
    site.push_back("notlar.txt");
    site.push_back(names[7] + ".eski");
    site.push_back("baska-yedek-2019-11-05-10.zip");
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    backup::TKeepPolicy policy;
    policy.hourly = 24;
    policy.daily = 10;
    policy.weekly = 4;
    policy.monthly = 3;
    const backup::TRetentionPlan plan =
        backup::PlanRetention(site, db->name(), local, policy, /*encryptedToo=*/true);
    ASSERT_GT(plan.remove.size(), 1000u) << "the deletions should take two batches";

    std::set<std::string> expected(others.begin(), others.end());
    for (const auto& kept : plan.keep) expected.insert(SitePrefix() + kept.name);
    EXPECT_EQ(Keys(""), expected);
    size_t reported = 0;
    for (size_t at = 0;
         (at = r.out.find("S3 deposundan silinen eski yedek: ", at)) != std::string::npos; ++at)
        ++reported;
    EXPECT_EQ(reported, plan.remove.size()) << r.out.substr(0, 2000);
    EXPECT_EQ(r.out.find("silinemedi"), std::string::npos) << r.out.substr(0, 2000);
}

// Deletions the store refuses (a bucket policy that denies them) are lines
// of the report, the objects stay, the others go, and the backup succeeds.
TEST_F(DbvaultRunS3Test, RefusedDeletionsAreReportedAndTheBackupSucceeds) {
    if (::access("/usr/bin/s3cmd", X_OK) != 0) GTEST_SKIP() << "s3cmd is not installed";
    WriteStoreSettings(settings.secret_key);
    dbvtest::WriteFile(dir / "saklama.ini", "[saklama]\nremote_gunluk=1\n");
    auto old = [&](int day) {
        return db->name() + "-yedek-2020-01-0" + std::to_string(day) + "-12.zip";
    };
    dbvtest::WriteFile(dir / "eski.bin", "old");
    cloud::S3Client store = Store();
    for (int day = 1; day <= 4; ++day) store.Upload(dir / "eski.bin", SitePrefix() + old(day));
    fs::remove(dir / "eski.bin");
    // s3cmd sets the policy: days 2 and 3 may not be deleted.
    const std::string port = settings.endpoint.substr(settings.endpoint.rfind(':') + 1);
    dbvtest::WriteFile(dir / "s3cfg", "[default]\naccess_key = " + settings.access_key +
                                          "\nsecret_key = " + settings.secret_key +
                                          "\nhost_base = 127.0.0.1:" + port +
                                          "\nhost_bucket = 127.0.0.1:" + port +
                                          "\nuse_https = False\nsignature_v2 = False\n");
    auto arn = [&](int day) {
        return "\"arn:aws:s3:::" + settings.bucket + "/" + SitePrefix() + old(day) + "\"";
    };
    dbvtest::WriteFile(dir / "policy.json",
                       "{\"Version\":\"2012-10-17\",\"Statement\":[{\"Effect\":\"Deny\","
                       "\"Principal\":\"*\",\"Action\":\"s3:DeleteObject\",\"Resource\":[" +
                           arn(2) + "," + arn(3) + "]}]}");
    auto set = dbvtest::Run({"s3cmd", "-c", dir / "s3cfg", "setpolicy", dir / "policy.json",
                             "s3://" + settings.bucket});
    ASSERT_EQ(set.status, 0) << set.err << set.out;
    struct DropPolicy {
        dbvtest::TempDir& dir;
        std::string bucket;
        ~DropPolicy() {
            dbvtest::Run({"s3cmd", "-c", dir / "s3cfg", "delpolicy", "s3://" + bucket});
        }
    } dropPolicy{dir, settings.bucket};

    auto r = Run();
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const std::string made = fs::path(Archive()).filename().string();
    for (int day : {2, 3})
        EXPECT_NE(
            r.out.find("S3 deposundaki eski yedek silinemedi: " + old(day) + ": AccessDenied"),
            std::string::npos)
            << r.out;
    for (int day : {1, 4})
        EXPECT_NE(r.out.find("S3 deposundan silinen eski yedek: " + old(day) + "\n"),
                  std::string::npos)
            << r.out;
    EXPECT_EQ(Keys(""), (std::set<std::string>{SitePrefix() + old(2), SitePrefix() + old(3),
                                               SitePrefix() + made}));
}

// Both targets: the archive on the FTP server and in the store, and the
// registration as before.  When the store refuses, the FTP copy is made all
// the same and the run ends with status 5 naming the store.
TEST_F(DbvaultRunS3Test, BothTargetsGetTheArchive) {
    const std::string ftpRoot = dbvtest::Setting("DBV_FTP_ROOT");
    if (ftpRoot.empty()) GTEST_SKIP() << "no FTP server configured";
    const std::string folder = ftpRoot + "/dbler/" + plate;
    fs::create_directories(folder);
    ScopeGuard removeFolder([&] { fs::remove_all(folder); });

    WriteBothSettings(settings.secret_key);
    auto r = Run();
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    std::string archive = Archive();
    std::string name = fs::path(archive).filename().string();
    EXPECT_TRUE(dbvtest::ReadFile(folder + "/" + name) == dbvtest::ReadFile(archive));
    EXPECT_TRUE(Read(SitePrefix() + name) == dbvtest::ReadFile(archive));
    auto requests =
        dbvtest::Run({"/usr/bin/python3", "-c",
                      "import json,sys,urllib.request\n"
                      "r=json.load(urllib.request.urlopen('http://127.0.0.1:'+sys.argv[1]+'/"
                      "__control/requests'))\n"
                      "for q in r:\n"
                      "  if sys.argv[2] in q['target']: print(q['method'], q['target'])",
                      dbvtest::Setting("DBV_HTTP_PORT"), name});
    EXPECT_NE(requests.out.find("GET /son-eklenen-db-kayit.php?levhano="), std::string::npos)
        << requests.out;

    fs::remove(archive);
    fs::remove(folder + "/" + name);
    Store().Delete({SitePrefix() + name});
    const std::string wrong = "yanlis-gizli-" + std::to_string(::getpid());
    WriteBothSettings(wrong);
    r = Run();
    EXPECT_EQ(r.status, 5) << r.err << r.out;
    archive = Archive();
    name = fs::path(archive).filename().string();
    EXPECT_TRUE(fs::exists(folder + "/" + name)) << "the FTP copy is made all the same";
    EXPECT_NE(r.err.find("\"" + SitePrefix() + name + "\""), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(wrong), std::string::npos) << r.err;
    EXPECT_TRUE(Keys("").empty());
}

}  // namespace

namespace {

// With sign_key, the archive's signature goes to both targets beside it, in
// the clear, byte for byte as on disk; retention takes an old archive's
// signature with it, here, on the FTP server and in the store, and leaves
// those of the archives that stay.
TEST_F(DbvaultRunS3Test, TheSignatureGoesUpWithItsArchiveAndLeavesWithIt) {
    const std::string ftpRoot = dbvtest::Setting("DBV_FTP_ROOT");
    if (ftpRoot.empty()) GTEST_SKIP() << "no FTP server configured";
    const std::string folder = ftpRoot + "/dbler/" + plate;
    fs::create_directories(folder);
    ScopeGuard removeFolder([&] { fs::remove_all(folder); });
    auto made =
        dbvtest::Run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", dir / "k.pem"});
    ASSERT_EQ(made.status, 0) << made.err;
    ::chmod((dir / "k.pem").c_str(), 0600);
    WriteBothSettings(settings.secret_key);
    dbvtest::WriteFile(dir / "saklama.ini",
                       "[saklama]\ngunluk=7\nremote_gunluk=7\nsign_key=k.pem\n");
    // Ten old days, each archive with its signature, in the three places.
    auto old = [&](int day) {
        return db->name() + "-yedek-2020-01-" + (day < 10 ? "0" : "") + std::to_string(day) +
               "-12.zip";
    };
    cloud::S3Client store = Store();
    for (int day = 1; day <= 10; ++day) {
        for (const std::string& name : {old(day), old(day) + ".sig"}) {
            dbvtest::WriteFile(dir / name, "old " + name);
            dbvtest::WriteFile(folder + "/" + name, "old " + name);
            store.Upload(dir / name, SitePrefix() + name);
        }
    }
    // A signature whose archive is not in the folder is no archive's: it stays.
    dbvtest::WriteFile(folder + "/" + old(11) + ".sig", "stray");

    auto r = Run();
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    std::string archive;
    for (auto& f : backuptest::FilesIn(dir.path()))
        if (f.ends_with(".zip") && f.find("-yedek-2020-") == std::string::npos) archive = dir / f;
    const std::string name = fs::path(archive).filename().string();
    const std::string sig = dbvtest::ReadFile(archive + ".sig");
    EXPECT_EQ(sig.rfind("dbvault-signature 1\narchive: " + name + "\n", 0), 0u) << sig;
    EXPECT_NE(r.out.find("İmza: " + archive + ".sig (anahtar "), std::string::npos) << r.out;
    EXPECT_EQ(dbvtest::ReadFile(folder + "/" + name + ".sig"), sig);
    EXPECT_EQ(Read(SitePrefix() + name + ".sig"), sig);

    // Days 5 to 10 stay with the new archive (seven days that have one).
    std::set<std::string> local, ftp, keys;
    for (const std::string& f : backuptest::FilesIn(dir.path()))
        if (f.find("-yedek-") != std::string::npos) local.insert(f);
    for (const std::string& f : backuptest::FilesIn(folder)) ftp.insert(f);
    for (const std::string& k : Keys(SitePrefix())) keys.insert(k.substr(SitePrefix().size()));
    std::set<std::string> expected = {name, name + ".sig"};
    for (int day = 5; day <= 10; ++day) expected.insert({old(day), old(day) + ".sig"});
    EXPECT_EQ(local, expected);
    EXPECT_EQ(keys, expected);
    expected.insert(old(11) + ".sig");
    EXPECT_EQ(ftp, expected);
    EXPECT_EQ(r.out.find("silinemedi"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(".sig\n"), std::string::npos) << "a signature removed is no line";
}

}  // namespace
