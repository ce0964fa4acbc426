// The objects of a script (views, routines, triggers, events) and how a
// restore makes them: after every row is in, on the login's session rather
// than the load account's (load_account.h), which may make none.
//
// A statement counts as an object's only where its head, up to the
// object's name (an event's up to its DO), is plain: words, names and
// quoted strings without a backslash, no comment.  Any other statement runs
// on the load account's sessions, where the server refuses what it may not
// do; so a head that reads otherwise than here is never run with the
// login's rights.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace restore {

struct TObjectStatement {
    bool creates = false;  // CREATE; false: DROP
    std::string kind;      // "VIEW", "PROCEDURE", "FUNCTION", "TRIGGER" or "EVENT"
    std::string name;      // unquoted, without its database
    // The clause "DEFINER = user" of a CREATE: where it starts, its length
    // (0: none).
    size_t definer_at = 0, definer_size = 0;
    // An event's: its ENABLE or DISABLE [ON SLAVE] (size 0: none), and
    // where its DO is.
    size_t status_at = 0, status_size = 0, do_at = 0;
};

// The statement as an object's CREATE or DROP, or none.  A stored
// function's name must be followed by its parameters (a loadable function,
// CREATE FUNCTION ... SONAME, is none).
std::optional<TObjectStatement> ReadObjectStatement(std::string_view statement);

// The text the restore runs for an object's statement `s`, read as `o`:
// a DROP names the object in `database` (so that DROP FUNCTION never
// reaches a loadable function); a CREATE has its definer replaced by
// CURRENT_USER where `ownDefiner`, and an event is made disabled where
// `disableEvent`.
std::string ObjectStatementText(std::string_view s, const TObjectStatement& o,
                                const std::string& database, bool ownDefiner, bool disableEvent);

// What the restore changed in the definition of an object it made, as the
// archive wrote it: its DEFINER clause, an event's status ("" where that
// stayed as written).  By kind and name, as dumpfp::TFingerprints has them.
struct TObjectChange {
    std::string definer;
    std::string status;
};
using TObjectChanges = std::map<std::pair<std::string, std::string>, TObjectChange>;

}  // namespace restore
