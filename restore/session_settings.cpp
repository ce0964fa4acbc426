#include "restore/session_settings.h"

#include <string_view>
#include <vector>

namespace restore {
namespace {

// The other settings a setting changes when set.
const std::vector<std::string_view>& AlsoChanges(const std::string& name) {
    static const std::vector<std::string_view> kNone, kClient{"names", "character set"},
        kConnection{"collation_connection", "names", "character set"},
        kCollation{"character_set_connection", "names", "character set"},
        kNames{"character_set_client",
               "character_set_results",
               "character_set_connection",
               "collation_connection",
               "names",
               "character set"};
    if (name == "character_set_client" || name == "character_set_results") return kClient;
    if (name == "character_set_connection") return kConnection;
    if (name == "collation_connection") return kCollation;
    if (name == "names" || name == "character set") return kNames;
    return kNone;
}

}  // namespace

bool TSessionSettings::Holds(const std::vector<TSettingAssignment>& settings) const {
    if (settings.empty()) return false;
    for (const TSettingAssignment& s : settings) {
        if (!s.literal || s.name == "autocommit") return false;
        const auto held = held_.find(s.name);
        if (held == held_.end() || held->second != *s.literal) return false;
    }
    return true;
}

void TSessionSettings::Ran(const std::vector<TSettingAssignment>& settings) {
    for (const TSettingAssignment& s : settings) {
        for (std::string_view other : AlsoChanges(s.name)) held_.erase(std::string(other));
        if (s.literal) {
            held_[s.name] = *s.literal;
        } else {
            held_.erase(s.name);
        }
    }
}

}  // namespace restore
