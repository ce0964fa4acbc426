// dbvault-status --remote against the services fixture's servers: the FTP
// server, the FTP server that requires TLS and the S3 store (radosgw).  Each
// site has its own folder, plate and (for the store) bucket; its record says
// where its newest archive went, and the test puts the archive there or
// not.  A server that does not answer is a socket of the test's own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "base/scope_guard.h"
#include "net/s3.h"
#include "record/run_record.h"
#include "tests/support/backup_fixture.h"
#include "tests/support/test_age.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using nlohmann::json;

namespace {

const std::string kProgram = dbvtest::BinDir() + "/dbvault-status";

std::string Unique(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    return prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(rd() % 100000);
}

record::TRunRecord Record(const std::string& site, const std::string& kind, double hoursAgo) {
    record::TRunRecord r;
    r.kind = kind;
    r.program = "dbvault-run";
    r.version = "1.0";
    r.site = site;
    r.ended = system_clock::now() - duration_cast<system_clock::duration>(hours(1) * hoursAgo);
    r.started = r.ended - seconds(60);
    r.outcome = "success";
    r.archive = record::TArchiveInfo{site + "-yeni.zip", 1000, std::string(64, 'c')};
    if (kind == "drill") r.drill = record::TDrillResult{true, 0, 10, site + "-yeni.zip", ""};
    return r;
}

// A loopback port that accepts connections (the kernel's backlog) and never
// answers: held for the object's life.
class SilentPort {
  public:
    SilentPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error(std::string("silent port: ") + std::strerror(errno));
        port_ = ntohs(a.sin_port);
    }
    ~SilentPort() { ::close(fd_); }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    std::string Text() const { return std::to_string(port_); }

  private:
    int fd_ = -1;
    int port_ = 0;
};

struct StatusRun {
    int status = -1;
    std::string err;
    json sites;  // by name
    std::string table;
    double seconds = 0;
};

class RemoteStatusTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (const fs::path& p : made_) fs::remove_all(p);
        buckets_.clear();
    }

    // A site on time and drilled whose last good backup went to `uploads`,
    // with `bulutIni` (none when empty) in its folder.
    std::string Site(const std::string& name, const std::string& bulutIni,
                     const std::vector<record::TUploadResult>& uploads) {
        const std::string folder = dir / name;
        fs::create_directories(folder);
        record::TRunRecord backup = Record(name, "backup", 0.5);
        backup.uploads = uploads;
        record::WriteRecord(folder, backup);
        record::WriteRecord(folder, Record(name, "drill", 0.4));
        if (!bulutIni.empty()) backuptest::WritePrivateFile(folder + "/bulut.ini", bulutIni);
        folders_.push_back(folder);
        return folder;
    }

    // The FTP folder of `plate` under `root`, made for the test and removed
    // after it, holding `names`.
    void FtpFolder(const fs::path& root, const std::string& plate,
                   const std::vector<std::string>& names) {
        const fs::path folder = root / "dbler" / plate;
        fs::create_directories(folder);
        made_.push_back(folder);
        for (const std::string& n : names) dbvtest::WriteFile((folder / n).string(), "arşiv");
    }

    static std::string FtpIni() {
        return "[bulut]\nhost=127.0.0.1\nuser=" + dbvtest::Setting("DBV_FTP_USER") +
               "\npassword=" + dbvtest::Setting("DBV_FTP_PASSWORD") +
               "\nftp_port=" + dbvtest::Setting("DBV_FTP_PORT") + "\ntls=no\n";
    }
    static std::string FtpsIni() {
        return "[bulut]\nhost=127.0.0.1\nuser=" + dbvtest::Setting("DBV_FTPS_USER") +
               "\npassword=" + dbvtest::Setting("DBV_FTPS_PASSWORD") +
               "\nftp_port=" + dbvtest::Setting("DBV_FTPS_PORT") +
               "\ntls=yes\ntls_ca=" + dbvtest::Setting("DBV_FTPS_CERT") + "\n";
    }
    static std::string FtpLocation(const std::string& port, const std::string& plate) {
        return "ftp://127.0.0.1:" + port + "/dbler/" + plate + "/";
    }

    // A bucket of the test's own, emptied after it, and the [s3] section
    // that names it.
    std::string Bucket(cloud::S3Settings& s) {
        buckets_.push_back(std::make_unique<backuptest::TTestBucket>("dbvs"));
        s = buckets_.back()->Settings();
        return buckets_.back()->IniBlock(s.secret_key);
    }
    static void Put(const cloud::S3Settings& s, const std::string& key) {
        const std::string bytes = "arşiv";
        cloud::S3Source source;
        source.size = bytes.size();
        source.reader = [bytes] {
            return [bytes](uint64_t offset, void* buffer, size_t size) {
                std::memcpy(buffer, bytes.data() + offset, size);
            };
        };
        cloud::S3Client(s).Upload(source, key);
    }

    // dbvault-run in `folder` on a database of its own whose plate is
    // `plate`, with `bulutIni`.
    dbvtest::CommandResult RunSite(const std::string& folder, const std::string& plate,
                                   const std::string& bulutIni) {
        db_ = std::make_unique<dbvtest::ScratchDatabase>("rem");
        db_->Exec(
            "SET NAMES utf8mb4; ALTER DATABASE CHARACTER SET latin5;"
            "CREATE TABLE t (id INT PRIMARY KEY); INSERT INTO t VALUES (1);"
            "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
            "INSERT INTO ayarlar VALUES (1, '" +
            plate + "');");
        fs::create_directories(folder);
        fs::copy_file(dbvtest::BinDir() + "/dbvault-run", folder + "/dbvault-run");
        backuptest::WriteConfig(folder, db_->name());
        backuptest::WritePrivateFile(folder + "/bulut.ini", bulutIni);
        return dbvtest::Run({folder + "/dbvault-run"}, {}, {}, folder);
    }

    StatusRun Status(std::vector<std::string> args = {"--remote", "--json"}) {
        args.insert(args.begin(), kProgram);
        args.insert(args.end(), folders_.begin(), folders_.end());
        const auto started = steady_clock::now();
        const dbvtest::CommandResult r = dbvtest::Run(args);
        StatusRun out;
        out.seconds = duration<double>(steady_clock::now() - started).count();
        out.status = r.status;
        out.err = r.err;
        if (r.out.rfind("{", 0) == 0) {
            const json document = json::parse(r.out);
            for (const json& s : document["sites"]) out.sites[s["site"].get<std::string>()] = s;
        } else {
            out.table = r.out;
        }
        return out;
    }

    dbvtest::TempDir dir;
    std::vector<std::string> folders_;
    std::vector<fs::path> made_;
    std::vector<std::unique_ptr<backuptest::TTestBucket>> buckets_;
    std::unique_ptr<dbvtest::ScratchDatabase> db_;
};

