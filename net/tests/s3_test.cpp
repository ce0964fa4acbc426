// The S3 client against the services fixture's store: Ceph's radosgw on
// loopback over one monitor and one memstore OSD, cephx on.  Each test works
// in a bucket of its own.
#include "net/s3.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "net/cloud_upload.h"
#include "net/curl_library.h"
#include "net/s3_stream.h"
#include "tests/support/cutting_relay.h"
#include "tests/support/test_age.h"
#include "tests/support/test_env.h"

namespace {

using cloud::CloudError;
using cloud::kMiB;
using cloud::S3Client;
using cloud::S3Options;
using cloud::S3Settings;
using namespace std::chrono_literals;

std::string Bytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string data(size, '\0');
    for (auto& c : data) c = char(rng());
    return data;
}

// Short waits: a test's store is on loopback.
S3Options Quick() {
    S3Options o;
    o.retry_waits = {100ms, 200ms};
    o.timeout = 30s;
    return o;
}

using dbvtest::CuttingRelay;

class S3Test : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::S3StoreAvailable())
            GTEST_SKIP() << "no S3 store: Ceph (ceph-mon, ceph-osd, radosgw) is not installed "
                            "(scripts/install-deps)";
        const auto store = dbvtest::S3StoreOfServices();
        settings_.endpoint = store.endpoint;
        settings_.region = store.region;
        settings_.access_key = store.access_key;
        settings_.secret_key = store.secret_key;
        static std::atomic<unsigned> counter{0};
        std::random_device rd;
        settings_.bucket = "dbvt-" + std::to_string(getpid()) + "-" + std::to_string(counter++) +
                           "-" + std::to_string(rd() % 100000);
        settings_.key_prefix = "dbler/34 ABC/";
        S3Client(settings_, Quick()).CreateBucket();
    }

    void TearDown() override {
        if (settings_.bucket.empty()) return;
        S3Client store(settings_, Quick());
        std::vector<std::string> keys;
        for (const auto& o : store.List("")) keys.push_back(o.key);
        store.Delete(keys);
    }

    S3Client Store(S3Options options = Quick()) const { return S3Client(settings_, options); }

    std::string ReadAll(S3Client& store, const std::string& key, uint64_t offset = 0) {
        std::string back;
        store.Read(key, offset, [&back](std::string_view data) { back += data; });
        return back;
    }

    dbvtest::TempDir dir_;
    S3Settings settings_;
};

TEST_F(S3Test, UploadReadsBackByteForByte) {
    const struct {
        const char* name;
        size_t size;
    } cases[] = {
        {"empty.zip", 0},
        {"small.zip", 300 * 1024 + 7},  // one PUT
        {"parts.zip", 12 * kMiB + 3},   // 5 MiB, 5 MiB and the rest
    };
    S3Options options = Quick();
    options.multipart_threshold = 6 * kMiB;
    options.part_size = 5 * kMiB;
    S3Client store = Store(options);
    unsigned seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = Bytes(c.size, seed++);
        dbvtest::WriteFile(dir_ / c.name, data);
        const std::string key = settings_.key_prefix + c.name;
        EXPECT_EQ(store.Upload(dir_ / c.name, key), c.size);
        EXPECT_EQ(store.Size(key), c.size);
        EXPECT_TRUE(ReadAll(store, key) == data);
    }
    // A read from an offset gives the rest (where a restore goes on).
    const std::string parts = Bytes(12 * kMiB + 3, 3);
    const uint64_t from = 5 * kMiB + 11;
    EXPECT_TRUE(ReadAll(store, settings_.key_prefix + "parts.zip", from) == parts.substr(from));
    EXPECT_TRUE(store.PendingUploads(settings_.key_prefix).empty());
}

// Blanks, '+', '%', Turkish letters, '&' and '<' (XML), '=' and '?' (URL):
// each goes up, is listed, reads back and is deleted under its own name.
TEST_F(S3Test, KeyNamesRoundTrip) {
    const std::vector<std::string> names = {
        "a b c.zip",     "a+b.zip", "100%25 yüzde%.zip", "şİğüöçıŞĞÜÖÇ.zip",
        "x&y<z>'\".zip", "q=1?r#s", "alt/klasör/ö.zip",
    };
    S3Client store = Store();
    unsigned seed = 10;
    std::vector<std::string> keys;
    for (const auto& name : names) {
        const std::string key = settings_.key_prefix + name;
        const std::string data = Bytes(1000 + seed, seed);
        ++seed;
        dbvtest::WriteFile(dir_ / "f", data);
        store.Upload(dir_ / "f", key);
        EXPECT_TRUE(ReadAll(store, key) == data) << key;
        keys.push_back(key);
    }
    std::vector<std::string> listed;
    for (const auto& o : store.List(settings_.key_prefix)) listed.push_back(o.key);
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(listed, sorted);
    EXPECT_TRUE(store.Delete(keys).empty());
    EXPECT_TRUE(store.List(settings_.key_prefix).empty());
}

