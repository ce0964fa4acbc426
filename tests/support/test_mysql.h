// The MariaDB server of the services fixture as a connection's login; for
// the tests that link the MySQL layer (header only, so that the other tests'
// support library stays without it).
#pragma once

#include <string>

#include "mysql/mysql.h"
#include "tests/support/test_env.h"

namespace dbvtest {

// Sets `c` to log in to the test server as the test user, on `database`;
// does not open it.
inline void UseTestServer(TMySqlConnection& c, const std::string& database) {
    const MariaDb s = Server();
    c.Server = s.host;
    c.Port = s.port;
    c.Username = s.user;
    c.Password = s.password;
    c.Database = database;
}

}  // namespace dbvtest
