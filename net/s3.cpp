/*
 * Talks to an S3-compatible object store over libcurl: it builds and signs requests, uploads,
 * reads, lists and deletes objects, and manages multipart uploads. Each operation fills a Request
 * and hands it to Send, which makes the tries and waits between them and returns the last answer;
 * the operation then judges the status and turns a refusal into a CloudError. Uploads take their
 * bytes from an S3RangeReader, so a body can be read again from its start when a try is repeated.
 * Large sources go through S3MultipartUpload, whose parts are added in order before Complete, and
 * whose destructor aborts an upload that was not completed.
 */
#include "net/s3.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <future>
#include <map>
#include <thread>

#include "age/digest.h"
#include "base/contract.h"
#include "base/files.h"
#include "base/scope_guard.h"
#include "base/text.h"
#include "net/curl_library.h"

namespace cloud {

// What one request is: the method, the object (or the bucket), the query,
// and where the body comes from and the answer goes.
struct S3Client::Request {
    std::string method = "GET";  // GET, HEAD, PUT, POST, DELETE
    // An empty key makes S3Url end at the bucket, which is how listing, batch deletion and bucket
    // creation address it.
    std::string key;             // empty: the bucket
    std::string query;           // canonical (S3CanonicalQuery)
    // Complete "Name: value" lines. Send adds the payload hash header itself.
    std::vector<std::string> headers;
    // The body: `body` in memory, or bytes [offset, offset + size) of
    // `reader`.
    const std::string* body = nullptr;
    // Borrowed, like `body`: what it points to must live until Send returns, because every try
    // reads it again.
    const S3RangeReader* reader = nullptr;
    // `offset` and `size` count only with `reader`; a body in memory is sent whole.
    uint64_t offset = 0;
    uint64_t size = 0;
    // A 2xx answer's body goes to `sink` when set (else into Response::body).
    std::function<void(std::string_view)> sink;
    std::string range;  // "first-" for a ranged GET
    // What the message calls the step ("yükleme", "listeleme", ...).
    std::string step;
    // The stop flag ends this request (uploads; never an abort).
    bool stoppable = false;
};

// The last answer received for a request. The status may be a refusal, so each caller has to check
// it before using the rest.
struct S3Client::Response {
    long status = 0;
    std::string body;                            // of an answer not sent to the sink
    std::map<std::string, std::string> headers;  // names in lower case
    uint64_t received = 0;                       // bytes given to the sink
};

namespace {

// Sent as the payload hash of requests that have no body.
constexpr const char* kEmptySha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Upper bound of the buffer used when a range is digested: 1 MiB.
constexpr size_t kReadBuffer = 1 << 20;
// A soft cap on what is kept of a refusal's body: it is tested before a chunk is appended, so the
// last chunk may carry the body past it.
constexpr size_t kErrorBodyLimit = 64 * 1024;
// S3 accepts at most 1000 keys in one multi-object delete.
constexpr size_t kDeleteBatch = 1000;

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Line ends are cut only at the back, since header lines arrive from libcurl with their CR LF. The
// result is a view into `s` and lives no longer than it.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// ---------------------------------------------------------------------------
// The store's XML answers: flat enough for a scan by element name.
// ---------------------------------------------------------------------------

std::string XmlUnescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Each pass either copies one byte or replaces a whole reference. A '&' that starts no known
    // reference is copied as it is and the scan goes on with the next byte, so odd input survives
    // unchanged instead of failing.
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        const size_t end = s.find(';', i);
        if (end == std::string_view::npos) {
            out += s[i];
            continue;
        }
        // The text between '&' and ';': "amp" for "&amp;", "#x131" for "&#x131;".
        const std::string_view name = s.substr(i + 1, end - i - 1);
        uint32_t cp = 0;
        bool known = true;
        if (name == "amp")
            cp = '&';
        else if (name == "lt")
            cp = '<';
        else if (name == "gt")
            cp = '>';
        else if (name == "quot")
            cp = '"';
        else if (name == "apos")
            cp = '\'';
        else if (name.size() > 1 && name[0] == '#') {
            // Both numeric forms are read: "#305" in base 10 and "#x131" in base 16 give the same
            // code point.
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string digits(name.substr(hex ? 2 : 1));
            char* stop = nullptr;
            cp = uint32_t(std::strtoul(digits.c_str(), &stop, hex ? 16 : 10));
            // The digits must be used up to the end and the value must lie within Unicode,
            // otherwise the reference is kept as text.
            known = !digits.empty() && *stop == '\0' && cp <= 0x10FFFF;
        } else {
            known = false;
        }
        if (!known) {
            out += s[i];
            continue;
        }
        // UTF-8 of the code point.
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            // Two bytes hold 11 bits, five in the first and six in the second: U+0131 becomes C4
            // B1.
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // Three bytes hold 16 bits, split 4, 6 and 6: U+20AC becomes E2 82 AC.
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            // Four bytes hold 21 bits, split 3, 6, 6 and 6: U+1F600 becomes F0 9F 98 80.
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
        // Jumps to the ';', and the loop's increment steps past it.
        i = end;
    }
    return out;
}

// The contents of each <name>...</name> in `xml`, in order.
std::vector<std::string_view> XmlElements(std::string_view xml, std::string_view name) {
    // The views point into `xml`, so the answer's body must outlive them.
    std::vector<std::string_view> found;
    // The closing '>' is part of the search, so "Upload" does not match <UploadId>. For the same
    // reason an element written with attributes is not found.
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    for (size_t pos = xml.find(open); pos != std::string_view::npos;) {
        const size_t start = pos + open.size();
        const size_t end = xml.find(close, start);
        // An element that is never closed, as in a body cut short, ends the scan; those found
        // before it are kept.
        if (end == std::string_view::npos) break;
        found.push_back(xml.substr(start, end - start));
        // The search goes on behind the closing tag, so an inner element of the same name is not
        // reported separately.
        pos = xml.find(open, end + close.size());
    }
    return found;
}

