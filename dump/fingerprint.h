// Fingerprints of a database's content, taken by the backup run inside its
// snapshot and again from a restored database, so that a restore can be
// proven equal to what was backed up.
//
// Rows: per table, the number of rows and the sum (mod 2^64) of a 64-bit
// hash (XXH3) of each row's value list exactly as the backup script writes
// it, so the fingerprint does not depend on the order of the rows and costs
// the run no second read.  Definitions: a hash of the text the server shows
// (SHOW CREATE) for each table, view, routine, trigger and event, with the
// SQL mode (and time zone of an event) it was defined under.  Settings: for
// each view, routine, trigger and event the character set and collation it
// runs under (character_set_client, collation_connection), the database
// collation it was made under, and a trigger's place among its table's
// triggers of the same timing and event (ACTION_ORDER), in plain words.
//
// The fingerprints travel at the end of the script as comment lines, which a
// plain restore with any client skips:
//   -- dbvault-fingerprints 1 <charset> <collation>
//   -- dbvault-table <name in hex> <rows> <content> <definition>
//   -- dbvault-object <KIND> <name in hex> <definition>
//   -- dbvault-settings <KIND> <name in hex> <client> <connection> <database> <order>
//   -- dbvault-fingerprints-end <number of table and object lines>
// A settings line follows its object's line; `-` stands for a collation the
// server does not record (a view's database collation), 0 for no order.
// Archives made before the settings were taken have no settings lines (a
// reader that does not know them passes over them, and the end line does not
// count them): their objects' settings cannot be compared.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/mysql.h"

class TMySqlDump;

namespace dumpfp {

// The options under which the backup run writes rows; the restore side reads
// a restored table with the same ones, so that equal rows give equal text.
void UseBackupFormat(TMySqlDump& dump);

uint64_t Hash(std::string_view bytes);

struct TTableFingerprint {
    uint64_t rows = 0;
    uint64_t content = 0;  // sum of the rows' hashes
    uint64_t definition = 0;
    bool operator==(const TTableFingerprint&) const = default;
};

// Counts rows into a table's fingerprint as the dump writer gives them
// (TDbDump::OnRowWritten): a row given in several parts adds Hash() of its
// whole value list, as one given at once does.
class TRowHasher {
  public:
    TRowHasher();
    ~TRowHasher();
    TRowHasher(const TRowHasher&) = delete;
    TRowHasher& operator=(const TRowHasher&) = delete;

    // One part of a row's value list; `last` ends the row, which is then
    // counted in `table`.
    void Add(TTableFingerprint& table, std::string_view part, bool last);

  private:
    struct State;
    std::unique_ptr<State> state_;  // made for the first row that comes in parts
    bool in_row_ = false;           // parts of a row came before
};

// The settings a view, routine, trigger or event runs under beside its text.
struct TObjectSettings {
    std::string client;      // character_set_client
    std::string connection;  // collation_connection
    std::string database;    // the database collation it was made under; "" for a view
    uint64_t order = 0;      // a trigger's ACTION_ORDER; 0 for other objects
    bool operator==(const TObjectSettings&) const = default;
};

struct TFingerprints {
    std::string charset;  // the database's defaults
    std::string collation;
    std::map<std::string, TTableFingerprint> tables;  // base tables and sequences, by name
    // "VIEW", "PROCEDURE", "FUNCTION", "TRIGGER", "EVENT" and the name.
    std::map<std::pair<std::string, std::string>, uint64_t> objects;
    // The same keys as `objects`, each with its settings; empty for an
    // archive made before they were taken.
    std::map<std::pair<std::string, std::string>, TObjectSettings> settings;

    // The comment lines for the end of a script.
    std::vector<std::string> Lines() const;
};

// Collects the fingerprint lines of a script as its lines go by.
class TFingerprintReader {
  public:
    // One script line (without its line break).  Throws std::runtime_error
    // when a fingerprint line is malformed.
    void Line(std::string_view line);
    // True when the block was read whole (its end line with its count, and,
    // when it has settings lines, one for each object).
    bool Complete() const { return complete_; }
    const TFingerprints& Result() const { return fp_; }

  private:
    TFingerprints fp_;
    bool started_ = false;
    bool complete_ = false;
    size_t lines_ = 0;
};

// The definitions (and database defaults) of `database` as the server shows
// them now.  Table entries get their definition; rows stay 0.  `restate`
// (optional) may change the text shown for an object (kind and name as in
// TFingerprints::objects) before it is hashed.
using TRestateDefinition =
    std::function<void(const std::string& kind, const std::string& name, std::string& text)>;
// A table's definition as a dump's reading session showed it (SHOW CREATE
// TABLE, time zone +00:00), with that session's sql_mode; by table name as
// the catalog spells it.
struct TShownDefinition {
    std::string text;
    std::string sql_mode;
};
using TShownDefinitions = std::map<std::string, TShownDefinition>;
// `shown` (optional): tables whose definition a dump read on a session of
// the same login and character set; each is taken as it stands instead of
// asked for again wherever `connection`'s session would show the same text
// (ShownTextHolds).
void ReadDefinitions(TMySqlConnection& connection, const std::string& database, TFingerprints& out,
                     const TRestateDefinition& restate = {},
                     const TShownDefinitions* shown = nullptr);
// True when a session of `sessionMode` and `sessionZone` shows the table
// definition `text`, shown under `shownMode` and time zone +00:00, with
// the same bytes: both modes agree on every flag that changes SHOW CREATE
// TABLE's text (only flags known not to change it may differ), and the
// zones are the same or the text holds no TIMESTAMP (whose defaults and
// partition bounds are shown in the session's zone).
bool ShownTextHolds(std::string_view text, std::string_view shownMode, std::string_view sessionMode,
                    std::string_view sessionZone);

// Reads every table of `database` through the dump writer in the backup's
// format and sets the rows and content of each entry of `out.tables`.  Each
// session reads on a thread of its own (the first on the caller's), taking
// the next part, the largest first: a table, or, for one of `splitFrom`
// bytes or more whose key begins with an integer column, a range of that
// column's values (as many ranges as sessions, two at least, none under
// `splitFrom / 2` bytes by the statistics).  `onTable` (optional) is told the name of the table
// of each part before it is read, one call at a time.  The connections must
// be utf8mb4 ones, as the backup run's; each is left on `database` (its
// Database too).  The first failure is thrown once every session stopped.
void ReadRows(const std::vector<TMySqlConnection*>& sessions, const std::string& database,
              TFingerprints& out, const std::function<void(const std::string& table)>& onTable = {},
              int64_t splitFrom = int64_t{16} << 20);

// One line per table and object of `expected`, and per one of `actual` that
// `expected` lacks: "equal" or what differs (an object's text first, then
// its settings).  `differences` counts those not equal.  When `expected`
// has objects but no settings (an older archive), a last line says that
// these could not be compared; it counts as no difference.
struct TComparison {
    std::vector<std::string> lines;
    size_t differences = 0;
};
TComparison Compare(const TFingerprints& expected, const TFingerprints& actual);

// The comparison's last line for an archive whose objects have no settings.
extern const char kSettingsNotCovered[];

}  // namespace dumpfp
