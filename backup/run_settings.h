// The settings of unattended runs, from saklama.ini in the working folder:
//
//   [saklama]
//   saatlik=24          keep the newest archive of each of the last 24 hours
//   gunluk=7            ... days
//   haftalik=4          ... ISO weeks
//   aylik=12            ... months
//   yillik=3            ... years
//   remote_saatlik=...  the same for the site's cloud folder; each
//   ...                 remote_ key defaults to its local key
//   ping_url=https://monitor.example/ping/abc
//   output_dir=/var/backups/site   folder of the archives (relative: to the
//                                  working folder); default beside the program
//   sign_key=/etc/dbvault/imza.pem the Ed25519 private key (PEM, mode 600)
//                                  each archive is signed with (age/signature.h)
//   jobs=4              server sessions that read the tables side by side, in
//                       one snapshot (1 to 64; default kDefaultJobs)
//   en_gec=2            hours after the last good archive when dbvault-status
//   en_gec_deneme=48    calls the site late, and after the last drill
//                       (read by status/site_status.h, not by the run)
//
//   [ortak]
//   dosya=/etc/dbvault/ortak-saklama.ini   a shared file of the same keys
//                       (no [ortak]), read first, that many sites name; each
//                       key this file gives wins over the shared file's
//                       (TLayeredIni); relative: from this file's folder.
//                       A ping_url taken from the shared file is made the
//                       site's by SitePingUrl.
//
// No file, or no counts, keeps every archive.  The window and dbvault-run
// read the same file; dbvault-run's options override it.  The file is this
// program's own: a section or key not listed above is refused (comments and
// quoted values as base/ini_file.h reads them).
//
// Beside it, the run's other settings files in the working folder:
// yedekleme.ini (the database's name, LoadDatabaseName) and bulut.ini
// (net/cloud_settings.h, CheckCloudSettingsFile).
#pragma once

#include <array>
#include <optional>
#include <string>

#include "backup/retention.h"

namespace backup {

class TBackupRun;

inline constexpr const char* kRunSettingsFile = "saklama.ini";
inline constexpr const char* kDatabaseFile = "yedekleme.ini";

struct TRunSettings {
    TKeepPolicy keep;
    // The remote_ counts given; a missing one is the local count.
    std::array<std::optional<unsigned>, 5> remote;
    std::string pingUrl;
    std::string outputDir;         // ends in '/'; empty: beside the program
    std::string signKey;           // the signing key's file; empty: archives are not signed
    std::optional<unsigned> jobs;  // 1 to kMaxJobs; none: the run's default

    TKeepPolicy RemotePolicy() const;
};

// The rules in the order of the keys: hourly, daily, weekly, monthly, yearly.
unsigned& KeepCount(TKeepPolicy& policy, size_t rule);

// Reads `path` (a missing file gives the defaults).  Throws
// std::runtime_error naming the file and the key when a count is not a
// whole number, jobs is not one from 1 to kMaxJobs, ping_url is not an
// http or https address, or output_dir is not a folder, or sign_key is not
// a usable Ed25519 private key (read here, so that a wrong key stops the
// run before anything is done); naming the file, the line and the key
// (with the nearest known one) when a section, a key or a line is not one
// of this file's (StrictIniError).
// A shared file that is missing, or that holds a section, key or line not
// of this file (its own [ortak] included), is refused naming it (and, when
// missing, the file that names it).
TRunSettings LoadRunSettings(const std::string& path = kRunSettingsFile);

// A shared ping_url made the site's: each "{site}" in `url` becomes the
// site's database name (the first line of `databaseFile`, LoadDatabaseName),
// percent-encoded as a URL component; without "{site}", a `url` ending in
// '/' gets the name appended.  Any other `url` is returned as it is, and the
// file is not read.  Throws as LoadDatabaseName (an empty name too).
std::string SitePingUrl(const std::string& url, const std::string& databaseFile);

// The database named on the first line of yedekleme.ini (`path`), in UTF-8
// (DatabaseNameText).  Throws std::runtime_error, naming the file (its full
// path) and the line, when the file cannot be read (the system's text), when
// the name begins or ends with a blank (no database is named so), or when it
// is empty and `emptyAllowed` is false.
std::string LoadDatabaseName(const std::string& path, bool emptyAllowed);

// Reads bulut.ini in the working folder as the upload will
// (cloud::LoadCloudSettings), when there is one, so that a mistake in it
// stops a run before anything is done.  Throws cloud::CloudError.
void CheckCloudSettingsFile();

// A count given on the command line or in the file: decimal digits, at most
// 999999.  Empty when `text` is not one.
std::optional<unsigned> ParseKeepCount(const std::string& text);

// The most sessions a run reads with, and the number of sessions given on
// the command line or in the file: 1 to kMaxJobs.  Empty when `text` is not
// one.
inline constexpr unsigned kMaxJobs = 64;
std::optional<unsigned> ParseJobs(const std::string& text);

// `dir` as output_dir takes it: absolute, ending in '/'.  Throws when it is
// not a folder.
std::string OutputFolder(const std::string& dir, const std::string& shownSource);

// Sets the run's policies, its signing key, and its archive folder and
// sessions when the settings name them.
void ApplyRunSettings(const TRunSettings& settings, TBackupRun& run);

}  // namespace backup
