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
#include "net/urls.h"

namespace cloud {

// UploadArchive, then StartRegistration(RegistrationUrl(...)) with the stored
// name.  When the upload throws, no registration is started.
Registration UploadAndRegister(const CloudSettings& settings, const std::string& archivePath,
                               const Levhano& levhano, const UploadOptions& options = {});

}  // namespace cloud