TEST_F(S3Test, WrongSecretIsRefusedAndNamed) {
    S3Settings wrong = settings_;
    wrong.secret_key = "not-the-secret-" + std::to_string(getpid());
    S3Client store(wrong, Quick());
    dbvtest::WriteFile(dir_ / "a.zip", "archive");
    const std::string key = settings_.key_prefix + "a.zip";
    try {
        store.Upload(dir_ / "a.zip", key);
        FAIL() << "upload with a wrong secret succeeded";
    } catch (const CloudError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("SignatureDoesNotMatch"), std::string::npos) << what;
        EXPECT_NE(what.find("HTTP 403"), std::string::npos) << what;
        EXPECT_NE(what.find(settings_.endpoint.substr(7)), std::string::npos) << what;  // the store
        EXPECT_NE(what.find("\"" + key + "\""), std::string::npos) << what;
        EXPECT_EQ(what.find(wrong.secret_key), std::string::npos) << what;
        EXPECT_EQ(what.find(settings_.secret_key), std::string::npos) << what;
    }
    EXPECT_EQ(Store().Size(key), std::nullopt);
    // Deletions are refused key by key, with the store's code.
    const auto refused = store.Delete({key, key + "2"});
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].key, key);
    EXPECT_EQ(refused[0].code, "SignatureDoesNotMatch");
}

// A stop while the parts go up ends the upload and leaves no parts behind.
TEST_F(S3Test, StopLeavesNoUnfinishedUpload) {
    dbvtest::WriteFile(dir_ / "big.zip", Bytes(100 * kMiB, 7));  // 20 parts of 5 MiB
    const std::string key = settings_.key_prefix + "big.zip";
    std::atomic<bool> stop{false};
    S3Options options = Quick();
    options.multipart_threshold = 5 * kMiB;
    options.part_size = 5 * kMiB;
    options.stop = &stop;
    S3Client store = Store(options);
    std::atomic<bool> done{false};
    // Another connection watches for the upload to begin, then asks to stop.
    std::thread watcher([&] {
        S3Client watch = Store();
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            if (!watch.PendingUploads(settings_.key_prefix).empty()) break;
        }
        stop = true;
    });
    std::string error;
    try {
        store.Upload(dir_ / "big.zip", key);
    } catch (const CloudError& e) {
        error = e.what();
    }
    done = true;
    watcher.join();
    EXPECT_NE(error.find("durduruldu"), std::string::npos) << error;
    EXPECT_TRUE(Store().PendingUploads(settings_.key_prefix).empty());
    EXPECT_EQ(Store().Size(key), std::nullopt);
}

// What a killed run leaves (its process gone mid-upload, no destructor
// run) is aborted by a later run once it is old enough.
TEST_F(S3Test, LeftoverUploadsAreAbortedByAge) {
    dbvtest::WriteFile(dir_ / "part", Bytes(5 * kMiB, 9));
    const std::string key = settings_.key_prefix + "killed.zip";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            S3Client store(settings_, Quick());
            cloud::S3MultipartUpload upload(store, key);
            const int fd = ::open((dir_ / "part").c_str(), O_RDONLY);
            upload.AddPart(fd, 0, 5 * kMiB);
            _exit(0);  // gone without unwinding, as a killed run
        } catch (...) {
        }
        _exit(1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    S3Client store = Store();
    ASSERT_EQ(store.PendingUploads(settings_.key_prefix).size(), 1u);
    const auto now = std::chrono::system_clock::now();
    EXPECT_TRUE(store.AbortUploadsBefore(settings_.key_prefix, now - 24h).empty());
    EXPECT_EQ(store.PendingUploads(settings_.key_prefix).size(), 1u);  // younger than a day
    EXPECT_TRUE(store.AbortUploadsBefore(settings_.key_prefix, now + 1min).empty());
    EXPECT_TRUE(store.PendingUploads(settings_.key_prefix).empty());
}

