/*
 * Fills a connection's server, port, user and password from the login file, and words the messages
 * that say where the server was named and why it was not reached. Reading only sets fields; it
 * opens no connection.
 */
#include "mysql/login_file.h"

#include <stdexcept>

#include "base/host_port.h"
#include "base/text.h"
#include "base/text_lines.h"

namespace mysql {

void ReadLoginFile(TMySqlConnection& connection) {
    auto login = text::SplitLines(settings::ReadPrivateFile(kLoginFile, "MySQL giriş dosyası"));
    const std::string server = settings::LineOrEmpty(login, 0);
    // An empty line bypasses the splitter, so it is not rejected as malformed.
    const auto split = server.empty() ? text::HostPort{} : text::SplitHostPort(server);
    if (!split) {
        throw std::runtime_error("MySQL giriş dosyası \"" + settings::FullPath(kLoginFile) +
                                 "\" satır 1: sunucu " + text::QuotedForMessage(server) +
                                 " geçersiz; yalnızca sunucu adı ya da adresi, istenirse "
                                 "\":port\" ile yazılmalı.");
    }
    connection.Server = split->host;
    // Without a port in the line, the connection keeps the one it had.
    if (split->port) connection.Port = *split->port;
    connection.Username = settings::LineOrEmpty(login, 1);
    connection.Password = settings::LineOrEmpty(login, 2);
}

std::string LoginFileSource() {
    return std::string(kLoginFile) + " \"" + settings::FullPath(kLoginFile) + "\"";
}

std::string UnreachableText(const TMySqlConnection& connection, const std::string& source,
                            const std::string& error) {
    // Mirrors the client's default, so the message does not show a bare ":port".
    const std::string host = connection.Server.empty() ? "localhost" : connection.Server;
    return "Veritabanı sunucusuna bağlanılamadı: " + text::BracketedHost(host) + ":" +
           std::to_string(connection.Port) + " (" + source + "): " + error;
}

}  // namespace mysql
