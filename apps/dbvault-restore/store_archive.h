// dbvault-restore's archives in an S3 store: "s3://BUCKET/KEY" read
// straight from the store of bulut.ini's [s3], and the listing of the
// archives there.
#pragma once

#include <string>
#include <vector>

#include "net/s3.h"
#include "restore/archive_source.h"

namespace restoreapp {

// Whether `argument` names an object in a store ("s3://...").
bool IsStoreUrl(const std::string& argument);

struct TStoreUrl {
    std::string bucket;
    std::string key;  // of an archive, or a prefix ("" for the whole bucket)
};

// "s3://BUCKET/KEY", "s3://BUCKET/PREFIX/" or "s3://BUCKET".  Throws
// std::invalid_argument (Turkish text quoting it) without a bucket.
TStoreUrl ParseStoreUrl(const std::string& url);

// The store's login from bulut.ini's [s3] in `folder`; `bucket`, when not
// empty, in place of the one the file names.  Throws cloud::CloudError: the
// file's faults (cloud::LoadCloudSettings), or no [s3] section in it.
cloud::S3Settings StoreSettings(const std::string& folder, const std::string& bucket);

// The archive `key` of the store, for TRestore::Source: its size read
// first (so that a missing key and a refused login fail before anything
// else), each reading then a ranged GET through cloud::S3ObjectStream,
// resumed where the connection breaks.  Throws restore::EArchiveFault
// (rsArchiveDamaged) when there is no such key, cloud::CloudError when the
// store cannot be reached or refuses.
restore::TArchiveSource StoreArchive(const cloud::S3Settings& settings, const std::string& key,
                                     const cloud::S3Options& options = {});

// Whether the last part of `key` is the name of a backup archive:
// "<db>-yedek-YYYY-MM-DD-hh.zip" or its encrypted copy ".zip.age".
bool IsArchiveKey(const std::string& key);

// The archives under `prefix` (every page of the listing), by key.
std::vector<cloud::S3Object> StoreArchives(cloud::S3Client& store, const std::string& prefix);

// One line of the listing: "YYYY-MM-DD hh:mm:ss UTC  <size>  s3://bucket/key".
std::string ListingLine(const std::string& bucket, const cloud::S3Object& object);

}  // namespace restoreapp
