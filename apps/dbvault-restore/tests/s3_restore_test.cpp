// dbvault-restore with an archive in the S3 store of bulut.ini's [s3] (the
// services fixture's Ceph radosgw): a backup that dbvault-run put there is
// restored and drilled from it, plain and encrypted, through a line that
// breaks in the middle of the reading; a missing key and a wrong secret are
// named with their exit status; --list shows the site's archives alone.
// Each test has a bucket, a site and databases of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
// GCC 12 takes a member of <regex>'s automaton for one used unset (its bug
// 105562, mended in GCC 13): a false warning in the library's own code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <set>

#include "net/s3.h"
#include "record/run_record.h"
#include "restore/restore.h"
#include "tests/support/backup_fixture.h"
#include "tests/support/cutting_relay.h"
#include "tests/support/test_age.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;

namespace {

class S3Restore : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        if (!dbvtest::S3StoreAvailable())
            GTEST_SKIP() << "no S3 store: Ceph (ceph-mon, ceph-osd, radosgw) is not installed "
                            "(scripts/install-deps)";
        bucket = std::make_unique<backuptest::TTestBucket>("dbvx");
        settings = bucket->Settings();
        plate = "06 Çankaya " + bucket->Unique();
        src = std::make_unique<dbvtest::ScratchDatabase>("s3x");
        // Rows that pack badly, so that the archive is some MB: a reading of
        // it is cut in the middle.
        src->Exec(
            "CREATE TABLE t (id INT PRIMARY KEY, ad VARCHAR(40), v VARCHAR(200));"
            "INSERT INTO t SELECT seq, CONCAT('satır ', seq), "
            "CONCAT(SHA2(seq, 512), RAND()) FROM seq_1_to_20000;"
            "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
            "INSERT INTO ayarlar VALUES (1, '" +
            plate + "');");
    }
    void TearDown() override {
        for (const std::string& db : made) dbvtest::Sql("DROP DATABASE IF EXISTS `" + db + "`");
        bucket.reset();
    }
    cloud::S3Client Store() const { return bucket->Client(); }
    // bulut.ini with [s3] alone, for `endpoint` (the store's unless given).
    void WriteStoreSettings(const std::string& secret, const std::string& extra = {},
                            const std::string& endpoint = {}) {
        backuptest::WritePrivateFile(dir / "bulut.ini", bucket->IniBlock(secret, extra, endpoint));
    }
    // A backup run that puts its archive into the store; the archive's key.
    // The archive on disk is removed: the restore has only the store's.
    std::string BackupToStore(const std::string& extra = {}) {
        WriteStoreSettings(settings.secret_key, extra);
        const std::string archive = backuptest::ArchiveOfRun(dir.path().string(), src->name());
        if (archive.empty()) return {};
        const std::string name = fs::path(archive).filename().string();
        fs::remove(archive);
        // The run's one object: <prefix><plate>/<archive>[.age].
        std::vector<cloud::S3Object> stored = Store().List("");
        EXPECT_EQ(stored.size(), 1u);
        if (stored.size() != 1) return {};
        const std::string suffix = "/" + name + (extra.empty() ? "" : ".age");
        EXPECT_TRUE(stored[0].key.starts_with("dbler/") && stored[0].key.ends_with(suffix))
            << stored[0].key;
        return stored[0].key;
    }
    std::string Url(const std::string& key) const { return "s3://" + settings.bucket + "/" + key; }
    std::string SitePrefix() const { return "dbler/" + plate + "/"; }
    std::string Target() {
        made.push_back(src->name() + "_back" + std::to_string(made.size()));
        return made.back();
    }
    dbvtest::CommandResult Restore(std::vector<std::string> args) {
        args.insert(args.begin(), dbvtest::BinDir() + "/dbvault-restore");
        args.push_back("--quiet");
        return dbvtest::Run(args, {}, {}, dir.path());
    }
    bool Exists(const std::string& database) {
        return dbvtest::Sql(
                   "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" +
                   database + "'") != "0\n";
    }

    std::string plate;
    std::unique_ptr<dbvtest::ScratchDatabase> src;
    dbvtest::TempDir dir;
    std::unique_ptr<backuptest::TTestBucket> bucket;
    cloud::S3Settings settings;  // the bucket's
    std::vector<std::string> made;
};

