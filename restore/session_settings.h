// A lane's settings held back: a lane runs every setting of the script,
// and a script of many tables sets its session settings at the start of
// each table's part and puts them back at its end (keeping the old values
// in user variables), some eighteen SETs a table.  Between two statements
// that are run, the SETs read in between often leave every setting and
// user variable as it was; those are not sent.
//
// Values are followed as descriptions, never as the server's texts: a
// setting or user variable not yet set on the session has the value it had
// when the load began, whatever that was; one set has the literal it was
// given, or the value of the variable it was set from.  Two descriptions
// that are equal stand for the same value; where a value cannot be told
// (DEFAULT, a setting the server derives otherwise) it is one that equals
// no other.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "restore/statement_guard.h"

namespace restore {

class TSessionSettings {
  public:
    struct TPending {
        std::string text;
        uint64_t line = 0;
    };

    // A SET read (checked: `assignments` is what the check read of it).
    void Add(std::string_view text, uint64_t line,
             const std::vector<TSettingAssignment>& assignments);

    // The SETs added since the last Take, in order, to be run on the
    // session now (before a statement that is not a SET); none where
    // together they leave every setting and user variable they touch as it
    // was and each of them ran on this session before (Ran).
    std::vector<TPending> Take();

    // `text` ran on the session.
    void Ran(const std::string& text);

    // Holding as many SETs as it may: they are to be taken (and run) now,
    // before the next is added.
    bool Full() const { return pending_.size() >= kHeldMost || held_bytes_ >= kHeldBytesMost; }

    // What is held and followed is bounded, whatever the script: past these
    // the SETs are sent as they come and nothing is followed any more.
    static constexpr size_t kHeldMost = 64;
    static constexpr size_t kHeldBytesMost = 64 << 10;
    static constexpr size_t kFollowedMost = 1024;  // settings, variables, texts that ran
    static constexpr size_t kValueMost = 4096;     // bytes of one value's description

  private:
    void StopFollowing();
    std::string Value(const std::string& key) const;
    void Set(const std::string& key, std::string value);
    std::string Unknown() { return "?" + std::to_string(++unknowns_); }

    std::map<std::string, std::string> values_;  // "s:" setting / "u:" user variable -> value
    std::map<std::string, std::string> before_;  // of those the held SETs touch
    std::vector<TPending> pending_;
    std::set<std::string> ran_;
    uint64_t unknowns_ = 0;
    size_t held_bytes_ = 0;
    size_t ran_bytes_ = 0;
    bool following_ = true;
};

}  // namespace restore
