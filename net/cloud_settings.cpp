// bulut.ini.
#include "net/cloud_settings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <utility>

#include "base/files.h"
#include "base/host_port.h"
#include "base/ini_file.h"
#include "base/private_file.h"
#include "base/text.h"
#include "base/text_lines.h"

namespace cloud {
namespace {

// A settings file's path as messages give it: absolute.
std::string Quoted(const std::string& path) { return "\"" + settings::FullPath(path) + "\""; }

std::string SystemError(int err) { return std::strerror(err); }

unsigned ParsePort(const std::string& path, const char* key, const std::string& value) {
    const auto port = text::PortNumber(value);
    if (!port) {
        throw CloudError("Bulut ayar dosyası " + Quoted(path) + ": " + key + " değeri " +
                         text::QuotedForMessage(value) +
                         " geçersiz; 1 ile 65535 arasında bir sayı olmalı.");
    }
    return *port;
}

// tls_ca of a section: the file's path (relative to bulut.ini's folder),
// which must be readable.
std::string CheckedCaFile(const std::string& path, const std::string& section,
                          const std::string& tlsCa) {
    // Needed before the join: an empty value counts as a relative path and would become the
    // settings folder itself or an empty name, so a file without tls_ca would be refused.
    if (tlsCa.empty()) return {};
    std::filesystem::path ca(tlsCa);
    // With "/srv/ortak/bulut.ini" and "ca.pem" this gives "/srv/ortak/ca.pem". A bare "bulut.ini"
    // has an empty parent path, so the result stays "ca.pem", taken from the working directory.
    if (ca.is_relative()) ca = std::filesystem::path(path).parent_path() / ca;
    const std::string file = ca.string();
    UniqueFd caFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat caStat {};
    // fstat runs only on an open descriptor, and errno is read right after the call that set it. A
    // directory opens read-only without an error, hence its own test.
    int err = caFd.get() < 0                      ? errno
              : ::fstat(caFd.get(), &caStat) != 0 ? errno
              : S_ISDIR(caStat.st_mode)           ? EISDIR
                                                  : 0;
    if (err != 0) {
        throw CloudError("Bulut ayar dosyası " + Quoted(path) + ": " + section + "tls_ca dosyası " +
                         text::QuotedForMessage(file) + " okunamadı. " + SystemError(err));
    }
    return file;
}

// Checks the start of the text and the absence of blanks and tabs, nothing more:
// "sha256//A;sha256//B" passes as it is, while "sha256//A; sha256//B" is refused for its blank. An
// empty value passes and means no pin.
std::string CheckedPin(const std::string& path, const std::string& section,
                       const std::string& tlsPin) {
    if (!tlsPin.empty() &&
        (tlsPin.rfind("sha256//", 0) != 0 || tlsPin.find_first_of(" \t") != std::string::npos)) {
        throw CloudError("Bulut ayar dosyası " + Quoted(path) + ": " + section + "tls_pin değeri " +
                         text::QuotedForMessage(tlsPin) +
                         " geçersiz; \"sha256//\" ile başlayan bir ortak anahtar özeti olmalı.");
    }
    return tlsPin;
}

std::vector<age::Recipient> CheckedRecipients(const std::string& path, const std::string& section,
                                              const std::string& encryptTo) {
    try {
        return age::ParseRecipients(encryptTo);
    } catch (const age::AgeError& e) {
        throw CloudError("Bulut ayar dosyası " + Quoted(path) + ": " + section +
                         "encrypt_to değeri geçersiz: " + e.what());
    }
}

// Gathers the names of all empty values before throwing, so one message lists everything to fill
// in: with region and bucket empty it ends in "region, bucket". The values are only tested for
// emptiness; the message holds key names alone, so secret_key and password can go through here.
void ThrowMissing(const std::string& path, const char* section,
                  std::initializer_list<std::pair<const char*, const std::string*>> keys) {
    std::string missing;
    for (auto [name, value] : keys)
        if (value->empty()) missing += (missing.empty() ? "" : ", ") + std::string(name);
    if (!missing.empty()) {
        throw CloudError("Bulut ayar dosyası " + Quoted(path) + " eksik: [" + section +
                         "] bölümünde şu anahtarlar yok ya da boş: " + missing + ".");
    }
}

// The [s3] section; `fallbackRecipients` are [bulut]'s.
S3Target LoadS3(const TLayeredIni& ini, const std::string& path,
                const std::vector<age::Recipient>& fallbackRecipients) {
    // `read` gives the value that wins between the two files, `from` the file it came from. The
    // second matters for more than messages: a relative tls_ca is resolved against it.
    auto read = [&](const char* key) { return ini.ReadString("s3", key); };
    auto from = [&](const char* key) { return ini.Source("s3", key); };
    S3Target t;
    S3Settings& s = t.store;
    s.endpoint = read("endpoint");
    s.region = read("region");
    s.bucket = read("bucket");
    s.access_key = read("access_key");
    s.secret_key = read("secret_key");
    ThrowMissing(path, "s3",
                 {{"endpoint", &s.endpoint},
                  {"region", &s.region},
                  {"bucket", &s.bucket},
                  {"access_key", &s.access_key},
                  {"secret_key", &s.secret_key}});
    const std::string where = "[s3] ";
    // "http(s)://host[:port]" and nothing after it but an optional '/'.
    std::string endpoint = s.endpoint;
    if (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    const size_t scheme = endpoint.rfind("https://", 0) == 0  ? 8
                          : endpoint.rfind("http://", 0) == 0 ? 7
                                                              : 0;
    const std::string authority = scheme ? endpoint.substr(scheme) : std::string();
    const std::optional<text::HostPort> hp = text::SplitHostPort(authority);
    // These characters would put a path, query, fragment or login into the address, and with '@'
    // the host would be what follows it. The cast matters where char is signed: without it, bytes
    // from 0x80 up would be negative and count as control characters.
    if (!scheme || !hp || hp->host.empty() ||
        authority.find_first_of("/?#@\\ \t") != std::string::npos ||
        std::any_of(authority.begin(), authority.end(),
                    [](char c) { return (unsigned char)c < 0x20; })) {
        throw CloudError("Bulut ayar dosyası " + Quoted(from("endpoint")) + ": " + where +
                         "endpoint değeri " + text::QuotedForMessage(s.endpoint) +
                         " geçersiz; \"https://sunucu[:port]\" biçiminde, yol olmadan yazılmalı.");
    }
    s.endpoint = endpoint;
    if (s.bucket.find_first_of("/?#\\ \t") != std::string::npos) {
        throw CloudError("Bulut ayar dosyası " + Quoted(from("bucket")) + ": " + where +
                         "bucket değeri " + text::QuotedForMessage(s.bucket) + " geçersiz.");
    }
    // Read, unlike ReadString, tells an absent key from an empty one: absent gives "dbler/", while
    // an empty value is kept and puts the plate folders at the top of the bucket. "yedek" becomes
    // "yedek/".
    const std::optional<std::string> prefix = ini.Read("s3", "prefix");
    s.key_prefix = prefix ? *prefix : "dbler/";
    if (!s.key_prefix.empty() && s.key_prefix.back() != '/') s.key_prefix += '/';
    // A lone "/" fails the first test, "a//b" the second. Dereferencing `prefix` in the message
    // needs no check: the default "dbler/" passes all three tests, so the throw is reached only
    // with a value from the file.
    if (s.key_prefix.rfind('/', 0) == 0 || s.key_prefix.find("//") != std::string::npos ||
        std::any_of(s.key_prefix.begin(), s.key_prefix.end(),
                    [](char c) { return (unsigned char)c < 0x20; })) {
        throw CloudError("Bulut ayar dosyası " + Quoted(from("prefix")) + ": " + where +
                         "prefix değeri " + text::QuotedForMessage(*prefix) +
                         " geçersiz; \"/\" ile başlamamalı, boş klasör adı olmamalı.");
    }
    const std::string addressing = read("addressing");
    if (addressing.empty() || text::AsciiEqualsNoCase(addressing, "path"))
        s.addressing = S3Addressing::kPath;
    else if (text::AsciiEqualsNoCase(addressing, "virtual"))
        s.addressing = S3Addressing::kVirtualHost;
    else {
        throw CloudError("Bulut ayar dosyası " + Quoted(from("addressing")) + ": " + where +
                         "addressing değeri " + text::QuotedForMessage(addressing) +
                         " geçersiz; path ya da virtual olmalı.");
    }
    s.tls_ca = CheckedCaFile(from("tls_ca"), where, read("tls_ca"));
    s.tls_pin = CheckedPin(from("tls_pin"), where, read("tls_pin"));
    const std::string encryptTo = read("encrypt_to");
    // [s3]'s own keys replace the fallback, they are not added to it. An empty encrypt_to counts
    // as not given, so it cannot switch off the encryption that [bulut] asks for.
    t.encrypt_to = encryptTo.empty() ? fallbackRecipients
                                     : CheckedRecipients(from("encrypt_to"), where, encryptTo);
    return t;
}

// The keys of bulut.ini; the shared file it may name holds the same, without
// an [ortak] section.
std::vector<TIniSection> KnownSections(bool site) {
    // A key that LoadS3 or LoadCloudSettings reads must be listed here too: without its entry
    // ReadCloudIni refuses a file that uses it.
    std::vector<TIniSection> known = {
        {"bulut",
         {"host", "user", "password", "tls", "tls_ca", "tls_pin", "ftp_port", "http_port",
          "encrypt_to"}},
        {"s3",
         {"endpoint", "region", "bucket", "prefix", "access_key", "secret_key", "addressing",
          "tls_ca", "tls_pin", "encrypt_to"}}};
    // Without this entry [ortak] in a shared file is an unknown section, so shared files cannot
    // name further ones.
    if (site) known.push_back({TLayeredIni::kSection, {TLayeredIni::kKey}});
    return known;
}

// bulut.ini at `path`, or the shared file at `path` that the bulut.ini at
// `*site` names: private (it holds a password) and strict.
TIniFile ReadCloudIni(const std::string& path, const std::string* site, const std::string& needed) {
    std::string contents;
    const files::PrivateRead read = files::ReadPrivate(path, contents, files::kSettingsFileLimit);
    switch (read.fault) {
        case files::PrivateFault::kNone:
            break;
        case files::PrivateFault::kOpen:
            // Must stand before the plain ENOENT case, which would otherwise catch this one and
            // leave out the file that names the missing one.
            if (read.error == ENOENT && site)
                throw CloudError("Bulut ayar dosyası " + Quoted(*site) + " [" +
                                 TLayeredIni::kSection + "] " + TLayeredIni::kKey +
                                 " ile ortak ayar dosyası " + Quoted(path) +
                                 " adını veriyor; bu dosya bulunamadı.");
            if (read.error == ENOENT)
                throw CloudError("Bulut ayar dosyası bulunamadı: " + Quoted(path) + ". " + needed);
            throw CloudError("Bulut ayar dosyası " + Quoted(path) + " okunamadı. " +
                             SystemError(read.error));
        case files::PrivateFault::kNotRegular:
            throw CloudError("Bulut ayar dosyası " + Quoted(path) + " okunamadı. " +
                             SystemError(read.error));
        case files::PrivateFault::kExposed:
            throw CloudError(files::ExposedFileText(
                "Bulut ayar dosyası", site ? settings::FullPath(path) : path, "Şifre"));
        case files::PrivateFault::kRead:
            throw CloudError("Bulut ayar dosyası " + Quoted(path) + " okunamadı. " +
                             files::ReadErrorText(read.error));
    }
    TIniFile ini = TIniFile::FromText(path, contents);
    // The file is ours: a name we do not know is a mistake (a misspelt
    // encrypt_to would upload the archive in the clear).
    const std::string unknown = StrictIniError(ini, "Bulut ayar dosyası", KnownSections(!site));
    if (!unknown.empty()) throw CloudError(unknown);
    return ini;
}

}  // namespace

// Check comes first, so a bad plate throws before any key is formed. The closing '/' keeps sites
// apart: without it the prefix for plate "34ABC" would also match keys of "34ABCD".
std::string S3SitePrefix(const S3Target& target, const Levhano& levhano) {
    levhano.Check();
    return target.store.key_prefix + levhano.Utf8() + (levhano.Utf8().empty() ? "" : "/");
}

// Reads the values through `layers`, decides which targets are configured, then checks [bulut] and
// last [s3], which may borrow [bulut]'s recipients. The first failed check throws, so no
// half-checked settings are returned.
CloudSettings LoadCloudSettings(const std::string& folder) {
    std::string path = folder.empty()
                           ? std::string(kSettingsFileName)
                           : (std::filesystem::path(folder) / kSettingsFileName).string();
    const std::string needed = "[bulut] bölümünde host, user ve password anahtarları olmalı.";

    const TIniFile ini = ReadCloudIni(path, nullptr, needed);
    std::optional<TIniFile> shared;
    if (const std::optional<std::string> sharedPath = SharedFileName(ini))
        shared.emplace(ReadCloudIni(*sharedPath, &path, needed));
    const TLayeredIni layers(ini, shared ? &*shared : nullptr);
    auto from = [&](const char* key) { return layers.Source("bulut", key); };
    const std::string host = layers.ReadString("bulut", "host");
    const std::string user = layers.ReadString("bulut", "user");
    const std::string password = layers.ReadString("bulut", "password");
    const std::string tls = layers.ReadString("bulut", "tls");
    const std::string ftpPort = layers.ReadString("bulut", "ftp_port");
    const std::string httpPort = layers.ReadString("bulut", "http_port");
    const std::string tlsCa = layers.ReadString("bulut", "tls_ca");
    const std::string tlsPin = layers.ReadString("bulut", "tls_pin");
    const std::string encryptTo = layers.ReadString("bulut", "encrypt_to");

    CloudSettings s;
    // Without [s3], [bulut] is required as it always was; with it, [bulut]
    // is the FTP target when it is there.
    s.ftp = !layers.HasSection("s3") || layers.HasSection("bulut");
    // Taken only when [s3] stands alone. With neither section s.ftp is true, and the check below
    // reports host, user and password as missing. No [bulut] means no recipients to fall back on,
    // hence the empty list.
    if (!s.ftp) {
        s.s3 = LoadS3(layers, path, {});
        return s;
    }
    ThrowMissing(path, "bulut", {{"host", &host}, {"user", &user}, {"password", &password}});
    // The host goes into an ftp:// and an http:// address; anything that
    // would change where those point is a mistake in the file.
    const std::optional<text::HostPort> split = text::SplitHostPort(host);
    const std::string hostName = split ? split->host : std::string();
    if (!split || hostName.find_first_of("/?#@\\[] \t") != std::string::npos ||
        std::any_of(hostName.begin(), hostName.end(),
                    [](char c) { return (unsigned char)c < 0x20; })) {
        throw CloudError("Bulut ayar dosyası " + Quoted(from("host")) + ": host değeri " +
                         text::QuotedForMessage(host) +
                         " geçersiz; yalnızca sunucu adı ya da adresi, istenirse \":port\" ile "
                         "yazılmalı.");
    }

    s.host = hostName;
    s.user = user;
    s.password = password;
    // An unknown word throws instead of falling back to Try, under which the login could go out in
    // clear text.
    if (text::AsciiEqualsNoCase(tls, "no"))
        s.tls = TlsMode::No;
    else if (tls.empty() || text::AsciiEqualsNoCase(tls, "try"))
        s.tls = TlsMode::Try;
    else if (text::AsciiEqualsNoCase(tls, "yes"))
        s.tls = TlsMode::Yes;
    else {
        throw CloudError("Bulut ayar dosyası " + Quoted(from("tls")) + ": tls değeri " +
                         text::QuotedForMessage(tls) + " geçersiz; no, try ya da yes olmalı.");
    }
    s.tls_ca = CheckedCaFile(from("tls_ca"), "", tlsCa);
    s.tls_pin = CheckedPin(from("tls_pin"), "", tlsPin);
    if (!ftpPort.empty()) s.ftp_port = ParsePort(from("ftp_port"), "ftp_port", ftpPort);
    if (split->port) {
        // The port written in the host is the FTP server's, as in ip.txt.
        const unsigned port = *split->port;
        // Tests the text of ftp_port, not s.ftp_port alone, whose default 21 would clash with
        // another port: host "sunucu:2121" by itself gives 2121, together with ftp_port 2121 it
        // passes, and with ftp_port 21 it throws.
        if (!ftpPort.empty() && port != s.ftp_port) {
            throw CloudError("Bulut ayar dosyası " + Quoted(path) + ": host değerindeki port " +
                             std::to_string(port) + ", ftp_port " + ftpPort +
                             " ile çelişiyor; yalnızca birini yazın.");
        }
        s.ftp_port = port;
    }
    if (!httpPort.empty()) s.http_port = ParsePort(from("http_port"), "http_port", httpPort);
    s.encrypt_to = CheckedRecipients(from("encrypt_to"), "", encryptTo);
    // Must follow the line above: LoadS3 gets s.encrypt_to as its fallback, and while that is
    // still empty an [s3] without its own encrypt_to would be stored unencrypted.
    if (layers.HasSection("s3")) s.s3 = LoadS3(layers, path, s.encrypt_to);
    return s;
}

}  // namespace cloud