// The text of the first <name> in `xml`, unescaped; empty when there is none.
std::string XmlText(std::string_view xml, std::string_view name) {
    const auto found = XmlElements(xml, name);
    return found.empty() ? std::string() : XmlUnescape(found.front());
}

bool Control(std::string_view s) {
    // The cast matters where char is signed: without it the bytes of UTF-8 letters, 0x80 and up,
    // would be negative and count as control characters.
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return (unsigned char)c < 0x20 || c == 0x7F; });
}

// "2027-01-02T13:10:00.000Z" as a point in time; the epoch when unreadable.
std::chrono::system_clock::time_point ParseIsoTime(const std::string& text) {
    std::tm tm{};
    // strptime stops after the seconds, so a fraction and the "Z" stay unread.
    if (!strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) return {};
    // timegm takes the fields as UTC, where mktime would shift them by the machine's time zone.
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// ---------------------------------------------------------------------------
// The body of an upload: a range of a source, read as libcurl asks for it.
// ---------------------------------------------------------------------------

// Bytes of the file `fd`, read with pread at their offsets.
S3RangeReader FileReader(int fd) {
    // Captures only the descriptor's number, so the file must stay open as long as the reader is
    // used. pread leaves the file position alone, which lets two readers of one descriptor work on
    // different threads. A call fills all of `size` or throws.
    return [fd](uint64_t offset, void* buffer, size_t size) {
        char* p = static_cast<char*>(buffer);
        while (size > 0) {
            // pread may return fewer bytes than asked for, so the loop advances all three values
            // and asks for the rest. EINTR simply repeats the call.
            const ssize_t n = ::pread(fd, p, size, off_t(offset));
            if (n > 0) {
                p += n;
                offset += uint64_t(n);
                size -= size_t(n);
            } else if (n == 0) {
                throw S3SourceError("dosya okunurken kısaldı");  // it shrank under us
            } else if (errno != EINTR) {
                throw S3SourceError(std::string("dosya okunamadı: ") + std::strerror(errno));
            }
        }
    };
}

// The Content-MD5 (base64) of bytes [offset, offset + size) of `reader`.
std::string RangeMd5(const S3RangeReader& reader, uint64_t offset, uint64_t size,
                     const std::string& where) {
    age::Md5 md5;
    // Never larger than the range itself, and at least one byte so that an empty range still has a
    // buffer.
    std::vector<char> buffer(size_t(std::min<uint64_t>(kReadBuffer, std::max<uint64_t>(size, 1))));
    try {
        for (uint64_t done = 0; done < size;) {
            // A range of 2.5 MiB is read as 1 MiB, 1 MiB and 0.5 MiB; an empty range reads nothing
            // and gives the digest of no bytes.
            const size_t n = size_t(std::min<uint64_t>(buffer.size(), size - done));
            reader(offset + done, buffer.data(), n);
            md5.Update(buffer.data(), n);
            done += n;
        }
    } catch (const S3SourceError& e) {
        // The reader knows nothing of the request, so the store and key are put in front of its
        // message here.
        throw CloudError(where + e.what());
    }
    return age::ContentMd5(md5.Final());
}

}  // namespace

// ---------------------------------------------------------------------------
// Pure parts
// ---------------------------------------------------------------------------

uint64_t S3PartSize(uint64_t size) {
    DBV_CHECK(size <= kS3MaxObjectSize);
    // The smallest part that covers the object within the part limit, rounded up. With a limit of
    // 10000 parts, 100 GiB needs 10737419 bytes a part.
    const uint64_t least = (size + kS3MaxParts - 1) / kS3MaxParts;
    // Rounds up to whole MiB, then raises to the smallest part allowed: the 10737419 bytes above
    // become 11 MiB. Rounding up can only lower the number of parts, so the limit still holds.
    const uint64_t mib = std::max<uint64_t>((least + kMiB - 1) / kMiB * kMiB, kS3MinPartSize);
    DBV_CHECK(mib <= kS3MaxPartSize);
    return mib;
}

// Percent-encodes all but the unreserved characters, byte by byte and with capital hex digits, as
// SigV4 requires. "a b/c" gives "a%20b/c" with `keep_slash` and "a%20b%2Fc" without; a letter of
// two UTF-8 bytes gives two escapes.
std::string S3Encode(std::string_view text, bool keep_slash) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || (c == '/' && keep_slash)) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string S3CanonicalQuery(std::vector<std::pair<std::string, std::string>> params) {
    for (auto& [name, value] : params) {
        name = S3Encode(name, false);
        value = S3Encode(value, false);
    }
    // Sorted after encoding, because SigV4 orders the parameters by their encoded names and then
    // values.
    std::sort(params.begin(), params.end());
    std::string out;
    for (const auto& [name, value] : params) {
        if (!out.empty()) out += '&';
        // The '=' is written for an empty value too, so {"uploads", ""} becomes "uploads=".
        out += name + "=" + value;
    }
    return out;
}

