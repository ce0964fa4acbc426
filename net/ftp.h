// The site's folder on the cloud FTP server: storing an archive into it,
// listing it and deleting from it.  Each call is one FTP session (with TLS
// as bulut.ini's tls asks, see SetTls in ftp.cpp) and blocks the calling
// thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "net/cloud_error.h"
#include "net/cloud_settings.h"
#include "net/levhano.h"

namespace cloud {

struct UploadOptions {
    // Bound on the connect (including the login) and on every wait for a
    // server reply; a data transfer that moves no byte for this long fails
    // too.  Whole seconds.
    // REQUIRES: at least one second.
    std::chrono::seconds reply_timeout{60};
    // Bound on the whole session of ListFolder and DeleteFiles (connect,
    // login, the listing or the deletions), whole seconds; 0 for none.
    std::chrono::seconds whole_timeout{0};
    // Called by UploadArchive with the folder ("dbler/<plate>") when the
    // server did not have it and made it at our MKD.
    std::function<void(const std::string& folder)> folder_made;
};

// Stores the archive at `archivePath` (a local path) on the FTP server as
// "dbler/<plate>/<archive file name>":
//   USER, PASS, one CWD "dbler/" + plate, PASV, TYPE I,
//   STOR <archive file name>[.age], QUIT.
// A site's first upload finds no folder of its own: when the CWD is refused,
// one MKD "dbler/<plate>" and the CWD again follow (options.folder_made is
// told); "dbler" itself is never made.
// The stored file is byte-identical to the local one; an existing file of
// that name is replaced.  The plate is checked (Levhano::Check) and the
// archive opened before any connection is made.  Names travel as UTF-8.
// With settings.encrypt_to set, the stored file is instead
// "<archive file name>.age": the archive encrypted to those keys in the age
// format as it is sent (nothing else is written to disk), which the age
// tool opens with the matching identity.
// Returns the file name under which it was stored.
// Throws CloudError:
//   - "Cannot open file \"<path>\". <system error>" when the archive cannot
//     be opened (nothing sent);
//   - the plate check's message (nothing sent);
//   - the server's own reply text (refused login, a folder that could not
//     be made, refused
//     store, a store cut short by the server, e.g. on a full disk: taken as
//     soon as it arrives, also while the archive is still being sent), or the
//     connection/socket error text (unreachable, refused, timed out, cut).
// The local archive is never changed.  Blocks the calling thread.
std::string UploadArchive(const CloudSettings& settings, const std::string& archivePath,
                          const Levhano& levhano, const UploadOptions& options = {});

// ---------------------------------------------------------------------------
// The site's folder: listing and removing
// ---------------------------------------------------------------------------

// The names of the files in "dbler/<plate>" (NLST, the names only), in the
// server's order.  Same login, TLS and waits as UploadArchive.  Throws
// CloudError with the server's reply or the connection's error text.
std::vector<std::string> ListFolder(const CloudSettings& settings, const Levhano& levhano,
                                    const UploadOptions& options = {});

// Deletes each of `names` from "dbler/<plate>" (DELE, one after the other on
// one connection).  Returns the deletions that failed, each with its name
// and the server's reply (or the connection's error: once the connection is
// lost, the names left fail with it).  A name holding a control character is
// never sent.  Throws CloudError only for the plate check.
std::vector<std::pair<std::string, std::string>> DeleteFiles(const CloudSettings& settings,
                                                             const Levhano& levhano,
                                                             const std::vector<std::string>& names,
                                                             const UploadOptions& options = {});

}  // namespace cloud
