// Which lane of a restore's load runs what, and when: the decisions of the
// load on N sessions, without a session or an archive.
//
// The load has N lanes (one or more), each a session of its own that reads
// the whole script in order (see script_plan.h for its sections).  The
// first lane owns every section that is not a table's; a table's section
// is owned by the lane that reaches it first.  Every lane but the first
// ends (retires) once no table's section lies ahead of it.  A section's
// owner begins it once the sections it comes after are in, and it is in
// when its owner has left it with nothing of it still running.  A lane
// that reaches a table's section another owns, with no free table's
// section beside it to take instead, helps: once the owner has made the
// table (reached its rows), owner and helpers share out its row
// statements, each taking the next block not yet taken, until the owner
// closes the rows (at the statement after them, or at the section's end)
// and waits for its helpers to let go.  Every other statement of a section
// its lane does not own is passed over (the settings aside, which run on
// every lane: the lane's caller sees to that).
//
// The load ends early at the first end reported (a failed statement, the
// archive, a stop), which is the one kept; every lane that waits, or comes
// to a new section, is told so and ends too.  The stop flag is looked at
// while a lane waits.
//
// Thread-safe: each lane calls from its own thread, with its own index.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "restore/script_plan.h"

namespace restore {

// What ended a restore's load early: a statement that failed or was
// refused, the archive that could not be read any more, or a stop.
struct TLoadEnd {
    uint64_t line = 0;
    std::string table;
    std::string text;
    bool archive = false;  // the archive could not be read
    bool stopped = false;
    bool refused = false;  // the restore's check refused the statement
    bool rights = false;   // the server refused it for a right the login lacks
};

class TLoadSchedule {
  public:
    // The lanes a restore loads on unless told otherwise.
    static constexpr int kDefaultLanes = 2;
    // The most lanes a load may have.
    static constexpr int kMaxLanes = 64;

    // What a lane is in its section.  kEnd: the lane ends here, because the
    // load ended or (the second lane) nothing is left for it.
    enum TRole { kSkip, kOwner, kHelper, kEnd };
    // What a lane does with a row statement of a table's section.
    enum TRowTurn {
        kRun,      // runs it: it is the lane's to run
        kOthers,   // passes it over: another lane took it
        kRelease,  // (a helper) the rows are closed: commits, then Release()
        kEnded,    // the load ended
    };

    // `plan` must stay alive while the schedule is in use.  `stopping`: the
    // stop flag, looked at while a lane waits (it may be set without a
    // word, from a signal handler).  `lanes`: how many, numbered from 0.
    // REQUIRES: 1 <= lanes <= kMaxLanes.
    TLoadSchedule(const TScriptPlan& plan, std::function<bool()> stopping,
                  int lanes = kDefaultLanes);

    int Lanes() const { return lanes_; }

    // `waiting` is called (without the schedule's lock) every tenth of a
    // second or so while lane `lane` waits.  REQUIRES: before the lanes begin.
    void OnWaiting(int lane, std::function<void()> waiting);

    // Lane `lane` comes to section `k` (it has left the one before).  An
    // owner returns once the sections `k` comes after are in.
    TRole Enter(int lane, size_t k);
    // A row statement of table's section `k`, the `n`th (from 1) the lane
    // has read in it.  A helper first waits for the owner to reach its rows.
    // A lane that takes a row statement takes the block of the next ones
    // with it (of the section's row statements, about a fourth of an even
    // share per lane; one statement in a small table), and runs them all,
    // even once the owner has closed the rows.
    // REQUIRES: the lane is the section's owner or helper.
    TRowTurn Row(int lane, size_t k, uint64_t n);
    // The owner of section `k` closes its rows (what follows them waits for
    // the rows its helper took) and waits for its helper to let go; false:
    // the load ended.  REQUIRES: the lane owns `k`.
    bool CloseRows(int lane, size_t k);
    // A helper lets go of section `k`, with what it ran committed.
    // REQUIRES: the lane helps in `k`.
    void Release(int lane, size_t k);
    // Lane `lane` leaves section `k` in role `role`: a helper lets go, an
    // owner closes its rows, waits for its helpers, and marks it in; false:
    // the load ended.
    bool Leave(int lane, size_t k, TRole role);
    // Waits until every section is in, those of the other lanes included;
    // false: the load ended.
    bool WaitAllIn(int lane);

    // Ends the load; the first end is the one kept.
    void End(TLoadEnd why);
    // Ends the load without a reason (the load is given up).
    void Abandon();
    bool Ending() const { return ending_; }
    // The end kept, if the load ended early.  REQUIRES: the lanes are done.
    const std::optional<TLoadEnd>& EndReason() const { return end_; }
    // How many sections from the first on are in.
    size_t SectionsIn() const;

    // The table lane `lane` fills now, for the progress.
    void SetTable(int lane, const std::string& table);
    // The table the progress names: the first lane's, or while the first
    // waits (for another, mostly) that of the first lane not waiting.
    std::string ShownTable() const;
    // Lane has run the statement at script line `line`.
    void Ran(uint64_t line);
    // The farthest line a lane ran.
    uint64_t Farthest() const { return farthest_; }

  private:
    struct TSection {
        int owner = -1;       // the lane that runs it
        bool head = false;    // its owner has reached its rows: the table is made
        bool closed = false;  // its rows are no longer shared out
        int helpers = 0;      // lanes sharing its rows
        bool in = false;      // run and committed
        uint64_t taken = 0;   // its row statements taken by a lane, in order
    };

    // Waits for `ready` under `lock`; false: the load ended (or a stop
    // ended it).
    template <class Ready>
    bool Wait(int lane, std::unique_lock<std::mutex>& lock, Ready ready);
    // How many row statements of section `k` a lane takes at a time.
    uint64_t BlockOf(size_t k) const;
    // A table's section not taken yet that could begin beside `k`.
    bool FreeBeside(size_t k) const;
    void EndLocked(TLoadEnd why);

    const TScriptPlan& plan_;
    const std::function<bool()> stopping_;
    const int lanes_;
    std::vector<std::function<void()>> waiting_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TSection> sections_;
    size_t in_ = 0;  // the sections from the first on that are in
    std::optional<TLoadEnd> end_;
    std::atomic<bool> ending_{false};
    std::vector<std::string> tables_;
    std::vector<char> waits_;
    std::atomic<uint64_t> farthest_{0};
    // Each lane's block: its section, and its last row statement.
    std::vector<size_t> block_section_;
    std::vector<uint64_t> block_end_;
    static constexpr uint64_t kBlocksPerLane = 4;
};

}  // namespace restore
