// The S3 client against the services fixture's store: Ceph's radosgw on
// loopback over one monitor and one memstore OSD, cephx on.  Each test works
// in a bucket of its own.
#include "net/s3.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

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