// A request without a signature, or signed long ago, is refused: the store
// holds nothing open, and a request caught on the way cannot be sent again
// later.  The same request signed now is served.
TEST_F(S3Test, UnsignedOrExpiredRequestIsRefused) {
    S3Client store = Store();
    dbvtest::WriteFile(dir_ / "a.zip", "archive");
    const std::string key = settings_.key_prefix + "a.zip";
    store.Upload(dir_ / "a.zip", key);
    const struct {
        const char* what;
        bool sign;
        const char* date;  // the request's X-Amz-Date, signed; none for now
        long status;
        const char* code;
    } cases[] = {
        {"unsigned", false, nullptr, 403, "AccessDenied"},
        {"signed in 2020", true, "20200101T000000Z", 403, "RequestTimeTooSkewed"},
        {"signed now", true, nullptr, 200, nullptr},
    };
    const std::string sigv4 = "aws:amz:" + settings_.region + ":s3";
    for (const auto& c : cases) {
        for (const std::string& url : {cloud::S3Url(settings_, key), cloud::S3Url(settings_, "")}) {
            SCOPED_TRACE(std::string(c.what) + " " + url);
            cloud::CurlEasy curl;
            curl.Set(cloud::CurlText::kUrl, url.c_str());
            std::vector<std::string> headers;
            if (c.sign) {
                curl.Set(cloud::CurlText::kAwsSigV4, sigv4.c_str());
                curl.Set(cloud::CurlText::kUserName, settings_.access_key.c_str());
                curl.Set(cloud::CurlText::kPassword, settings_.secret_key.c_str());
                headers.push_back(
                    "x-amz-content-sha256: "
                    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
                // libcurl signs with the date it is given.
                if (c.date) headers.push_back(std::string("X-Amz-Date: ") + c.date);
            }
            curl.SetHeaders(headers);
            std::string body;
            curl.OnWrite([&body](std::string_view data) { body += data; });
            ASSERT_TRUE(curl.Perform().ok());
            EXPECT_EQ(curl.ResponseCode(), c.status);
            if (c.code) {
                EXPECT_NE(body.find(std::string("<Code>") + c.code + "</Code>"), std::string::npos)
                    << body;
            }
        }
    }
}

// A connection broken in the middle of a part: the part is sent again
// and the object is whole.
TEST_F(S3Test, PartCutShortIsSentAgain) {
    const std::string data = Bytes(11 * kMiB, 21);
    dbvtest::WriteFile(dir_ / "a.zip", data);
    const unsigned port =
        unsigned(std::stoul(settings_.endpoint.substr(settings_.endpoint.rfind(':') + 1)));
    // Each request has a connection of its own: part 1's breaks half-way.
    CuttingRelay relay(port, CuttingRelay::Direction::kToStore, 2 * kMiB + kMiB / 2);
    S3Settings through = settings_;
    through.endpoint = "http://127.0.0.1:" + std::to_string(relay.Port());
    S3Options options = Quick();
    options.multipart_threshold = 5 * kMiB;
    options.part_size = 5 * kMiB;
    S3Client store(through, options);
    const std::string key = settings_.key_prefix + "a.zip";
    EXPECT_EQ(store.Upload(dir_ / "a.zip", key), data.size());
    EXPECT_EQ(relay.Cuts(), 1);
    EXPECT_TRUE(ReadAll(store, key) == data);
    EXPECT_TRUE(store.PendingUploads(settings_.key_prefix).empty());
}

// An encrypted copy goes up in parts made from the archive as they are sent,
// one of them cut half-way and sealed again for its second try: the object
// is what `age -d` opens into the archive, and nothing was written beside
// the archive.
TEST_F(S3Test, EncryptedCopyGoesUpInPartsMadeOnTheFly) {
    const std::string data = Bytes(13 * kMiB + 12345, 31);
    dbvtest::WriteFile(dir_ / "a.zip", data);
    const auto key = dbvtest::MakeAgeKey(dir_ / "operator.txt");
    const unsigned port =
        unsigned(std::stoul(settings_.endpoint.substr(settings_.endpoint.rfind(':') + 1)));
    // Each request has a connection of its own: part 1's breaks half-way.
    CuttingRelay relay(port, CuttingRelay::Direction::kToStore, 2 * kMiB + kMiB / 2);
    cloud::S3Target target;
    target.store = settings_;
    target.store.key_prefix = "dbler/";
    target.store.endpoint = "http://127.0.0.1:" + std::to_string(relay.Port());
    target.encrypt_to = {age::Recipient::Parse(key.recipient)};
    S3Options options = Quick();
    options.multipart_threshold = 5 * kMiB;
    options.part_size = 5 * kMiB;
    S3Client store(target.store, options);
    const std::string stored =
        cloud::UploadToStore(store, target, dir_ / "a.zip", cloud::Levhano::FromUtf8("34 ABC"));
    EXPECT_EQ(stored, "dbler/34 ABC/a.zip.age");
    EXPECT_EQ(relay.Cuts(), 1);
    EXPECT_EQ(store.Size(stored), age::EncryptedSize(data.size(), 1));
    const std::string object = ReadAll(store, stored);
    EXPECT_EQ(object.find(data.substr(0, 4096)), std::string::npos) << "plaintext in the store";
    const auto opened = dbvtest::AgeDecrypt(key.identity_file, object);
    EXPECT_EQ(opened.status, 0) << opened.err;
    EXPECT_TRUE(opened.out == data) << "age gave " << opened.out.size() << " bytes";
    EXPECT_TRUE(store.PendingUploads("dbler/").empty());
    std::vector<std::string> files;
    for (const auto& f : std::filesystem::directory_iterator(dir_.path()))
        files.push_back(f.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"a.zip", "operator.txt"}));
}