// Expects `query` already encoded, as S3CanonicalQuery returns it, while the key is encoded here
// with its slashes kept. The bucket goes in front of the host name or becomes the first part of
// the path, depending on the addressing setting.
std::string S3Url(const S3Settings& settings, std::string_view key, const std::string& query) {
    const size_t scheme_end = settings.endpoint.find("://");
    DBV_CHECK(scheme_end != std::string::npos);
    // Slashes at the end of the endpoint are dropped, since one is added below and a double slash
    // would change the path.
    std::string host = settings.endpoint.substr(scheme_end + 3);
    while (!host.empty() && host.back() == '/') host.pop_back();
    const std::string scheme = settings.endpoint.substr(0, scheme_end + 3);
    std::string url;
    if (settings.addressing == S3Addressing::kVirtualHost)
        url = scheme + settings.bucket + "." + host + "/";
    else
        url = scheme + host + "/" + S3Encode(settings.bucket, false) + "/";
    url += S3Encode(key, true);
    if (!query.empty()) url += "?" + query;
    return url;
}

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

S3Client::S3Client(S3Settings settings, S3Options options)
    : settings_(std::move(settings)), options_(std::move(options)) {
    // A broken configuration is stopped here, before a request is made. The scheme check also lets
    // the code below and S3Url rely on finding "://".
    DBV_CHECK(settings_.endpoint.rfind("http://", 0) == 0 ||
              settings_.endpoint.rfind("https://", 0) == 0);
    DBV_CHECK(!settings_.region.empty() && !settings_.bucket.empty());
    // To libcurl, zero means its default connect timeout and no low-speed limit at all, so a
    // stalled transfer would not be ended.
    DBV_CHECK(options_.timeout >= std::chrono::seconds(1));
    // A part size of 0 lets Upload choose one with S3PartSize.
    DBV_CHECK(options_.part_size == 0 ||
              (options_.part_size >= kS3MinPartSize && options_.part_size <= kS3MaxPartSize));
    // The name used in messages: the endpoint without its scheme and path, so a port stays
    // visible.
    store_ = settings_.endpoint.substr(settings_.endpoint.find("://") + 3);
    store_ = store_.substr(0, store_.find('/'));
}

namespace {

// One try of a request, and the outcome of it.
struct Attempt {
    CurlOutcome outcome;
    // Points at the Response of the same loop pass in Send and must not be used after it.
    S3Client::Response* response;
    // Set by the progress callback, to tell a stop from a broken transfer.
    bool stopped = false;
};

// Decides whether the same request may succeed if sent again. A transfer that failed is worth
// another try unless a callback ended it or the certificate was not accepted; a finished one is
// judged by its status.
bool Retryable(const Attempt& a) {
    if (a.stopped) return false;
    // An untrusted server stays untrusted.
    if (!a.outcome.ok())
        return a.outcome.result != CurlResult::kAbortedByCallback &&
               a.outcome.result != CurlResult::kTlsUntrusted;
    const long status = a.response->status;
    // Server errors and 429, too many requests, are expected to pass.
    if (status >= 500 || status == 429) return true;
    // The store gave up waiting for the body, which is a matter of the connection and not of the
    // request, unlike other 400 answers.
    return status == 400 && XmlText(a.response->body, "Code") == "RequestTimeout";
}

}  // namespace

