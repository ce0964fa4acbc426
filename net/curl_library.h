// libcurl behind a small C++ interface, so that curl/curl.h is included by
// curl_library.cpp alone.
//
// libcurl is opened (dlopen) when the first transfer needs it, not linked:
// with the TLS, HTTP/2, SSH, LDAP and Kerberos libraries it brings (some
// thirty), loading it was half of the start-up of every dbvault-run, and most
// runs upload nothing.  The library is never closed.
//
//   CurlEasy curl;                                 // loads libcurl if need be
//   curl.Set(CurlText::kUrl, url.c_str());
//   curl.OnWrite([&](std::string_view data) { body += data; });
//   const CurlOutcome done = curl.Perform();
//   if (!done.ok()) throw CloudError(done.error);
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cloud {

// Makes libcurl's global state, once per process (loading the library
// first).  curl_global_init is not safe to race with other threads' use of
// the library, so this runs before the first handle is made; the global
// cleanup runs at static destruction, after every object constructed after
// the first call has gone (see the registration registry).
// Throws CloudError naming what could not be loaded (and is tried again at
// the next call).
void EnsureCurlGlobal();

// The results of a transfer that callers tell apart.
enum class CurlResult {
    kOk,
    kAbortedByCallback,  // a read, progress or socket handler ended it
    kSendError,
    kRecvError,
    kUseSslFailed,  // TLS was required and the server did not take AUTH TLS
    kQuoteError,    // a command of SetPostQuote was refused
    kTlsUntrusted,  // the server's certificate or key is not trusted (not
                    // verified, not the pinned key, a CA file not readable)
    kOther,
};

struct CurlOutcome {
    CurlResult result = CurlResult::kOk;
    // The result is one of those for which the server said no (refused
    // login, missing folder, refused store or command, odd reply): the
    // server's reply then says why better than `error`.
    bool server_refused = false;
    // The library's error text for the transfer (its error buffer, else the
    // text of the result code); empty when ok.
    std::string error;

    bool ok() const { return result == CurlResult::kOk; }
};

// Options that take a number.
enum class CurlLong {
    kNoSignal,
    kVerbose,  // needed for OnDebug to be called
    kUpload,
    kNoBody,
    kDirListOnly,
    kFollowLocation,
    kMaxRedirs,
    kFtpUseEpsv,
    kTransferText,
    kForbidReuse,
    kConnectTimeout,         // seconds
    kServerResponseTimeout,  // seconds
    kTimeout,                // seconds, the whole transfer
    kLowSpeedLimit,          // bytes per second ...
    kLowSpeedTime,           // ... for this many seconds, else the transfer fails
    kSslVerifyPeer,
    kSslVerifyHost,
    kPathAsIs,  // the URL's path sent as written ("/./" and "/../" kept)
};

// Options that take a text; libcurl copies it.  nullptr is allowed where
// libcurl allows it (kFtpPort: passive mode).
enum class CurlText {
    kUrl,
    kProtocols,       // "ftp", "http,https"
    kRedirProtocols,  // the protocols a redirection may go to
    kUserName,
    kPassword,
    kUserAgent,
    kCaInfo,
    kCaPath,
    kPinnedPublicKey,
    kFtpPort,
    kAwsSigV4,       // "aws:amz:<region>:s3": requests signed with the user name
                     // (access key) and password (secret), AWS Signature V4
    kCustomRequest,  // the HTTP method instead of GET, PUT or POST ("DELETE")
    kRange,          // an HTTP range, "<first>-[<last>]"
};

enum class CurlUseSsl { kNone, kTry, kAll };

enum class CurlDebug {
    kHeaderIn,   // a line from the server (a reply line)
    kHeaderOut,  // a line to the server (a command, PASS among them)
    kOther,      // the library's notes, data
};

// One libcurl easy handle with the handlers its callbacks call.  Not copied
// or moved (libcurl holds its address); one thread at a time.
// Every setter throws CloudError with the library's text when libcurl
// refuses the option.  Handlers may throw: the transfer then ends and
// Perform rethrows the exception.
class CurlEasy {
  public:
    // Throws CloudError when libcurl cannot be loaded or a handle made.
    CurlEasy();
    ~CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    void Set(CurlLong option, long value);
    void Set(CurlText option, const char* value);
    void SetUseSsl(CurlUseSsl mode);
    // FTP: one CWD to the whole folder of the URL (everything before the
    // last '/'), and never a MKD for a missing one; or, with
    // SetFtpCreateMissingFolder, a refused CWD followed by one MKD of that
    // folder and the CWD again.
    void SetFtpSingleCwd();
    void SetFtpCreateNoFolders();
    void SetFtpCreateMissingFolder();
    // HTTP: a POST stays a POST through every redirection.
    void SetPostRedirectsKeepPost();
    // The size of an upload, announced to the server.
    void SetUploadSize(uint64_t size);
    // HTTP POST of `body`, which must outlive Perform.
    void SetPostFields(const std::string& body);
    // Request header lines ("Name: value").
    void SetHeaders(const std::vector<std::string>& lines);
    // FTP commands sent after the transfer's folder change; empty for none.
    void SetPostQuote(const std::vector<std::string>& commands);

    // The upload's next bytes into `buffer` (at most `size`); 0 at the end;
    // std::nullopt ends the transfer (kAbortedByCallback).
    void OnRead(std::function<std::optional<size_t>(char* buffer, size_t size)> handler);
    // The body of an answer, piece by piece.  Without a handler it is dropped.
    void OnWrite(std::function<void(std::string_view data)> handler);
    // Each header line of an answer (with its line end), the status line
    // among them; a later answer (after a redirection or "100 Continue")
    // starts again with its status line.
    void OnHeader(std::function<void(std::string_view line)> handler);
    // Every line in and out (with Set(CurlLong::kVerbose, 1)).
    void OnDebug(std::function<void(CurlDebug kind, std::string_view data)> handler);
    // Called at least once a second during the transfer; true ends it
    // (kAbortedByCallback).
    void OnProgress(std::function<bool()> handler);
    // Each socket of the transfer: `opened` with its descriptor and the
    // peer's port once made (close-on-exec), `closing` just before it is
    // closed.
    void OnSockets(std::function<void(int fd, unsigned peer_port)> opened,
                   std::function<void(int fd)> closing);

    // Runs the transfer.  Rethrows what a handler threw.
    CurlOutcome Perform();

    // After Perform: the socket's errno of a failed connect (0 for none),
    // and the HTTP status of the answer (0 for none).
    long OsErrno() const;
    long ResponseCode() const;

    struct Impl;  // internal

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace cloud
