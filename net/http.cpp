#include "net/http.h"

#include "net/curl_library.h"

namespace cloud {
namespace {

// An HTTP(S) request of `url` that follows up to five redirections, to
// HTTP(S) only.
void HttpRequest(CurlEasy& curl, const std::string& url) {
    curl.Set(CurlLong::kNoSignal, 1L);
    curl.Set(CurlText::kUrl, url.c_str());
    curl.Set(CurlText::kProtocols, "http,https");
    curl.Set(CurlLong::kFollowLocation, 1L);
    curl.Set(CurlLong::kMaxRedirs, 5L);
    curl.Set(CurlText::kRedirProtocols, "http,https");
    curl.Set(CurlText::kUserAgent, "dbvault");
}

}  // namespace

void PostText(const std::string& url, const std::string& body, std::chrono::seconds limit) {
    CurlEasy curl;
    HttpRequest(curl, url);
    curl.SetHeaders({"Content-Type: text/plain; charset=utf-8"});
    curl.SetPostRedirectsKeepPost();
    curl.SetPostFields(body);
    curl.Set(CurlLong::kTimeout, long(limit.count()));
    curl.Set(CurlLong::kConnectTimeout, long(limit.count()));
    const CurlOutcome done = curl.Perform();  // the answer's body is dropped
    if (!done.ok()) throw CloudError(done.error);
    const long status = curl.ResponseCode();
    if (status < 200 || status > 299) throw CloudError("HTTP " + std::to_string(status));
}

void GetIgnoringAnswer(const std::string& url, const std::atomic<bool>& cancel) {
    CurlEasy curl;
    HttpRequest(curl, url);
    curl.Set(CurlLong::kConnectTimeout, 30L);
    curl.Set(CurlLong::kTimeout, 60L);
    curl.OnProgress([&cancel] { return cancel.load(); });
    const CurlOutcome done = curl.Perform();  // the answer's body is of no interest
    if (!done.ok()) throw CloudError(done.error);
    const long status = curl.ResponseCode();
    if (status < 200 || status > 299) throw CloudError("HTTP " + std::to_string(status));
}

}  // namespace cloud
