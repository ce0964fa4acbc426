#include "status/status_page.h"

namespace status {

// A minimal page: the JSON itself, escaped, inside a <pre>.
std::string StatusPage(const std::string& statusJson) {
    std::string body;
    for (char c : statusJson) {
        switch (c) {
            case '<':
                body += "&lt;";
                break;
            case '>':
                body += "&gt;";
                break;
            case '&':
                body += "&amp;";
                break;
            default:
                body += c;
        }
    }
    return "<!DOCTYPE html>\n<html lang=\"tr\"><head><meta charset=\"utf-8\">"
           "<title>dbvault durum</title></head>\n<body><pre>" +
           body + "</pre></body></html>\n";
}

}  // namespace status