// The newest archive there, and deleted from there (an older one left), on
// each kind of target; the table, the JSON, the gauge and the exit code.
TEST_F(RemoteStatusTest, TheNewestArchiveIsFoundOrMissingOnEachTarget) {
    if (dbvtest::Setting("DBV_FTP_PORT").empty()) GTEST_SKIP() << "no FTP server configured";
    struct Case {
        std::string kind;  // "ftp", "ftps", "s3"
        bool there;
    };
    std::vector<Case> cases = {{"ftp", true}, {"ftp", false}};
    if (!dbvtest::Setting("DBV_FTPS_PORT").empty())
        cases.insert(cases.end(), {{"ftps", true}, {"ftps", false}});
    if (dbvtest::S3StoreAvailable()) cases.insert(cases.end(), {{"s3", true}, {"s3", false}});
    std::map<std::string, Case> sites;
    std::map<std::string, std::string> locations;
    for (const Case& c : cases) {
        const std::string site = Unique(c.kind + (c.there ? "_var" : "_yok"));
        const std::string plate = Unique("34 Çankaya");
        const std::string archive = site + "-yeni.zip";
        const std::vector<std::string> names = {site + "-eski.zip",
                                                c.there ? archive : site + "-eski2.zip"};
        std::string ini, location;
        if (c.kind == "s3") {
            cloud::S3Settings s;
            ini = Bucket(s);
            for (const std::string& n : names) Put(s, "dbler/" + plate + "/" + n);
            location = "s3://" + s.bucket + "/dbler/" + plate + "/";
        } else {
            const bool tls = c.kind == "ftps";
            ini = tls ? FtpsIni() : FtpIni();
            FtpFolder(dbvtest::Setting(tls ? "DBV_FTPS_ROOT" : "DBV_FTP_ROOT"), plate, names);
            location = FtpLocation(dbvtest::Setting(tls ? "DBV_FTPS_PORT" : "DBV_FTP_PORT"), plate);
        }
        Site(site, ini, {{c.kind == "s3" ? "s3" : "bulut", true, "", location, archive}});
        sites[site] = c;
        locations[site] = location;
    }

    const StatusRun r = Status();
    EXPECT_EQ(r.status, 6) << r.err;
    for (const auto& [site, c] : sites) {
        SCOPED_TRACE(site);
        ASSERT_TRUE(r.sites.contains(site));
        const json& remote = r.sites[site]["remote"];
        EXPECT_EQ(r.sites[site]["state"], "ok");
        EXPECT_EQ(remote["checked"], true);
        EXPECT_EQ(remote["has_newest"], c.there) << remote.dump();
        ASSERT_EQ(remote["targets"].size(), 1u);
        EXPECT_EQ(remote["targets"][0]["location"], locations[site]);
        EXPECT_EQ(remote["targets"][0]["has_newest"], c.there);
        EXPECT_EQ(remote["message"], locations[site] + ": en yeni arşiv (" + site + "-yeni.zip) " +
                                         (c.there ? "var" : "yok"));
        // The missing copies are named on standard error.
        EXPECT_EQ(r.err.find(site) != std::string::npos, !c.there) << r.err;
    }
    EXPECT_EQ(r.err.find(dbvtest::Setting("DBV_FTP_PASSWORD")), std::string::npos);

    // Only the sites whose copy is there: all on time.
    std::vector<std::string> all = folders_;
    folders_.clear();
    for (const std::string& f : all)
        if (sites[fs::path(f).filename().string()].there) folders_.push_back(f);
    EXPECT_EQ(Status().status, 0);

    // The table's column and the gauge, for all of them.
    folders_ = all;
    const std::string prom = dir / "dbvault.prom";
    const StatusRun table = Status({"--remote", "--prometheus", prom});
    EXPECT_EQ(table.status, 6);
    const std::string text = dbvtest::ReadFile(prom);
    EXPECT_NE(text.find("# TYPE dbvault_remote_has_newest gauge\n"), std::string::npos) << text;
    for (const auto& [site, c] : sites) {
        SCOPED_TRACE(site);
        EXPECT_NE(text.find("dbvault_remote_has_newest{site=\"" + site + "\"} " +
                            (c.there ? "1" : "0") + "\n"),
                  std::string::npos)
            << text;
        std::istringstream in(table.table);
        std::string row;
        for (std::string line; std::getline(in, line);)
            if (line.rfind(site + " ", 0) == 0) row = line;
        EXPECT_NE(row.find(c.there ? "  var  " : "  yok  "), std::string::npos) << table.table;
    }
}

