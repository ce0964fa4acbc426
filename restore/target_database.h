// The database a restore loads into: the one named (--database, made when
// it does not exist, replaced with --replace), or a drill's scratch
// database with a random name, dropped at the end whatever happens.
#pragma once

#include <string>

#include "mysql/mysql.h"

namespace restore {

// A scratch database's name that no one has: "dbvault_drill_" and 96
// random bits in hexadecimal.
std::string ScratchName();

// Makes `target` ready to be restored into, on the open session `c`: a
// database that does not exist is made with `charset` and `collation` (the
// backup's; either may be empty: the server's default).  One that exists
// and is empty is kept as it is.  One that holds tables is refused
// (ERestoreFailed, "nothing was restored") unless `replace`: then it is
// dropped and made again with its own character set and collation.
// `mustBeNew` (a drill's scratch database) refuses one that exists at all.
// Throws EMySqlError where the server fails.
void PrepareTarget(TMySqlConnection& c, const std::string& target, bool mustBeNew, bool replace,
                   const std::string& charset, const std::string& collation);

// Drops `database` if it exists, on a session of its own: `c` is closed
// and opened again (the script's settings and locks are not the drop's).
// Throws EMySqlError.
void DropScratch(TMySqlConnection& c, const std::string& database);

}  // namespace restore