// The lifecycle rule docs/s3.md advises (its ```xml block) is one the store
// takes, and keeps as given.
TEST_F(S3Test, TheAdvisedLifecycleRuleIsAccepted) {
    if (::access("/usr/bin/s3cmd", X_OK) != 0) GTEST_SKIP() << "s3cmd is not installed";
    const std::string doc = dbvtest::ReadFile(dbvtest::SourceDir() + "/docs/s3.md");
    const size_t open = doc.find("```xml\n");
    ASSERT_NE(open, std::string::npos) << "docs/s3.md has no lifecycle rule";
    const size_t close = doc.find("```", open + 7);
    ASSERT_NE(close, std::string::npos);
    dbvtest::WriteFile(dir_ / "rule.xml", doc.substr(open + 7, close - open - 7));
    const std::string host = settings_.endpoint.substr(std::string("http://").size());
    dbvtest::WriteFile(dir_ / "s3cfg", "[default]\naccess_key = " + settings_.access_key +
                                           "\nsecret_key = " + settings_.secret_key +
                                           "\nhost_base = " + host + "\nhost_bucket = " + host +
                                           "\nuse_https = False\nsignature_v2 = False\n");
    const std::string bucket = "s3://" + settings_.bucket;
    auto set =
        dbvtest::Run({"s3cmd", "-c", dir_ / "s3cfg", "setlifecycle", dir_ / "rule.xml", bucket});
    ASSERT_EQ(set.status, 0) << set.err << set.out;
    auto got = dbvtest::Run({"s3cmd", "-c", dir_ / "s3cfg", "getlifecycle", bucket});
    ASSERT_EQ(got.status, 0) << got.err << got.out;
    EXPECT_NE(got.out.find("<AbortIncompleteMultipartUpload>"), std::string::npos) << got.out;
    EXPECT_NE(got.out.find("<DaysAfterInitiation>2</DaysAfterInitiation>"), std::string::npos)
        << got.out;
    EXPECT_NE(got.out.find("<Prefix>dbler/</Prefix>"), std::string::npos) << got.out;
}

// A line that breaks in every part: after the retries the upload fails,
// names the store and the key, and leaves no parts behind (the abort is a
// short request, which the line lets through).
TEST_F(S3Test, FailedUploadLeavesNoUnfinishedUpload) {
    dbvtest::WriteFile(dir_ / "a.zip", Bytes(11 * kMiB, 23));
    const unsigned port =
        unsigned(std::stoul(settings_.endpoint.substr(settings_.endpoint.rfind(':') + 1)));
    CuttingRelay relay(port, CuttingRelay::Direction::kToStore, 2 * kMiB, true);
    S3Settings through = settings_;
    through.endpoint = "http://127.0.0.1:" + std::to_string(relay.Port());
    S3Options options = Quick();  // two retries
    options.multipart_threshold = 5 * kMiB;
    options.part_size = 5 * kMiB;
    S3Client store(through, options);
    const std::string key = settings_.key_prefix + "a.zip";
    try {
        store.Upload(dir_ / "a.zip", key);
        FAIL() << "the upload succeeded over a broken line";
    } catch (const CloudError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("depoya ulaşılamadı"), std::string::npos) << what;
        EXPECT_NE(what.find("\"" + key + "\" (yükleme, parça 1)"), std::string::npos) << what;
    }
    EXPECT_EQ(relay.Cuts(), 3);  // the first try and two more
    EXPECT_TRUE(Store().PendingUploads(settings_.key_prefix).empty());
    EXPECT_EQ(Store().Size(key), std::nullopt);
}