// Servers that do not answer: a port that accepts and never says a word (the
// bound ends the listing), a port that refuses, for the FTP server and the
// store.  Eight sites at once: they take one bound together, not one each.
TEST_F(RemoteStatusTest, AServerThatDoesNotAnswerIsBoundedAndSaysSo) {
    const SilentPort silent;
    const dbvtest::RefusingPort refusing;
    auto ini = [](const std::string& port) {
        return "[bulut]\nhost=127.0.0.1\nuser=yedek\npassword=gizli-parola-9\nftp_port=" + port +
               "\ntls=no\n";
    };
    std::vector<std::string> silentSites;
    for (int i = 0; i < 7; ++i) {
        const std::string site = "sessiz" + std::to_string(i);
        Site(site, ini(silent.Text()),
             {{"bulut", true, "", FtpLocation(silent.Text(), "34"), site + "-yeni.zip"}});
        silentSites.push_back(site);
    }
    Site("sessiz_s3",
         "[s3]\nendpoint=http://127.0.0.1:" + silent.Text() +
             "\nregion=default\nbucket=kova\naccess_key=erisim\nsecret_key=gizli-anahtar-7\n",
         {{"s3", true, "", "s3://kova/dbler/34/", "sessiz_s3-yeni.zip"}});
    silentSites.push_back("sessiz_s3");
    Site("reddeden", ini(refusing.Text()),
         {{"bulut", true, "", FtpLocation(refusing.Text(), "34"), "reddeden-yeni.zip"}});

    const StatusRun r = Status();
    // Unknown is not missing: the sites stay on time.
    EXPECT_EQ(r.status, 0) << r.err;
    // Eight listings of 10 s at once, and a refused one; one after the
    // other they would take 80 s.
    EXPECT_LT(r.seconds, 2 * 10.0);
    EXPECT_GE(r.seconds, 9.0);
    for (const std::string& site : silentSites) {
        SCOPED_TRACE(site);
        const json& remote = r.sites[site]["remote"];
        EXPECT_EQ(remote["checked"], true);
        EXPECT_TRUE(remote["has_newest"].is_null()) << remote.dump();
        const std::string message = remote["message"];
        EXPECT_NE(message.find(": listelenemedi: 10 saniyede yanıt alınamadı"), std::string::npos)
            << message;
        EXPECT_NE(message.find(remote["targets"][0]["location"].get<std::string>()),
                  std::string::npos)
            << message;
    }
    const std::string refused = r.sites["reddeden"]["remote"]["message"];
    EXPECT_EQ(refused.rfind(FtpLocation(refusing.Text(), "34") + ": listelenemedi: ", 0), 0u)
        << refused;
    EXPECT_EQ(refused.find("10 saniyede"), std::string::npos) << refused;
    EXPECT_TRUE(r.sites["reddeden"]["remote"]["has_newest"].is_null());
    for (const char* secret : {"gizli-parola-9", "gizli-anahtar-7"}) {
        EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
        for (const auto& [name, s] : r.sites.items())
            EXPECT_EQ(s.dump().find(secret), std::string::npos) << s.dump();
    }
}

// What the records or the settings do not allow to list: an older
// version's record (no location), a location the settings no longer name,
// settings that cannot be read, and a backup uploaded nowhere.
TEST_F(RemoteStatusTest, WhatCannotBeListedSaysWhy) {
    const std::string ftp = "[bulut]\nhost=127.0.0.1\nuser=u\npassword=p\nftp_port=2100\n";
    Site("eski", ftp, {{"bulut", true, "", "", ""}});
    Site("tasinmis", ftp, {{"bulut", true, "", FtpLocation("2121", "34"), "tasinmis-yeni.zip"}});
    Site("ayarsiz", "", {{"bulut", true, "", FtpLocation("2100", "34"), "ayarsiz-yeni.zip"}});
    Site("yuklenmemis", "", {});

    const StatusRun r = Status();
    EXPECT_EQ(r.status, 0) << r.err;
    struct Expected {
        std::string site;
        bool checked;
        std::string message;
    } expected[] = {
        {"eski", true, "bulut: kayıtta arşivin gittiği yer yok (eski bir sürümün kaydı)"},
        {"tasinmis", true,
         FtpLocation("2121", "34") + ": bulut.ini bu hedefi artık göstermiyor; listelenmedi"},
        {"ayarsiz", true, FtpLocation("2100", "34") + ": listelenemedi: "},
        {"yuklenmemis", false, "son başarılı yedek bir uzak hedefe yüklenmedi"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.site);
        const json& remote = r.sites[e.site]["remote"];
        EXPECT_EQ(remote["checked"], e.checked);
        EXPECT_TRUE(remote["has_newest"].is_null());
        EXPECT_EQ(remote["message"].get<std::string>().rfind(e.message, 0), 0u) << remote.dump();
    }
    EXPECT_NE(r.sites["ayarsiz"]["remote"]["message"].get<std::string>().find("bulut.ini"),
              std::string::npos);
}