// Runs the request until it is answered for good, the waits are used up or a stop comes. It
// returns refusals as ordinary answers, so callers must check the status, and throws CloudError
// when there was no usable answer, the source could not be read or the upload was stopped. A
// broken answer whose sink already got bytes is returned, not repeated, since a repeat would hand
// the same bytes over twice.
S3Client::Response S3Client::Send(const Request& request) {
    const std::string url = S3Url(settings_, request.key, request.query);
    const std::string where = "S3 deposu " + store_ + ", " +
                              Quoted(request.key.empty() ? settings_.bucket : request.key) + " (" +
                              request.step + "): ";
    // A request that is not stoppable ignores the flag throughout: in the transfer, in the waits
    // and after them.
    const auto stop_requested = [this, &request] {
        return request.stoppable && options_.stop && options_.stop->load();
    };
    for (size_t attempt = 0;; ++attempt) {
        // Response, Attempt and both counters are new for each try, so nothing of a failed try
        // leaks into the next and the body starts again at its first byte.
        Response response;
        Attempt a{{}, &response};
        uint64_t next = request.offset;  // the next byte of the body to send
        uint64_t received = 0;
        {
            // One handle per try, gone at the end of this block and so before any wait. The
            // counters and the response are declared outside it because its callbacks write to
            // them by reference.
            CurlEasy curl;
            // Keeps libcurl from using signals for its timeouts, which does not go well with
            // several threads.
            curl.Set(CurlLong::kNoSignal, 1L);
            curl.Set(CurlText::kUrl, url.c_str());
            curl.Set(CurlText::kProtocols, "http,https");
            // Without it libcurl would fold "/../" and "/./" in the path, and a key holding them
            // would name another object.
            curl.Set(CurlLong::kPathAsIs, 1L);
            curl.Set(CurlText::kUserAgent, "dbvault");
            // Makes libcurl sign with SigV4, taking the user name and password below as the key
            // pair. Region and service are spelled out, so they need not be guessed from the host
            // name.
            const std::string sigv4 = "aws:amz:" + settings_.region + ":s3";
            curl.Set(CurlText::kAwsSigV4, sigv4.c_str());
            curl.Set(CurlText::kUserName, settings_.access_key.c_str());
            curl.Set(CurlText::kPassword, settings_.secret_key.c_str());
            const long timeout = long(options_.timeout.count());
            curl.Set(CurlLong::kConnectTimeout, timeout);
            // Less than one byte a second over the whole timeout ends the transfer. A slow but
            // moving upload may thus last as long as it needs, unless a limit on the whole
            // transfer is set below.
            curl.Set(CurlLong::kLowSpeedLimit, 1L);
            curl.Set(CurlLong::kLowSpeedTime, timeout);
            if (options_.whole_timeout.count() > 0)
                curl.Set(CurlLong::kTimeout, long(options_.whole_timeout.count()));
            curl.Set(CurlLong::kSslVerifyPeer, 1L);
            curl.Set(CurlLong::kSslVerifyHost, 2L);
            if (!settings_.tls_ca.empty()) {
                // The configured CA file is used together with the system's directory of
                // certificates.
                curl.Set(CurlText::kCaInfo, settings_.tls_ca.c_str());
                curl.Set(CurlText::kCaPath, "/etc/ssl/certs");
            }
            // The pinned key is a condition on top of the certificate checks, not a replacement
            // for them.
            if (!settings_.tls_pin.empty())
                curl.Set(CurlText::kPinnedPublicKey, settings_.tls_pin.c_str());

            std::vector<std::string> headers = request.headers;
            // The signature does not cover a body, which spares reading it once more for its hash.
            // Object, part and delete bodies carry a Content-MD5 for the store to check instead.
            const bool has_body = request.body || request.reader;
            // libcurl 7.88 signs the payload's hash only when given it.
            headers.push_back(std::string("x-amz-content-sha256: ") +
                              (has_body ? "UNSIGNED-PAYLOAD" : kEmptySha256));
            if (request.method == "HEAD") {
                // Tells libcurl to expect no body, although the answer's Content-Length gives the
                // object's size.
                curl.Set(CurlLong::kNoBody, 1L);
            } else if (request.method == "PUT") {
                curl.Set(CurlLong::kUpload, 1L);
                if (request.body) {
                    curl.SetUploadSize(request.body->size());
                    size_t sent = 0;
                    const std::string* body = request.body;
                    // The position lives inside the callback, which is why the lambda is mutable.
                    // Returning 0 once everything is copied marks the end of the body.
                    curl.OnRead([body, sent](char* buffer, size_t size) mutable {
                        const size_t n = std::min(size, body->size() - sent);
                        std::memcpy(buffer, body->data() + sent, n);
                        sent += n;
                        return std::optional<size_t>(n);
                    });
                } else if (request.reader) {
                    curl.SetUploadSize(request.size);
                    const uint64_t end = request.offset + request.size;
                    curl.OnRead([&request, &next, end](char* buffer, size_t size) {
                        // Never asks the reader for bytes behind the range: with 300 bytes left
                        // and room for 65536, it reads 300. At the end `n` is 0 and the reader is
                        // not called.
                        const size_t n = size_t(std::min<uint64_t>(size, end - next));
                        if (n > 0) (*request.reader)(next, buffer, n);
                        next += n;
                        return std::optional<size_t>(n);
                    });
                } else {
                    // A PUT without a body, as for creating a bucket. The empty callback takes the
                    // place of libcurl's default, which reads standard input.
                    curl.SetUploadSize(0);
                    curl.OnRead([](char*, size_t) { return std::optional<size_t>(0); });
                }
            } else if (request.method == "POST") {
                static const std::string kNoBody;
                curl.SetPostFields(request.body ? *request.body : kNoBody);
            } else if (request.method != "GET") {
                // Reached by DELETE, for which libcurl has no option of its own.
                curl.Set(CurlText::kCustomRequest, request.method.c_str());
            }
            if (!request.range.empty()) curl.Set(CurlText::kRange, request.range.c_str());
            curl.SetHeaders(headers);
            curl.OnHeader([&response](std::string_view line) {
                if (line.rfind("HTTP/", 0) == 0) {
                    // A new answer (after "100 Continue"): its own status.
                    response.headers.clear();
                    // From "HTTP/1.1 206 Partial Content" the three characters after the first
                    // blank give 206.
                    const size_t blank = line.find(' ');
                    if (blank != std::string_view::npos)
                        response.status = std::strtol(
                            std::string(line.substr(blank + 1, 3)).c_str(), nullptr, 10);
                    return;
                }
                // The first colon splits the line, so values may hold more of them. The empty line
                // that ends the headers has none and is skipped. A repeated name keeps its last
                // value.
                const size_t colon = line.find(':');
                if (colon == std::string_view::npos) return;
                response.headers[text::AsciiLower(Trim(line.substr(0, colon)))] =
                    std::string(Trim(line.substr(colon + 1)));
            });
            curl.OnWrite([&response, &request, &received](std::string_view data) {
                // The status line has come before the body, so it can decide where the data goes.
                // A refusal is kept in memory even when there is a sink, because its error code is
                // needed and must not end up in the caller's data.
                const bool ok = response.status >= 200 && response.status <= 299;
                if (ok && request.sink) {
                    request.sink(data);
                    received += data.size();
                } else if (ok || response.body.size() < kErrorBodyLimit) {
                    response.body.append(data);
                }
            });
            curl.OnProgress([&] { return a.stopped = stop_requested(); });
            try {
                a.outcome = curl.Perform();
            } catch (const S3SourceError& e) {
                // What the body is read from failed: no retry helps.
                throw CloudError(where + e.what());
            }
        }
        response.received = received;

        // With waits of 1 and 5 seconds, tries 0 and 1 may be followed by another and try 2 is the
        // last: three in all.
        const bool last = attempt >= options_.retry_waits.size();
        // A ranged read goes on from where it broke: the caller tries again.
        const bool partial = received > 0;
        const bool retryable = Retryable(a);
        // What the store answered stands, even when a stop came meanwhile.
        if (a.outcome.ok() && !retryable) return response;
        if (!partial && !last && retryable && !stop_requested()) {
            // The wait ends early on a stop.
            const auto until = std::chrono::steady_clock::now() + options_.retry_waits[attempt];
            // Sleeps in steps of 20 ms, so a stop is noticed quickly even during a long wait.
            while (std::chrono::steady_clock::now() < until && !stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!stop_requested()) continue;
        }
        if (a.stopped || stop_requested()) throw CloudError(where + "yükleme durduruldu");
        if (!a.outcome.ok()) {
            if (partial) return response;  // the caller resumes (Read)
            // The error text is passed through the mask, so the secret key does not reach a log or
            // the screen.
            throw CloudError(text::MaskSecret(where + "depoya ulaşılamadı: " + a.outcome.error,
                                              settings_.secret_key));
        }
        // The last try was answered, but with a status that is normally worth repeating. The
        // caller reports it as a refusal.
        return response;
    }
}