TEST_F(S3Restore, BackupInTheStoreRestoresEqualWithNothingOnDisk) {
    const std::string key = BackupToStore();
    ASSERT_FALSE(key.empty());
    const std::vector<std::string> before = backuptest::FilesIn(dir.path());
    const std::string target = Target();
    const auto r = Restore({Url(key), "--database", target});
    ASSERT_EQ(r.status, restore::rsEqual) << r.err << r.out;
    EXPECT_EQ(backuptest::Fingerprint(target), backuptest::Fingerprint(src->name()));
    // The object was streamed: no file of it in the working folder.
    EXPECT_EQ(backuptest::FilesIn(dir.path()), before);
}

TEST_F(S3Restore, EncryptedBackupInTheStoreRestoresWithItsIdentity) {
    const dbvtest::AgeKeyPair key = dbvtest::MakeAgeKey(dir / "operator.key");
    const std::string object = BackupToStore("encrypt_to=" + key.recipient + "\n");
    ASSERT_FALSE(object.empty());
    const std::string target = Target();
    auto r = Restore({Url(object), "--database", target});
    EXPECT_EQ(r.status, restore::rsIdentityUnusable) << r.err << r.out;
    EXPECT_NE(r.err.find("--identity"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(target));
    r = Restore({Url(object), "--database", target, "--identity", key.identity_file});
    ASSERT_EQ(r.status, restore::rsEqual) << r.err << r.out;
    EXPECT_EQ(backuptest::Fingerprint(target), backuptest::Fingerprint(src->name()));
}

// A drill of the store's archive: restored into a scratch database,
// compared equal (0), dropped; a drill of an archive whose rows were changed
// before it went up says that it differs (3).
TEST_F(S3Restore, DrillOfAnArchiveInTheStore) {
    const std::string key = BackupToStore();
    ASSERT_FALSE(key.empty());
    auto r = Restore({Url(key), "--drill"});
    EXPECT_EQ(r.status, restore::rsEqual) << r.err << r.out;
    // The same archive with one value changed, put beside it.
    const std::string archive = dir / "indirilen.zip";
    dbvtest::WriteFile(archive, [&] {
        std::string bytes;
        Store().Read(key, 0, [&bytes](std::string_view d) { bytes += d; });
        return bytes;
    }());
    const std::string altered =
        backuptest::AlteredArchive(archive, dir / "altered", [](std::string& script) {
            // "satır 17", whatever the script's character set.
            const size_t at = script.find("r 17'");
            ASSERT_NE(at, std::string::npos);
            script.replace(at, 5, "r 71'");
        });
    const std::string other = SitePrefix() + "degisik-yedek-2027-01-02-10.zip";
    Store().Upload(altered, other);
    r = Restore({Url(other), "--drill"});
    EXPECT_EQ(r.status, restore::rsDiffers) << r.err << r.out;
}

// --newest under the site's prefix drills the store's newest archive of the
// site, not an older broken one nor another site's newer one, and --record
// names it.
TEST_F(S3Restore, DrillOfTheNewestInTheStoreIsRecorded) {
    const std::string key = BackupToStore();
    ASSERT_FALSE(key.empty());
    const std::string folder = key.substr(0, key.rfind('/') + 1);  // the run's, for the plate
    const std::string broken = dir / "broken";
    dbvtest::WriteFile(broken, "arşiv değil\n");
    Store().Upload(broken, folder + src->name() + "-yedek-2000-01-01-00.zip");
    Store().Upload(broken, folder + "x" + src->name() + "-yedek-2099-01-01-00.zip");
    const std::string records = dir / "kayit";
    fs::create_directory(records);
    const auto r = Restore({"--drill", "--newest", Url(folder), "--record", records});
    ASSERT_EQ(r.status, restore::rsEqual) << r.err << r.out;
    EXPECT_NE(r.out.find("En yeni arşiv: " + Url(key) + "\n"), std::string::npos) << r.out;
    const record::TSiteRecords read = record::ReadRecords(records);
    ASSERT_TRUE(read.last_drill && read.last_drill->archive);
    EXPECT_EQ(read.last_drill->outcome, "success");
    EXPECT_EQ(read.last_drill->site, src->name());
    EXPECT_EQ(read.last_drill->archive->name, fs::path(key).filename().string());
    EXPECT_EQ(read.last_drill->archive->bytes, *Store().ReadableSize(key));
}

// The line to the store breaks once in the middle of a reading (a relay
// that resets the connection after 400 kB from the store): the reading goes
// on from the byte it stopped at, and the restore is equal.
TEST_F(S3Restore, ReadingResumesAfterTheConnectionBreaks) {
    const std::string key = BackupToStore();
    ASSERT_FALSE(key.empty());
    const uint64_t size = Store().Size(key).value_or(0);
    ASSERT_GT(size, 1000u * 1000u) << "the archive is too small to cut in the middle";
    const unsigned port =
        unsigned(std::stoul(settings.endpoint.substr(settings.endpoint.rfind(':') + 1)));
    dbvtest::CuttingRelay relay(port, dbvtest::CuttingRelay::Direction::kFromStore, 400 * 1000);
    WriteStoreSettings(settings.secret_key, {}, "http://127.0.0.1:" + std::to_string(relay.Port()));
    const std::string target = Target();
    const auto r = Restore({Url(key), "--database", target});
    ASSERT_EQ(r.status, restore::rsEqual) << r.err << r.out;
    EXPECT_EQ(relay.Cuts(), 1);
    EXPECT_EQ(backuptest::Fingerprint(target), backuptest::Fingerprint(src->name()));
}

// The line breaks in the middle of the check's reading and does not come
// back: after its retries the restore ends with the archive's exit status,
// saying that the archive could not be read, and nothing was made.
TEST_F(S3Restore, ReadingThatStaysBrokenIsTheArchivesFault) {
    const std::string key = BackupToStore();
    ASSERT_FALSE(key.empty());
    const unsigned port =
        unsigned(std::stoul(settings.endpoint.substr(settings.endpoint.rfind(':') + 1)));
    dbvtest::CuttingRelay relay(port, dbvtest::CuttingRelay::Direction::kFromStore, 400 * 1000,
                                false, true);
    WriteStoreSettings(settings.secret_key, {}, "http://127.0.0.1:" + std::to_string(relay.Port()));
    const std::string target = Target();
    const auto r = Restore({Url(key), "--database", target});
    EXPECT_EQ(r.status, restore::rsArchiveDamaged) << r.err << r.out;
    EXPECT_NE(r.err.find("arşiv " + Url(key) + " okunamadı, hiçbir şey geri yüklenmedi: S3 deposu"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("depoya ulaşılamadı"), std::string::npos) << r.err;
    EXPECT_EQ(relay.Cuts(), 1);
    EXPECT_FALSE(Exists(target));
}

// Whose fault it is, by the exit status: the archive's (no such key: 4) or
// the settings' (a wrong secret, a store that is not there: 1); each message
// names the store and the key, never the secret.
TEST_F(S3Restore, MissingKeyAndRefusedLoginAreNamed) {
    const std::string key = BackupToStore();
    ASSERT_FALSE(key.empty());
    dbvtest::RefusingPort nobody;
    const std::string store = settings.endpoint.substr(sizeof "http://" - 1);
    const std::string secret = "YANLIS-GIZLI-" + std::to_string(::getpid());
    const struct {
        const char* what;
        std::string secret;
        std::string endpoint;
        std::string key;
        int status;
        std::vector<std::string> said;
    } cases[] = {
        {"no such key",
         settings.secret_key,
         {},
         SitePrefix() + "yok-yedek-2020-01-01-01.zip",
         restore::rsArchiveDamaged,
         {"S3 deposu " + store, "\"" + SitePrefix() + "yok-yedek-2020-01-01-01.zip\"",
          "adlı nesne yok"}},
        {"a wrong secret",
         secret,
         {},
         key,
         restore::rsCouldNotRun,
         {"S3 deposu " + store, "\"" + key + "\"", "SignatureDoesNotMatch"}},
        {"no store there",
         settings.secret_key,
         "http://127.0.0.1:" + nobody.Text(),
         key,
         restore::rsCouldNotRun,
         {"S3 deposu 127.0.0.1:" + nobody.Text(), "\"" + key + "\"", "depoya ulaşılamadı"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteStoreSettings(c.secret, {}, c.endpoint);
        const std::string target = Target();
        const auto r = Restore({Url(c.key), "--database", target});
        EXPECT_EQ(r.status, c.status) << r.err << r.out;
        for (const std::string& s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << "the secret is shown";
        EXPECT_FALSE(Exists(target));
    }
}

// --list: the archives under bulut.ini's prefix, or under the prefix an
// s3:// address names, with their sizes and dates; other keys are not
// archives (the hidden file of an archive being written, notes, a name that
// only resembles one).
TEST_F(S3Restore, ListShowsTheArchivesAlone) {
    const std::string site = SitePrefix();
    const std::string file = dir / "bytes";
    const struct {
        std::string key;
        size_t size;
        bool archive;
    } objects[] = {
        {site + "stok-yedek-2027-01-02-15.zip", 1234, true},
        {site + "stok-yedek-2027-01-02-16.zip.age", 99, true},
        {"dbler/07 Muratpaşa/cari-yedek-2026-12-31-23.zip", 5, true},
        {site + ".stok-yedek-2027-01-02-17.zip.Ab12Cd", 7, false},
        {site + "notlar.txt", 3, false},
        {site + "stok-yedek-2027-1-02-15.zip", 4, false},
        {site + "-yedek-2027-01-02-15.zip", 4, false},
        {site + "stok-yedek-2027-01-02-15.zip.bak", 4, false},
        {"başka/stok-yedek-2027-01-02-15.zip", 6, false},  // outside the prefix
    };
    cloud::S3Client store = Store();
    for (const auto& o : objects) {
        dbvtest::WriteFile(file, std::string(o.size, 'x'));
        store.Upload(file, o.key);
    }
    WriteStoreSettings(settings.secret_key);
    const auto all = Restore({"--list"});
    ASSERT_EQ(all.status, 0) << all.err << all.out;
    const auto mine = Restore({"--list", "s3://" + settings.bucket + "/" + site});
    ASSERT_EQ(mine.status, 0) << mine.err << mine.out;
    for (const auto& o : objects) {
        SCOPED_TRACE(o.key);
        const std::string url = Url(o.key);
        const bool listed = all.out.find("  " + url + "\n") != std::string::npos;
        EXPECT_EQ(listed, o.archive && o.key.rfind("dbler/", 0) == 0) << all.out;
        const bool ofSite = o.archive && o.key.rfind(site, 0) == 0;
        EXPECT_EQ(mine.out.find("  " + url + "\n") != std::string::npos, ofSite) << mine.out;
        if (!listed) continue;
        // "YYYY-MM-DD hh:mm:ss UTC  <size>  s3://..."
        const size_t line = all.out.rfind('\n', all.out.find(url)) + 1;
        const std::string text = all.out.substr(line, all.out.find('\n', line) - line);
        EXPECT_TRUE(std::regex_match(text, std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9] "
                                                      "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] UTC +" +
                                                      std::to_string(o.size) + "  s3://.*")))
            << text;
    }
    const auto none = Restore({"--list", "s3://" + settings.bucket + "/dbler/yok/"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("altında yedek yok"), std::string::npos) << none.err;
}

}  // namespace
