/*
 * Turns the state of a run into one POST and turns a failed POST into a warning. Start and Finish
 * build the address and the masked body with the free functions here and hand both to Send. Send
 * tries twice, then returns the last failure as text.
 */
#include "backup/heartbeat.h"

#include <exception>
#include <thread>

#include "base/text.h"

namespace backup {

std::string HeartbeatUrl(const std::string& base, int code) {
    // Trailing slashes are dropped only when a suffix follows: "h/x/?a=1" becomes "h/x/3?a=1" for
    // code 3 but stays as it is for code 0.
    std::string suffix = code < 0 ? "/start" : code == 0 ? "" : "/" + std::to_string(code);
    const size_t query = base.find_first_of("?#");
    std::string path = base.substr(0, query);
    while (!suffix.empty() && !path.empty() && path.back() == '/') path.pop_back();
    return path + suffix + (query == std::string::npos ? "" : base.substr(query));
}

std::string HeartbeatBody(const std::string& messages, const std::vector<std::string>& secrets,
                          size_t limit) {
    std::string text = messages;
    // Masked before the cut: a secret split by the cut would no longer match, and its tail would
    // be sent.
    for (const auto& secret : secrets) text = text::MaskSecret(std::move(text), secret);
    if (text.size() <= limit) return text;
    // Whole lines from the end; a single line longer than the limit: its end.
    const size_t cut = text.size() - limit;
    // The text is longer than `limit` here, so `cut` is at least 1 and the index is in range.
    if (text[cut - 1] == '\n') return text.substr(cut);
    // With limit 4, "ab\ncd\nef" has its cut at 4, inside "cd"; the next newline is at 5, so "ef"
    // is returned.
    const size_t lineStart = text.find('\n', cut);
    if (lineStart != std::string::npos && lineStart + 1 < text.size())
        return text.substr(lineStart + 1);
    size_t start = cut;
    // Not in the middle of a UTF-8 sequence.
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    return text.substr(start);
}

std::string ShownMonitor(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return "?";
    const size_t hostStart = scheme + 3;
    size_t hostEnd = url.find_first_of("/?#", hostStart);
    if (hostEnd == std::string::npos) hostEnd = url.size();
    std::string host = url.substr(hostStart, hostEnd - hostStart);
    // user:password@ never shows.
    if (const size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
    return url.substr(0, hostStart) + host;
}

std::string THeartbeat::Send(const std::string& url, const std::string& body) {
    if (!Enabled()) return {};
    std::string error;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(RetryPause);
        try {
            post_(url, body, Limit);
            return {};
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    return "Uyarı: izleme adresine bildirilemedi (" + ShownMonitor(url) + "): " + error;
}

}  // namespace backup
