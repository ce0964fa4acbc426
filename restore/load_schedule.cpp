/*
 * Hands the sections of a script plan out to lanes that each read the whole script, and makes them
 * wait for one another where order matters. In each section a lane calls Enter, asks Row about its
 * row statements, and calls Leave with the role it got; an owner's Leave moves in_ on, which frees
 * lanes waiting in Enter. Section states are read and changed under one mutex, and waiting lanes
 * sleep on one condition variable.
 */
#include "restore/load_schedule.h"

#include <algorithm>
#include <chrono>

#include "base/contract.h"
#include "base/scope_guard.h"

namespace restore {

TLoadSchedule::TLoadSchedule(const TScriptPlan& plan, std::function<bool()> stopping, int lanes)
    : plan_(plan),
      stopping_(std::move(stopping)),
      lanes_(lanes),
      sections_(plan.Sections().size()) {
    DBV_CHECK(lanes >= 1 && lanes <= kMaxLanes);
    waiting_.resize(lanes);
    tables_.resize(lanes);
    waits_.assign(lanes, 0);
    // No section has this index, so a lane that has taken no block yet cannot match section 0 in
    // Row.
    block_section_.assign(lanes, SIZE_MAX);
    block_end_.assign(lanes, 0);
}

void TLoadSchedule::OnWaiting(int lane, std::function<void()> waiting) {
    DBV_CHECK(lane >= 0 && lane < lanes_);
    waiting_[lane] = std::move(waiting);
}

// Called with the lock held and returns with it held, as callers go on to change section state.
// ready() is tested again after the lane's callback, because the lock was let go while it ran.
template <class Ready>
bool TLoadSchedule::Wait(int lane, std::unique_lock<std::mutex>& lock, Ready ready) {
    ScopeGuard waited([&] { waits_[lane] = 0; });
    waits_[lane] = 1;
    while (!ready()) {
        if (ending_) return false;
        if (stopping_ && stopping_()) {
            // EndLocked and not End: the mutex is held here, and locking it again would deadlock.
            EndLocked(TLoadEnd{0, "", "", false, true});
            return false;
        }
        // Not woken by a stop: it is looked at again after a while.
        changed_.wait_for(lock, std::chrono::milliseconds(100));
        if (waiting_[lane] && !ready()) {
            lock.unlock();
            waiting_[lane]();
            lock.lock();
        }
    }
    return true;
}

// The caller holds mutex_, as owners are read here. A section marked alone ends the search.
bool TLoadSchedule::FreeBeside(size_t k) const {
    const auto& sections = plan_.Sections();
    if (sections[k].alone) return false;
    for (size_t j = k + 1; j < sections.size() && !sections[j].alone; ++j)
        if (!sections[j].table.empty() && sections_[j].owner < 0) return true;
    return false;
}

TLoadSchedule::TRole TLoadSchedule::Enter(int lane, size_t k) {
    DBV_CHECK(lane >= 0 && lane < lanes_ && k < sections_.size());
    if (lane > 0 && (k >= plan_.OneSessionFrom() || !plan_.TableFrom(k))) return kEnd;
    const TScriptSection& sec = plan_.Sections()[k];
    std::unique_lock<std::mutex> lock(mutex_);
    TSection& st = sections_[k];
    if (sec.table.empty() ? lane == 0 : st.owner < 0) {
        // Claimed before the wait, so that a lane arriving meanwhile finds the section taken. in_
        // counts an unbroken run: with after = 3, sections 0, 1 and 2 must be in.
        st.owner = lane;
        if (!Wait(lane, lock, [&] { return in_ >= sec.after; })) return kEnd;
        return kOwner;
    }
    if (!sec.table.empty() && !st.closed && !st.in && !FreeBeside(k)) {
        // Counted under the same lock that read closed, so an owner closing the rows either waits
        // for this helper or has already shut it out.
        ++st.helpers;
        return kHelper;
    }
    return kSkip;
}

TLoadSchedule::TRowTurn TLoadSchedule::Row(int lane, size_t k, uint64_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    TSection& st = sections_[k];
    const bool mine = block_section_[lane] == k && n <= block_end_[lane];
    if (st.owner == lane) {
        if (!st.head) {
            st.head = true;
            changed_.notify_all();
        }
        // Once the rows are closed the owner is alone in its section.
        if (st.closed) return kRun;
    } else {
        if (!Wait(lane, lock, [&] { return st.head || st.closed; })) return kEnded;
        // A helper runs the rest of the block it took, closed or not: the
        // owner passed over it.
        if (st.closed && !mine) return kRelease;
    }
    if (mine) return kRun;
    if (n <= st.taken) return kOthers;
    // The next block of row statements is the lane's: its rows go in beside
    // those of the other lanes' blocks, not at the same end of the table's
    // key as theirs.
    st.taken = n + BlockOf(k) - 1;
    block_section_[lane] = k;
    block_end_[lane] = st.taken;
    return kRun;
}

// With 80 row statements and 2 lanes a block is 80 / (2 * 4) = 10: the lane that asks first at n =
// 1 sets taken to 10, and the other passes over 1 to 10 and takes 11 to 20. Five statements give
// 0, raised to 1 so that a block is not empty.
uint64_t TLoadSchedule::BlockOf(size_t k) const {
    const uint64_t statements = plan_.Sections()[k].row_statements;
    return std::max<uint64_t>(1, statements / (static_cast<uint64_t>(lanes_) * kBlocksPerLane));
}

bool TLoadSchedule::CloseRows(int lane, size_t k) {
    std::unique_lock<std::mutex> lock(mutex_);
    TSection& st = sections_[k];
    DBV_CHECK(st.owner == lane);
    // Set before waiting: Enter admits no helper to closed rows, so the count can only fall from
    // here. Leave calls this again after an earlier close, which does no harm.
    st.closed = true;
    return Wait(lane, lock, [&] { return st.helpers == 0; });
}

void TLoadSchedule::Release(int lane, size_t k) {
    std::lock_guard<std::mutex> lock(mutex_);
    TSection& st = sections_[k];
    DBV_CHECK(st.owner != lane && st.helpers > 0);
    --st.helpers;
    changed_.notify_all();
}

bool TLoadSchedule::Leave(int lane, size_t k, TRole role) {
    if (role == kHelper) {
        Release(lane, k);
        return true;
    }
    if (role != kOwner) return true;
    if (!CloseRows(lane, k)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // Sections may finish out of order: with 0 and 2 in, in_ stays at 1, and it goes to 3 once
    // section 1 is in.
    sections_[k].in = true;
    while (in_ < sections_.size() && sections_[in_].in) ++in_;
    changed_.notify_all();
    return true;
}

bool TLoadSchedule::WaitAllIn(int lane) {
    std::unique_lock<std::mutex> lock(mutex_);
    return Wait(lane, lock, [&] { return in_ == sections_.size(); });
}

void TLoadSchedule::EndLocked(TLoadEnd why) {
    if (!end_) end_ = std::move(why);
    ending_ = true;
    changed_.notify_all();
}

void TLoadSchedule::End(TLoadEnd why) {
    std::lock_guard<std::mutex> lock(mutex_);
    EndLocked(std::move(why));
}

void TLoadSchedule::Abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    changed_.notify_all();
}

size_t TLoadSchedule::SectionsIn() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_;
}

void TLoadSchedule::SetTable(int lane, const std::string& table) {
    DBV_CHECK(lane >= 0 && lane < lanes_);
    std::lock_guard<std::mutex> lock(mutex_);
    tables_[lane] = table;
}

std::string TLoadSchedule::ShownTable() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!waits_[0] || lanes_ == 1) return tables_[0];
    for (int lane = 1; lane < lanes_; ++lane)
        if (!waits_[lane] && !tables_[lane].empty()) return tables_[lane];
    return tables_[1];
}

void TLoadSchedule::Ran(uint64_t line) {
    uint64_t far = farthest_;
    while (far < line && !farthest_.compare_exchange_weak(far, line)) {
    }
}

}  // namespace restore
