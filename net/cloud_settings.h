// The cloud server's settings: bulut.ini, beside the program's other
// settings files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "age/age.h"
#include "net/cloud_error.h"
#include "net/levhano.h"
#include "net/s3.h"

namespace cloud {

inline constexpr const char* kSettingsFileName = "bulut.ini";

enum class TlsMode {
    No,   // plain FTP
    Try,  // AUTH TLS when the server offers it, else plain
    Yes,  // TLS required on the control and the data connection
};

// The [s3] target: an S3-compatible object store.
struct S3Target {
    // The store's settings; key_prefix is the part before the site's plate
    // ("dbler/" unless set): see S3SitePrefix.
    S3Settings store;
    // The public keys its copy is encrypted to: [s3]'s encrypt_to, else
    // [bulut]'s; empty for the archive as it is.
    std::vector<age::Recipient> encrypt_to;
};

struct CloudSettings {
    // Whether [bulut] (the FTP server and the registration page) is
    // configured; without it the fields below up to encrypt_to are unused.
    bool ftp = true;
    std::string host;      // host name or address, no port, no scheme
    std::string user;      // FTP login
    std::string password;  // FTP password; never shown or put in a message
    TlsMode tls = TlsMode::Try;
    // A certificate or CA file (PEM) trusted for this server besides the
    // system's store; empty for the system's store alone.
    std::string tls_ca;
    // The server's public key pinned in libcurl's form "sha256//<base64>"
    // (several joined by ';'); empty for no pin.
    std::string tls_pin;
    unsigned ftp_port = 21;   // FTP control port
    unsigned http_port = 80;  // port of the registration page
    // The public keys the uploaded copy is encrypted to (age format); empty
    // for the archive as it is.
    std::vector<age::Recipient> encrypt_to;
    // The object store of [s3], when configured.
    std::optional<S3Target> s3;
};

// The keys of the site's archives in the store start with this:
// "<key_prefix><plate>/" ("dbler/34ABC/"), or key_prefix alone for an
// empty plate, as the FTP folder is "dbler/<plate>".  Checks the plate
// (Levhano::Check).
std::string S3SitePrefix(const S3Target& target, const Levhano& levhano);

// Reads `<folder>/bulut.ini`: section [bulut] (the FTP server), section
// [s3] (an object store), or both; at least one of them.  [bulut]:
//   host, user, password   required, non-empty (when [s3] is not there, or
//                          [bulut] is); host may carry the FTP
//                          server's port as ip.txt's server line does
//                          ("name:port", "[IPv6]:port"); it must then agree
//                          with ftp_port when both are given
//   tls                    optional: try (default: TLS when the server offers
//                          it, else clear text) | yes (TLS required) | no
//                          (clear text); with TLS the server's certificate
//                          and host name are verified
//   tls_ca                 optional: a certificate or CA file (PEM) to trust
//                          for this server besides the system's store, e.g.
//                          the operator's self-signed certificate; a relative
//                          path is taken from the folder of bulut.ini
//   tls_pin                optional: the server's public key, pinned, as
//                          "sha256//<base64>" (several joined by ';')
//   ftp_port, http_port    optional, default 21 and 80 (for servers on other
//                          ports, e.g. test servers)
//   encrypt_to             optional: one or more age public keys ("age1...",
//                          the operator's and e.g. an offline escrow key),
//                          separated by commas; the uploaded copy is then
//                          encrypted to them (see UploadArchive)
// [s3]:
//   endpoint               required: "https://host[:port]" (or http://), no
//                          path
//   region                 required: the region the requests are signed for
//                          (radosgw: its zonegroup, "default")
//   bucket                 required
//   access_key, secret_key required, non-empty; the secret is never shown
//   prefix                 optional, default "dbler/": put before
//                          "<plate>/<archive>"; no leading '/', a '/' is
//                          added at its end when missing
//   addressing             optional: path (default: <endpoint>/<bucket>/...)
//                          | virtual (<bucket>.<endpoint host>, as AWS)
//   tls_ca, tls_pin        optional, as in [bulut]
//   encrypt_to             optional, as in [bulut]; without it the copy in
//                          the store is encrypted to [bulut]'s encrypt_to
// [ortak]:
//   dosya                  optional: a shared file of the same sections and
//                          keys (no [ortak]) that many sites' bulut.ini
//                          name, read first; each key this file gives wins
//                          over the shared file's (TLayeredIni).  A relative
//                          path is taken from this file's folder; the shared
//                          file is private and strict as this file is, and
//                          its relative tls_ca from its own folder
// Section and key names ignore ASCII case; comments and quoted values as
// base/ini_file.h reads them (a password holding " ;" or " #", or starting
// with '"' or a blank, is written in double quotes); a UTF-8 byte-order
// mark at the start is skipped.
// Throws CloudError (Turkish text naming the file; for a value or a line of
// the shared file, that file) when the file or the shared file it names
// (the message names both) is missing,
// unreadable, accessible by group or others (it holds a password: it must be
// private, chmod 600), holds a section, a key or a line that is none of the
// above (the message names the line and the key, and the nearest known key:
// StrictIniError), lacks keys (the message lists the missing ones and their
// section), or has an invalid endpoint, prefix, addressing, tls, tls_pin, port or host value, names
// a tls_ca file that cannot be read (the message names the file), or has a malformed key in
// encrypt_to (the message names the key).
CloudSettings LoadCloudSettings(const std::string& folder);

}  // namespace cloud
