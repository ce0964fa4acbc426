// The only file of dbvault that includes curl/curl.h.
#include "net/cloud_upload.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <list>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/codepage.h"
#include "base/contract.h"
#include "base/files.h"
#include "base/host_port.h"
#include "base/ini_file.h"
#include "base/private_file.h"
#include "base/scope_guard.h"
#include "base/text.h"

namespace cloud {
namespace {

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string SystemError(int err) { return std::strerror(err); }

// Belt and braces: whatever a server or the library puts into an error text,
// the password does not reach the user's screen.
std::string WithoutSecret(std::string text, const std::string& secret) {
    if (secret.empty()) return text;
    for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 4)) {
        text.replace(pos, secret.size(), "****");
    }
    return text;
}

// ---------------------------------------------------------------------------
// libcurl
// ---------------------------------------------------------------------------

// libcurl is opened when the first transfer needs it, not linked: with the
// TLS, HTTP/2, SSH, LDAP and Kerberos libraries it brings (some thirty),
// loading it was half of the start-up of every dbvault-run, and most runs
// upload nothing.  The library is never closed.
struct CurlLibrary {
    CURLcode (*global_init)(long);
    void (*global_cleanup)();
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
};

// The soname the development package's libcurl.so points to.
constexpr const char* kCurlLibrary = "libcurl.so.4";

// Throws CloudError naming what could not be loaded (and is tried again at
// the next call).
const CurlLibrary& Curl() {
    static const CurlLibrary library = [] {
        void* so = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!so) throw CloudError(std::string(kCurlLibrary) + " cannot be loaded: " + ::dlerror());
        CurlLibrary l;
        const auto bind = [so](auto& function, const char* name) {
            function =
                reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(so, name));
            if (!function) throw CloudError(std::string(kCurlLibrary) + " has no " + name);
        };
        bind(l.global_init, "curl_global_init");
        bind(l.global_cleanup, "curl_global_cleanup");
        bind(l.easy_init, "curl_easy_init");
        bind(l.easy_cleanup, "curl_easy_cleanup");
        bind(l.easy_setopt, "curl_easy_setopt");
        bind(l.easy_perform, "curl_easy_perform");
        bind(l.easy_getinfo, "curl_easy_getinfo");
        bind(l.easy_strerror, "curl_easy_strerror");
        bind(l.slist_append, "curl_slist_append");
        bind(l.slist_free_all, "curl_slist_free_all");
        return l;
    }();
    return library;
}

// curl_global_init is not safe to race with other threads' use of the
// library, so it runs once before the first handle is made and the cleanup
// runs after every registration thread has been joined (see Registry).
struct CurlGlobal {
    CurlGlobal() { Curl().global_init(CURL_GLOBAL_ALL); }
    ~CurlGlobal() { Curl().global_cleanup(); }
};

void EnsureCurlGlobal() { static CurlGlobal global; }

