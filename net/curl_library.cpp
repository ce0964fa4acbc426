// The only file of dbvault that includes curl/curl.h.
#include "net/curl_library.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <type_traits>
#include <utility>

#include "net/cloud_error.h"

namespace cloud {
namespace {

// The functions of libcurl that dbvault uses.
struct CurlLibrary {
    // Each pointer repeats the signature from curl/curl.h. Calls through easy_setopt and
    // easy_getinfo bypass that header's type-checking macros, so the argument types are the
    // caller's responsibility.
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
    // The static is filled by the first call, and concurrent first callers wait for it. If the
    // lambda throws, the static stays unset, which is why a later call loads again.
    static const CurlLibrary library = [] {
        // RTLD_NOW resolves the library's symbols at load, so a broken dependency shows up here
        // and not in the middle of a transfer. RTLD_LOCAL keeps those symbols out of the lookup of
        // libraries loaded later.
        void* so = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!so) throw CloudError(std::string(kCurlLibrary) + " cannot be loaded: " + ::dlerror());
        CurlLibrary l;
        // The member is taken by reference, so the cast gets its target type from the member
        // itself. decltype gives a reference type here, hence remove_reference_t.
        const auto bind = [so](auto& function, const char* name) {
            function =
                reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(so, name));
            if (!function) throw CloudError(std::string(kCurlLibrary) + " has no " + name);
        };
        // The cast accepts whatever address dlsym finds, so the compiler cannot notice a member
        // paired with the wrong name. Member and string must be kept matching by hand.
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

struct CurlGlobal {
    // Curl() may throw here. The object then does not count as constructed, so no global_cleanup
    // is registered for exit.
    CurlGlobal() { Curl().global_init(CURL_GLOBAL_ALL); }
    ~CurlGlobal() { Curl().global_cleanup(); }
};

struct CurlDeleter {
    void operator()(CURL* h) const { Curl().easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct CurlSlistDeleter {
    // Frees the whole list, so the pointer must be its head.
    void operator()(curl_slist* l) const { Curl().slist_free_all(l); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// An empty vector gives a null list, which libcurl takes as "no list" for the options set from it.
CurlSlist MakeSlist(const std::vector<std::string>& lines) {
    CurlSlist list;
    for (const auto& line : lines) {
        // slist_append copies the text and returns the head of the list: a new node for the first
        // line, the same pointer after that. On failure it returns null and leaves the old list
        // alone, which `list` still owns and frees during the throw.
        curl_slist* longer = Curl().slist_append(list.get(), line.c_str());
        if (!longer) throw CloudError("out of memory");
        // From the second line on, `longer` equals the pointer already held. A reset without this
        // release would free the list just extended and keep a dangling pointer.
        list.release();
        list.reset(longer);
    }
    return list;
}

// The enumerators stand for options whose argument is a long, while the overload below takes those
// with a string argument. Keeping the two enums apart stops a value of the wrong type from
// reaching the variadic setopt.
CURLoption Option(CurlLong option) {
    switch (option) {
        case CurlLong::kNoSignal:
            return CURLOPT_NOSIGNAL;
        case CurlLong::kVerbose:
            return CURLOPT_VERBOSE;
        case CurlLong::kUpload:
            return CURLOPT_UPLOAD;
        case CurlLong::kNoBody:
            return CURLOPT_NOBODY;
        case CurlLong::kDirListOnly:
            return CURLOPT_DIRLISTONLY;
        case CurlLong::kFollowLocation:
            return CURLOPT_FOLLOWLOCATION;
        case CurlLong::kMaxRedirs:
            return CURLOPT_MAXREDIRS;
        case CurlLong::kFtpUseEpsv:
            return CURLOPT_FTP_USE_EPSV;
        case CurlLong::kTransferText:
            return CURLOPT_TRANSFERTEXT;
        case CurlLong::kForbidReuse:
            return CURLOPT_FORBID_REUSE;
        case CurlLong::kConnectTimeout:
            return CURLOPT_CONNECTTIMEOUT;
        case CurlLong::kServerResponseTimeout:
            return CURLOPT_SERVER_RESPONSE_TIMEOUT;
        case CurlLong::kTimeout:
            return CURLOPT_TIMEOUT;
        case CurlLong::kLowSpeedLimit:
            return CURLOPT_LOW_SPEED_LIMIT;
        case CurlLong::kLowSpeedTime:
            return CURLOPT_LOW_SPEED_TIME;
        case CurlLong::kSslVerifyPeer:
            return CURLOPT_SSL_VERIFYPEER;
        case CurlLong::kSslVerifyHost:
            return CURLOPT_SSL_VERIFYHOST;
        case CurlLong::kPathAsIs:
            return CURLOPT_PATH_AS_IS;
    }
    // Every enumerator returns above, so this is reached only by a value cast from outside the
    // enum. Having no default lets the compiler warn when a new enumerator lacks its case.
    throw CloudError("unknown libcurl option");
}

CURLoption Option(CurlText option) {
    switch (option) {
        case CurlText::kUrl:
            return CURLOPT_URL;
        case CurlText::kProtocols:
            // The _STR options take protocol names such as "http,https", not a bit mask, so they
            // belong among the texts.
            return CURLOPT_PROTOCOLS_STR;
        case CurlText::kRedirProtocols:
            return CURLOPT_REDIR_PROTOCOLS_STR;
        case CurlText::kUserName:
            return CURLOPT_USERNAME;
        case CurlText::kPassword:
            return CURLOPT_PASSWORD;
        case CurlText::kUserAgent:
            return CURLOPT_USERAGENT;
        case CurlText::kCaInfo:
            return CURLOPT_CAINFO;
        case CurlText::kCaPath:
            return CURLOPT_CAPATH;
        case CurlText::kPinnedPublicKey:
            return CURLOPT_PINNEDPUBLICKEY;
        case CurlText::kFtpPort:
            return CURLOPT_FTPPORT;
        case CurlText::kAwsSigV4:
            return CURLOPT_AWS_SIGV4;
        case CurlText::kCustomRequest:
            return CURLOPT_CUSTOMREQUEST;
        case CurlText::kRange:
            return CURLOPT_RANGE;
    }
    throw CloudError("unknown libcurl option");
}

// Results for which the server said no: its reply is the message.
bool ServerRefused(CURLcode rc) {
    // Judged apart from ResultOf, so one code can count in both. CURLE_QUOTE_ERROR gives
    // kQuoteError with server_refused set, and CURLE_LOGIN_DENIED gives kOther with server_refused
    // set.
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

CurlResult ResultOf(CURLcode rc) {
    switch (rc) {
        case CURLE_OK:
            return CurlResult::kOk;
        case CURLE_ABORTED_BY_CALLBACK:
            return CurlResult::kAbortedByCallback;
        case CURLE_SEND_ERROR:
            return CurlResult::kSendError;
        case CURLE_RECV_ERROR:
            return CurlResult::kRecvError;
        case CURLE_USE_SSL_FAILED:
            return CurlResult::kUseSslFailed;
        case CURLE_QUOTE_ERROR:
            return CurlResult::kQuoteError;
        // Callers see one result for these four; the exact cause survives only in the outcome's
        // error text.
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
            return CurlResult::kTlsUntrusted;
        default:
            return CurlResult::kOther;
    }
}

unsigned PeerPort(const curl_sockaddr* address) {
    // sin_port and sin6_port sit at the same place.
    uint16_t port;
    // The port follows the two bytes of the address family in IPv4 and IPv6 addresses alike, in
    // network byte order. For port 21 the bytes are 00 15; a little-endian machine loads them as
    // 0x1500, and ntohs turns that into 0x0015, which is 21. memcpy avoids an unaligned or aliased
    // read.
    std::memcpy(&port, reinterpret_cast<const char*>(&address->addr) + 2, sizeof port);
    return ntohs(port);
}

}  // namespace

void EnsureCurlGlobal() { static CurlGlobal global; }

// The address of this object is handed to libcurl as the user pointer of the callbacks. It lives
// on the heap behind impl_ and must stay in place as long as the handle is used.
struct CurlEasy::Impl {
    CurlHandle handle;
    char errbuf[CURL_ERROR_SIZE] = {};
    // libcurl keeps the pointer to a list and does not copy it, so the lists set on the handle are
    // owned here.
    CurlSlist headers;
    CurlSlist post_quote;
    std::function<std::optional<size_t>(char*, size_t)> read;
    // May be empty, unlike the other handlers: the Write callback is installed by the constructor,
    // before OnWrite is called.
    std::function<void(std::string_view)> write;
    std::function<void(std::string_view)> header;
    std::function<void(CurlDebug, std::string_view)> debug;
    std::function<bool()> progress;
    std::function<void(int, unsigned)> opened;
    std::function<void(int)> closing;
    // The first exception a handler threw; no exception may cross libcurl.
    std::exception_ptr failure;

    // The value goes through C varargs, where nothing converts it, so T must be exactly what the
    // option reads: long (0L, not 0), curl_off_t for the _LARGE options, or a pointer.
    template <typename T>
    void Set(CURLoption option, T value) {
        CURLcode rc = Curl().easy_setopt(handle.get(), option, value);
        if (rc != CURLE_OK) throw CloudError(Curl().easy_strerror(rc));
    }

    // Must be called inside a catch block, since std::current_exception is null elsewhere. Later
    // exceptions are dropped in favour of the first, which is nearest the cause.
    void Fail() {
        if (!failure) failure = std::current_exception();
    }

    static size_t Read(char* buffer, size_t size, size_t nitems, void* user) {
        auto* self = static_cast<Impl*>(user);
        try {
            // The buffer holds size * nitems bytes, and the handler must not report more. A count
            // of 0 tells libcurl that the upload is complete, so an error has to be reported as
            // nullopt, which becomes the abort code and then kAbortedByCallback.
            std::optional<size_t> n = self->read(buffer, size * nitems);
            return n ? *n : CURL_READFUNC_ABORT;
        } catch (...) {
            self->Fail();
            return CURL_READFUNC_ABORT;
        }
    }

    static size_t Write(char* data, size_t size, size_t nmemb, void* user) {
        auto* self = static_cast<Impl*>(user);
        // Claiming the full count drops the data quietly; a smaller count would make libcurl fail
        // the transfer with a write error.
        if (!self->write) return size * nmemb;
        try {
            self->write(std::string_view(data, size * nmemb));
            return size * nmemb;
        } catch (...) {
            self->Fail();
            return 0;  // a write error ends the transfer
        }
    }

    static size_t Header(char* data, size_t size, size_t nitems, void* user) {
        auto* self = static_cast<Impl*>(user);
        try {
            self->header(std::string_view(data, size * nitems));
            return size * nitems;
        } catch (...) {
            self->Fail();
            return 0;  // ends the transfer
        }
    }

    static int Debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
        auto* self = static_cast<Impl*>(user);
        // Data in both directions, TLS records and libcurl's own remarks all become kOther.
        const CurlDebug kind = type == CURLINFO_HEADER_IN    ? CurlDebug::kHeaderIn
                               : type == CURLINFO_HEADER_OUT ? CurlDebug::kHeaderOut
                                                             : CurlDebug::kOther;
        try {
            self->debug(kind, std::string_view(data, size));
        } catch (...) {
            // libcurl ignores what a debug callback returns, so the exception cannot stop the
            // transfer from here. It waits in `failure` for Progress, if that is installed, or for
            // the end of Perform.
            self->Fail();
        }
        return 0;
    }

    static int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Impl*>(user);
        // Ends a transfer in which a callback that cannot abort by itself, such as Debug or
        // CloseSocket, has stored an exception. The handler is not asked again.
        if (self->failure) return 1;
        try {
            return self->progress() ? 1 : 0;
        } catch (...) {
            self->Fail();
            return 1;
        }
    }

    static curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
        auto* self = static_cast<Impl*>(user);
        // SOCK_CLOEXEC sets the flag as the socket is made, leaving no moment in which a child
        // started by another thread could inherit it.
        int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd < 0) return CURL_SOCKET_BAD;
        try {
            // The socket is not connected yet at this point; libcurl connects it after this
            // callback returns.
            self->opened(fd, PeerPort(address));
        } catch (...) {
            // libcurl has not been given this descriptor and will not close it, so it is closed
            // here, without a call of `closing`.
            self->Fail();
            ::close(fd);
            return CURL_SOCKET_BAD;
        }
        return fd;
    }

