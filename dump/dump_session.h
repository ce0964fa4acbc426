// The session of a dump run: the reading session's settings for the run
// (set at the start, put back at the end on every path), and the settings
// lines the script opens and closes with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TMySqlConnection;

// The SQL mode the script sets for its tables and rows: the literals only
// double their quotes when `backslashEscapes` is false, and the loading
// session must then not treat a backslash as an escape either.
std::string ScriptSqlModeFor(bool backslashEscapes);

// The lines the script opens with: the client character set set to
// `scriptCharset` (none when it is ""), and, when `withObjects` (tables,
// rows or views are written), foreign key and CHECK constraint checks and
// InnoDB's strict mode off, ScriptSqlModeFor(backslashEscapes) and time
// zone +00:00; each old value kept in a user variable.
std::vector<std::string> ScriptSettingsLines(std::string_view scriptCharset, bool withObjects,
                                             bool backslashEscapes);
// The lines the script closes with: what ScriptSettingsLines set, put back
// from its user variables.
std::vector<std::string> ScriptRestoreLines(std::string_view scriptCharset, bool withObjects);

// True when the server lets a script write the ROW START and ROW END times
// of a system-versioned table's rows (it has system_versioning_insert_history,
// MariaDB 10.11 on).  Throws EMySqlError when the server refuses the question.
bool ServerTakesHistoryRows(TMySqlConnection& c);

// The reading session set for a run: TIMESTAMPs in UTC (the script declares
// the same zone) and an sql_mode without ANSI_QUOTES or other modes that
// change SHOW CREATE, keeping only NO_BACKSLASH_ESCAPES when the connection
// does not take backslash escapes.  The session's own time zone and
// sql_mode are put back by End(), or by the destructor when End() has not
// run.
// REQUIRES: `c` is open and outlives the object.
class TDumpSession {
  public:
    // Reads the session's time zone, sql_mode and lower_case_table_names,
    // then sets the run's.  Throws EMySqlError when the server refuses.
    TDumpSession(TMySqlConnection& c, bool backslashEscapes);
    // Puts the session's own settings back unless End() did; a failure to
    // do so is dropped: the run's own failure is the one the caller sees.
    ~TDumpSession();
    TDumpSession(const TDumpSession&) = delete;
    TDumpSession& operator=(const TDumpSession&) = delete;

    // Puts the session's own settings back.  Throws EMySqlError when the
    // server refuses.
    // REQUIRES: End() has not run.
    void End();
    // Leaves the settings as they are: the session they were set on is gone
    // (the link was opened again), and the one there now has its own.
    void Abandon() { ended_ = true; }
    // The server keeps the letter case of names (lower_case_table_names 0).
    bool ExactCaseNames() const { return exact_case_names_; }

  private:
    // Escaped when it runs, for the sql_mode the session has then.
    std::string RestoreSql() const;

    TMySqlConnection& connection_;
    std::string old_zone_;
    std::string old_mode_;
    bool exact_case_names_ = false;
    bool ended_ = false;
};
