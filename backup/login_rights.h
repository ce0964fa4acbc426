// The rights a backup login needs on its database.  The server hides what a
// login may not see instead of refusing it: without TRIGGER the triggers, and
// without EVENT the events, are simply not listed, and a routine another
// account made shows no text.  A backup that silently lacks them would pass
// for a whole one, so the run asks for these rights before it reads anything.
// (SELECT is not asked for here: a table the login may not read fails with
// the server's own refusal when it is dumped.)
#pragma once

#include <string>
#include <vector>

#include "mysql/mysql.h"

namespace backup {

// One right that a backup of a database needs, and what goes missing without
// it.
struct TMissingRight {
    std::string right;  // as GRANT spells it ("TRIGGER", "SELECT ON mysql.proc")
    std::string what;   // what the archive would lack, in Turkish
};

// The rights the login of `c` lacks for a whole backup of `database`: SHOW
// VIEW, TRIGGER and EVENT on the database (or on every database), and
// the right to read routines another account made (SHOW CREATE ROUTINE from
// MariaDB 11.3 on, SELECT on mysql.proc before; SHOW_ROUTINE on MySQL; a
// global SELECT serves too).  Rights granted to the login itself, to its
// current role and to PUBLIC count.
// REQUIRES: `c` is open.
std::vector<TMissingRight> MissingBackupRights(TMySqlConnection& c, const std::string& database);

// Throws std::runtime_error naming the database, the first right missing,
// what the archive would lack, and the GRANT that gives it.
void CheckBackupRights(TMySqlConnection& c, const std::string& database);

}  // namespace backup
