/*
 * Follows what a run of SET statements does to a session, so that a run without effect need not be
 * sent. Values are kept as tagged descriptions, not as the server's real ones, and compared as
 * text. Add holds a statement and applies its assignments, Ran notes texts that were run, and Take
 * gives back the held statements or, where nothing would change, none.
 */
#include "restore/session_settings.h"

#include <algorithm>
#include <utility>

namespace restore {

// A key not yet set reads as "start:" and its name, so it equals itself before and after.
std::string TSessionSettings::Value(const std::string& key) const {
    const auto v = values_.find(key);
    return v == values_.end() ? "start:" + key : v->second;
}

void TSessionSettings::Set(const std::string& key, std::string value) {
    if (!following_) return;
    if (value.size() > kValueMost || values_.size() >= kFollowedMost) {
        StopFollowing();
        return;
    }
    // emplace keeps the first value since the last Take, and must come before the new value is
    // stored.
    before_.emplace(key, Value(key));
    values_[key] = std::move(value);
}

void TSessionSettings::StopFollowing() {
    // Nothing here turns following on again, so from now on Take gives back every held statement.
    following_ = false;
    values_.clear();
    before_.clear();
    ran_.clear();
}

void TSessionSettings::Ran(const std::string& text) {
    if (!following_) return;
    ran_bytes_ += text.size();
    if (ran_.size() >= kFollowedMost || ran_bytes_ > kFollowedMost * kValueMost)
        StopFollowing();
    else
        ran_.insert(text);
}

void TSessionSettings::Add(std::string_view text, uint64_t line,
                           const std::vector<TSettingAssignment>& assignments) {
    // Held even when values are no longer followed, since it must then be sent.
    pending_.push_back({std::string(text), line});
    held_bytes_ += text.size();
    if (!following_) return;
    // The server takes every value before it makes any assignment (as the
    // check reads a SET too).
    std::vector<std::string> values;
    for (const TSettingAssignment& a : assignments) {
        const std::string read = (a.from == TSettingAssignment::kSession ? "s:" : "u:") + a.value;
        if (!a.user && a.name == "autocommit") {
            values.push_back(Unknown());  // setting it may commit: always sent
        } else if (a.from == TSettingAssignment::kLiteral) {
            values.push_back("literal:" + a.value);
        } else if (a.from == TSettingAssignment::kUnknown) {
            values.push_back(Unknown());
        } else if (a.from == TSettingAssignment::kSession) {
            values.push_back("read:" + read + "=" + Value(read));
        } else {
            values.push_back(Value(read));
        }
    }
    for (size_t i = 0; i < assignments.size(); ++i) {
        const TSettingAssignment& a = assignments[i];
        std::string v = std::move(values[i]);
        if (a.user) {
            Set("u:" + a.name, std::move(v));
            continue;
        }
        const std::string key = "s:" + a.name;
        if (a.name == "names" || a.name == "character set") {
            Set("s:character_set_client", "charset:" + v);
            Set("s:character_set_results", "charset:" + v);
            if (a.name == "names") {
                Set("s:character_set_connection", "charset:" + v);
                Set("s:collation_connection", "names collation:" + v);
            } else {
                Set("s:character_set_connection", Unknown());
                Set("s:collation_connection", Unknown());
            }
            continue;
        }
        // A setting given back the value read from it is as it was then.
        const std::string own = "read:" + key + "=";
        // Say sql_mode is saved in a user variable as "read:s:sql_mode=start:s:sql_mode", then
        // changed, then set from that variable: the prefix goes and "start:s:sql_mode" is left,
        // the value it had before.
        if (v.compare(0, own.size(), own) == 0) v.erase(0, own.size());
        if (a.name == "character_set_connection")
            Set("s:collation_connection", "default collation:" + v);
        if (a.name == "collation_connection")
            Set("s:character_set_connection", "character set of:" + v);
        // Stored last, after the connection's character set or collation has updated its partner,
        // which the server changes with it.
        Set(key, std::move(v));
    }
}

std::vector<TSessionSettings::TPending> TSessionSettings::Take() {
    // Both must hold: each key changed is back at its value from the last Take, and each held text
    // has run before. A text not yet run is given back even if it changes no followed value.
    const bool same = following_ &&
                      std::all_of(before_.begin(), before_.end(),
                                  [&](const auto& b) { return Value(b.first) == b.second; }) &&
                      std::all_of(pending_.begin(), pending_.end(),
                                  [&](const TPending& p) { return ran_.count(p.text) > 0; });
    before_.clear();
    held_bytes_ = 0;
    std::vector<TPending> out;
    if (!same) out = std::move(pending_);
    pending_.clear();
    return out;
}

}  // namespace restore
