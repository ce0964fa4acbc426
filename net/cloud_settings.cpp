// bulut.ini.
#include "net/cloud_settings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/files.h"
#include "base/host_port.h"
#include "base/ini_file.h"
#include "base/private_file.h"
#include "base/text.h"

namespace cloud {
namespace {

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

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

}  // namespace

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
    // The file is ours: a name we do not know is a mistake (a misspelt
    // encrypt_to would upload the archive in the clear).
    const std::string unknown =
        StrictIniError(ini, "Bulut ayar dosyası",
                       {{"bulut",
                         {"host", "user", "password", "tls", "tls_ca", "tls_pin", "ftp_port",
                          "http_port", "encrypt_to"}}});
    if (!unknown.empty()) throw CloudError(unknown);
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

}  // namespace cloud
