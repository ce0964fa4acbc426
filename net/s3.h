// An S3-compatible object store (AWS, Ceph's radosgw, MinIO, ...): storing
// an archive in it, listing, deleting and reading objects, and cleaning up
// unfinished multipart uploads.  Every request is signed with AWS Signature
// V4 by libcurl and blocks the calling thread.
//
//   S3Client store(settings);
//   store.Upload("/tmp/site.zip", settings.key_prefix + "site.zip");
//   for (const S3Object& o : store.List(settings.key_prefix)) ...
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/cloud_error.h"

namespace cloud {

enum class S3Addressing {
    kPath,         // <endpoint>/<bucket>/<key> (radosgw, MinIO)
    kVirtualHost,  // <scheme>://<bucket>.<endpoint host>/<key> (AWS)
};

struct S3Settings {
    // "https://host[:port]" or "http://host[:port]", no path.
    std::string endpoint;
    // The region the requests are signed for ("eu-central-1"; radosgw takes
    // its zonegroup's name, "default").
    std::string region;
    std::string bucket;
    // Put before an archive's name to make its key ("dbler/<plate>/"); the
    // callers of S3Client add it themselves.
    std::string key_prefix;
    std::string access_key;
    std::string secret_key;  // never shown or put in a message
    S3Addressing addressing = S3Addressing::kPath;
    // As for FTPS (CloudSettings): a PEM file trusted besides the system's
    // store, and the server's public key pinned as "sha256//<base64>".
    std::string tls_ca;
    std::string tls_pin;
};

inline constexpr uint64_t kMiB = uint64_t(1) << 20;
inline constexpr uint64_t kS3MinPartSize = 5 * kMiB;  // all parts but the last
inline constexpr uint64_t kS3MaxPartSize = 5 * 1024 * kMiB;
inline constexpr uint64_t kS3MaxParts = 10000;
inline constexpr uint64_t kS3MaxObjectSize = uint64_t(5) << 40;  // 5 TiB

// The part size for a multipart upload of `size` bytes: the smallest whole
// number of MiB, at least 5 MiB, with which the object needs no more than
// 10,000 parts.
// REQUIRES: size <= kS3MaxObjectSize.
uint64_t S3PartSize(uint64_t size);

// S3's URI encoding: every byte except A-Z a-z 0-9 - . _ ~ becomes %XX
// (upper-case hex); '/' stays as it is when `keep_slash` (a key in a path),
// else becomes %2F (a query value).  UTF-8 goes byte by byte.
std::string S3Encode(std::string_view text, bool keep_slash);

// The canonical query string of Signature V4, which libcurl 7.88 sends as
// it gets it: names and values encoded (S3Encode, '/' as %2F), the pairs
// sorted by encoded name then value, each "name=value" (also "uploads="
// for an empty value), joined by '&'.
std::string S3CanonicalQuery(std::vector<std::pair<std::string, std::string>> params);

// The URL of `key` in the settings' bucket (the bucket itself for an empty
// key), with `query` (canonical) after a '?' when not empty.
std::string S3Url(const S3Settings& settings, std::string_view key, const std::string& query = {});

struct S3Object {
    std::string key;
    uint64_t size = 0;
    std::string last_modified;  // as the store gives it (ISO 8601, UTC)
};

struct S3PendingUpload {
    std::string key;
    std::string upload_id;
    std::chrono::system_clock::time_point initiated;
};

// A key the store would not act on (a deletion or an abort refused), with
// the store's error code and message, or the connection's error text.
struct S3Refusal {
    std::string key;
    std::string code;
    std::string message;
};

// Fills `buffer` with bytes [offset, offset + size) of what an upload sends,
// all of them; throws S3SourceError (or any CloudError) when it cannot.
using S3RangeReader = std::function<void(uint64_t offset, void* buffer, size_t size)>;

// A fault of what an upload reads ("dosya okunamadı: ..."): the upload's
// message puts the store, the key and the step before it.
class S3SourceError : public CloudError {
  public:
    using CloudError::CloudError;
};

// What an upload sends when it is no file on disk as it stands (the
// encrypted copy of an archive, made as it goes up): `size` bytes, any range
// of which can be read again.
struct S3Source {
    uint64_t size = 0;
    // Makes a reader.  An upload uses two side by side, one thread each (the
    // part going up, and the next part's digest); each reads its ranges
    // forward, and reads a range again when a part is sent again.
    std::function<S3RangeReader()> reader;
};

struct S3Options {
    // The waits before each new try of a request that failed on the way (no
    // connection, a broken one, a timeout) or that the store could not serve
    // then (HTTP 5xx, 429, RequestTimeout); their count is the count of
    // retries.  A refusal (403, 404, ...) or an untrusted certificate is not
    // retried.
    std::vector<std::chrono::milliseconds> retry_waits{
        std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4)};
    // Bound on the connect, and on a transfer that moves no byte for this
    // long.  REQUIRES: at least one second.
    std::chrono::seconds timeout{60};
    // Bound on each try of a request, whole (a listing's page, a part),
    // whole seconds; 0 for none.
    std::chrono::seconds whole_timeout{0};
    // Files of at least this size go up in parts; smaller ones in one PUT.
    uint64_t multipart_threshold = 64 * kMiB;
    // The size of each part; 0 for S3PartSize(file size).  REQUIRES: 0, or
    // at least kS3MinPartSize and at most kS3MaxPartSize.
    uint64_t part_size = 0;
    // Set by another thread to stop an upload: the upload then ends within
    // about a second, and its parts are removed from the store.  Must outlive
    // the client.
    const std::atomic<bool>* stop = nullptr;
};

