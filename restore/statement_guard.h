// What a restore lets a script do: the statements a backup script holds,
// each on the database being restored only.  The kinds of statement are an
// allow-list:
// - session settings (SET of the variables a dump sets, user variables set
//   to a value, never a function's result);
// - the target's tables: CREATE TABLE of its own columns on a local engine
//   (no SELECT, LIKE, UNION, DATA or INDEX DIRECTORY, CONNECTION, no
//   foreign key to another database), DROP TABLE, LOCK and UNLOCK TABLES,
//   ALTER TABLE ... DISABLE or ENABLE KEYS, CREATE and DROP INDEX, and the
//   emptying of a whole table (TRUNCATE, DELETE [HISTORY] FROM t);
// - rows: INSERT or REPLACE ... VALUES of literals only;
// - a sequence: CREATE SEQUENCE, SELECT SETVAL(s, literals...);
// - objects: CREATE VIEW, TRIGGER, FUNCTION, PROCEDURE, EVENT (and their
//   DROP) whose every table, routine and sequence named in the body is the
//   target's, and whose body writes no file, runs no text as SQL, and
//   reaches no account, global setting or other database;
// - BEGIN, START TRANSACTION, COMMIT, ROLLBACK, and USE of the target.
// Everything else is refused.
//
// A statement is read as the server reads it (sql_lexer.h), under the
// sql_mode the script has set so far; a SET NAMES or character_set_client
// to a character set whose multibyte characters may hold a quote or
// backslash byte is refused, so the bytes always read alike.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "restore/sql_lexer.h"

namespace restore {

// One assignment of a SET, as the check reads it: the variable (its name
// lowercased; "names" for SET NAMES, "character set" for SET CHARACTER
// SET), and where its value comes from: a literal of ASCII bytes (`value`:
// the kind of literal and its text), a session variable or a user variable
// read (`value`: its name, lowercased), or anything else (DEFAULT, a
// negated variable, a text of other bytes).
struct TSettingAssignment {
    enum TFrom { kLiteral, kSession, kUser, kUnknown };
    std::string name;
    bool user = false;  // a user variable is set
    TFrom from = kUnknown;
    std::string value;
};

// Checks a script's statements in order, following the settings each makes
// that change how the next reads (sql_mode, the client's character set, the
// user variables that keep them).
class TStatementChecker {
  public:
    // `database`: the target; `serverVersion`: the server's, as
    // ServerVersionNumber() gives it (it decides which executable comments
    // are code).  `sessionSqlMode`: the session's sql_mode before the script
    // sets one.  `dynamicSql`: a procedure may run a text it builds
    // (PREPARE, EXECUTE), which no check sees; only for an archive whose
    // origin is proved or vouched for.  Throws EStatementRefused where that
    // mode cannot be read.
    TStatementChecker(std::string database, uint64_t serverVersion,
                      const std::string& sessionSqlMode = "", bool dynamicSql = true);

    // The script's next statement.  Throws EStatementRefused saying why.
    void Check(std::string_view statement);

    // How the next statement reads: the splitter cuts by it.  Lives as long
    // as the checker.
    const TSqlLexMode& Mode() const { return mode_; }

    // The assignments of the statement checked last, in order (none for a
    // statement other than SET).
    const std::vector<TSettingAssignment>& Settings() const { return settings_; }

  private:
    // What a SET's values read: the settings and user variables as they
    // were before the statement, since the server takes every value of a
    // SET before it makes any of its assignments.
    struct TSetBefore {
        std::string sql_mode, client_charset;
        std::map<std::string, std::string> known;
    };
    template <class Reader>
    void SetOne(Reader& r, const TSetBefore& before);
    void SetCharset(const std::string& charset);
    void SetSqlMode(const std::string& modes);

    std::string database_;
    bool dynamic_sql_ = true;
    TSqlLexMode mode_;
    std::string sql_mode_;        // as the script set it last ("" before)
    std::string client_charset_;  // as the script set it last
    // A client character set whose characters may end in a quote's or a
    // backslash's byte is set: only statements of ASCII bytes pass, which
    // every such set reads as ASCII does (the dump writer sets one only for
    // an object whose text is ASCII).
    bool ascii_only_ = false;
    std::map<std::string, std::string> known_;  // user variables with a known value
    std::vector<TSettingAssignment> settings_;  // of the last statement
    // Tables (lowercased) whose columns named take their default from
    // another database's sequence: no row may leave them to it.
    std::map<std::string, std::vector<std::string>> sequence_defaults_;
};

// One statement checked on its own, as the first of a script.  Throws
// EStatementRefused saying why.
void CheckStatement(std::string_view statement, const std::string& database,
                    uint64_t serverVersion = UINT64_MAX);

// The helpers below read a statement as `mode` says (by default: every
// executable comment's text is code, no sql_mode that changes quotes).

// What a restore does with a statement besides running it in order.
enum TStatementKind {
    skRows,         // INSERT / REPLACE: may run on either connection
    skSetting,      // SET: every connection takes it
    skTableLock,    // LOCK TABLES / UNLOCK TABLES
    skTransaction,  // BEGIN, START TRANSACTION, or a temporary table: one connection from then on
    skOther,        // anything else: runs once the rows before it are in
};
TStatementKind ClassifyStatement(std::string_view statement, const TSqlLexMode& mode = {});

// The table a statement defines or fills (CREATE TABLE, INSERT, REPLACE,
// LOCK TABLES, ALTER TABLE), unquoted; "" for other statements.
std::string StatementTable(std::string_view statement, const TSqlLexMode& mode = {});

// The one table a statement makes or fills while reading and changing no
// other: DROP TABLE of that table alone, CREATE TABLE of its own columns on
// a local engine (no LIKE, SELECT, UNION or SEQUENCE), INSERT or REPLACE of
// VALUES, ALTER TABLE ... DISABLE or ENABLE KEYS.  Unquoted; "" for every
// other statement.
std::string OwnTableOf(std::string_view statement, const TSqlLexMode& mode = {});

// What a SET statement does to foreign_key_checks: 0 turns the checks
// off, 1 on (any value but 0 or OFF), -1 leaves them as they are.
int ForeignKeyChecksSet(std::string_view statement, const TSqlLexMode& mode = {});

// CREATE TRIGGER.
bool CreatesTrigger(std::string_view statement, const TSqlLexMode& mode = {});

}  // namespace restore
