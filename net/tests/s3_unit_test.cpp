// The S3 client's parts that need no store: the part-size rule, S3's URI
// encoding of keys, the canonical query that libcurl signs as it gets it,
// the addresses, and the MD5 of the Content-MD5 header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "age/digest.h"
#include "net/s3.h"

namespace {

using cloud::kMiB;
using cloud::kS3MaxObjectSize;
using cloud::kS3MaxParts;
using cloud::kS3MinPartSize;
using cloud::S3PartSize;

constexpr uint64_t kGiB = 1024 * kMiB;

TEST(S3PartSize, Table) {
    const struct {
        uint64_t size;
        uint64_t part;
    } cases[] = {
        {0, 5 * kMiB},
        {1, 5 * kMiB},
        {64 * kMiB, 5 * kMiB},
        {10000 * 5 * kMiB, 5 * kMiB},      // exactly 10,000 parts of 5 MiB
        {10000 * 5 * kMiB + 1, 6 * kMiB},  // one byte more: larger parts
        {50 * kGiB, 6 * kMiB},             // the 50 GiB that 5 MiB parts cannot hold
        {2 * kGiB, 5 * kMiB},
        {1024 * kGiB, 105 * kMiB},
        {kS3MaxObjectSize, 525 * kMiB},  // 5 TiB
    };
    for (const auto& c : cases) EXPECT_EQ(S3PartSize(c.size), c.part) << c.size;
}

// Over the whole range: never more than 10,000 parts, never a part under
// 5 MiB, whole MiB, and the smallest such size.
TEST(S3PartSize, HoldsUpTo5TiB) {
    for (uint64_t size = 0; size <= kS3MaxObjectSize; size += 7 * kGiB + 12345) {
        const uint64_t part = S3PartSize(size);
        ASSERT_GE(part, kS3MinPartSize) << size;
        ASSERT_EQ(part % kMiB, 0u) << size;
        ASSERT_LE((size + part - 1) / part, kS3MaxParts) << size;
        if (part > kS3MinPartSize) {
            const uint64_t smaller = part - kMiB;
            ASSERT_GT((size + smaller - 1) / smaller, kS3MaxParts) << size;
        }
    }
    const uint64_t last = S3PartSize(kS3MaxObjectSize);
    EXPECT_LE((kS3MaxObjectSize + last - 1) / last, kS3MaxParts);
}

TEST(S3Encode, Keys) {
    const struct {
        const char* key;
        const char* path;   // in a URL's path: '/' kept
        const char* query;  // as a query value: '/' encoded
    } cases[] = {
        {"dbler/34ABC/site.zip", "dbler/34ABC/site.zip", "dbler%2F34ABC%2Fsite.zip"},
        {"a b+c%d", "a%20b%2Bc%25d", "a%20b%2Bc%25d"},  // blank, plus, percent
        {"-._~", "-._~", "-._~"},                       // unreserved stay
        {"şİğüöçı.zip", "%C5%9F%C4%B0%C4%9F%C3%BC%C3%B6%C3%A7%C4%B1.zip",
         "%C5%9F%C4%B0%C4%9F%C3%BC%C3%B6%C3%A7%C4%B1.zip"},  // UTF-8 bytes, upper-case hex
        {"a=b&c?d#e", "a%3Db%26c%3Fd%23e", "a%3Db%26c%3Fd%23e"},
        {"./../x", "./../x", ".%2F..%2Fx"},  // sent as is (libcurl: path as is)
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cloud::S3Encode(c.key, true), c.path) << c.key;
        EXPECT_EQ(cloud::S3Encode(c.key, false), c.query) << c.key;
    }
}

TEST(S3CanonicalQuery, Table) {
    using Params = std::vector<std::pair<std::string, std::string>>;
    const struct {
        Params params;
        const char* canonical;
    } cases[] = {
        {{{"uploads", ""}}, "uploads="},  // never a bare "uploads"
        {{{"uploadId", "2~a/b+c="}, {"partNumber", "12"}}, "partNumber=12&uploadId=2~a%2Fb%2Bc%3D"},
        {{{"prefix", "dbler/34 ABC/"},
          {"max-keys", "7"},
          {"list-type", "2"},
          {"continuation-token", "1Ab/+=="}},
         "continuation-token=1Ab%2F%2B%3D%3D&list-type=2&max-keys=7&prefix=dbler%2F34%20ABC%2F"},
        {{{"prefix", "şube/"}, {"delete", ""}}, "delete=&prefix=%C5%9Fube%2F"},
        // Sorted by the encoded name, byte by byte: upper case first.
        {{{"b", "1"}, {"B", "2"}, {"a", "3"}}, "B=2&a=3&b=1"},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cloud::S3CanonicalQuery(c.params), c.canonical);
}

TEST(S3Url, PathAndVirtualHost) {
    cloud::S3Settings s;
    s.endpoint = "http://127.0.0.1:7480";
    s.region = "default";
    s.bucket = "yedek";
    EXPECT_EQ(cloud::S3Url(s, "dbler/34 A/x+y.zip"),
              "http://127.0.0.1:7480/yedek/dbler/34%20A/x%2By.zip");
    EXPECT_EQ(cloud::S3Url(s, "", "list-type=2"), "http://127.0.0.1:7480/yedek/?list-type=2");
    s.endpoint = "https://s3.eu-central-1.amazonaws.com/";
    s.addressing = cloud::S3Addressing::kVirtualHost;
    EXPECT_EQ(cloud::S3Url(s, "a/ş.zip", "uploads="),
              "https://yedek.s3.eu-central-1.amazonaws.com/a/%C5%9F.zip?uploads=");
}

std::string HexOf(std::string_view data) {
    age::Md5 md5;
    md5.Update(data);
    return age::HexMd5(md5.Final());
}

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(Md5, Rfc1321Vectors) {
    const struct {
        std::string data;
        const char* hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {Repeat("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(HexOf(c.data), c.hex) << c.data;
}

// Pieces of every length give the digest of the whole, across block ends.
TEST(Md5, PiecesMatchWhole) {
    std::string data;
    for (int i = 0; i < 1000; ++i) data += char(i * 37 + 11);
    const std::string whole = HexOf(data);
    for (size_t piece : {1, 3, 55, 56, 63, 64, 65, 127, 999}) {
        age::Md5 md5;
        for (size_t at = 0; at < data.size(); at += piece)
            md5.Update(std::string_view(data).substr(at, piece));
        EXPECT_EQ(age::HexMd5(md5.Final()), whole) << piece;
    }
}

TEST(Md5, ContentMd5IsPaddedBase64) {
    age::Md5 empty;
    EXPECT_EQ(age::ContentMd5(empty.Final()), "1B2M2Y8AsgTpgAmY7PhCfg==");
    age::Md5 abc;
    abc.Update("abc");
    EXPECT_EQ(age::ContentMd5(abc.Final()), "kAFQmDzST7DWlj99KOF/cg==");
}

}  // namespace