struct CurlDeleter {
    void operator()(CURL* h) const { Curl().easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

CurlHandle NewCurl() {
    EnsureCurlGlobal();
    CurlHandle h(Curl().easy_init());
    if (!h) throw CloudError("libcurl could not be initialised");
    return h;
}

template <typename T>
void Set(CURL* h, CURLoption option, T value) {
    CURLcode rc = Curl().easy_setopt(h, option, value);
    if (rc != CURLE_OK) throw CloudError(Curl().easy_strerror(rc));
}

// A session with the cloud FTP server at `url`, logged in with the settings'
// user; its errors are written to `errbuf`.
CurlHandle FtpSession(const CloudSettings& settings, const std::string& url, char* errbuf) {
    CurlHandle curl = NewCurl();
    CURL* h = curl.get();
    Set(h, CURLOPT_ERRORBUFFER, errbuf);
    Set(h, CURLOPT_NOSIGNAL, 1L);
    Set(h, CURLOPT_URL, url.c_str());
    Set(h, CURLOPT_PROTOCOLS_STR, "ftp");
    Set(h, CURLOPT_USERNAME, settings.user.c_str());
    Set(h, CURLOPT_PASSWORD, settings.password.c_str());
    return curl;
}

// An HTTP(S) request of `url` that follows up to five redirections, to
// HTTP(S) only.
CurlHandle HttpRequest(const std::string& url) {
    CurlHandle curl = NewCurl();
    CURL* h = curl.get();
    Set(h, CURLOPT_NOSIGNAL, 1L);
    Set(h, CURLOPT_URL, url.c_str());
    Set(h, CURLOPT_PROTOCOLS_STR, "http,https");
    Set(h, CURLOPT_FOLLOWLOCATION, 1L);
    Set(h, CURLOPT_MAXREDIRS, 5L);
    Set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    Set(h, CURLOPT_USERAGENT, "dbvault");
    return curl;
}

size_t DiscardBody(char*, size_t size, size_t nmemb, void*) { return size * nmemb; }

// ---------------------------------------------------------------------------
// bulut.ini
// ---------------------------------------------------------------------------

unsigned ParsePort(const std::string& path, const char* key, const std::string& value) {
    const auto port = text::PortNumber(value);
    if (!port) {
        throw CloudError("Bulut ayar dosyası " + Quoted(path) + ": " + key + " değeri " +
                         text::QuotedForMessage(value) +
                         " geçersiz; 1 ile 65535 arasında bir sayı olmalı.");
    }
    return *port;
}

// ---------------------------------------------------------------------------
// FTP upload
// ---------------------------------------------------------------------------

// Collects the server's replies as they arrive, so that a refusal can be
// reported with the server's own words.
struct ReplyLog {
    std::vector<std::string> pending;  // lines of a multi-line reply in progress
    std::string last;                  // the last complete reply
    int last_code = 0;
    bool closing = false;  // QUIT has gone out
    bool tls = false;      // the control connection is encrypted (234 to AUTH)
    bool storing = false;  // the server took the STOR (125/150): the archive is on its way
    // The server's reply to the store, once it came: the first after that
    // (a reply read later must not hide it).
    int stored_code = 0;
    std::string stored;

    void Line(std::string_view raw) {
        std::string line(raw);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        pending.push_back(line);
        // A reply ends with a line "ddd text" (RFC 959 4.2); "ddd-" opens a
        // multi-line one.
        bool final = line.size() >= 3 && std::isdigit((unsigned char)line[0]) &&
                     std::isdigit((unsigned char)line[1]) && std::isdigit((unsigned char)line[2]) &&
                     (line.size() == 3 || line[3] == ' ');
        if (!final) return;
        last.clear();
        for (const auto& l : pending) {
            if (!last.empty()) last += '\r';  // message box line separator
            last += l;
        }
        last_code = std::stoi(line.substr(0, 3));
        pending.clear();
        if (last_code == 234) tls = true;
        if (storing && stored_code == 0) {
            stored_code = last_code;
            stored = last;
        }
        if (last_code == 125 || last_code == 150) storing = true;
    }
};

// True when `text` holds a whole reply line of a 4xx or 5xx code.
bool HoldsRefusal(std::string_view text) {
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
        std::string_view line = text.substr(start, end - start);
        if (line.size() >= 4 && (line[0] == '4' || line[0] == '5') &&
            std::isdigit((unsigned char)line[1]) && std::isdigit((unsigned char)line[2]) &&
            line[3] == ' ')
            return true;
    }
    return false;
}

// The control connection, watched while the archive is sent.  A server that
// runs out of room (or refuses the store for any other reason) says so on
// the control connection while the data connection may still be open or
// already cut.  libcurl reads that reply only after the transfer and drops
// it when sending failed; it is taken here instead, so the user gets the
// server's own words at once.  Only possible when the control connection is
// not encrypted.
struct ControlWatch {
    unsigned port = 0;                   // the server's FTP port
    std::vector<curl_socket_t> sockets;  // open sockets to that port
    ReplyLog* replies = nullptr;
    // The control connection libcurl gave up during the store before the
    // server's reply to it came: the server may still be sending it (it cuts
    // the data connection first, then answers).
    UniqueFd given_up;
    std::string given_up_unread;  // a part of a line read from it already
    std::string refusal;          // the refusal that ended the transfer, as seen
};

// The longest wait for the store's reply once the data connection broke.
constexpr int kStoreReplyWaitMs = 5000;

// Adds the complete lines of `unread` to `replies`; the rest stays in it.
void TakeLines(std::string& unread, ReplyLog& replies) {
    size_t start = 0;
    for (size_t end; (end = unread.find('\n', start)) != std::string::npos; start = end + 1)
        replies.Line(std::string_view(unread).substr(start, end - start));
    unread.erase(0, start);
}

// Reads the reply to the store from a control connection libcurl gave up,
// for at most `waitMs`: until the reply is complete or the server closes.
void ReadStoreReply(int fd, std::string unread, ReplyLog& replies, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (replies.stored_code == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        unread.append(buffer, size_t(n));
        TakeLines(unread, replies);
    }
}

unsigned PeerPort(const curl_sockaddr* address) {
    // sin_port and sin6_port sit at the same place.
    uint16_t port;
    std::memcpy(&port, reinterpret_cast<const char*>(&address->addr) + 2, sizeof port);
    return ntohs(port);
}

curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* watch = static_cast<ControlWatch*>(user);
    int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    if (PeerPort(address) == watch->port) watch->sockets.push_back(fd);
    return fd;
}