// A reading broken half-way goes on from the first byte it lacks.
TEST_F(S3Test, ReadGoesOnAfterBrokenConnection) {
    const std::string data = Bytes(6 * kMiB + 5, 22);
    dbvtest::WriteFile(dir_ / "a.zip", data);
    const std::string key = settings_.key_prefix + "a.zip";
    Store().Upload(dir_ / "a.zip", key);
    const unsigned port =
        unsigned(std::stoul(settings_.endpoint.substr(settings_.endpoint.rfind(':') + 1)));
    CuttingRelay relay(port, CuttingRelay::Direction::kFromStore, 3 * kMiB);
    S3Settings through = settings_;
    through.endpoint = "http://127.0.0.1:" + std::to_string(relay.Port());
    S3Client store(through, Quick());
    std::string back;
    EXPECT_EQ(store.Read(key, 0, [&back](std::string_view d) { back += d; }), data.size());
    EXPECT_EQ(relay.Cuts(), 1);
    EXPECT_TRUE(back == data);
}

// An object pulled as a stream: whole and in order in reads of any size,
// with a read-ahead far smaller than the object, through a line cut in the
// middle; a missing key is the store's refusal; a stream dropped half-way
// ends its transfer instead of reading the rest.
TEST_F(S3Test, ObjectStreamGivesTheObjectInOrder) {
    const std::string data = Bytes(5 * kMiB + 13, 23);
    dbvtest::WriteFile(dir_ / "s.zip", data);
    const std::string key = settings_.key_prefix + "s.zip";
    Store().Upload(dir_ / "s.zip", key);
    EXPECT_EQ(Store().ReadableSize(key), data.size());
    EXPECT_EQ(Store().ReadableSize(key + ".yok"), std::nullopt);
    const unsigned port =
        unsigned(std::stoul(settings_.endpoint.substr(settings_.endpoint.rfind(':') + 1)));
    CuttingRelay relay(port, CuttingRelay::Direction::kFromStore, 2 * kMiB);
    S3Settings through = settings_;
    through.endpoint = "http://127.0.0.1:" + std::to_string(relay.Port());
    {
        cloud::S3ObjectStream stream(through, Quick(), key, 64 * 1024);
        std::string back;
        std::vector<char> buffer(1 << 20);
        for (size_t ask = 1;; ask = ask * 3 % buffer.size() + 1) {
            const size_t n = stream.Read(buffer.data(), ask);
            if (n == 0) break;
            ASSERT_LE(n, ask);
            back.append(buffer.data(), n);
        }
        EXPECT_EQ(relay.Cuts(), 1);
        EXPECT_TRUE(back == data) << back.size() << " bytes of " << data.size();
        EXPECT_EQ(stream.Received(), data.size());
    }
    {
        cloud::S3ObjectStream missing(settings_, Quick(), key + ".yok");
        char c;
        try {
            missing.Read(&c, 1);
            ADD_FAILURE() << "a missing key gave bytes";
        } catch (const CloudError& e) {
            EXPECT_NE(std::string(e.what()).find("NoSuchKey"), std::string::npos) << e.what();
        }
    }
    {
        cloud::S3ObjectStream dropped(settings_, Quick(), key, 64 * 1024);
        char c[100];
        ASSERT_EQ(dropped.Read(c, sizeof c), sizeof c);
        // What it holds ahead of the caller stays bounded: one piece of the
        // transfer over the read-ahead at most.
        EXPECT_LT(dropped.Received(), 64 * 1024 + kMiB);
    }
}