namespace {

// The store's refusal in words: "<Code>: <Message> (HTTP <status>)".
std::string Refusal(const S3Client::Response& r) {
    const std::string code = XmlText(r.body, "Code");
    const std::string message = XmlText(r.body, "Message");
    // An answer without an XML error, such as any refusal of a HEAD, leaves only the status: "HTTP
    // 403".
    std::string text = code.empty() ? "HTTP " + std::to_string(r.status)
                                    : code + (message.empty() ? "" : ": " + message) + " (HTTP " +
                                          std::to_string(r.status) + ")";
    return text;
}

}  // namespace

// The text of a refused request, naming the store and the key.
static CloudError Refused(const std::string& store, const std::string& key, const std::string& step,
                          const S3Client::Response& r, const std::string& secret) {
    return CloudError(text::MaskSecret(
        "S3 deposu " + store + ", " + Quoted(key) + " (" + step + "): depo reddetti: " + Refusal(r),
        secret));
}

void S3Client::CreateBucket() {
    Request r;
    r.method = "PUT";
    r.step = "kova oluşturma";
    Response answer = Send(r);
    if (answer.status / 100 == 2) return;
    // The bucket exists and belongs to this account, so calling this again counts as success.
    if (answer.status == 409 && XmlText(answer.body, "Code") == "BucketAlreadyOwnedByYou") return;
    throw Refused(store_, settings_.bucket, r.step, answer, settings_.secret_key);
}

// Asks with HEAD. Only 404 gives nullopt; any other refusal throws, so a caller never mistakes a
// denied request for a missing object.
std::optional<uint64_t> S3Client::Size(const std::string& key) {
    Request r;
    r.method = "HEAD";
    r.key = key;
    r.step = "boyut";
    Response answer = Send(r);
    if (answer.status == 404) return std::nullopt;
    if (answer.status / 100 != 2) throw Refused(store_, key, r.step, answer, settings_.secret_key);
    const auto it = answer.headers.find("content-length");
    if (it == answer.headers.end())
        throw CloudError("S3 deposu " + store_ + ", " + Quoted(key) +
                         " (boyut): yanıtta Content-Length yok");
    return std::strtoull(it->second.c_str(), nullptr, 10);
}

// Finds the size by fetching the first byte instead of asking with HEAD, so success also shows
// that the object's content may be read.
std::optional<uint64_t> S3Client::ReadableSize(const std::string& key) {
    Request r;
    r.key = key;
    r.step = "okuma";
    r.range = "0-0";
    // The data itself is not wanted. The sink also keeps a store that ignores the range from
    // filling memory with the whole object.
    r.sink = [](std::string_view) {};
    Response answer = Send(r);
    if (answer.status == 404) return std::nullopt;
    // An empty object has no first byte.
    if (answer.status == 416 && XmlText(answer.body, "Code") == "InvalidRange") return 0;
    const auto header = [&answer](const char* name) -> std::string {
        const auto it = answer.headers.find(name);
        return it == answer.headers.end() ? std::string() : it->second;
    };
    if (answer.status == 206) {
        // "bytes 0-0/<size>"
        const std::string range = header("content-range");
        // In "bytes 0-0/1234" the number after the slash is the full size; a '*' there means the
        // store does not know it.
        const size_t slash = range.rfind('/');
        if (slash != std::string::npos && slash + 1 < range.size() && range[slash + 1] != '*')
            return std::strtoull(range.c_str() + slash + 1, nullptr, 10);
    } else if (answer.status == 200 && !header("content-length").empty()) {
        // The store ignored the range and answered with the whole object, so its length is the
        // size.
        return std::strtoull(header("content-length").c_str(), nullptr, 10);
    } else {
        throw Refused(store_, key, r.step, answer, settings_.secret_key);
    }
    throw CloudError("S3 deposu " + store_ + ", " + Quoted(key) +
                     " (okuma): yanıtta nesnenin boyutu yok");
}

std::string S3FileRangeMd5(int fd, uint64_t offset, uint64_t size, const std::string& where) {
    return RangeMd5(FileReader(fd), offset, size, where);
}

uint64_t S3Client::Upload(const std::string& path, const std::string& key) {
    // Held until the upload below has returned, since the readers it uses know only the
    // descriptor's number.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // errno is saved at once, before another call can change it. Checking the opened descriptor
    // and not the path means the file examined is the file sent.
    int open_error = 0;
    if (fd.get() < 0)
        open_error = errno;
    else if (::fstat(fd.get(), &st) != 0)
        open_error = errno;
    else if (S_ISDIR(st.st_mode))
        open_error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        open_error = EINVAL;  // parts are read at their offsets
    if (open_error != 0)
        throw CloudError("Cannot open file " + Quoted(path) + ". " + std::strerror(open_error));
    const int file = fd.get();
    // The source hands out a new reader on each call. They share the descriptor but no position.
    return Upload(S3Source{uint64_t(st.st_size), [file] { return FileReader(file); }}, key);
}

