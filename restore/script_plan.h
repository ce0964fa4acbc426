// How a restore shares a script out between its two sessions.
//
// The script is cut into sections, in order.  A table's section is a run of
// statements that make or fill that one table and touch no other (see
// OwnTableOf), with the settings and table locks among them.  While foreign
// keys are not checked, the sections of different tables that lie between
// two other statements do not depend on each other: they may load at once,
// each on its own session, and the rows of one may be shared out between
// both.  Every other statement is a section of its own that runs alone:
// once everything before it is in, and before anything after it begins.
// So does a table's section where foreign keys are checked, where its table
// had a section before, or after the script made a trigger (which could
// write into the other table).  From a statement that takes transactions in
// hand (a transaction, a temporary table) to the end, the script is one
// section that runs alone, on one session, as it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "restore/sql_lexer.h"

namespace restore {

struct TScriptSection {
    uint64_t first = 0;           // the index of its first statement
    std::string table;            // the table it makes or fills; "" for other statements
    bool alone = true;            // see above
    size_t after = 0;             // the sections before this one that are in before it begins
    uint64_t row_bytes = 0;       // of its INSERT and REPLACE statements
    uint64_t row_statements = 0;  // how many of those there are
};

class TScriptPlan {
  public:
    // The script's next statement (as TScriptSplitter gives it), read as
    // `mode` says (the check's mode before the statement).
    void Add(std::string_view statement, const TSqlLexMode& mode = {});

    const std::vector<TScriptSection>& Sections() const { return sections_; }
    uint64_t Statements() const { return statements_; }
    // The index of the section that holds statement `i`, looking from
    // section `from` on (a section at or before it).
    size_t SectionOf(uint64_t i, size_t from) const;
    // How many of its statements make or drop an object (a view, trigger,
    // routine or event: ReadObjectStatement), and how many are settings.
    uint64_t Objects() const { return objects_; }
    uint64_t Settings() const { return settings_; }
    // The first of the sections that run on one session.
    size_t OneSessionFrom() const { return one_session_from_; }
    // Whether a table's section is at or after section `k` (before those
    // that run on one session).
    bool TableFrom(size_t k) const { return last_table_ != SIZE_MAX && k <= last_table_; }

  private:
    void Begin(std::string table, bool alone);

    std::vector<TScriptSection> sections_;
    uint64_t statements_ = 0;
    uint64_t objects_ = 0;
    uint64_t settings_ = 0;
    size_t one_session_from_ = SIZE_MAX;
    size_t last_alone_ = SIZE_MAX;  // the last section that runs alone
    size_t last_table_ = SIZE_MAX;  // the last table's section
    bool checks_off_ = false;       // foreign_key_checks = 0
    bool trigger_made_ = false;
    std::unordered_set<std::string> tables_;  // lowercased, with a section
};

}  // namespace restore
