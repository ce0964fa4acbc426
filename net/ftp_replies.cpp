#include "net/ftp_replies.h"

#include <cctype>

namespace cloud {

void ReplyLog::Line(std::string_view raw) {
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

void TakeLines(std::string& unread, ReplyLog& replies) {
    size_t start = 0;
    for (size_t end; (end = unread.find('\n', start)) != std::string::npos; start = end + 1)
        replies.Line(std::string_view(unread).substr(start, end - start));
    unread.erase(0, start);
}

}  // namespace cloud
