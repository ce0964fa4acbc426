// The account a restore loads the script's tables and rows as: made for
// the one run, with rights on the target database alone, so that what the
// script says cannot reach past it whatever the statement check misses —
// the server refuses it.
//
// Its name is "dbvault_restore_" and 64 random bits in hexadecimal; its
// password 128 random bits, never shown.  It is made for the host the
// server sees the login's session come from (USER()), so that the load's
// sessions, which connect as the login does, log in as it.  Its rights:
// those a backup's tables and rows need on the target, and CREATE VIEW (a
// view is made as the account first, so that the server checks what it
// reads; routines, triggers, events and the views themselves are made by
// the login afterwards), no global right, no GRANT OPTION.
//
// A session of the login (the keeper) holds a named lock of the account's
// name while the account lives; an account of that prefix whose lock no
// one holds was left by a restore that was killed, and the next restore
// drops it.
#pragma once

#include <string>

#include "mysql/mysql.h"

namespace restore {

// The prefix of every load account's name.
extern const char kLoadAccountPrefix[];

class TLoadAccount {
  public:
    // Makes the account on a session of its own opened with `login`'s
    // server, user and password, with rights on `database` only (which
    // need not exist yet), after dropping the accounts killed restores
    // left.  Throws EMySqlError where the login may not make it.
    TLoadAccount(const TMySqlConnection& login, const std::string& database);
    // Drops the account (its sessions should be closed first); a failure
    // is not reported: the next restore drops it.
    ~TLoadAccount();
    TLoadAccount(const TLoadAccount&) = delete;
    TLoadAccount& operator=(const TLoadAccount&) = delete;

    // 'name'@'host', for the report.
    std::string Name() const;
    // Sets `session`'s user and password to the account's (its server and
    // port stay the login's).
    void LogIn(TMySqlConnection& session) const;

  private:
    TMySqlConnection keeper_;
    std::string user_, host_, password_;
};

// Drops the load accounts whose restores are gone, on the open session
// `c`.  Where the login may not read the list of accounts nothing is
// dropped.  Never throws for that.
void DropLeftLoadAccounts(TMySqlConnection& c);

}  // namespace restore
