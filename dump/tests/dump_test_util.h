// Helpers of the dump writer's server tests: a connection to the test
// server, running a dump, loading a script back with the mariadb client and
// comparing restored tables with their source through SQL.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dump/MySqlDump.h"
#include "mysql/mysql.h"
#include "tests/support/test_env.h"

namespace dumptest {

// A connection to the test server's database `db` (character set latin5
// unless said otherwise), opened.
std::unique_ptr<TMySqlConnection> Connect(const std::string& db,
                                          const std::string& charset = "latin5");

// Runs `dump` and returns its SQL lines.
std::vector<std::string> Dump(TMySqlDump& dump);

// Loads a script (items joined with CR LF) into `db` with the mariadb client,
// as the tool's users would; throws with the client's error text.
// `binaryMode`: the client's --binary-mode, needed for raw NUL bytes, which
// only scripts written without backslash escapes carry.
void Load(const std::string& script, const std::string& db, bool binaryMode = false);

// Expects `table` of `dst` to equal that of `src`: the same definition, the
// same number of rows and, row by row (joined on `id`), every column equal:
// numbers by value, everything else by its bytes.
void ExpectSameTable(const std::string& src, const std::string& dst, const std::string& table);

// Expects `table` of `dst` to hold exactly the rows of `src` and the same
// definition: every column, invisible ones too, compared by its bytes
// (numbers by value, TIMESTAMPs in UTC), rows in any order.  Works for tables
// without an `id` column and with names outside ASCII (given as UTF-8).
void ExpectSameRows(const std::string& src, const std::string& dst, const std::string& table);

// Creates the table `alltypes` (every column kind, latin5) in `db` and
// fills it: NULLs, edge values, all 256 bytes, Turkish letters, a row longer
// than 16 KiB, and `bulk` generated rows.
void CreateAllTypes(const dbvtest::ScratchDatabase& db, int bulk = 400);

// The lines of `lines` from `first` up to (excluding) `last`.
std::vector<std::string> Slice(const std::vector<std::string>& lines, size_t first, size_t last);

// dbvault-dump with the test server's login on `database` (the password
// goes in MYSQL_PWD).
std::vector<std::string> DumpCommand(const std::string& database);

}  // namespace dumptest