int CloseSocket(void* user, curl_socket_t fd) {
    auto* watch = static_cast<ControlWatch*>(user);
    auto it = std::find(watch->sockets.begin(), watch->sockets.end(), fd);
    if (it != watch->sockets.end()) {
        watch->sockets.erase(it);
        // Replies libcurl left unread, when it gave up on the session
        // without a QUIT.
        ReplyLog& replies = *watch->replies;
        if (!replies.tls && !replies.closing) {
            std::string unread;
            char buffer[4096];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
                unread.append(buffer, size_t(n));
            TakeLines(unread, replies);
            // The store's reply is still to come: keep the connection for
            // the wait after the transfer.
            if (replies.storing && replies.stored_code == 0) {
                watch->given_up = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
                watch->given_up_unread = unread;
            }
        }
    }
    return ::close(fd);
}

// Called by libcurl at least once a second during the transfer: ends it as
// soon as the server's refusal is waiting on the control connection.
int WatchForRefusal(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* watch = static_cast<ControlWatch*>(user);
    if (!watch->replies->storing || watch->replies->tls) return 0;
    for (curl_socket_t fd : watch->sockets) {
        char buffer[512];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0 && HoldsRefusal(std::string_view(buffer, size_t(n)))) {
            // Kept here: once the transfer ends this way libcurl may close
            // the session with a QUIT and take the refusal for its answer.
            watch->refusal.assign(buffer, size_t(n));
            return 1;
        }
    }
    return 0;
}

// The header callback misses replies that arrive during the transfer phase
// (the CWD refusal among them), so replies are taken from the debug stream,
// which sees every line the server sends.  Outgoing lines, the PASS command
// among them, are only checked for the QUIT that closes the session: its
// "221" answer must not hide the refusal that made the session end.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* log = static_cast<ReplyLog*>(user);
    std::string_view line(data, size);
    if (type == CURLINFO_HEADER_OUT && line.substr(0, 4) == "QUIT") log->closing = true;
    if (type == CURLINFO_HEADER_IN && !log->closing) log->Line(line);
    return 0;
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

size_t ReadArchive(char* buffer, size_t size, size_t nitems, void* user) {
    auto* src = static_cast<Source*>(user);
    if (!src->encrypted) {
        ssize_t n = ReadPlain(*src, buffer, size * nitems);
        return n >= 0 ? size_t(n) : CURL_READFUNC_ABORT;
    }
    // No exception may cross libcurl.
    try {
        return src->encrypted->Read(buffer, size * nitems);
    } catch (const std::exception& e) {
        src->encrypt_error = e.what();
        return CURL_READFUNC_ABORT;
    }
}

// Results for which the server said no: its reply is the message.
bool ServerRefused(CURLcode rc) {
    switch (rc) {
        case CURLE_LOGIN_DENIED:
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_UPLOAD_FAILED:
        case CURLE_FTP_COULDNT_SET_TYPE:
        case CURLE_FTP_WEIRD_PASV_REPLY:
        case CURLE_FTP_WEIRD_227_FORMAT:
        case CURLE_FTP_PORT_FAILED:
        case CURLE_FTP_PRET_FAILED:
        case CURLE_FTP_ACCEPT_FAILED:
        case CURLE_REMOTE_DISK_FULL:
        case CURLE_REMOTE_FILE_EXISTS:
        case CURLE_REMOTE_FILE_NOT_FOUND:
        case CURLE_QUOTE_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_WEIRD_SERVER_REPLY:
            return true;
        default:
            return false;
    }
}

std::string FtpUrl(const CloudSettings& s, const Levhano& levhano, const std::string& name) {
    // libcurl decodes the path; with the single-CWD method everything before
    // the last '/' goes into one CWD, so "dbler/" + "" gives "CWD dbler/".
    return "ftp://" + text::BracketedHost(s.host) + ":" + std::to_string(s.ftp_port) + "/dbler/" +
           PercentEncode(levhano.Utf8()) + "/" + PercentEncode(name);
}

