// The restore's load: the script run on the target database on N
// sessions (lanes), each reading the script out of the archive for itself,
// so that tables load side by side where nothing links them.  Which lane
// runs what, and when, is the schedule's (load_schedule.h); this half reads,
// checks each statement (statement_guard.h) and runs it.
//
// Each lane runs the sections it owns, and every setting it reads, so that
// its session is the one the script made (the SETs read between two
// statements it runs are held back and left out where together they change
// nothing: session_settings.h); it shares out the rows of a
// table where it finds nothing else to do.  The rows a lane inserts go in
// transactions of a few statements (a deadlock between two lanes runs the
// transaction again); what ran is committed before anything else runs on
// the session, and before the load ends whichever way: nothing is counted
// as restored that is not committed.  Where the server takes fewer
// sessions (its connection limit) the lanes it took do it all.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "mysql/mysql.h"
#include "restore/archive_script.h"
#include "restore/load_schedule.h"
#include "restore/script_objects.h"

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

// What the check of `database`'s script needs of the open session `c`: the
// server's version and the session's sql_mode.  Throws ERestoreFailed.
TScriptGuard ScriptGuardOf(TMySqlConnection& c, const std::string& database);

// Runs the script of `archive` into `target` on `c`, but for its objects
// (views, routines, triggers, events: script_objects.h), which MakeObjects
// makes afterwards, (open, with a utf8mb4
// session; it is closed at the end however the load ends) and on `lanes` - 1
// more sessions of the same login (fewer where the server takes no more;
// 1 <= lanes <= TLoadSchedule::kMaxLanes, clamped).  A lane that fails
// ends the others, and the fault named is the first lane's that failed,
// with its line.  `stopping` is looked at between statements
// and while a lane waits; `progress` is told after each statement of the
// first lane and while it waits, on the caller's thread.  Throws
// ERestoreStopped (a stop), EArchiveFault (a statement failed or refused,
// or the archive cannot be read any more: damaged, or its script no longer
// the one checked, longer or shorter), each saying what the target holds.
// A statement that runs `timeLimit` without progress is ended, on the
// server too (statement_watch.h; EArchiveFault).  A statement as large as
// the server's max_allowed_packet or larger is refused (EArchiveFault,
// naming its line) before it is sent.  REQUIRES: `archive` was checked.
TLoadCounts LoadScript(TMySqlConnection& c, const TArchiveScript& archive,
                       const std::string& target, const std::function<bool()>& stopping,
                       const std::function<void(const TLoadProgress&)>& progress,
                       std::chrono::seconds timeLimit, int lanes = TLoadSchedule::kDefaultLanes);

struct TObjectOptions {
    // Definers as the archive wrote them; otherwise each object is made with
    // the login as its definer (DEFINER=CURRENT_USER).
    bool trusted = false;
    // Events are made disabled: the scheduler never runs them.
    bool drill = false;
};

// Reads the script of `archive` once more, after LoadScript, and makes its
// objects on `login` (open), in the script's order, each checked first.
// The script's settings run on `settings` (a session of the load account)
// where given, and each object is made under the SQL mode, time zone and
// character set that session has then; without it they run on `login`.
// A view is made on `settings` first, as the load account, and dropped:
// the server refuses one that reads what the account may not.
// `changes` is told, for each object made otherwise than written, what the
// archive wrote.  Returns the statements run.  A script without objects
// (TScriptPlan::Objects) is not read again: its settings, which ran in the
// load, are counted as run here too.  Throws what LoadScript
// throws.  REQUIRES: `archive` was checked.
uint64_t MakeObjects(TMySqlConnection& login, TMySqlConnection* settings,
                     const TArchiveScript& archive, const std::string& target,
                     const TObjectOptions& options, const std::function<bool()>& stopping,
                     TObjectChanges& changes);

}  // namespace restore