// With TLS the store's certificate is checked: trusted through tls_ca, and
// its key pinned when tls_pin says so; an untrusted store gets nothing.
TEST_F(S3Test, TlsTrustAsForFtps) {
    const auto services = dbvtest::S3StoreOfServices();
    const struct {
        const char* what;
        bool trust_cert;
        std::string pin;
        const char* error;  // in the message; nullptr: the upload succeeds
    } cases[] = {
        {"trusted", true, "", nullptr},
        {"trusted, pinned", true, services.tls_pin, nullptr},
        {"not trusted", false, "", "SSL certificate problem"},
        {"another key pinned", true,
         "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "pinned public key"},
    };
    dbvtest::WriteFile(dir_ / "a.zip", Bytes(70000, 5));
    const std::string tls_port = services.tls_endpoint.substr(services.tls_endpoint.rfind(':') + 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Through a relay that counts the connections (and cuts none).
        CuttingRelay relay(unsigned(std::stoul(tls_port)), CuttingRelay::Direction::kToStore,
                           uint64_t(1) << 40);
        S3Settings tls = settings_;
        tls.endpoint = "https://127.0.0.1:" + std::to_string(relay.Port());
        if (c.trust_cert) tls.tls_ca = services.tls_cert;
        tls.tls_pin = c.pin;
        S3Client store(tls, Quick());
        const std::string key = settings_.key_prefix + c.what;
        try {
            store.Upload(dir_ / "a.zip", key);
            EXPECT_EQ(c.error, nullptr);
            EXPECT_TRUE(ReadAll(store, key) == dbvtest::ReadFile(dir_ / "a.zip"));
        } catch (const CloudError& e) {
            const std::string what = e.what();
            ASSERT_NE(c.error, nullptr) << what;
            EXPECT_NE(what.find(c.error), std::string::npos) << what;
            EXPECT_NE(what.find("127.0.0.1:" + std::to_string(relay.Port())), std::string::npos)
                << what;
            EXPECT_EQ(relay.Connections(), 1);  // an untrusted store is not tried again
            EXPECT_EQ(Store().Size(key), std::nullopt);
        }
    }
}

// AWS's addressing, the bucket in the host name: <bucket>.localhost.
TEST_F(S3Test, VirtualHostAddressing) {
    S3Settings virtual_host = settings_;
    virtual_host.addressing = cloud::S3Addressing::kVirtualHost;
    virtual_host.endpoint =
        "http://localhost:" + settings_.endpoint.substr(settings_.endpoint.rfind(':') + 1);
    S3Options options = Quick();
    options.multipart_threshold = 5 * kMiB;
    options.part_size = 5 * kMiB;
    S3Client store(virtual_host, options);
    const std::string data = Bytes(6 * kMiB, 31);
    dbvtest::WriteFile(dir_ / "a b.zip", data);
    const std::string key = settings_.key_prefix + "a b+ş.zip";
    EXPECT_EQ(store.Upload(dir_ / "a b.zip", key), data.size());
    EXPECT_TRUE(ReadAll(store, key) == data);
    const auto listed = store.List(settings_.key_prefix);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].key, key);
    EXPECT_TRUE(store.Delete({key}).empty());
    EXPECT_EQ(Store().Size(key), std::nullopt);  // gone, seen path-style
}

TEST_F(S3Test, ListingGoesAcrossPages) {
    S3Client store = Store();
    dbvtest::WriteFile(dir_ / "f", "x");
    std::vector<std::string> keys;
    for (int i = 0; i < 20; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "site_%02d.zip", i);
        keys.push_back(settings_.key_prefix + name);
        store.Upload(dir_ / "f", keys.back());
    }
    store.Upload(dir_ / "f", "dbler/34 ABD/other.zip");  // another site's
    std::vector<std::string> listed;
    for (const auto& o : store.List(settings_.key_prefix, 7)) {
        listed.push_back(o.key);
        EXPECT_EQ(o.size, 1u);
        EXPECT_FALSE(o.last_modified.empty());
    }
    EXPECT_EQ(listed, keys);  // three pages: 7, 7, 6
}

// More keys than one request takes: the second batch is sent too; keys not
// there are no refusal; a key with a control character is not sent.
TEST_F(S3Test, DeleteGoesInBatches) {
    S3Client store = Store();
    dbvtest::WriteFile(dir_ / "f", "x");
    std::vector<std::string> keys;
    for (int i = 0; i < 1003; ++i) keys.push_back(settings_.key_prefix + "n" + std::to_string(i));
    for (int i : {0, 999, 1000, 1002}) store.Upload(dir_ / "f", keys[size_t(i)]);
    keys.push_back(settings_.key_prefix + "bad\nname");
    const auto refused = store.Delete(keys);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].key, keys.back());
    EXPECT_TRUE(store.List(settings_.key_prefix).empty());
}

}  // namespace
