// The restored database compared with the fingerprints the backup took
// inside its snapshot.
#pragma once

#include <functional>
#include <string>

#include "dump/fingerprint.h"
#include "mysql/mysql.h"

namespace restore {

struct TRestoreResult;

// Reads `target` back and compares it with `expected`, filling the
// result's comparison (compared, differences, one line per table and
// object).  `c` is closed and opened again first (the script's settings
// are not the reader's); the rows are read on it and on a second session
// of the same login, as they were loaded.  `table` is told each table as
// its rows are read.  Throws EMySqlError.
void CompareWithBackup(TMySqlConnection& c, const std::string& target,
                       const dumpfp::TFingerprints& expected,
                       const std::function<void(const std::string& table)>& table,
                       TRestoreResult& result);

// The comparison's line for an archive without fingerprints.
extern const char kNoFingerprints[];

}  // namespace restore
