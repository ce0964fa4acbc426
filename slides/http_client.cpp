// The only file of slidepull that includes curl/curl.h.
#include "slides/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <string>

#include "base/contract.h"

namespace slides {
namespace {

// What the slide host sees besides Host and, once set, Cookie.  A
// Content-Type on a body-less GET is odd, but it is what the slide host has
// always been sent.
constexpr const char* kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";
constexpr const char* kAccept = "Accept: text/html, */*";
constexpr const char* kContentType = "Content-Type: text/html";

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw HttpError("libcurl could not be initialised");
    });
}

struct Sink {
    std::string* body = nullptr;
    bool out_of_memory = false;
    bool too_large = false;
};

// Exceptions must not travel through libcurl: a failed append aborts the
// transfer (returning less than was offered) and is reported afterwards.
size_t Append(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (n > kMaxBodySize - sink->body->size()) {
        sink->too_large = true;
        return 0;
    }
    try {
        sink->body->append(data, n);
    } catch (const std::bad_alloc&) {
        sink->out_of_memory = true;
        return 0;
    }
    return n;
}

}  // namespace

struct HttpClient::Impl {
    std::unique_ptr<CURL, CurlDeleter> curl;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    char error[CURL_ERROR_SIZE] = {};
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {
    GlobalInit();
    impl_->curl.reset(curl_easy_init());
    if (!impl_->curl) throw HttpError("libcurl could not create a transfer");
    curl_slist* list = curl_slist_append(nullptr, kAccept);
    if (list) {
        impl_->headers.reset(list);
        list = curl_slist_append(list, kContentType);
    }
    if (!list) throw HttpError("out of memory");

    CURL* c = impl_->curl.get();
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, impl_->error);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, impl_->headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    // An empty cookie file name switches the in-memory cookie store on
    // without reading anything from disk.
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy string also overrides http_proxy and friends from the
    // environment: the slide host is always reached directly.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Append);
    // A Content-Length over the bound is refused before any of the body is
    // read; a body without one is counted as it comes (Append).
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodySize));
    // Less than one byte per second over the stall time aborts the transfer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
}

HttpClient::~HttpClient() = default;

long HttpClient::Get(const std::string& host, const std::string& path, std::string& body,
                     std::chrono::milliseconds total, std::chrono::milliseconds stall) {
    CURL* c = impl_->curl.get();
    body.clear();
    Sink sink{&body};
    const std::string url = "http://" + host + path;
    impl_->error[0] = '\0';
    // A zero timeout means "none" to libcurl; never hand it one.
    DBV_CHECK(total.count() > 0 && stall.count() > 0);
    const long total_ms = static_cast<long>(total.count());
    const long stall_s = static_cast<long>((stall.count() + 999) / 1000);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, total_ms);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     std::min<long>(total_ms, static_cast<long>(stall.count())));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall_s);
    const CURLcode rc = curl_easy_perform(c);
    if (sink.out_of_memory) throw HttpError("out of memory while receiving " + path);
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        body.clear();
        body.shrink_to_fit();
        throw HttpError("The answer for " + path + " is larger than " +
                        std::to_string(kMaxBodySize) + " bytes");
    }
    if (rc != CURLE_OK) throw HttpError(impl_->error[0] ? impl_->error : curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

}  // namespace slides
