/*
 * Joins settings, a plate and a file name into the server's addresses. The two that are requested
 * pass plate and name through PercentEncode; the two that are only recorded keep the plate
 * readable. Nothing is kept between calls, and the host is bracketed before a port is added, since
 * an IPv6 address has colons of its own.
 */
#include "net/urls.h"

#include "base/host_port.h"

namespace cloud {

std::string PercentEncode(std::string_view utf8) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The worst case, every byte escaped, takes three characters for one, so the string never has
    // to grow.
    out.reserve(utf8.size() * 3);
    // Unsigned, so that the shift below gives an index from 0 to 15: 0xC4 becomes 'C' and '4'.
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

std::string FtpUrl(const CloudSettings& s, const Levhano& levhano, const std::string& name) {
    // libcurl decodes the path; with the single-CWD method everything before
    // the last '/' goes into one CWD, so "dbler/" + "" gives "CWD dbler/".
    return "ftp://" + text::BracketedHost(s.host) + ":" + std::to_string(s.ftp_port) + "/dbler/" +
           PercentEncode(levhano.Utf8()) + "/" + PercentEncode(name);
}

std::string FtpFolderLocation(const CloudSettings& s, const Levhano& levhano) {
    // The last '/' is left out for an empty plate, which would otherwise end in "dbler//".
    return "ftp://" + text::BracketedHost(s.host) + ":" + std::to_string(s.ftp_port) + "/dbler/" +
           levhano.Utf8() + (levhano.Utf8().empty() ? "" : "/");
}

std::string StoreLocation(const S3Target& target, const Levhano& levhano) {
    return "s3://" + target.store.bucket + "/" + S3SitePrefix(target, levhano);
}

}  // namespace cloud