// Sends a small source with one PUT and a larger one in parts, then compares the stored size with
// the source's. The bytes are read twice, for the digest and for the body, so the source must give
// the same ones each time.
uint64_t S3Client::Upload(const S3Source& source, const std::string& key) {
    const uint64_t size = source.size;
    const std::string where = "S3 deposu " + store_ + ", " + Quoted(key) + " (yükleme): ";
    if (size > kS3MaxObjectSize)
        throw CloudError(where + "dosya 5 TiB'tan büyük: " + std::to_string(size) + " bayt");

    const S3RangeReader reader = source.reader();
    if (size < options_.multipart_threshold) {
        Request r;
        r.method = "PUT";
        r.key = key;
        r.step = "yükleme";
        r.stoppable = true;
        r.reader = &reader;
        r.size = size;
        r.headers = {"Content-MD5: " + RangeMd5(reader, 0, size, where),
                     "Content-Type: application/octet-stream"};
        Response answer = Send(r);
        if (answer.status / 100 != 2)
            throw Refused(store_, key, r.step, answer, settings_.secret_key);
    } else {
        const uint64_t part = options_.part_size ? options_.part_size : S3PartSize(size);
        // The number of parts, rounded up: 25 MiB in parts of 10 MiB makes 3. A configured part
        // size can be too small for a large source, which is reported before anything is sent.
        if ((size + part - 1) / part > kS3MaxParts)
            throw CloudError(where + "parça boyutu bu dosya için küçük");
        // If anything below throws, its destructor aborts the upload, so the parts already stored
        // do not stay behind.
        S3MultipartUpload upload(*this, key);
        // The next part's digest is read while this part goes up: the store
        // and the disk work side by side, each with its own reader.
        const S3RangeReader digestReader = source.reader();
        const auto digest = [&digestReader, &where, size, part](uint64_t offset) {
            // std::launch::async forces a thread of its own. Otherwise the work might be put off
            // until get(), and nothing would run side by side.
            return std::async(std::launch::async, [&digestReader, &where, offset, size, part] {
                return RangeMd5(digestReader, offset, std::min(part, size - offset), where);
            });
        };
        std::future<std::string> next = digest(0);
        // The digest's thread reads through locals of this frame: it ends
        // before they go, whatever ends the loop.
        ScopeGuard join([&next] {
            if (next.valid()) next.wait();
        });
        // With 25 MiB in parts of 10 MiB the offsets are 0, 10 and 20 MiB and the last part has 5
        // MiB.
        for (uint64_t offset = 0; offset < size; offset += part) {
            // Rethrows a read error from the digest's thread. The future is used up here before
            // the next one starts, so at most one thread uses `digestReader` at a time.
            std::string content_md5 = next.get();
            if (offset + part < size) next = digest(offset + part);
            if (options_.stop && options_.stop->load())
                throw CloudError(where + "yükleme durduruldu");
            upload.AddPart(reader, offset, std::min(part, size - offset), content_md5);
        }
        upload.Complete();
    }
    // radosgw answers CompleteMultipartUpload with an empty ETag: the size
    // read back is the check that holds on every store.
    const std::optional<uint64_t> stored = Size(key);
    if (!stored) throw CloudError(where + "yüklenen nesne depoda bulunamadı");
    if (*stored != size) {
        throw CloudError(where + "yüklenen nesnenin boyutu " + std::to_string(*stored) +
                         " bayt, dosyanınki " + std::to_string(size) + " bayt");
    }
    return size;
}

std::vector<S3Object> S3Client::List(const std::string& prefix, unsigned page_size) {
    DBV_CHECK(page_size >= 1 && page_size <= 1000);
    std::vector<S3Object> objects;
    std::string token;
    for (;;) {
        // The prefix and page size are repeated for each page; only the token changes.
        std::vector<std::pair<std::string, std::string>> query = {
            {"list-type", "2"}, {"prefix", prefix}, {"max-keys", std::to_string(page_size)}};
        if (!token.empty()) query.emplace_back("continuation-token", token);
        Request r;
        r.query = S3CanonicalQuery(query);
        r.step = "listeleme";
        r.key = "";
        Response answer = Send(r);
        if (answer.status / 100 != 2)
            throw Refused(store_, prefix, r.step, answer, settings_.secret_key);
        for (std::string_view item : XmlElements(answer.body, "Contents")) {
            S3Object o;
            o.key = XmlText(item, "Key");
            // Strings are copied out of the answer, because the element views end with its body.
            o.size = std::strtoull(XmlText(item, "Size").c_str(), nullptr, 10);
            o.last_modified = XmlText(item, "LastModified");
            objects.push_back(std::move(o));
        }
        if (XmlText(answer.body, "IsTruncated") != "true") break;
        token = XmlText(answer.body, "NextContinuationToken");
        // Going on without a token would fetch the first page again, and stopping would pass off a
        // partial list as complete.
        if (token.empty()) {
            throw CloudError("S3 deposu " + store_ + ", " + Quoted(prefix) +
                             " (listeleme): sayfa sonunda devam anahtarı yok");
        }
    }
    return objects;
}

