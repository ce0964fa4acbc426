// What a restore lets a script do: the statements a backup script holds
// (session settings, definitions and rows of tables, views, routines,
// triggers, events and sequences, table locks, transactions), each on the
// database being restored only.  A statement that names another database
// (a qualified name, USE), changes the server (SET GLOBAL, accounts,
// databases) or writes a file is refused before it runs.
//
// Only where a statement puts its object is checked: a routine's or a
// trigger's body is stored, not run, by the restore.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace restore {

class EStatementRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws EStatementRefused saying why.
void CheckStatement(std::string_view statement, const std::string& database);

// What a restore does with a statement besides running it in order.
enum TStatementKind {
    skRows,         // INSERT / REPLACE: may run on either connection
    skSetting,      // SET: every connection takes it
    skTableLock,    // LOCK TABLES / UNLOCK TABLES
    skTransaction,  // BEGIN, START TRANSACTION, or a temporary table: one connection from then on
    skOther,        // anything else: runs once the rows before it are in
};
TStatementKind ClassifyStatement(std::string_view statement);

// The table a statement defines or fills (CREATE TABLE, INSERT, REPLACE,
// LOCK TABLES, ALTER TABLE), unquoted; "" for other statements.
std::string StatementTable(std::string_view statement);

// The one table a statement makes or fills while reading and changing no
// other: DROP TABLE of that table alone, CREATE TABLE of its own columns on
// a local engine (no LIKE, SELECT, UNION or SEQUENCE), INSERT or REPLACE of
// VALUES, ALTER TABLE ... DISABLE or ENABLE KEYS.  Unquoted; "" for every
// other statement.
std::string OwnTableOf(std::string_view statement);

// What a SET statement does to foreign_key_checks: 0 turns the checks
// off, 1 on (any value but 0 or OFF), -1 leaves them as they are.
int ForeignKeyChecksSet(std::string_view statement);

// CREATE TRIGGER.
bool CreatesTrigger(std::string_view statement);

}  // namespace restore
