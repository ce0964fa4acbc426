// Which lane of the two-session load runs what, and when, without a server:
// the roles each lane is given, the waits, the ends (a fault on either
// lane, a stop, an archive that cannot be read), and a whole load on two
// threads in which every row statement must run exactly once.
#include "restore/load_schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "restore/script_splitter.h"
#include "restore/statement_guard.h"

namespace {

using restore::TLoadEnd;
using restore::TLoadSchedule;
using namespace std::chrono_literals;

constexpr auto kDeadline = 30s;

restore::TScriptPlan Plan(const std::string& script) {
    restore::TScriptPlan plan;
    restore::TScriptSplitter s([&](const restore::TStatement& st) { plan.Add(st.text); });
    s.Feed(script);
    s.Finish();
    return plan;
}

const std::string kChecksOff =
    "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;\n";
const std::string kView = "CREATE VIEW v AS SELECT 1;\n";

std::string Table(const std::string& name, int rows = 2) {
    std::string s = "DROP TABLE IF EXISTS `" + name + "`;\nCREATE TABLE `" + name +
                    "` (id INT PRIMARY KEY) ENGINE=InnoDB;\nLOCK TABLES `" + name + "` WRITE;\n";
    for (int i = 1; i <= rows; ++i)
        s += "INSERT INTO `" + name + "` VALUES (" + std::to_string(i) + ");\n";
    return s + "UNLOCK TABLES;\n";
}

const char* RoleName(TLoadSchedule::TRole r) {
    switch (r) {
        case TLoadSchedule::kSkip:
            return "skip";
        case TLoadSchedule::kOwner:
            return "owner";
        case TLoadSchedule::kHelper:
            return "helper";
        case TLoadSchedule::kEnd:
            return "end";
    }
    return "?";
}

// Waits for `done` with a deadline.
template <class Done>
bool Eventually(Done done) {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

// Each step is one lane coming to a section (what it is given there), or
// leaving it; the steps are in an order in which no lane has to wait.
TEST(LoadSchedule, EachLaneIsGivenItsPartOfEachSection) {
    struct Step {
        int lane;
        char op;  // 'E' enters, 'L' leaves (in the role it was given)
        size_t section;
        const char* want = "";  // for 'E'
    };
    const struct Case {
        const char* what;
        std::string script;
        const char* sections;  // as script_plan_test shows them
        std::vector<Step> steps;
        int lanes = 2;
    } cases[] = {
        {"the second takes the tables the first has not reached; the first passes them over",
         kChecksOff + Table("a") + Table("b") + Table("c") + kView,
         "- a b c -",
         {{0, 'E', 0, "owner"},
          {1, 'E', 0, "skip"},  // not a table's: the first lane's
          {0, 'L', 0},
          {1, 'E', 1, "owner"},
          {0, 'E', 1, "skip"},  // b is free beside it
          {0, 'E', 2, "owner"},
          {1, 'L', 1},
          {1, 'E', 2, "skip"},  // c is free beside it
          {1, 'E', 3, "owner"},
          {0, 'L', 2},
          {0, 'E', 3, "helper"},  // nothing else left beside: shares c's rows
          {1, 'E', 4, "end"}}},   // no table's section ahead: the second is done
        {"foreign keys checked: each table alone, the other lane helps",
         Table("a") + Table("b"),
         "a! b!",
         {{0, 'E', 0, "owner"},
          {1, 'E', 0, "helper"},
          {1, 'L', 0},
          {0, 'L', 0},
          {1, 'E', 1, "owner"},
          {0, 'E', 1, "helper"}}},
        {"a table that appears twice: the second section is the one of whoever comes first",
         kChecksOff + Table("a") + Table("b") + "INSERT INTO `a` VALUES (9);\n",
         "- a b a!",
         {{0, 'E', 0, "owner"},
          {0, 'L', 0},
          {0, 'E', 1, "owner"},
          {1, 'E', 1, "skip"},
          {1, 'E', 2, "owner"},
          {1, 'L', 2},
          {0, 'L', 1},
          {1, 'E', 3, "owner"},  // both before it are in: it begins at once
          {0, 'E', 3, "helper"}}},
        {"a section the owner has left is not helped in",
         kChecksOff + Table("a") + Table("b"),
         "- a b",
         {{0, 'E', 0, "owner"},
          {0, 'L', 0},
          {1, 'E', 1, "owner"},
          {1, 'L', 1},
          {0, 'E', 1, "skip"},
          {0, 'E', 2, "owner"}}},
        {"the script's own transaction: the second ends where it begins",
         kChecksOff + Table("a") + "START TRANSACTION;\n" + Table("b") + "COMMIT;\n",
         "- a -",
         {{0, 'E', 0, "owner"}, {0, 'L', 0}, {1, 'E', 1, "owner"}, {1, 'E', 2, "end"}}},
        {"a script without tables: nothing for the second",
         kChecksOff + kView,
         "-",
         {{1, 'E', 0, "end"}, {0, 'E', 0, "owner"}}},
        {"four lanes: each takes a table no one has taken, then helps where nothing is left",
         kChecksOff + Table("a") + Table("b") + Table("c") + kView,
         "- a b c -",
         {{0, 'E', 0, "owner"},  {1, 'E', 0, "skip"},   {2, 'E', 0, "skip"}, {3, 'E', 0, "skip"},
          {0, 'L', 0},           {1, 'E', 1, "owner"},  {2, 'E', 1, "skip"},  // b is free beside a
          {2, 'E', 2, "owner"},  {3, 'E', 1, "skip"},   {3, 'E', 2, "skip"},  // c is free beside b
          {3, 'E', 3, "owner"},  {0, 'E', 1, "helper"},  // every table taken: shares a's rows
          {0, 'L', 1},           {0, 'E', 2, "helper"},  // and b's, beside lane 2
          {1, 'L', 1},           {1, 'E', 2, "helper"},  // two helpers in one table
          {1, 'L', 2},           {0, 'L', 2},           {2, 'L', 2},         {1, 'E', 3, "helper"},
          {2, 'E', 3, "helper"}, {1, 'L', 3},           {2, 'L', 3},         {3, 'L', 3},
          {1, 'E', 4, "end"},  // no table's section ahead: done
          {2, 'E', 4, "end"},    {3, 'E', 4, "end"},    {0, 'E', 3, "skip"},  // c is in
          {0, 'E', 4, "owner"}},
         4},
        {"one lane: it owns every section, nothing is shared",
         kChecksOff + Table("a") + Table("b") + kView,
         "- a b -",
         {{0, 'E', 0, "owner"},
          {0, 'L', 0},
          {0, 'E', 1, "owner"},
          {0, 'L', 1},
          {0, 'E', 2, "owner"},
          {0, 'L', 2},
          {0, 'E', 3, "owner"}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const restore::TScriptPlan plan = Plan(c.script);
        std::string shown;
        for (const auto& s : plan.Sections())
            shown += (shown.empty() ? "" : " ") +
                     (s.table.empty() ? "-" : s.table + (s.alone ? "!" : ""));
        ASSERT_EQ(shown, c.sections);
        TLoadSchedule load(plan, nullptr, c.lanes);
        std::map<std::pair<int, size_t>, TLoadSchedule::TRole> roles;
        for (const Step& step : c.steps) {
            SCOPED_TRACE("lane " + std::to_string(step.lane) + " " + step.op + " " +
                         std::to_string(step.section));
            if (step.op == 'E') {
                const TLoadSchedule::TRole r = load.Enter(step.lane, step.section);
                roles[{step.lane, step.section}] = r;
                EXPECT_STREQ(RoleName(r), step.want);
            } else {
                EXPECT_TRUE(
                    load.Leave(step.lane, step.section, roles.at({step.lane, step.section})));
            }
        }
        EXPECT_FALSE(load.EndReason());
    }
}

// Owner and helper share a table's rows: each takes the next one not yet
// taken; the helper waits until the owner has made the table, and lets go
// once the owner closes the rows.
TEST(LoadSchedule, OwnerAndHelperShareRowsInTurn) {
    const restore::TScriptPlan plan = Plan(Table("a", 4));
    TLoadSchedule load(plan, nullptr);
    ASSERT_EQ(load.Enter(0, 0), TLoadSchedule::kOwner);
    ASSERT_EQ(load.Enter(1, 0), TLoadSchedule::kHelper);
    std::atomic<bool> helperWaits{false}, ownerWaits{false};
    load.OnWaiting(0, [&] { ownerWaits = true; });
    load.OnWaiting(1, [&] { helperWaits = true; });
    // The helper's first row waits for the owner's.
    auto helperRow = std::async(std::launch::async, [&] { return load.Row(1, 0, 1); });
    ASSERT_TRUE(Eventually([&] { return helperWaits.load(); }));
    EXPECT_EQ(helperRow.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(load.Row(0, 0, 1), TLoadSchedule::kRun);
    ASSERT_EQ(helperRow.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(helperRow.get(), TLoadSchedule::kOthers);  // the owner took the first
    EXPECT_EQ(load.Row(1, 0, 2), TLoadSchedule::kRun);
    EXPECT_EQ(load.Row(0, 0, 2), TLoadSchedule::kOthers);
    EXPECT_EQ(load.Row(0, 0, 3), TLoadSchedule::kRun);
    // The owner closes the rows: it waits for the helper, which lets go.
    auto closed = std::async(std::launch::async, [&] { return load.CloseRows(0, 0); });
    ASSERT_TRUE(Eventually([&] { return ownerWaits.load(); }));
    EXPECT_EQ(closed.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(load.Row(1, 0, 3), TLoadSchedule::kRelease);
    load.Release(1, 0);
    ASSERT_EQ(closed.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(closed.get());
    EXPECT_TRUE(load.Leave(0, 0, TLoadSchedule::kOwner));
    EXPECT_EQ(load.SectionsIn(), 1u);
}

// A section waits for the sections it comes after; a table that appears a
// second time waits for everything before it.
TEST(LoadSchedule, ASectionBeginsOnlyOnceThoseBeforeItAreIn) {
    const restore::TScriptPlan plan =
        Plan(kChecksOff + Table("a") + Table("b") + "INSERT INTO `a` VALUES (9);\n");
    TLoadSchedule load(plan, nullptr);
    std::atomic<int> waited[2] = {0, 0};
    load.OnWaiting(0, [&] { ++waited[0]; });
    load.OnWaiting(1, [&] { ++waited[1]; });
    ASSERT_EQ(load.Enter(0, 0), TLoadSchedule::kOwner);
    // a's section comes after the settings: the second lane waits for them.
    auto a = std::async(std::launch::async, [&] { return load.Enter(1, 1); });
    ASSERT_TRUE(Eventually([&] { return waited[1] > 0; }));
    EXPECT_TRUE(load.Leave(0, 0, TLoadSchedule::kOwner));
    ASSERT_EQ(a.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(a.get(), TLoadSchedule::kOwner);
    // b beside it; a again only once a and b are in.
    EXPECT_EQ(load.Enter(0, 2), TLoadSchedule::kOwner);
    EXPECT_TRUE(load.Leave(0, 2, TLoadSchedule::kOwner));
    waited[0] = 0;
    auto again = std::async(std::launch::async, [&] { return load.Enter(0, 3); });
    ASSERT_TRUE(Eventually([&] { return waited[0] > 0; }));
    EXPECT_EQ(again.wait_for(0s), std::future_status::timeout);
    EXPECT_TRUE(load.Leave(1, 1, TLoadSchedule::kOwner));
    ASSERT_EQ(again.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(again.get(), TLoadSchedule::kOwner);
}

// However the load ends, on whichever lane, a lane that waits stops
// waiting, and the first end is the one kept.
TEST(LoadSchedule, AnEndOnEitherLaneEndsTheOtherWhereverItWaits) {
    const std::string script = kChecksOff + Table("a") + Table("b") + kView;  // - a b -
    enum How { kFault, kArchive, kStop, kAbandon };
    const struct Case {
        const char* what;
        int ending;  // the lane that ends the load
        How how;
        const char* waiting;  // what the other lane waits in
    } cases[] = {
        {"a fault on the second while the first waits for its table", 1, kFault, "enter"},
        {"the second cannot read the archive while the first waits for all", 1, kArchive, "all in"},
        {"a fault on the first while the second helps and waits for the rows", 0, kFault, "row"},
        {"a fault on the first while the second waits to begin", 0, kFault, "begin"},
        {"a stop while the first waits for the second's table", 1, kStop, "enter"},
        {"a stop while the second waits for the rows", 0, kStop, "row"},
        {"the load given up while the second waits to begin", 0, kAbandon, "begin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const restore::TScriptPlan plan =
            Plan(std::string(c.waiting) == "row" ? Table("a") + Table("b") : script);
        std::atomic<bool> stop{false};
        TLoadSchedule load(plan, [&] { return stop.load(); });
        std::atomic<bool> waits{false};
        const int other = 1 - c.ending;
        load.OnWaiting(other, [&] { waits = true; });
        std::future<bool> waiter;
        const std::string w = c.waiting;
        if (w == "enter") {
            // The second owns a; the first made b and waits for a at the view.
            ASSERT_EQ(load.Enter(0, 0), TLoadSchedule::kOwner);
            ASSERT_TRUE(load.Leave(0, 0, TLoadSchedule::kOwner));
            ASSERT_EQ(load.Enter(1, 1), TLoadSchedule::kOwner);
            ASSERT_EQ(load.Enter(0, 2), TLoadSchedule::kOwner);
            ASSERT_TRUE(load.Leave(0, 2, TLoadSchedule::kOwner));
            waiter = std::async(std::launch::async,
                                [&] { return load.Enter(0, 3) != TLoadSchedule::kEnd; });
        } else if (w == "all in") {
            ASSERT_EQ(load.Enter(0, 0), TLoadSchedule::kOwner);
            ASSERT_TRUE(load.Leave(0, 0, TLoadSchedule::kOwner));
            ASSERT_EQ(load.Enter(1, 1), TLoadSchedule::kOwner);
            waiter = std::async(std::launch::async, [&] { return load.WaitAllIn(0); });
        } else if (w == "row") {
            // Each table alone: the second helps in a, whose owner has not
            // reached its rows yet.
            ASSERT_EQ(load.Enter(0, 0), TLoadSchedule::kOwner);
            ASSERT_EQ(load.Enter(1, 0), TLoadSchedule::kHelper);
            waiter = std::async(std::launch::async,
                                [&] { return load.Row(1, 0, 1) != TLoadSchedule::kEnded; });
        } else {  // "begin": the second waits for the settings to be in
            ASSERT_EQ(load.Enter(0, 0), TLoadSchedule::kOwner);
            waiter = std::async(std::launch::async,
                                [&] { return load.Enter(1, 1) != TLoadSchedule::kEnd; });
        }
        ASSERT_TRUE(Eventually([&] { return waits.load(); }));
        EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout);
        switch (c.how) {
            case kFault:
                load.End(TLoadEnd{7, "a", "the server's words"});
                break;
            case kArchive:
                load.End(TLoadEnd{7, "", "cut", true});
                break;
            case kStop:
                stop = true;  // with no word to the schedule: it looks
                break;
            case kAbandon:
                load.Abandon();
                break;
        }
        ASSERT_EQ(waiter.wait_for(kDeadline), std::future_status::ready);
        EXPECT_FALSE(waiter.get());
        EXPECT_TRUE(load.Ending());
        // A later end does not replace the first.
        load.End(TLoadEnd{99, "b", "later"});
        ASSERT_TRUE(load.EndReason());
        const TLoadEnd& end = *load.EndReason();
        switch (c.how) {
            case kFault:
                EXPECT_EQ(end.line, 7u);
                EXPECT_EQ(end.text, "the server's words");
                EXPECT_FALSE(end.archive || end.stopped);
                break;
            case kArchive:
                EXPECT_TRUE(end.archive);
                EXPECT_EQ(end.text, "cut");
                break;
            case kStop:
                EXPECT_TRUE(end.stopped);
                break;
            case kAbandon:
                EXPECT_EQ(end.line, 99u);  // given up without a reason: the next one is kept
                break;
        }
    }
}

// In a large table each lane takes a block of the next row statements (a
// fourth of an even share): owner and helper insert apart, not at the same
// end of the key.  A helper runs the rest of the block it took even once the
// owner closed the rows (the owner passed over it); the owner, alone after
// its helper let go, runs every row of the section that follows, those
// numbered within the helper's block included.
TEST(LoadSchedule, LanesTakeALargeTablesRowsInBlocks) {
    const restore::TScriptPlan plan = Plan(Table("a", 40));  // blocks of 40 / (2 * 4)
    TLoadSchedule load(plan, nullptr);
    ASSERT_EQ(load.Enter(0, 0), TLoadSchedule::kOwner);
    ASSERT_EQ(load.Enter(1, 0), TLoadSchedule::kHelper);
    for (uint64_t n = 1; n <= 5; ++n) EXPECT_EQ(load.Row(0, 0, n), TLoadSchedule::kRun) << n;
    for (uint64_t n = 1; n <= 5; ++n) EXPECT_EQ(load.Row(1, 0, n), TLoadSchedule::kOthers) << n;
    EXPECT_EQ(load.Row(1, 0, 6), TLoadSchedule::kRun);  // the helper's block: 6 to 10
    // The rows end at the seventh: the owner passes over 6 and 7, and closes.
    EXPECT_EQ(load.Row(0, 0, 6), TLoadSchedule::kOthers);
    EXPECT_EQ(load.Row(0, 0, 7), TLoadSchedule::kOthers);
    std::atomic<bool> ownerWaits{false};
    load.OnWaiting(0, [&] { ownerWaits = true; });
    auto closed = std::async(std::launch::async, [&] { return load.CloseRows(0, 0); });
    ASSERT_TRUE(Eventually([&] { return ownerWaits.load(); }));
    EXPECT_EQ(closed.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(load.Row(1, 0, 7), TLoadSchedule::kRun);
    EXPECT_EQ(load.Row(1, 0, 11), TLoadSchedule::kRelease);  // past its block
    load.Release(1, 0);
    ASSERT_EQ(closed.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(closed.get());
    // Rows after the statement that closed them: the owner's, every one.
    for (uint64_t n = 8; n <= 20; ++n) EXPECT_EQ(load.Row(0, 0, n), TLoadSchedule::kRun) << n;
    EXPECT_TRUE(load.Leave(0, 0, TLoadSchedule::kOwner));
    EXPECT_EQ(load.SectionsIn(), 1u);
}

// A whole load on 1, 2, 4 and 8 threads, the lanes walking the plan as the
// restore's do: every row statement of every table runs exactly once, on
// the owner or a helper, each table's section begins only once the sections
// it comes after are in, and at the end every section is in.
TEST(LoadSchedule, EveryNumberOfLanesRunsEveryRowOnceWhateverTheirPace) {
    const struct Case {
        const char* what;
        std::string script;
    } cases[] = {
        {"tables beside each other",
         kChecksOff + Table("a", 30) + Table("b", 5) + Table("c", 40) + Table("d", 1) + kView},
        {"foreign keys checked", Table("a", 30) + Table("b", 30) + kView},
        {"a table twice", kChecksOff + Table("a", 20) + Table("b", 20) +
                              "INSERT INTO `a` VALUES (99);\n" + Table("c", 10)},
        {"a large table taken in blocks",
         kChecksOff + Table("big", 400) + Table("b", 3) + Table("c", 90) + kView},
        {"the script's own transaction", kChecksOff + Table("a", 20) + Table("b", 20) +
                                             "START TRANSACTION;\n" + Table("c", 5) + "COMMIT;\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const restore::TScriptPlan plan = Plan(c.script);
        const auto& sections = plan.Sections();
        // The row statements of each table's section.
        std::vector<uint64_t> rows(sections.size());
        uint64_t i = 0;
        restore::TScriptSplitter split([&](const restore::TStatement& st) {
            const size_t k = plan.SectionOf(i++, 0);
            if (!sections[k].table.empty() &&
                restore::ClassifyStatement(st.text) == restore::skRows)
                ++rows[k];
        });
        split.Feed(c.script);
        split.Finish();
        for (const int lanes : {1, 2, 4, 8})
            for (int round = 0; round < 20; ++round) {
                SCOPED_TRACE(std::to_string(lanes) + " lanes, round " + std::to_string(round));
                TLoadSchedule load(plan, nullptr, lanes);
                std::mutex m;
                std::map<std::pair<size_t, uint64_t>, int> ran;  // (section, row) -> times
                std::vector<int> made(sections.size(), 0);
                std::atomic<int> early{0};
                auto lane = [&](int index) {
                    std::minstd_rand pace(round * lanes + index);
                    for (size_t k = 0; k < sections.size(); ++k) {
                        const TLoadSchedule::TRole role = load.Enter(index, k);
                        if (role == TLoadSchedule::kEnd) return;
                        if (role == TLoadSchedule::kOwner) {
                            if (load.SectionsIn() < sections[k].after) ++early;
                            std::lock_guard<std::mutex> lock(m);
                            ++made[k];
                        }
                        TLoadSchedule::TRole now = role;
                        if (now != TLoadSchedule::kSkip && !sections[k].table.empty()) {
                            for (uint64_t n = 1; n <= rows[k] && now != TLoadSchedule::kSkip; ++n) {
                                if (pace() % 3 == 0) std::this_thread::yield();
                                switch (load.Row(index, k, n)) {
                                    case TLoadSchedule::kRun: {
                                        std::lock_guard<std::mutex> lock(m);
                                        ++ran[{k, n}];
                                        break;
                                    }
                                    case TLoadSchedule::kOthers:
                                        break;
                                    case TLoadSchedule::kRelease:
                                        load.Release(index, k);
                                        now = TLoadSchedule::kSkip;
                                        break;
                                    case TLoadSchedule::kEnded:
                                        return;
                                }
                            }
                        }
                        if (!load.Leave(index, k, now)) return;
                    }
                    if (index == 0) {
                        EXPECT_TRUE(load.WaitAllIn(0));
                    }
                };
                std::vector<std::thread> others;
                for (int i = 1; i < lanes; ++i) others.emplace_back(lane, i);
                lane(0);
                for (std::thread& t : others) t.join();
                EXPECT_EQ(early, 0);
                EXPECT_FALSE(load.EndReason());
                EXPECT_EQ(load.SectionsIn(), sections.size());
                for (size_t k = 0; k < sections.size(); ++k) {
                    EXPECT_EQ(made[k], 1) << "section " << k;
                    for (uint64_t n = 1; n <= rows[k]; ++n)
                        EXPECT_EQ(ran[std::make_pair(k, n)], 1) << "section " << k << " row " << n;
                }
                if (::testing::Test::HasFailure()) return;
            }
    }
}
