// dbvault-status --remote: whether each site's newest good archive is on the
// targets its upload went to, found by listing them with the site's own
// bulut.ini, each listing bounded in time.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "status/site_status.h"

namespace status {

// Bound on each listing: the connect, the login and the listing together
// end within it (libcurl's connect, reply and whole-transfer timeouts).
inline constexpr std::chrono::seconds kListingBound{10};
// Sites listed at once, so that many sites whose servers do not answer
// take a few bounds, not one each.
inline constexpr size_t kSitesListedAtOnce = 8;

// The remote copy of `site`'s last good backup: for each upload of its
// record that succeeded, the location listed (the FTP folder with [bulut]'s
// login, the store's prefix with [s3]'s) and its stored name looked for.
// The login is read from bulut.ini of SettingsFolder(site.folder), its
// shared [ortak] file included; a location the settings no longer name,
// a record without locations (an older version's), settings that cannot be
// read and a listing that fails or does not end within `bound` leave the
// target unknown, with a message saying which and why (never a password
// nor a key).  Not checked (`checked` false) when the site has no good
// backup, could not be read, or its last good backup was uploaded nowhere.
// REQUIRES: bound at least one second.
TRemote RemoteCopy(const TSiteStatus& site, std::chrono::seconds bound);

// RemoteCopy of every site into its `remote`, `atOnce` sites at a time.
// REQUIRES: atOnce at least 1.
void CheckRemoteCopies(std::vector<TSiteStatus>& sites, std::chrono::seconds bound, size_t atOnce);

}  // namespace status