// A connection to one bucket.  Each error is a CloudError whose text (in
// Turkish) names the store (the endpoint's host), the key, and the store's
// error code and message or the connection's error; never the secret.
class S3Client {
  public:
    // REQUIRES: settings.endpoint starts with "http://" or "https://",
    // settings.region and settings.bucket are not empty.
    explicit S3Client(S3Settings settings, S3Options options = {});

    const S3Settings& settings() const { return settings_; }
    const S3Options& options() const { return options_; }
    // The endpoint's host[:port], as the messages name the store.
    const std::string& store() const { return store_; }

    // Makes the bucket; one that exists already and is ours is fine.
    void CreateBucket();

    // Stores the file at `path` as `key`: one PUT below the threshold, else a
    // multipart upload read straight from the file (each part from its
    // offset; nothing copied to disk or held whole in memory), each part
    // and the single PUT with its Content-MD5, which the store checks.
    // Afterwards the object's size is read back (HEAD) and compared with the
    // file's.  On any failure or stop a multipart upload is aborted, so no
    // parts stay behind.  Returns the size stored.
    // Throws CloudError: the file cannot be opened or read ("Cannot open
    // file ..." as for FTP), the store refuses, the connection fails after
    // the retries, the upload is stopped, or the object's size differs.
    uint64_t Upload(const std::string& path, const std::string& key);

    // The same for bytes made as they go up: one PUT or parts as for a file
    // of source.size bytes, each part read (twice: its digest, then its
    // bytes) through the source's readers, nothing of it on disk and no more
    // than a read buffer of it in memory.  Throws CloudError as above; what
    // the readers throw ends the upload (no retry) and is rethrown, an
    // S3SourceError with the store, the key and the step before its text.
    uint64_t Upload(const S3Source& source, const std::string& key);

    // The size of `key` (HEAD); std::nullopt when there is no such object.
    std::optional<uint64_t> Size(const std::string& key);

    // The size of `key` as a reading finds it: a GET of its first byte, whose
    // refusal carries the store's code and message (a HEAD's answer has no
    // body to carry them: a wrong secret is then "HTTP 403" alone);
    // std::nullopt when there is no such object.  Throws CloudError as Read.
    std::optional<uint64_t> ReadableSize(const std::string& key);

