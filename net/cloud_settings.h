// The cloud server's settings: bulut.ini, beside the program's other
// settings files.
#pragma once

#include <string>
#include <vector>

#include "age/age.h"
#include "net/cloud_error.h"

namespace cloud {

inline constexpr const char* kSettingsFileName = "bulut.ini";

enum class TlsMode {
    No,   // plain FTP
    Try,  // AUTH TLS when the server offers it, else plain
    Yes,  // TLS required on the control and the data connection
};

struct CloudSettings {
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
};

// Reads `<folder>/bulut.ini`, section [bulut]:
//   host, user, password   required, non-empty; host may carry the FTP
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
// Section and key names ignore ASCII case; comments and quoted values as
// base/ini_file.h reads them (a password holding " ;" or " #", or starting
// with '"' or a blank, is written in double quotes); a UTF-8 byte-order
// mark at the start is skipped.
// Throws CloudError (Turkish text naming the file) when the file is missing,
// unreadable, accessible by group or others (it holds a password: it must be
// private, chmod 600), holds a section, a key or a line that is none of the
// above (the message names the line and the key, and the nearest known key:
// StrictIniError), lacks keys (the message lists the missing ones), or
// has an invalid tls, tls_pin, port or host value, names a tls_ca file
// that cannot be read (the message names the file), or has a malformed key
// in encrypt_to (the message names the key).
CloudSettings LoadCloudSettings(const std::string& folder);

}  // namespace cloud