// TLS as bulut.ini asks for it, with the certificate and host name checked.
void SetTls(CURL* h, const CloudSettings& settings) {
    switch (settings.tls) {
        case TlsMode::No:
            Set(h, CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
            break;
        case TlsMode::Try:
            Set(h, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
            break;
        case TlsMode::Yes:
            Set(h, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
            break;
    }
    Set(h, CURLOPT_SSL_VERIFYPEER, 1L);
    Set(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.tls_ca.empty()) {
        // The file replaces libcurl's CA bundle; the system's store stays
        // trusted through its hashed folder.
        Set(h, CURLOPT_CAINFO, settings.tls_ca.c_str());
        Set(h, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    if (!settings.tls_pin.empty()) Set(h, CURLOPT_PINNEDPUBLICKEY, settings.tls_pin.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

CloudSettings LoadCloudSettings(const std::string& folder) {
    std::string path = folder.empty()
                           ? std::string(kSettingsFileName)
                           : (std::filesystem::path(folder) / kSettingsFileName).string();
    const std::string needed = "[bulut] bölümünde host, user ve password anahtarları olmalı.";

    std::string contents;
    const files::PrivateRead read = files::ReadPrivate(path, contents, files::kSettingsFileLimit);
    switch (read.fault) {
        case files::PrivateFault::kNone:
            break;
        case files::PrivateFault::kOpen:
            if (read.error == ENOENT)
                throw CloudError("Bulut ayar dosyası bulunamadı: " + Quoted(path) + ". " + needed);
            throw CloudError("Bulut ayar dosyası " + Quoted(path) + " okunamadı. " +
                             SystemError(read.error));
        case files::PrivateFault::kNotRegular:
            throw CloudError("Bulut ayar dosyası " + Quoted(path) + " okunamadı. " +
                             SystemError(read.error));
        case files::PrivateFault::kExposed:
            throw CloudError(files::ExposedFileText("Bulut ayar dosyası", path, "Şifre"));
        case files::PrivateFault::kRead:
            throw CloudError("Bulut ayar dosyası " + Quoted(path) + " okunamadı. " +
                             files::ReadErrorText(read.error));
    }
    const TIniFile ini = TIniFile::FromText(path, contents);
    const std::string host = ini.ReadString("bulut", "host");
    const std::string user = ini.ReadString("bulut", "user");
    const std::string password = ini.ReadString("bulut", "password");
    const std::string tls = ini.ReadString("bulut", "tls");
    const std::string ftpPort = ini.ReadString("bulut", "ftp_port");
    const std::string httpPort = ini.ReadString("bulut", "http_port");
    const std::string tlsCa = ini.ReadString("bulut", "tls_ca");
    const std::string tlsPin = ini.ReadString("bulut", "tls_pin");
    const std::string encryptTo = ini.ReadString("bulut", "encrypt_to");

    std::string missing;
    for (auto [name, value] : {std::pair<const char*, const std::string*>{"host", &host},
                               {"user", &user},
                               {"password", &password}}) {
        if (value->empty()) missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
    if (!missing.empty()) {
        throw CloudError("Bulut ayar dosyası " + Quoted(path) +
                         " eksik: [bulut] bölümünde şu anahtarlar yok ya da boş: " + missing + ".");
    }
    // The host goes into an ftp:// and an http:// address; anything that
    // would change where those point is a mistake in the file.
    const std::optional<text::HostPort> split = text::SplitHostPort(host);
    const std::string hostName = split ? split->host : std::string();
    if (!split || hostName.find_first_of("/?#@\\[] \t") != std::string::npos ||
        std::any_of(hostName.begin(), hostName.end(),
                    [](char c) { return (unsigned char)c < 0x20; })) {
        throw CloudError("Bulut ayar dosyası " + Quoted(path) + ": host değeri " +
                         text::QuotedForMessage(host) +
                         " geçersiz; yalnızca sunucu adı ya da adresi, istenirse \":port\" ile "
                         "yazılmalı.");
    }

    CloudSettings s;
    s.host = hostName;
    s.user = user;
    s.password = password;
    if (text::AsciiEqualsNoCase(tls, "no"))
        s.tls = TlsMode::No;
    else if (tls.empty() || text::AsciiEqualsNoCase(tls, "try"))
        s.tls = TlsMode::Try;
    else if (text::AsciiEqualsNoCase(tls, "yes"))
        s.tls = TlsMode::Yes;
    else {
        throw CloudError("Bulut ayar dosyası " + Quoted(path) + ": tls değeri " +
                         text::QuotedForMessage(tls) + " geçersiz; no, try ya da yes olmalı.");
    }
    if (!tlsCa.empty()) {
        std::filesystem::path ca(tlsCa);
        if (ca.is_relative()) ca = std::filesystem::path(path).parent_path() / ca;
        s.tls_ca = ca.string();
        UniqueFd caFd(::open(s.tls_ca.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat caStat {};
        int err = caFd.get() < 0                      ? errno
                  : ::fstat(caFd.get(), &caStat) != 0 ? errno
                  : S_ISDIR(caStat.st_mode)           ? EISDIR
                                                      : 0;
        if (err != 0) {
            throw CloudError("Bulut ayar dosyası " + Quoted(path) + ": tls_ca dosyası " +
                             text::QuotedForMessage(s.tls_ca) + " okunamadı. " + SystemError(err));
        }
    }
    if (!tlsPin.empty()) {
        if (tlsPin.rfind("sha256//", 0) != 0 || tlsPin.find_first_of(" \t") != std::string::npos) {
            throw CloudError(
                "Bulut ayar dosyası " + Quoted(path) + ": tls_pin değeri " +
                text::QuotedForMessage(tlsPin) +
                " geçersiz; \"sha256//\" ile başlayan bir ortak anahtar özeti olmalı.");
        }
        s.tls_pin = tlsPin;
    }
    if (!ftpPort.empty()) s.ftp_port = ParsePort(path, "ftp_port", ftpPort);
    if (split->port) {
        // The port written in the host is the FTP server's, as in ip.txt.
        const unsigned port = *split->port;
        if (!ftpPort.empty() && port != s.ftp_port) {
            throw CloudError("Bulut ayar dosyası " + Quoted(path) + ": host değerindeki port " +
                             std::to_string(port) + ", ftp_port " + ftpPort +
                             " ile çelişiyor; yalnızca birini yazın.");
        }
        s.ftp_port = port;
    }
    if (!httpPort.empty()) s.http_port = ParsePort(path, "http_port", httpPort);
    try {
        s.encrypt_to = age::ParseRecipients(encryptTo);
    } catch (const age::AgeError& e) {
        throw CloudError("Bulut ayar dosyası " + Quoted(path) +
                         ": encrypt_to değeri geçersiz: " + e.what());
    }
    return s;
}

// ---------------------------------------------------------------------------
// Plate number
// ---------------------------------------------------------------------------

Levhano Levhano::FromCp1254(std::string_view bytes) {
    return Levhano(codepage::Cp1254ToUtf8(bytes));
}

Levhano Levhano::FromUtf8(std::string_view text) { return Levhano(std::string(text)); }

void Levhano::Check() const {
    bool bad = utf8_ == "." || utf8_ == ".." || utf8_.find_first_of("/\\") != std::string::npos ||
               std::any_of(utf8_.begin(), utf8_.end(), [](char c) {
                   return (unsigned char)c < 0x20 || (unsigned char)c == 0x7F;
               });
    if (bad) {
        std::string shown;
        for (char c : utf8_) {
            if ((unsigned char)c < 0x20 || (unsigned char)c == 0x7F)
                shown += '?';
            else
                shown += c;
        }
        throw CloudError("Levha numarası " + text::QuotedForMessage(shown) +
                         " klasör adı olarak kullanılamaz: \"/\" ya da \"\\\" ve kontrol "
                         "karakterleri içeremez, \".\" ya da \"..\" olamaz.");
    }
}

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
    // What the callbacks use outlives the handle.
    char errbuf[CURL_ERROR_SIZE] = {};
    ReplyLog replies;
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
    ControlWatch watch{settings.ftp_port, {}, &replies, {}, {}, {}};
    const std::string url = FtpUrl(settings, levhano, name);
    CurlHandle curl = FtpSession(settings, url, errbuf);
    CURL* h = curl.get();
    Set(h, CURLOPT_UPLOAD, 1L);
    Set(h, CURLOPT_READFUNCTION, &ReadArchive);
    Set(h, CURLOPT_READDATA, &source);
    if (S_ISREG(st.st_mode)) {
        const uint64_t size =
            encrypt ? age::EncryptedSize(uint64_t(st.st_size), settings.encrypt_to.size())
                    : uint64_t(st.st_size);
        Set(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
    }
    Set(h, CURLOPT_VERBOSE, 1L);
    Set(h, CURLOPT_DEBUGFUNCTION, &OnDebug);
    Set(h, CURLOPT_DEBUGDATA, &replies);
    Set(h, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
    Set(h, CURLOPT_OPENSOCKETDATA, &watch);
    Set(h, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
    Set(h, CURLOPT_CLOSESOCKETDATA, &watch);
    Set(h, CURLOPT_NOPROGRESS, 0L);
    Set(h, CURLOPT_XFERINFOFUNCTION, &WatchForRefusal);
    Set(h, CURLOPT_XFERINFODATA, &watch);
    // One CWD to the whole folder; the folder must exist already.
    Set(h, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    Set(h, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_NONE));
    // Passive mode with PASV, as older servers expect (libcurl still uses
    // EPSV over IPv6, where PASV cannot work).
    Set(h, CURLOPT_FTP_USE_EPSV, 0L);
    Set(h, CURLOPT_FTPPORT, static_cast<const char*>(nullptr));
    // Binary: without TYPE I a server may rewrite line ends in the archive.
    Set(h, CURLOPT_TRANSFERTEXT, 0L);
    // Bounded waits: the connect with login, each reply, a stalled transfer.
    Set(h, CURLOPT_CONNECTTIMEOUT, timeout);
    Set(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout);
    Set(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    Set(h, CURLOPT_LOW_SPEED_TIME, timeout);
    // The connection is not kept: QUIT goes out when the transfer is done.
    Set(h, CURLOPT_FORBID_REUSE, 1L);
    SetTls(h, settings);

    CURLcode rc = Curl().easy_perform(h);
    if (rc == CURLE_OK) return name;
    // The data connection broke during the store: the server's reply (a
    // full disk, a quota) says why, and it may arrive just after.
    if (watch.given_up && (rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR))
        ReadStoreReply(watch.given_up.get(), watch.given_up_unread, replies,
                       std::min<int>(kStoreReplyWaitMs, int(timeout * 1000)));
    watch.given_up.reset();
    if (replies.stored_code == 0 && !watch.refusal.empty()) TakeLines(watch.refusal, replies);

    std::string message;
    if (rc == CURLE_ABORTED_BY_CALLBACK && source.read_errno != 0) {
        message = "Cannot read file " + Quoted(archivePath) + ". " + SystemError(source.read_errno);
    } else if (rc == CURLE_ABORTED_BY_CALLBACK && !source.encrypt_error.empty()) {
        message = source.encrypt_error;
    } else if (replies.stored_code >= 400) {
        // The store was refused or cut short by the server (a full disk):
        // its reply says why better than the broken connection does.
        message = replies.stored;
    } else if (rc == CURLE_USE_SSL_FAILED) {
        message = "Sunucu şifreli bağlantıyı (AUTH TLS) kabul etmedi; bulut.ini tls=yes istiyor.";
        if (replies.last_code >= 400) message += "\r" + replies.last;
    } else if (ServerRefused(rc) && replies.last_code >= 400) {
        message = replies.last;
    } else {
        message = errbuf[0] ? errbuf : Curl().easy_strerror(rc);
        // The library's text for a failed connect does not always carry the
        // socket's own reason ("Connection refused"); add it when missing.
        long osErrno = 0;
        if (Curl().easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno) == CURLE_OK && osErrno != 0) {
            std::string reason = SystemError(int(osErrno));
            if (message.find(reason) == std::string::npos) message += ": " + reason;
        }
    }
    throw CloudError(WithoutSecret(message, settings.password));
}

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------

std::string PercentEncode(std::string_view utf8) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size() * 3);
    for (unsigned char c : utf8) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string RegistrationUrl(const CloudSettings& settings, const Levhano& levhano,
                            const std::string& archiveName) {
    std::string url = "http://" + text::BracketedHost(settings.host);
    if (settings.http_port != 80) url += ":" + std::to_string(settings.http_port);
    url += "/son-eklenen-db-kayit.php?levhano=" + PercentEncode(levhano.Utf8()) +
           "&soneklenendb=" + PercentEncode(archiveName);
    return url;
}

struct Registration::State {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::atomic<bool> cancel{false};
};

bool Registration::WaitFor(std::chrono::milliseconds limit) const {
    if (!state_) return true;
    std::unique_lock lock(state_->mutex);
    return state_->ended.wait_for(lock, limit, [&] { return state_->done; });
}

namespace {

int CancelCheck(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Registration::State*>(user)->cancel.load() ? 1 : 0;
}

void RunRegistration(const std::string& url, Registration::State& state) {
    // Whoever waits is told the request has ended, however it ended.
    ScopeGuard ended([&state] {
        std::lock_guard lock(state.mutex);
        state.done = true;
        state.ended.notify_all();
    });
    try {
        CurlHandle curl = HttpRequest(url);
        CURL* h = curl.get();
        Set(h, CURLOPT_WRITEFUNCTION, &DiscardBody);
        Set(h, CURLOPT_CONNECTTIMEOUT, 30L);
        Set(h, CURLOPT_TIMEOUT, 60L);
        Set(h, CURLOPT_NOPROGRESS, 0L);
        Set(h, CURLOPT_XFERINFOFUNCTION, &CancelCheck);
        Set(h, CURLOPT_XFERINFODATA, &state);
        Curl().easy_perform(h);  // the answer is of no interest
    } catch (...) {
        // Nobody is there to tell: the registration's outcome is ignored.
    }
}

// Owns the registration threads, so that none is left running into the
// process's static destruction (where libcurl and its TLS library go away).
class Registry {
  public:
    ~Registry() { Finish(std::chrono::milliseconds(0)); }

    Registration Start(const std::string& url) {
        auto state = std::make_shared<Registration::State>();
        std::lock_guard lock(mutex_);
        Reap();
        jobs_.push_back(Job{state, std::thread([url, state] { RunRegistration(url, *state); })});
        return Registration(state);
    }

    bool Finish(std::chrono::milliseconds limit) {
        std::list<Job> jobs;
        {
            std::lock_guard lock(mutex_);
            jobs.swap(jobs_);
        }
        auto deadline = std::chrono::steady_clock::now() + limit;
        bool allEnded = true;
        for (auto& job : jobs) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (!Registration(job.state).WaitFor(std::max(left, std::chrono::milliseconds(0)))) {
                allEnded = false;
                job.state->cancel = true;
            }
        }
        for (auto& job : jobs) job.thread.join();
        return allEnded;
    }

  private:
    struct Job {
        std::shared_ptr<Registration::State> state;
        std::thread thread;
    };

    void Reap() {
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            bool done;
            {
                std::lock_guard lock(it->state->mutex);
                done = it->state->done;
            }
            if (done) {
                it->thread.join();
                it = jobs_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex_;
    std::list<Job> jobs_;
};

// Whether TheRegistry() was ever made: a run that registered nothing has
// nothing to wait for at its end, nor a reason to load libcurl for it.
std::atomic<bool> registryMade{false};

Registry& TheRegistry() {
    // Constructed after the libcurl global state, so destroyed before it.
    EnsureCurlGlobal();
    static Registry registry;
    registryMade.store(true, std::memory_order_release);
    return registry;
}

}  // namespace

Registration StartRegistration(const std::string& url) { return TheRegistry().Start(url); }

bool FinishPendingRegistrations(std::chrono::milliseconds limit) {
    if (!registryMade.load(std::memory_order_acquire)) return true;
    return TheRegistry().Finish(limit);
}

Registration UploadAndRegister(const CloudSettings& settings, const std::string& archivePath,
                               const Levhano& levhano, const UploadOptions& options) {
    std::string stored = UploadArchive(settings, archivePath, levhano, options);
    return StartRegistration(RegistrationUrl(settings, levhano, stored));
}

// ---------------------------------------------------------------------------
// The site's folder
// ---------------------------------------------------------------------------

namespace {

size_t CollectText(char* data, size_t size, size_t nmemb, void* user) {
    static_cast<std::string*>(user)->append(data, size * nmemb);
    return size * nmemb;
}

struct CurlSlistDeleter {
    void operator()(curl_slist* l) const { Curl().slist_free_all(l); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// A session on the site's folder with the login, TLS and waits of the upload.
CurlHandle FolderSession(const CloudSettings& settings, const Levhano& levhano,
                         const UploadOptions& options, char* errbuf, ReplyLog& replies) {
    levhano.Check();
    DBV_CHECK(options.reply_timeout >= std::chrono::seconds(1));
    const long timeout = long(options.reply_timeout.count());
    // The folder itself: the URL ends with '/'.
    CurlHandle curl = FtpSession(settings, FtpUrl(settings, levhano, ""), errbuf);
    CURL* h = curl.get();
    Set(h, CURLOPT_VERBOSE, 1L);
    Set(h, CURLOPT_DEBUGFUNCTION, &OnDebug);
    Set(h, CURLOPT_DEBUGDATA, &replies);
    Set(h, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    Set(h, CURLOPT_FTP_USE_EPSV, 0L);
    Set(h, CURLOPT_FTPPORT, static_cast<const char*>(nullptr));
    Set(h, CURLOPT_CONNECTTIMEOUT, timeout);
    Set(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout);
    Set(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    Set(h, CURLOPT_LOW_SPEED_TIME, timeout);
    SetTls(h, settings);
    return curl;
}

// The text for a failed step: the server's refusal, or the connection's error.
std::string FolderError(CURLcode rc, const ReplyLog& replies, const char* errbuf,
                        const CloudSettings& settings) {
    std::string message;
    if (ServerRefused(rc) && replies.last_code >= 400)
        message = replies.last;
    else
        message = errbuf[0] ? errbuf : Curl().easy_strerror(rc);
    return WithoutSecret(message, settings.password);
}

}  // namespace

std::vector<std::string> ListFolder(const CloudSettings& settings, const Levhano& levhano,
                                    const UploadOptions& options) {
    char errbuf[CURL_ERROR_SIZE] = {};
    ReplyLog replies;
    std::string listing;
    CurlHandle curl = FolderSession(settings, levhano, options, errbuf, replies);
    CURL* h = curl.get();
    Set(h, CURLOPT_DIRLISTONLY, 1L);
    Set(h, CURLOPT_WRITEFUNCTION, &CollectText);
    Set(h, CURLOPT_WRITEDATA, &listing);
    const CURLcode rc = Curl().easy_perform(h);
    if (rc != CURLE_OK) throw CloudError(FolderError(rc, replies, errbuf, settings));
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
    char errbuf[CURL_ERROR_SIZE] = {};
    ReplyLog replies;
    CurlHandle curl = FolderSession(settings, levhano, options, errbuf, replies);
    CURL* h = curl.get();
    // No transfer: the folder is changed to and the command sent.  The
    // session stays open between the names.
    Set(h, CURLOPT_NOBODY, 1L);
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
        CurlSlist command(Curl().slist_append(nullptr, ("DELE " + name).c_str()));
        if (!command) throw CloudError("out of memory");
        // After the folder change (a QUOTE would go before it).
        Set(h, CURLOPT_POSTQUOTE, command.get());
        errbuf[0] = '\0';
        const CURLcode rc = Curl().easy_perform(h);
        Set(h, CURLOPT_POSTQUOTE, static_cast<curl_slist*>(nullptr));
        if (rc == CURLE_OK) continue;
        const std::string error = FolderError(rc, replies, errbuf, settings);
        failed.emplace_back(name, error);
        if (rc != CURLE_QUOTE_ERROR) lost = error;
    }
    return failed;
}

// ---------------------------------------------------------------------------
// Monitoring
// ---------------------------------------------------------------------------

void PostText(const std::string& url, const std::string& body, std::chrono::seconds limit) {
    char errbuf[CURL_ERROR_SIZE] = {};
    CurlHandle curl = HttpRequest(url);
    CURL* h = curl.get();
    CurlSlist headers(Curl().slist_append(nullptr, "Content-Type: text/plain; charset=utf-8"));
    if (!headers) throw CloudError("out of memory");
    Set(h, CURLOPT_ERRORBUFFER, errbuf);
    Set(h, CURLOPT_POSTREDIR, long(CURL_REDIR_POST_ALL));
    Set(h, CURLOPT_HTTPHEADER, headers.get());
    Set(h, CURLOPT_POSTFIELDS, body.c_str());
    Set(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    Set(h, CURLOPT_WRITEFUNCTION, &DiscardBody);
    Set(h, CURLOPT_TIMEOUT, long(limit.count()));
    Set(h, CURLOPT_CONNECTTIMEOUT, long(limit.count()));
    const CURLcode rc = Curl().easy_perform(h);
    if (rc != CURLE_OK) throw CloudError(errbuf[0] ? errbuf : Curl().easy_strerror(rc));
    long status = 0;
    Curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) throw CloudError("HTTP " + std::to_string(status));
}

}  // namespace cloud