// Returns the keys that were not deleted instead of throwing on a refusal, so one bad key or batch
// does not hold up the others. 2001 keys go out as batches of 1000, 1000 and 1.
std::vector<S3Refusal> S3Client::Delete(const std::vector<std::string>& keys) {
    std::vector<S3Refusal> refused;
    std::vector<std::string> batch;
    const auto send = [&] {
        if (batch.empty()) return;
        // In quiet mode the store lists only the keys it could not delete, so an answer without
        // <Error> means the whole batch went through.
        std::string body =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Delete><Quiet>true</Quiet>";
        for (const auto& key : batch)
            body += "<Object><Key>" + text::MarkupEscaped(key) + "</Key></Object>";
        body += "</Delete>";
        // S3 wants a checksum of the body with a multi-object delete.
        age::Md5 md5;
        md5.Update(body);
        Request r;
        r.method = "POST";
        r.query = S3CanonicalQuery({{"delete", ""}});
        r.step = "silme";
        r.body = &body;
        r.headers = {"Content-MD5: " + age::ContentMd5(md5.Final()),
                     "Content-Type: application/xml"};
        try {
            Response answer = Send(r);
            if (answer.status / 100 != 2) {
                const std::string why = Refusal(answer);
                // The request was refused as a whole, so each key in it is reported with the same
                // reason.
                for (const auto& key : batch)
                    refused.push_back({key, XmlText(answer.body, "Code"), why});
            } else {
                for (std::string_view error : XmlElements(answer.body, "Error")) {
                    refused.push_back(
                        {XmlText(error, "Key"), XmlText(error, "Code"), XmlText(error, "Message")});
                }
            }
        } catch (const CloudError& e) {
            // There was no usable answer, hence no code. Some of these keys may be deleted all the
            // same, if only the answer was lost.
            for (const auto& key : batch) refused.push_back({key, "", e.what()});
        }
        batch.clear();
    };
    for (const auto& key : keys) {
        // XML 1.0 cannot carry most control characters, and one such key could spoil the request
        // for its whole batch.
        if (Control(key)) {
            refused.push_back({key, "", "ad kontrol karakteri içeriyor"});
            continue;
        }
        batch.push_back(key);
        if (batch.size() == kDeleteBatch) send();
    }
    // Sends what is left after the last full batch; with nothing left it makes no request.
    send();
    return refused;
}

std::vector<S3PendingUpload> S3Client::PendingUploads(const std::string& prefix) {
    std::vector<S3PendingUpload> uploads;
    // Two markers are needed because one key can have several unfinished uploads, and a page may
    // end between them.
    std::string key_marker, id_marker;
    for (;;) {
        std::vector<std::pair<std::string, std::string>> query = {{"uploads", ""},
                                                                  {"prefix", prefix}};
        if (!key_marker.empty()) query.emplace_back("key-marker", key_marker);
        if (!id_marker.empty()) query.emplace_back("upload-id-marker", id_marker);
        Request r;
        r.query = S3CanonicalQuery(query);
        r.step = "yarım yüklemeleri listeleme";
        Response answer = Send(r);
        if (answer.status / 100 != 2)
            throw Refused(store_, prefix, r.step, answer, settings_.secret_key);
        for (std::string_view item : XmlElements(answer.body, "Upload")) {
            uploads.push_back({XmlText(item, "Key"), XmlText(item, "UploadId"),
                               ParseIsoTime(XmlText(item, "Initiated"))});
        }
        if (XmlText(answer.body, "IsTruncated") != "true") break;
        const std::string next_key = XmlText(answer.body, "NextKeyMarker");
        const std::string next_id = XmlText(answer.body, "NextUploadIdMarker");
        // Asking again with the same markers would bring the same page for ever.
        if (next_key == key_marker && next_id == id_marker) break;  // no progress
        key_marker = next_key;
        id_marker = next_id;
    }
    return uploads;
}

void S3Client::AbortUpload(const std::string& key, const std::string& upload_id) {
    Request r;
    r.method = "DELETE";
    r.key = key;
    r.query = S3CanonicalQuery({{"uploadId", upload_id}});
    r.step = "yarım yüklemeyi iptal";
    Response answer = Send(r);
    if (answer.status / 100 == 2) return;
    // The upload is already gone, which is the result wanted. This also covers a repeated try
    // whose first answer was lost.
    if (answer.status == 404 && XmlText(answer.body, "Code") == "NoSuchUpload") return;
    throw Refused(store_, key, r.step, answer, settings_.secret_key);
}

std::vector<S3Refusal> S3Client::AbortUploadsBefore(const std::string& prefix,
                                                    std::chrono::system_clock::time_point before) {
    std::vector<S3Refusal> refused;
    for (const auto& upload : PendingUploads(prefix)) {
        // Only uploads begun strictly before the limit are aborted, so newer ones, perhaps still
        // running, are left alone.
        if (upload.initiated >= before) continue;
        try {
            AbortUpload(upload.key, upload.upload_id);
        } catch (const CloudError& e) {
            // A failure is noted and the loop goes on with the next upload. A failure of the
            // listing itself is thrown to the caller.
            refused.push_back({upload.key, "", e.what()});
        }
    }
    return refused;
}

