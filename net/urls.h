// The addresses of the cloud server: the FTP URL of a file in the site's
// folder and the registration page's address.  Pure text work, no network.
#pragma once

#include <string>
#include <string_view>

#include "net/cloud_settings.h"
#include "net/levhano.h"

namespace cloud {

// The registration address:
//   http://<host>/son-eklenen-db-kayit.php?levhano=<plate>&soneklenendb=<archive name>
// with ":<http_port>" after the host when http_port is not 80; an IPv6
// address goes in brackets.  Each value is UTF-8, percent-encoded as a URL
// query component (every byte except A-Z a-z 0-9 - . _ ~ becomes %XX; a blank
// becomes %20).
std::string RegistrationUrl(const CloudSettings& settings, const Levhano& levhano,
                            const std::string& archiveName);

// Percent-encoding of one URL query component, as above.
std::string PercentEncode(std::string_view utf8);

// The file `name` in the site's folder:
//   ftp://<host>:<ftp_port>/dbler/<plate>/<name>
// an IPv6 address in brackets, plate and name percent-encoded as above (so a
// '/' or a '%' in them cannot change the path; libcurl decodes them back).
// With the single-CWD method everything before the last '/' goes into one
// CWD: an empty plate gives "CWD dbler/", an empty name the folder itself.
std::string FtpUrl(const CloudSettings& settings, const Levhano& levhano, const std::string& name);

// Where the site's archives go, as a run's record names them and a listing
// finds them again; no login in either:
//   ftp://<host>:<ftp_port>/dbler/<plate>/   (the plate as it is, UTF-8; an
//                                             IPv6 address in brackets; an
//                                             empty plate: ".../dbler/")
//   s3://<bucket>/<S3SitePrefix>             (S3SitePrefix checks the plate)
std::string FtpFolderLocation(const CloudSettings& settings, const Levhano& levhano);
std::string StoreLocation(const S3Target& target, const Levhano& levhano);

}  // namespace cloud
