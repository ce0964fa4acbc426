/*
 * Sorts a script's statements into sections as they come, keeping indexes, table names and counts
 * but not the text. Add classifies a statement, then leaves it in the last section or has Begin
 * open another. Statements must come in script order, since the foreign key setting, the tables
 * met and a trigger made decide how later ones run.
 */
#include "restore/script_plan.h"

#include "base/text.h"
#include "restore/script_objects.h"
#include "restore/statement_guard.h"

namespace restore {

void TScriptPlan::Begin(std::string table, bool alone) {
    TScriptSection s;
    s.first = statements_;
    s.table = std::move(table);
    s.alone = alone;
    // A section that runs alone waits for all before it, another only up to the last one alone:
    // with section 0 alone, tables 1 and 2 both get 1, and a section 3 that runs alone gets 3.
    s.after = alone ? sections_.size() : last_alone_ == SIZE_MAX ? 0 : last_alone_ + 1;
    if (alone) last_alone_ = sections_.size();
    if (!s.table.empty()) last_table_ = sections_.size();
    sections_.push_back(std::move(s));
}

void TScriptPlan::Add(std::string_view statement, const TSqlLexMode& mode) {
    const TStatementKind kind = ClassifyStatement(statement, mode);
    if (kind == skSetting) ++settings_;
    if (kind == skOther && ReadObjectStatement(statement)) ++objects_;
    if (one_session_from_ == SIZE_MAX) {
        if (kind == skTransaction) {
            one_session_from_ = sections_.size();
            Begin("", true);
        } else if (kind == skSetting || kind == skTableLock) {
            if (kind == skSetting) {
                const int checks = ForeignKeyChecksSet(statement, mode);
                if (checks >= 0) checks_off_ = checks == 0;
            }
            if (sections_.empty()) Begin("", true);
        } else if (std::string table = OwnTableOf(statement, mode); !table.empty()) {
            if (sections_.empty() || !text::AsciiEqualsNoCase(sections_.back().table, table)) {
                // insert() fails for a table met before, whose new section must not overlap the
                // earlier one.
                const bool again = !tables_.insert(text::AsciiLower(table)).second;
                Begin(std::move(table), again || !checks_off_ || trigger_made_);
            }
            if (kind == skRows) {
                sections_.back().row_bytes += statement.size();
                ++sections_.back().row_statements;
            }
        } else {
            if (CreatesTrigger(statement, mode)) trigger_made_ = true;
            // Such statements in a row share one section.
            if (sections_.empty() || !sections_.back().table.empty()) Begin("", true);
        }
    }
    ++statements_;
}

size_t TScriptPlan::SectionOf(uint64_t i, size_t from) const {
    while (from + 1 < sections_.size() && sections_[from + 1].first <= i) ++from;
    return from;
}

}  // namespace restore