// Streams the object from `offset` to its end and returns the number of bytes given to `sink`. If
// the connection breaks after 60 of 100 bytes, the next request asks for "60-" and the sink simply
// goes on receiving. Send returns a broken answer only when bytes arrived, so each resumption
// starts further on.
uint64_t S3Client::Read(const std::string& key, uint64_t offset,
                        const std::function<void(std::string_view)>& sink) {
    uint64_t total = 0;
    for (;;) {
        Request r;
        r.key = key;
        r.step = "okuma";
        r.range = std::to_string(offset + total) + "-";
        r.sink = sink;
        Response answer = Send(r);
        // Worked out before `total` grows. A 200 means the range was ignored and the body begins
        // at byte 0, which fits only a request that asked from there.
        const bool from_start = offset + total == 0;
        total += answer.received;
        // Nothing lies at or behind the position asked for, as with an empty object: the end, not
        // an error.
        if (answer.status == 416 && XmlText(answer.body, "Code") == "InvalidRange") return total;
        if (answer.status != 206 && !(answer.status == 200 && from_start))
            throw Refused(store_, key, r.step, answer, settings_.secret_key);
        // Send returns a partial answer only when the connection broke.
        const auto length = answer.headers.find("content-length");
        // Content-Length is that of this answer, not of the object: after the break at 60 it is
        // 40, and it is compared with what this request alone received.
        if (length == answer.headers.end() ||
            answer.received >= std::strtoull(length->second.c_str(), nullptr, 10))
            return total;
    }
}

// ---------------------------------------------------------------------------
// Multipart upload
// ---------------------------------------------------------------------------

S3MultipartUpload::S3MultipartUpload(S3Client& store, std::string key)
    : store_(store), key_(std::move(key)) {
    S3Client::Request r;
    r.method = "POST";
    r.key = key_;
    r.query = S3CanonicalQuery({{"uploads", ""}});
    r.step = "yükleme";
    // Not stopped half-way: the store may have begun the upload before its
    // answer, with the id to abort it, arrives.  The stop is seen at the
    // first part.
    r.headers = {"Content-Type: application/octet-stream"};
    S3Client::Response answer = store_.Send(r);
    // Every later request names this id. An answer without one is treated as a refusal, even with
    // status 200.
    upload_id_ = XmlText(answer.body, "UploadId");
    if (answer.status / 100 != 2 || upload_id_.empty())
        throw Refused(store_.store(), key_, r.step, answer, store_.settings().secret_key);
}

// Aborts unless Complete succeeded. Errors are swallowed, because a destructor may run while
// another exception is on its way and must not throw.
S3MultipartUpload::~S3MultipartUpload() {
    if (completed_ || upload_id_.empty()) return;
    try {
        store_.AbortUpload(key_, upload_id_);
    } catch (const std::exception&) {
        // What remains is aborted by the next run (AbortUploadsBefore) or
        // by the bucket's lifecycle rule.
    }
}

void S3MultipartUpload::AddPart(int fd, uint64_t offset, uint64_t size,
                                const std::string& content_md5) {
    AddPart(FileReader(fd), offset, size, content_md5);
}

// Sends the next part. Its number is the count of parts stored so far plus one, so calls must
// follow the order of the data, one after another. A part that fails leaves no ETag behind, and a
// new call takes the same number again.
void S3MultipartUpload::AddPart(const S3RangeReader& reader, uint64_t offset, uint64_t size,
                                const std::string& content_md5) {
    DBV_CHECK(!completed_ && etags_.size() < kS3MaxParts);
    const std::string number = std::to_string(etags_.size() + 1);
    const std::string& store = store_.store();
    const std::string where = "S3 deposu " + store + ", " + Quoted(key_) + " (yükleme): ";
    S3Client::Request r;
    r.method = "PUT";
    r.key = key_;
    r.query = S3CanonicalQuery({{"partNumber", number}, {"uploadId", upload_id_}});
    r.step = "yükleme, parça " + number;
    r.stoppable = true;
    r.reader = &reader;
    r.offset = offset;
    r.size = size;
    // Without a digest from the caller the range is read here once more to make it.
    r.headers = {"Content-MD5: " +
                 (content_md5.empty() ? RangeMd5(reader, offset, size, where) : content_md5)};
    S3Client::Response answer = store_.Send(r);
    if (answer.status / 100 != 2)
        throw Refused(store, key_, r.step, answer, store_.settings().secret_key);
    const auto etag = answer.headers.find("etag");
    if (etag == answer.headers.end() || etag->second.empty())
        throw CloudError(where + "parça " + number + " için ETag gelmedi");
    // Kept exactly as the store gave it, since Complete has to send it back. Its index plus one is
    // the part number.
    etags_.push_back(etag->second);
}

// Joins the parts into the object, which the store shows only from then on. It needs at least one
// part and can succeed only once.
void S3MultipartUpload::Complete() {
    DBV_CHECK(!completed_ && !etags_.empty());
    std::string body = "<CompleteMultipartUpload>";
    for (size_t i = 0; i < etags_.size(); ++i) {
        // An ETag normally contains quotation marks, so it is escaped for the XML.
        body += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" +
                text::MarkupEscaped(etags_[i]) + "</ETag></Part>";
    }
    body += "</CompleteMultipartUpload>";
    const std::string& store = store_.store();
    S3Client::Request r;
    r.method = "POST";
    r.key = key_;
    r.query = S3CanonicalQuery({{"uploadId", upload_id_}});
    r.step = "yükleme";
    // If a stop ends this request, `completed_` stays false and the destructor aborts the upload.
    r.stoppable = true;
    r.body = &body;
    r.headers = {"Content-Type: application/xml"};
    S3Client::Response answer = store_.Send(r);
    // A 200 may still carry an <Error> (the store failed while joining).
    if (answer.status / 100 != 2 || !XmlElements(answer.body, "Error").empty())
        throw Refused(store, key_, r.step, answer, store_.settings().secret_key);
    // Set only after the answer was checked. From here the destructor leaves the upload alone, and
    // further calls to AddPart or Complete fail their checks.
    completed_ = true;
}

}  // namespace cloud
