// The tables of a run read side by side on several sessions, each in one
// snapshot (shared_snapshot.h), into the one script.
//
// A large table of a transactional engine with a key to cut it by (its
// primary key, else a unique key of NOT NULL columns, of integers, decimals,
// dates and times, or character and binary strings) is read in ranges of
// that key of about kChunkBytes of the server's data each; every other
// table is read whole.  Whichever session is free takes the next range, or
// table, the largest tables first.  (kChunkBytes is the default size.)
// When the key's first column is an integer whose values are not spread too
// thin (SteppedUpperEnds), the ranges are equal steps of that column's
// values, all known once the session that reads the first range has read
// the column's least and greatest value: the rest are split into a run of
// neighbouring ranges for every session, each session reads its run in key
// order, and one whose run is done takes the second half of the longest run
// left.  Any other key's ranges are counted out one after the other, each
// end found by the session that then reads the range.  Each range is a
// self-contained run of the table's rows (its own INSERTs, table lock and all), and the first range
// of a table also holds its definition, written before any other range of it, so the script loads
// as it stands.  A range's script is kept in memory until it is complete and then goes into the
// script whole; one that grows beyond kChunkBuffer goes on straight into the script, and the other
// sessions wait for it: at most a buffer per session is held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dump/fingerprint.h"

class TMySqlConnection;
class TMySqlDump;

namespace backup {

class TScriptWriter;
class TRunProgress;
class TRunStop;
class TQueryKiller;

// One column of a key that ranges cut by.
struct TKeyColumn {
    std::string name;       // plain, UTF-8
    std::string data_type;  // DATA_TYPE, lower case
    std::string charset;    // CHARACTER_SET_NAME ("" when none)
};

// Whether a column of `dataType` orders its values as a range condition on
// their text compares them (no time zone, no rounding, no order of its own).
bool KeyTypeCuts(const std::string& dataType);

// The condition "key > values" (`greater`) or "key <= values" on `key`'s
// columns in the order of the key, `values` as ValueLiteral gives them.
// REQUIRES: key and values of one size, not empty.
std::string RangeCondition(const std::vector<TKeyColumn>& key,
                           const std::vector<std::string>& values, bool greater);
// A value read by BoundarySql as a literal that compares as the column's own.
std::string ValueLiteral(const TKeyColumn& column, const std::string& read);
// The key of the row `offset` rows after the first one of `table` (in
// `database`) meeting `condition` ("" for every row), in key order: one
// field per key column, character and binary strings in hexadecimal.
std::string BoundarySql(const std::string& database, const std::string& table,
                        const std::string& index, const std::vector<TKeyColumn>& key,
                        const std::string& condition, int64_t offset);

// The upper ends of all ranges but the last (which has none) when a key
// whose first column is an integer is cut by that column's values alone, in
// equal steps from `least` to `greatest` (the column's least and greatest
// value), about `rowsPerChunk` of the table's `rows` (by its statistics) in
// each: at least one, in rising order, each below `greatest`.  None (the
// table is then cut by counting rows) when fewer than two ranges come of it,
// or the values are spread too thin for equal steps to hold about equal
// rows: four values of the span or more for every row.
std::vector<int64_t> SteppedUpperEnds(int64_t least, int64_t greatest, int64_t rows,
                                      int64_t rowsPerChunk);

// What the catalog says of one table that ranges may cut.
struct TChunkableTable {
    std::string index;  // the key's index, "PRIMARY" or a unique key
    std::vector<TKeyColumn> key;
    int64_t bytes = 0;  // DATA_LENGTH
    int64_t rows = 0;   // TABLE_ROWS
};
// The base tables of `database` that ranges may cut, by name: InnoDB, not
// system-versioned, with a key as above; of `only` where given (the tables
// large enough to cut: the catalog's join of keys, columns and tables costs
// the server some time for each table it looks at).  One statement, none
// for an empty `only`.
std::map<std::string, TChunkableTable> ReadChunkableTables(
    TMySqlConnection& connection, const std::string& database,
    const std::optional<std::vector<std::string>>& only = std::nullopt);

using TRowFingerprints = std::map<std::string, dumpfp::TTableFingerprint>;

class TTableChunks {
  public:
    static constexpr int64_t kChunkBytes = 2 << 20;
    static constexpr size_t kChunkBuffer = 4 << 20;

    // One session: `dump` is set up as the run's own (UseBackupFormat) and
    // on `connection`; `killer` ends its statement on a stop (null: one of
    // its own is made).
    struct TSession {
        TMySqlConnection* connection;
        TMySqlDump* dump;
        TQueryKiller* killer = nullptr;
    };

    // Ranges of about `chunkBytes` of a table's data (by its statistics),
    // for a table of twice that or more.
    TTableChunks(TScriptWriter& writer, TRunProgress& progress, TRunStop& stop,
                 int64_t chunkBytes = kChunkBytes);

    // Reads `tables` (names in the order listed, UTF-8) of `database` on
    // `sessions`, the first on the calling thread, the others each on a
    // thread of its own, and returns each table's row fingerprint: the
    // sums of its ranges'.  `chunkable` as ReadChunkableTables gave it;
    // `sizes`, each table's data by the statistics (the order tables are
    // taken in).
    // `betweenChunks` is called on the calling thread before each of its
    // tables or ranges.  Throws the first failure (a table named as the
    // serial run names it), or EBackupStopped.
    TRowFingerprints Dump(const std::vector<TSession>& sessions, const std::string& database,
                          const std::vector<std::string>& tables,
                          const std::map<std::string, TChunkableTable>& chunkable,
                          const std::map<std::string, int64_t>& sizes,
                          const std::function<void()>& betweenChunks);

  private:
    TScriptWriter& writer_;
    TRunProgress& progress_;
    TRunStop& stop_;
    int64_t chunk_bytes_;
};

}  // namespace backup
