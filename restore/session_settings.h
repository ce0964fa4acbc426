// What a session's settings are, as far as the SETs sent on it tell: a
// lane runs every setting of the script, and most of them (those each
// table's section repeats) set again what the session already has.  A SET
// of literals to what the session holds is not sent.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "restore/statement_guard.h"

namespace restore {

class TSessionSettings {
  public:
    // Whether a SET that assigns `settings` and does nothing else
    // (TStatementChecker::SettingsOnly) would leave the session as it is:
    // each is a literal, already sent last for that variable, with nothing
    // sent since that changes it.  autocommit is never one (setting it may
    // commit).  False for an empty list.
    bool Holds(const std::vector<TSettingAssignment>& settings) const;

    // A statement that assigns `settings` ran on the session (user
    // variables with them or not).  Forgets what each may have changed
    // besides itself (character_set_connection and collation_connection
    // set each other; SET NAMES and SET CHARACTER SET set four).
    void Ran(const std::vector<TSettingAssignment>& settings);

  private:
    std::map<std::string, std::string> held_;  // variable -> literal sent
};

}  // namespace restore
