// The restore's load: the script run on the target database on two
// sessions (lanes), each reading the script out of the archive for itself,
// so that two tables load at once where nothing links them.  Which lane
// runs what, and when, is the schedule's (load_schedule.h); this half reads,
// checks each statement (statement_guard.h) and runs it.
//
// Each lane runs the sections it owns, and every setting it reads, so that
// its session is the one the script made; it shares out the rows of a
// table where it finds nothing else to do.  The rows a lane inserts go in
// transactions of a few statements (a deadlock between the two runs the
// transaction again); what ran is committed before anything else runs on
// the session, and before the load ends whichever way: nothing is counted
// as restored that is not committed.  Without a second session (the
// server's connection limit) the first lane does it all.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "mysql/mysql.h"
#include "restore/archive_script.h"

namespace restore {

struct TLoadProgress {
    uint64_t packed_done = 0;  // of the archive, by the lane behind
    std::string table;         // the table being filled
    uint64_t rows = 0;         // rows run so far
};

struct TLoadCounts {
    uint64_t statements = 0;
    uint64_t rows = 0;
};

// Runs the script of `archive` into `target` on `c` (open, with a utf8mb4
// session; it is closed at the end however the load ends) and on a second
// session of the same login.  `stopping` is looked at between statements
// and while a lane waits; `progress` is told after each statement of the
// first lane and while it waits, on the caller's thread.  Throws
// ERestoreStopped (a stop), EArchiveFault (a statement failed or refused,
// or the archive cannot be read any more: damaged, or its script no longer
// the one checked, longer or shorter), each saying what the target holds.  REQUIRES: `archive` was
// checked.
// What the check of `database`'s script needs of the open session `c`: the
// server's version and the session's sql_mode.  Throws ERestoreFailed.
TScriptGuard ScriptGuardOf(TMySqlConnection& c, const std::string& database);

TLoadCounts LoadScript(TMySqlConnection& c, const TArchiveScript& archive,
                       const std::string& target, const std::function<bool()>& stopping,
                       const std::function<void(const TLoadProgress&)>& progress);

}  // namespace restore
