#include "net/ftp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "age/age.h"
#include "base/contract.h"
#include "base/files.h"
#include "base/host_port.h"
#include "base/text.h"
#include "net/curl_library.h"
#include "net/ftp_control_watch.h"
#include "net/ftp_replies.h"
#include "net/urls.h"

namespace cloud {
namespace {

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string SystemError(int err) { return std::strerror(err); }

// Belt and braces: whatever a server or the library puts into an error text,
// the password does not reach the user's screen.
// A session with the cloud FTP server at `url`, logged in with the settings'
// user.
void FtpSession(CurlEasy& curl, const CloudSettings& settings, const std::string& url) {
    curl.Set(CurlLong::kNoSignal, 1L);
    curl.Set(CurlText::kUrl, url.c_str());
    curl.Set(CurlText::kProtocols, "ftp");
    curl.Set(CurlText::kUserName, settings.user.c_str());
    curl.Set(CurlText::kPassword, settings.password.c_str());
}

// TLS as bulut.ini asks for it, with the certificate and host name checked.
void SetTls(CurlEasy& curl, const CloudSettings& settings) {
    switch (settings.tls) {
        case TlsMode::No:
            curl.SetUseSsl(CurlUseSsl::kNone);
            break;
        case TlsMode::Try:
            curl.SetUseSsl(CurlUseSsl::kTry);
            break;
        case TlsMode::Yes:
            curl.SetUseSsl(CurlUseSsl::kAll);
            break;
    }
    curl.Set(CurlLong::kSslVerifyPeer, 1L);
    curl.Set(CurlLong::kSslVerifyHost, 2L);
    if (!settings.tls_ca.empty()) {
        // The file replaces libcurl's CA bundle; the system's store stays
        // trusted through its hashed folder.
        curl.Set(CurlText::kCaInfo, settings.tls_ca.c_str());
        curl.Set(CurlText::kCaPath, "/etc/ssl/certs");
    }
    if (!settings.tls_pin.empty()) curl.Set(CurlText::kPinnedPublicKey, settings.tls_pin.c_str());
}

// The MKD of a missing folder, as the server answered it.
struct FolderMade {
    bool asked = false;  // the MKD went out; its reply is awaited
    bool made = false;   // the server answered it with 257
    std::string folder;
};

// The header callback misses replies that arrive during the transfer phase
// (the CWD refusal among them), so replies are taken from the debug stream,
// which sees every line the server sends.  Outgoing lines, the PASS command
// among them, are only checked for the QUIT that closes the session: its
// "221" answer must not hide the refusal that made the session end.
// With `made`, a MKD going out and the server's 257 for it are noted there.
void WatchReplies(CurlEasy& curl, ReplyLog& log, FolderMade* made = nullptr) {
    curl.Set(CurlLong::kVerbose, 1L);
    curl.OnDebug([&log, made](CurlDebug kind, std::string_view line) {
        if (kind == CurlDebug::kHeaderOut && line.substr(0, 4) == "QUIT") log.closing = true;
        if (made && kind == CurlDebug::kHeaderOut && line.substr(0, 4) == "MKD ") {
            std::string_view folder = line.substr(4);
            while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r'))
                folder.remove_suffix(1);
            made->folder = std::string(folder);
            made->asked = true;
        }
        if (kind == CurlDebug::kHeaderIn && !log.closing) {
            log.Line(line);
            if (made && made->asked && line.size() >= 4 && line[3] == ' ') {
                made->made = line.substr(0, 3) == "257";
                made->asked = false;
            }
        }
    });
}

struct Source {
    int fd = -1;
    int read_errno = 0;
    // Set when the archive goes encrypted: reads `fd` through the encryptor.
    std::unique_ptr<age::EncryptingReader> encrypted;
    std::string encrypt_error;
};

// The archive's next bytes; -1 with read_errno set on a read error.
ssize_t ReadPlain(Source& src, void* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::read(src.fd, buffer, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        src.read_errno = errno;
        return -1;
    }
}

// The upload's next bytes; std::nullopt (the transfer ends) on a read or
// encryption error, which `src` then holds.
std::optional<size_t> ReadArchive(Source& src, char* buffer, size_t size) {
    if (!src.encrypted) {
        ssize_t n = ReadPlain(src, buffer, size);
        if (n < 0) return std::nullopt;
        return size_t(n);
    }
    try {
        return src.encrypted->Read(buffer, size);
    } catch (const std::exception& e) {
        src.encrypt_error = e.what();
        return std::nullopt;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Upload
// ---------------------------------------------------------------------------

std::string UploadArchive(const CloudSettings& settings, const std::string& archivePath,
                          const Levhano& levhano, const UploadOptions& options) {
    // Open first: a missing archive costs no connection.
    UniqueFd fd(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    int openErr = 0;
    if (fd.get() < 0)
        openErr = errno;
    else if (::fstat(fd.get(), &st) != 0)
        openErr = errno;
    else if (S_ISDIR(st.st_mode))
        openErr = EISDIR;
    if (openErr != 0) {
        throw CloudError("Cannot open file " + Quoted(archivePath) + ". " + SystemError(openErr));
    }
    levhano.Check();
    const bool encrypt = !settings.encrypt_to.empty();
    const std::string name =
        std::filesystem::path(archivePath).filename().string() + (encrypt ? ".age" : "");

    DBV_CHECK(options.reply_timeout >= std::chrono::seconds(1));
    const long timeout = long(options.reply_timeout.count());
    // What the handlers use outlives the handle.
    ReplyLog replies;
    FolderMade made;
    Source source;
    source.fd = fd.get();
    if (encrypt) {
        try {
            source.encrypted = std::make_unique<age::EncryptingReader>(
                settings.encrypt_to, [&source](void* buffer, size_t size) -> size_t {
                    ssize_t n = ReadPlain(source, buffer, size);
                    if (n < 0) throw CloudError("archive read failed");  // read_errno says why
                    return size_t(n);
                });
        } catch (const age::AgeError& e) {
            throw CloudError(e.what());
        }
    }
    ControlWatch watch(settings.ftp_port, replies);
    CurlEasy curl;
    FtpSession(curl, settings, FtpUrl(settings, levhano, name));
    curl.Set(CurlLong::kUpload, 1L);
    curl.OnRead([&source](char* buffer, size_t size) { return ReadArchive(source, buffer, size); });
    if (S_ISREG(st.st_mode)) {
        curl.SetUploadSize(
            encrypt ? age::EncryptedSize(uint64_t(st.st_size), settings.encrypt_to.size())
                    : uint64_t(st.st_size));
    }
    WatchReplies(curl, replies, &made);
    curl.OnSockets([&watch](int s, unsigned port) { watch.Opened(s, port); },
                   [&watch](int s) { watch.Closing(s); });
    curl.OnProgress([&watch] { return watch.RefusalWaiting(); });
    // One CWD to the whole folder, made when the server lacks it.
    curl.SetFtpSingleCwd();
    curl.SetFtpCreateMissingFolder();
    // Passive mode with PASV, as older servers expect (libcurl still uses
    // EPSV over IPv6, where PASV cannot work).
    curl.Set(CurlLong::kFtpUseEpsv, 0L);
    curl.Set(CurlText::kFtpPort, nullptr);
    // Binary: without TYPE I a server may rewrite line ends in the archive.
    curl.Set(CurlLong::kTransferText, 0L);
    // Bounded waits: the connect with login, each reply, a stalled transfer.
    curl.Set(CurlLong::kConnectTimeout, timeout);
    curl.Set(CurlLong::kServerResponseTimeout, timeout);
    curl.Set(CurlLong::kLowSpeedLimit, 1L);
    curl.Set(CurlLong::kLowSpeedTime, timeout);
    // The connection is not kept: QUIT goes out when the transfer is done.
    curl.Set(CurlLong::kForbidReuse, 1L);
    SetTls(curl, settings);

    const CurlOutcome done = curl.Perform();
    if (made.made && options.folder_made) options.folder_made(made.folder);
    if (done.ok()) return name;
    watch.Finish(done.result == CurlResult::kSendError || done.result == CurlResult::kRecvError,
                 std::min<int>(kStoreReplyWaitMs, int(timeout * 1000)));

    std::string message;
    if (done.result == CurlResult::kAbortedByCallback && source.read_errno != 0) {
        message = "Cannot read file " + Quoted(archivePath) + ". " + SystemError(source.read_errno);
    } else if (done.result == CurlResult::kAbortedByCallback && !source.encrypt_error.empty()) {
        message = source.encrypt_error;
    } else if (replies.stored_code >= 400) {
        // The store was refused or cut short by the server (a full disk):
        // its reply says why better than the broken connection does.
        message = replies.stored;
    } else if (done.result == CurlResult::kUseSslFailed) {
        message = "Sunucu şifreli bağlantıyı (AUTH TLS) kabul etmedi; bulut.ini tls=yes istiyor.";
        if (replies.last_code >= 400) message += "\r" + replies.last;
    } else if (done.server_refused && replies.last_code >= 400 && !made.folder.empty() &&
               !made.made) {
        message = "Sunucuda \"" + made.folder + "\" klasörü yok ve oluşturulamadı: " + replies.last;
    } else if (done.server_refused && replies.last_code >= 400) {
        message = replies.last;
    } else {
        message = done.error;
        // The library's text for a failed connect does not always carry the
        // socket's own reason ("Connection refused"); add it when missing.
        const long osErrno = curl.OsErrno();
        if (osErrno != 0) {
            std::string reason = SystemError(int(osErrno));
            if (message.find(reason) == std::string::npos) message += ": " + reason;
        }
    }
    // The folder the archive was going to, before the server's or the
    // library's words.
    throw CloudError(text::MaskSecret("Bulut sunucusu ftp://" + text::BracketedHost(settings.host) +
                                          ":" + std::to_string(settings.ftp_port) + "/dbler/" +
                                          levhano.Utf8() + "/: " + message,
                                      settings.password));
}

// ---------------------------------------------------------------------------
// The site's folder
// ---------------------------------------------------------------------------

namespace {

// A session on the site's folder with the login, TLS and waits of the upload.
void FolderSession(CurlEasy& curl, const CloudSettings& settings, const Levhano& levhano,
                   const UploadOptions& options, ReplyLog& replies) {
    DBV_CHECK(options.reply_timeout >= std::chrono::seconds(1));
    const long timeout = long(options.reply_timeout.count());
    // The folder itself: the URL ends with '/'.
    FtpSession(curl, settings, FtpUrl(settings, levhano, ""));
    WatchReplies(curl, replies);
    curl.SetFtpSingleCwd();
    curl.Set(CurlLong::kFtpUseEpsv, 0L);
    curl.Set(CurlText::kFtpPort, nullptr);
    curl.Set(CurlLong::kConnectTimeout, timeout);
    curl.Set(CurlLong::kServerResponseTimeout, timeout);
    curl.Set(CurlLong::kLowSpeedLimit, 1L);
    curl.Set(CurlLong::kLowSpeedTime, timeout);
    if (options.whole_timeout.count() > 0)
        curl.Set(CurlLong::kTimeout, long(options.whole_timeout.count()));
    SetTls(curl, settings);
}

// The text for a failed step: the server's refusal, or the connection's error.
std::string FolderError(const CurlOutcome& done, const ReplyLog& replies,
                        const CloudSettings& settings) {
    std::string message;
    if (done.server_refused && replies.last_code >= 400)
        message = replies.last;
    else
        message = done.error;
    return text::MaskSecret(message, settings.password);
}

}  // namespace

std::vector<std::string> ListFolder(const CloudSettings& settings, const Levhano& levhano,
                                    const UploadOptions& options) {
    levhano.Check();
    ReplyLog replies;
    std::string listing;
    CurlEasy curl;
    FolderSession(curl, settings, levhano, options, replies);
    curl.Set(CurlLong::kDirListOnly, 1L);
    curl.OnWrite([&listing](std::string_view data) { listing.append(data); });
    const CurlOutcome done = curl.Perform();
    if (!done.ok()) throw CloudError(FolderError(done, replies, settings));
    std::vector<std::string> names;
    for (auto& line : text::SplitLines(listing)) {
        // Some servers answer NLST with the path.
        const std::string name = line.substr(line.rfind('/') + 1);
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

std::vector<std::pair<std::string, std::string>> DeleteFiles(const CloudSettings& settings,
                                                             const Levhano& levhano,
                                                             const std::vector<std::string>& names,
                                                             const UploadOptions& options) {
    std::vector<std::pair<std::string, std::string>> failed;
    if (names.empty()) return failed;
    levhano.Check();
    ReplyLog replies;
    CurlEasy curl;
    FolderSession(curl, settings, levhano, options, replies);
    // No transfer: the folder is changed to and the command sent.  The
    // session stays open between the names.
    curl.Set(CurlLong::kNoBody, 1L);
    std::string lost;  // the connection's error once it is gone
    for (const auto& name : names) {
        if (!lost.empty()) {
            failed.emplace_back(name, lost);
            continue;
        }
        if (std::any_of(name.begin(), name.end(),
                        [](char c) { return (unsigned char)c < 0x20 || c == 0x7F; })) {
            failed.emplace_back(name, "ad kontrol karakteri içeriyor");
            continue;
        }
        // After the folder change (a QUOTE would go before it).
        curl.SetPostQuote({"DELE " + name});
        const CurlOutcome done = curl.Perform();
        curl.SetPostQuote({});
        if (done.ok()) continue;
        const std::string error = FolderError(done, replies, settings);
        failed.emplace_back(name, error);
        if (done.result != CurlResult::kQuoteError) lost = error;
    }
    return failed;
}

}  // namespace cloud
