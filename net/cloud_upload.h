// Cloud upload of a finished backup archive and the registration request
// that tells the operator's web site about it: the header the callers
// include, with every part of net/.  No Qt; libcurl is used behind
// curl_library.cpp only.
//
//   cloud_error.h      CloudError
//   cloud_settings.h   bulut.ini: CloudSettings, TlsMode, LoadCloudSettings
//   levhano.h          the plate number, the site's folder name
//   ftp.h              UploadArchive, ListFolder, DeleteFiles
//   urls.h             RegistrationUrl, PercentEncode, FtpUrl
//   registration.h     StartRegistration, FinishPendingRegistrations
//   http.h             PostText (monitoring)
//   s3.h               S3Client (the [s3] object store)
//
// Typical use from a backup run, after the archive is closed on disk and
// `bulutyedekleme` is 1:
//
//   auto settings = cloud::LoadCloudSettings(workingDir);      // bulut.ini
//   cloud::Registration reg = cloud::UploadAndRegister(
//       settings, archivePath, cloud::Levhano::FromCp1254(levhanoBytes));
//   report += "\rDosyaya başarıyla buluta yüklendi...";
//   // window program: drop `reg`, nothing waits for the page.
//   // dbvault-run: before exit, cloud::FinishPendingRegistrations(3s).
//
// Every failure is a cloud::CloudError (a std::runtime_error) whose what()
// is the text to show the user.  No message ever contains the password.
#pragma once

#include "net/cloud_error.h"
#include "net/cloud_settings.h"
#include "net/ftp.h"
#include "net/http.h"
#include "net/levhano.h"
#include "net/registration.h"
#include "net/s3.h"
#include "net/urls.h"

namespace cloud {

// UploadArchive, then StartRegistration(RegistrationUrl(...)) with the stored
// name.  When the upload throws, no registration is started.
Registration UploadAndRegister(const CloudSettings& settings, const std::string& archivePath,
                               const Levhano& levhano, const UploadOptions& options = {});

// Stores the archive's signature (age::SignaturePath: "<archive>.zip.sig"),
// when there is one beside it, in the site's folder as UploadArchive
// stores a file, but never encrypted: it holds no secret, and one signature
// serves the plain and the encrypted copy alike.  Returns the name stored,
// "" when the archive has no signature.  Throws as UploadArchive.
std::string UploadSignature(const CloudSettings& settings, const std::string& archivePath,
                            const Levhano& levhano, const UploadOptions& options = {});

// The [s3] target, with a client made from target.store:

// Stores the archive as "<S3SitePrefix><archive file name>", or, with
// target.encrypt_to, its age-encrypted copy as "...<name>.age", made from
// the archive as it goes up (nothing of it on disk; memory a few chunks per
// part, whatever the archive's size); then its signature, when there is
// one, as "...<archive file name>.sig" in the clear (UploadSignature).
// Returns the archive's key.  Throws CloudError
// (the plate check's, "Cannot open file ..." as for FTP, or the store's,
// naming the store and the key).
std::string UploadToStore(S3Client& store, const S3Target& target, const std::string& archivePath,
                          const Levhano& levhano);

// Aborts the unfinished multipart uploads under the site's prefix begun more
// than a day ago (what a killed run left); returns those refused.  Throws
// CloudError when they cannot be listed.
std::vector<S3Refusal> AbortLeftoverUploads(S3Client& store, const S3Target& target,
                                            const Levhano& levhano);

// The names (the key less the site's prefix) of the objects directly in the
// site's prefix, as ListFolder gives the FTP folder's.  Throws CloudError.
std::vector<std::string> ListStoreFolder(S3Client& store, const S3Target& target,
                                         const Levhano& levhano);

// Deletes `names` from the site's prefix (in batches); returns, for each
// the store refused, its name and the store's code and message.
std::vector<std::pair<std::string, std::string>> DeleteFromStore(
    S3Client& store, const S3Target& target, const Levhano& levhano,
    const std::vector<std::string>& names);

}  // namespace cloud
