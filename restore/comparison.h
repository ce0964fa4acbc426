// The restored database compared with the fingerprints the backup took
// inside its snapshot.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dump/fingerprint.h"
#include "mysql/mysql.h"
#include "restore/script_objects.h"

namespace restore {

struct TRestoreResult;

// Reads `target` back and compares it with `expected`, filling the
// result's comparison (compared, differences, one line per table and
// object).  `c` is closed and opened again first (the script's settings
// are not the reader's); the rows are read on it and on `sessions` - 1 more
// sessions of the same login (fewer where the server takes no more), as
// they were loaded.  `table` is told each table as
// its rows are read.  `changes`: the objects the restore made otherwise
// than the archive wrote them (their definer, an event's status); each is
// compared as if made as written, the rest of its definition exactly.
// `large`: tables the restore filled with many rows; their statistics are
// taken again first (ANALYZE TABLE, not written to the binary log: they
// are this server's own), since those of a table just filled
// still give it the size it had empty, and the reading cuts a table into
// ranges by its size.  Throws EMySqlError.
void CompareWithBackup(TMySqlConnection& c, const std::string& target,
                       const dumpfp::TFingerprints& expected, const TObjectChanges& changes,
                       const std::function<void(const std::string& table)>& table,
                       TRestoreResult& result, int sessions = 2,
                       const std::vector<std::string>& large = {});

// The comparison's line for an archive without fingerprints.
extern const char kNoFingerprints[];

}  // namespace restore