// A real dbvault-run uploads encrypted copies to the FTP folder and the
// store; the status finds them both where the record says they went, and
// misses the FTP folder's once it is deleted.
TEST_F(RemoteStatusTest, ARunsOwnRecordLeadsToItsCopies) {
    if (!dbvtest::ServerAvailable() || dbvtest::Setting("DBV_FTP_PORT").empty())
        GTEST_SKIP() << "no MariaDB or FTP server configured";
    const bool s3 = dbvtest::S3StoreAvailable();
    const std::string plate = Unique("06 Ankara");
    const fs::path ftpFolder = fs::path(dbvtest::Setting("DBV_FTP_ROOT")) / "dbler" / plate;
    FtpFolder(dbvtest::Setting("DBV_FTP_ROOT"), plate, {});
    cloud::S3Settings store;
    // Encrypted: the copies are "<archive>.age", in the FTP folder and (to
    // [bulut]'s keys) in the store.
    const dbvtest::AgeKeyPair key = dbvtest::MakeAgeKey(dir / "anahtar.txt");
    std::string ini = FtpIni() + "http_port=" + dbvtest::Setting("DBV_HTTP_PORT") +
                      "\nencrypt_to=" + key.recipient + "\n";
    if (s3) ini += Bucket(store);
    const std::string folder = dir / "site";
    const dbvtest::CommandResult run = RunSite(folder, plate, ini);
    ASSERT_EQ(run.status, 0) << run.err;

    const record::TSiteRecords records = record::ReadRecords(folder);
    ASSERT_TRUE(records.good_backup && records.good_backup->archive);
    const std::string archive = records.good_backup->archive->name;
    const auto& uploads = records.good_backup->uploads;
    ASSERT_EQ(uploads.size(), s3 ? 2u : 1u);
    EXPECT_EQ(uploads[0].target, "bulut");
    EXPECT_EQ(uploads[0].location, FtpLocation(dbvtest::Setting("DBV_FTP_PORT"), plate));
    EXPECT_EQ(uploads[0].name, archive + ".age");
    if (s3) {
        EXPECT_EQ(uploads[1].target, "s3");
        EXPECT_EQ(uploads[1].location, "s3://" + store.bucket + "/dbler/" + plate + "/");
        EXPECT_EQ(uploads[1].name, archive + ".age");
    }

    folders_ = {folder};
    StatusRun r = Status();
    const std::string site = db_->name();
    EXPECT_EQ(r.sites[site]["remote"]["has_newest"], true) << r.sites[site].dump();
    ASSERT_EQ(r.sites[site]["remote"]["targets"].size(), uploads.size());
    for (const json& t : r.sites[site]["remote"]["targets"]) EXPECT_EQ(t["has_newest"], true);

    ASSERT_TRUE(fs::remove(ftpFolder / (archive + ".age")));
    r = Status();
    EXPECT_EQ(r.status, 6) << r.err;
    const json& remote = r.sites[site]["remote"];
    EXPECT_EQ(remote["has_newest"], false);
    EXPECT_EQ(remote["targets"][0]["has_newest"], false);
    if (s3) {
        EXPECT_EQ(remote["targets"][1]["has_newest"], true);
    }
}

// One target refused, the other took the archive: the run failed, and its
// record says which went where.
TEST_F(RemoteStatusTest, ARunRecordsEachTargetsOwnResult) {
    if (!dbvtest::ServerAvailable() || !dbvtest::S3StoreAvailable())
        GTEST_SKIP() << "no MariaDB or S3 store configured";
    const dbvtest::RefusingPort refusing;
    const std::string plate = Unique("35 İzmir");
    cloud::S3Settings store;
    const std::string ini =
        "[bulut]\nhost=127.0.0.1\nuser=yedek\npassword=gizli-parola-3\n"
        "tls=no\nftp_port=" +
        refusing.Text() + "\n" + Bucket(store);
    const std::string folder = dir / "site";
    const dbvtest::CommandResult run = RunSite(folder, plate, ini);
    ASSERT_NE(run.status, 0) << run.err;

    const record::TSiteRecords records = record::ReadRecords(folder);
    ASSERT_TRUE(records.last_backup && records.last_backup->archive);
    EXPECT_FALSE(records.good_backup);
    const auto& uploads = records.last_backup->uploads;
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].target, "bulut");
    EXPECT_FALSE(uploads[0].ok);
    EXPECT_EQ(uploads[0].location, FtpLocation(refusing.Text(), plate));
    EXPECT_EQ(uploads[0].name, "");
    EXPECT_NE(uploads[0].message.find(FtpLocation(refusing.Text(), plate)), std::string::npos)
        << uploads[0].message;
    EXPECT_EQ(uploads[0].message.find("gizli-parola-3"), std::string::npos);
    EXPECT_EQ(uploads[1].target, "s3");
    EXPECT_TRUE(uploads[1].ok) << uploads[1].message;
    EXPECT_EQ(uploads[1].location, "s3://" + store.bucket + "/dbler/" + plate + "/");
    EXPECT_EQ(uploads[1].name, records.last_backup->archive->name);
    EXPECT_EQ(uploads[1].message, "");
}

}  // namespace
