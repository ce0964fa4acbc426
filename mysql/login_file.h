// ip.txt: the login of a site's database server, shared by the backup run
// and dbvault-restore.  Three lines, taken as bytes: the server ("name",
// "name:port", "[IPv6]:port"; empty: the client's default, the local
// server), the user, the password; a UTF-8 byte-order mark at the start is
// not part of the server.  The file holds a password: it must be
// private (base/private_file.h).
#pragma once

#include "mysql/mysql.h"

namespace mysql {

inline constexpr const char* kLoginFile = "ip.txt";

// Sets the server, port, user and password of `connection` from ip.txt in
// the working directory.  Throws std::runtime_error when it cannot be read,
// group or others may read it, or its server line is none of the forms
// above (a port that is not a number from 1 to 65535), naming the file and
// the line.
void ReadLoginFile(TMySqlConnection& connection);

// Where a login's server was named, for messages: ip.txt with its absolute
// path.
std::string LoginFileSource();
// The text of a failed connection to `connection`'s server: its host:port
// and `source` (LoginFileSource(), or "komut satırı" for --host/--port),
// then the client library's own words.
std::string UnreachableText(const TMySqlConnection& connection, const std::string& source,
                            const std::string& error);

}  // namespace mysql
