// Cloud upload of a finished backup archive and the registration request
// that tells the operator's web site about it.  No Qt; libcurl is used behind
// cloud_upload.cpp only.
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

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "age/age.h"

namespace cloud {

class CloudError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// Settings: bulut.ini
// ---------------------------------------------------------------------------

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
// Section and key names ignore ASCII case; values are taken whole after the
// first '=' with blanks around them trimmed; lines starting with ';' or '#'
// are comments; a UTF-8 byte-order mark at the start is skipped.
// Throws CloudError (Turkish text naming the file) when the file is missing,
// unreadable, accessible by group or others (it holds a password: it must be
// private, chmod 600), lacks keys (the message lists the missing ones), or
// has an invalid tls, tls_pin, port or host value, names a tls_ca file
// that cannot be read (the message names the file), or has a malformed key
// in encrypt_to (the message names the key).
CloudSettings LoadCloudSettings(const std::string& folder);

// ---------------------------------------------------------------------------
// Plate number (`levhano`)
// ---------------------------------------------------------------------------

// The site's plate number, held as UTF-8.  The database delivers `levhano`
// in the connection's character set latin5 (= Windows-1254): pass those
// bytes to FromCp1254.  FromUtf8 takes text that is already UTF-8.
class Levhano {
  public:
    static Levhano FromCp1254(std::string_view bytes);
    static Levhano FromUtf8(std::string_view text);

    const std::string& Utf8() const { return utf8_; }

    // Throws CloudError (Turkish text quoting the value) unless the value
    // can name one folder: it must not contain '/' or '\', must not be "." or "..",
    // and must not contain control characters (they would end an FTP
    // command line).  The empty value is allowed: the archive then goes into
    // "dbler/" itself.
    void Check() const;

  private:
    explicit Levhano(std::string utf8) : utf8_(std::move(utf8)) {}
    std::string utf8_;
};

// ---------------------------------------------------------------------------
// FTP upload
// ---------------------------------------------------------------------------

struct UploadOptions {
    // Bound on the connect (including the login) and on every wait for a
    // server reply; a data transfer that moves no byte for this long fails
    // too.  Whole seconds.
    // REQUIRES: at least one second.
    std::chrono::seconds reply_timeout{60};
};

// Stores the archive at `archivePath` (a local path) on the FTP server as
// "dbler/<plate>/<archive file name>":
//   USER, PASS, one CWD "dbler/" + plate (never created), PASV, TYPE I,
//   STOR <archive file name>[.age], QUIT.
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
//   - the server's own reply text (refused login, missing folder, refused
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

// ---------------------------------------------------------------------------
// Monitoring
// ---------------------------------------------------------------------------

// POSTs `body` (text/plain) to `url` (http or https) and waits at most
// `limit` for the whole exchange.  Throws CloudError with the connection's
// error text or "HTTP <status>" when the answer is not 2xx.
void PostText(const std::string& url, const std::string& body, std::chrono::seconds limit);

// ---------------------------------------------------------------------------
// Registration request
// ---------------------------------------------------------------------------

// The registration address:
//   http://<host>/son-eklenen-db-kayit.php?levhano=<plate>&soneklenendb=<archive name>
// with ":<http_port>" after the host when http_port is not 80.  Each value is
// UTF-8, percent-encoded as a URL query component (every byte except
// A-Z a-z 0-9 - . _ ~ becomes %XX; a blank becomes %20).
std::string RegistrationUrl(const CloudSettings& settings, const Levhano& levhano,
                            const std::string& archiveName);

// Percent-encoding of one URL query component, as above.
std::string PercentEncode(std::string_view utf8);

// A registration GET running in the background.  The answer is ignored and
// never checked.  Dropping the handle does not stop or wait for the request.
class Registration {
  public:
    Registration() = default;  // no request
    // Waits at most `limit` for the request to end (answered, failed or
    // cancelled).  True when it has ended.
    bool WaitFor(std::chrono::milliseconds limit) const;

    struct State;  // internal
    explicit Registration(std::shared_ptr<State> state) : state_(std::move(state)) {}

  private:
    std::shared_ptr<State> state_;
};

// Starts the GET of `url` on a background thread and returns at once.
// Never throws for network trouble (the answer is never looked at, so a
// failure changes nothing); the request gives up on its own after about a minute.
Registration StartRegistration(const std::string& url);

// Gives the pending registration requests at most `limit` to end, then
// cancels the rest and waits for their threads (a cancelled request ends
// within about a second).  For a program that is about to exit.  Returns
// true when every request had ended on its own.  Requests still running at
// process exit are cancelled the same way.
bool FinishPendingRegistrations(std::chrono::milliseconds limit);

// ---------------------------------------------------------------------------
// Both steps
// ---------------------------------------------------------------------------

// UploadArchive, then StartRegistration(RegistrationUrl(...)) with the stored
// name.  When the upload throws, no registration is started.
Registration UploadAndRegister(const CloudSettings& settings, const std::string& archivePath,
                               const Levhano& levhano, const UploadOptions& options = {});

}  // namespace cloud
