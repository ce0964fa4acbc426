// Helper of bench/s3_bench.sh, against the store named by DBV_S3_ENDPOINT,
// DBV_S3_REGION, DBV_S3_ACCESS_KEY and DBV_S3_SECRET_KEY (scripts/services'
// env), path-style:
//   s3_bench_tool mb BUCKET            makes the bucket
//   s3_bench_tool put FILE BUCKET KEY  uploads FILE as KEY (in parts above 64 MiB)
//   s3_bench_tool put-age FILE BUCKET RECIPIENT
//                                      uploads FILE encrypted to RECIPIENT as the
//                                      backup run does (cloud::UploadToStore:
//                                      "dbler/bench/<name>.age", sealed as it goes up)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/cloud_upload.h"

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

cloud::S3Settings Settings(const std::string& bucket) {
    cloud::S3Settings s;
    s.endpoint = Env("DBV_S3_ENDPOINT");
    s.region = Env("DBV_S3_REGION");
    s.access_key = Env("DBV_S3_ACCESS_KEY");
    s.secret_key = Env("DBV_S3_SECRET_KEY");
    s.bucket = bucket;
    return s;
}

cloud::S3Client Store(const std::string& bucket) { return cloud::S3Client(Settings(bucket)); }

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string cmd = argc > 1 ? argv[1] : "";
        if (cmd == "mb" && argc == 3) {
            Store(argv[2]).CreateBucket();
            return 0;
        }
        if (cmd == "put" && argc == 5) {
            Store(argv[3]).Upload(argv[2], argv[4]);
            return 0;
        }
        if (cmd == "put-age" && argc == 5) {
            cloud::S3Target target;
            target.store = Settings(argv[3]);
            target.store.key_prefix = "dbler/";
            target.encrypt_to = age::ParseRecipients(argv[4]);
            cloud::S3Client store(target.store);
            cloud::UploadToStore(store, target, argv[2], cloud::Levhano::FromUtf8("bench"));
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: see bench/s3_bench_tool.cpp\n");
    return 2;
}