    static int CloseSocket(void* user, curl_socket_t fd) {
        auto* self = static_cast<Impl*>(user);
        try {
            // Runs before the close, while the number still belongs to this socket. After the
            // close another thread could be given the same number.
            self->closing(fd);
        } catch (...) {
            self->Fail();
        }
        return ::close(fd);
    }
};

CurlEasy::CurlEasy() : impl_(std::make_unique<Impl>()) {
    // Must come before easy_init, which would otherwise do the global initialisation itself,
    // unguarded against other threads.
    EnsureCurlGlobal();
    impl_->handle.reset(Curl().easy_init());
    if (!impl_->handle) throw CloudError("libcurl could not be initialised");
    // If one of these settings throws, the destructor of CurlEasy does not run, but impl_ is
    // already a complete member and releases the handle.
    impl_->Set(CURLOPT_ERRORBUFFER, impl_->errbuf);
    // Installed even without a handler, because libcurl's default is to write the body to standard
    // output.
    impl_->Set(CURLOPT_WRITEFUNCTION, &Impl::Write);
    impl_->Set(CURLOPT_WRITEDATA, impl_.get());
}

// Defined here, where Impl is complete; unique_ptr could not delete it from the header.
CurlEasy::~CurlEasy() = default;

void CurlEasy::Set(CurlLong option, long value) { impl_->Set(Option(option), value); }

void CurlEasy::Set(CurlText option, const char* value) { impl_->Set(Option(option), value); }

void CurlEasy::SetUseSsl(CurlUseSsl mode) {
    switch (mode) {
        case CurlUseSsl::kNone:
            // The constants are enumerators, and the cast makes them the long that setopt reads
            // from its varargs.
            impl_->Set(CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
            break;
        case CurlUseSsl::kTry:
            impl_->Set(CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
            break;
        case CurlUseSsl::kAll:
            impl_->Set(CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
            break;
    }
}

void CurlEasy::SetFtpSingleCwd() {
    impl_->Set(CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
}

void CurlEasy::SetFtpCreateNoFolders() {
    impl_->Set(CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_NONE));
}

void CurlEasy::SetFtpCreateMissingFolder() {
    // RETRY: a MKD that fails because another session made the folder
    // meanwhile is followed by the CWD all the same.
    impl_->Set(CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_RETRY));
}

void CurlEasy::SetPostRedirectsKeepPost() {
    // Covers 301, 302 and 303, after which libcurl would otherwise go on with a GET. It matters
    // only when kFollowLocation is on.
    impl_->Set(CURLOPT_POSTREDIR, long(CURL_REDIR_POST_ALL));
}

void CurlEasy::SetUploadSize(uint64_t size) {
    impl_->Set(CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
}

void CurlEasy::SetPostFields(const std::string& body) {
    // libcurl stores this pointer without copying the bytes, and setting it also makes the request
    // a POST.
    impl_->Set(CURLOPT_POSTFIELDS, body.c_str());
    // Without an explicit size libcurl would use strlen, so a body of three bytes with a zero in
    // the middle would be sent as one byte.
    impl_->Set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
}

void CurlEasy::SetHeaders(const std::vector<std::string>& lines) {
    CurlSlist list = MakeSlist(lines);
    // The new list is set on the handle before the old one is freed by the move below. If the
    // setting throws, the handle keeps the old list, still owned by `headers`, and the new one is
    // freed.
    impl_->Set(CURLOPT_HTTPHEADER, list.get());
    impl_->headers = std::move(list);
}

void CurlEasy::SetPostQuote(const std::vector<std::string>& commands) {
    CurlSlist list = MakeSlist(commands);
    // An empty command list passes null, which clears the option. DeleteFiles relies on this to
    // remove one name's DELE before the next.
    impl_->Set(CURLOPT_POSTQUOTE, list.get());
    impl_->post_quote = std::move(list);
}

void CurlEasy::OnRead(std::function<std::optional<size_t>(char*, size_t)> handler) {
    impl_->read = std::move(handler);
    impl_->Set(CURLOPT_READFUNCTION, &Impl::Read);
    impl_->Set(CURLOPT_READDATA, impl_.get());
}

void CurlEasy::OnWrite(std::function<void(std::string_view)> handler) {
    // Needs no option: the constructor has already pointed libcurl at Impl::Write, which looks at
    // this member on each call.
    impl_->write = std::move(handler);
}

void CurlEasy::OnHeader(std::function<void(std::string_view)> handler) {
    impl_->header = std::move(handler);
    impl_->Set(CURLOPT_HEADERFUNCTION, &Impl::Header);
    impl_->Set(CURLOPT_HEADERDATA, impl_.get());
}

void CurlEasy::OnDebug(std::function<void(CurlDebug, std::string_view)> handler) {
    impl_->debug = std::move(handler);
    impl_->Set(CURLOPT_DEBUGFUNCTION, &Impl::Debug);
    impl_->Set(CURLOPT_DEBUGDATA, impl_.get());
}

void CurlEasy::OnProgress(std::function<bool()> handler) {
    impl_->progress = std::move(handler);
    // libcurl leaves progress calls off by default; without this line the handler would not be
    // called.
    impl_->Set(CURLOPT_NOPROGRESS, 0L);
    impl_->Set(CURLOPT_XFERINFOFUNCTION, &Impl::Progress);
    impl_->Set(CURLOPT_XFERINFODATA, impl_.get());
}

void CurlEasy::OnSockets(std::function<void(int, unsigned)> opened,
                         std::function<void(int)> closing) {
    // Both handlers are called without a check for empty, so both must be given. An empty one
    // would throw std::bad_function_call inside the callback.
    impl_->opened = std::move(opened);
    impl_->closing = std::move(closing);
    impl_->Set(CURLOPT_OPENSOCKETFUNCTION, &Impl::OpenSocket);
    impl_->Set(CURLOPT_OPENSOCKETDATA, impl_.get());
    impl_->Set(CURLOPT_CLOSESOCKETFUNCTION, &Impl::CloseSocket);
    impl_->Set(CURLOPT_CLOSESOCKETDATA, impl_.get());
}

CurlOutcome CurlEasy::Perform() {
    // A handle can run several transfers, as in DeleteFiles. Clearing the buffer keeps an earlier
    // transfer's message from being reported for a later failure that writes none.
    impl_->errbuf[0] = '\0';
    impl_->failure = nullptr;
    const CURLcode rc = Curl().easy_perform(impl_->handle.get());
    // Comes before the result is looked at, because the code libcurl returns after a handler threw
    // is only a consequence of the abort. The exchange empties `failure`, so the handle does not
    // keep the exception alive.
    if (impl_->failure) std::rethrow_exception(std::exchange(impl_->failure, nullptr));
    CurlOutcome outcome;
    outcome.result = ResultOf(rc);
    outcome.server_refused = ServerRefused(rc);
    // The buffer usually holds the more specific text, while easy_strerror has one fixed sentence
    // per code. Either is copied into the outcome, so it outlasts the next Perform.
    if (rc != CURLE_OK) outcome.error = impl_->errbuf[0] ? impl_->errbuf : Curl().easy_strerror(rc);
    return outcome;
}

long CurlEasy::OsErrno() const {
    // getinfo writes through the pointer as a long, so the variable must be exactly that type.
    long value = 0;
    if (Curl().easy_getinfo(impl_->handle.get(), CURLINFO_OS_ERRNO, &value) != CURLE_OK) return 0;
    return value;
}

long CurlEasy::ResponseCode() const {
    // Stays 0 if getinfo fails, the same value as for no answer, so its result is not checked.
    long value = 0;
    Curl().easy_getinfo(impl_->handle.get(), CURLINFO_RESPONSE_CODE, &value);
    return value;
}

}  // namespace cloud