    // Every object whose key starts with `prefix` (ListObjectsV2, page by
    // page with continuation tokens, at most `page_size` keys a page), in
    // the store's order (by key).  REQUIRES: 1 <= page_size <= 1000.
    std::vector<S3Object> List(const std::string& prefix, unsigned page_size = 1000);

    // Deletes `keys` (DeleteObjects, up to 1000 a request, each request
    // with its Content-MD5).  Returns the keys the store refused, each with
    // its reason; a request that fails whole refuses all of its keys.  A key
    // holding a control character is not sent.  A missing key is no refusal
    // (S3 deletes are idempotent).  Throws nothing of the store's.
    std::vector<S3Refusal> Delete(const std::vector<std::string>& keys);

    // The unfinished multipart uploads of keys starting with `prefix`
    // (ListMultipartUploads, every page).
    std::vector<S3PendingUpload> PendingUploads(const std::string& prefix);

    // Aborts one multipart upload (its parts are removed).  An upload that
    // is gone already (NoSuchUpload) is no error.
    void AbortUpload(const std::string& key, const std::string& upload_id);

    // Aborts the unfinished uploads under `prefix` begun before `before`
    // (what a crashed or killed run left).  Returns those that could not be
    // aborted; throws CloudError when they cannot be listed.
    std::vector<S3Refusal> AbortUploadsBefore(const std::string& prefix,
                                              std::chrono::system_clock::time_point before);

    // Reads `key` from byte `offset` to its end into `sink`, piece by piece
    // (ranged GET).  When the connection breaks the reading goes on from the
    // first byte not yet given to `sink` (with the waits of retry_waits,
    // which start again after each piece that arrived).  What `sink` throws
    // ends the reading and is rethrown.  Returns the bytes given to `sink`.
    uint64_t Read(const std::string& key, uint64_t offset,
                  const std::function<void(std::string_view data)>& sink);

    struct Request;   // internal
    struct Response;  // internal
    // One request with the retries of the options (internal to s3.cpp).
    Response Send(const Request& request);

  private:
    S3Settings settings_;
    S3Options options_;
    std::string store_;  // the endpoint's host[:port], for messages
};

// The Content-MD5 (base64) of bytes [offset, offset + size) of the file
// `fd`, read with pread.  Throws CloudError starting with `where` when the
// file cannot be read or is shorter.
std::string S3FileRangeMd5(int fd, uint64_t offset, uint64_t size, const std::string& where);

// One multipart upload of `key`, aborted when the object is destroyed before
// Complete() (a failure, an exception, a stop), so that no parts are left.
//   S3MultipartUpload upload(store, key);
//   upload.AddPart(fd, 0, part); upload.AddPart(fd, part, rest);
//   upload.Complete();
class S3MultipartUpload {
  public:
    // Begins it (CreateMultipartUpload).  `store` must outlive this object.
    S3MultipartUpload(S3Client& store, std::string key);
    ~S3MultipartUpload();
    S3MultipartUpload(const S3MultipartUpload&) = delete;
    S3MultipartUpload& operator=(const S3MultipartUpload&) = delete;

    const std::string& upload_id() const { return upload_id_; }

    // Sends bytes [offset, offset + size) of the file `fd` as the next part,
    // with its Content-MD5: `content_md5` when given (S3FileRangeMd5 of the
    // same range), else read from the range first.  REQUIRES: not
    // completed; size >= kS3MinPartSize unless it is the last part; at most
    // kS3MaxParts parts.
    void AddPart(int fd, uint64_t offset, uint64_t size, const std::string& content_md5 = {});
    // The same with bytes [offset, offset + size) of `reader`.
    void AddPart(const S3RangeReader& reader, uint64_t offset, uint64_t size,
                 const std::string& content_md5 = {});

    // Joins the parts into the object (CompleteMultipartUpload).
    // REQUIRES: at least one part, not completed.
    void Complete();

  private:
    S3Client& store_;
    std::string key_;
    std::string upload_id_;
    std::vector<std::string> etags_;  // of parts 1, 2, ...
    bool completed_ = false;
};

}  // namespace cloud
