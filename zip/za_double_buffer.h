// The two blocks of a member's block loop, used in turn by the caller and by
// a job on the archiver's helper thread, so that reading, compressing and
// writing a member overlap.
#pragma once

#include <functional>
#include <utility>

#include "base/contract.h"
#include "zip/za_worker.h"

namespace za {

// Two blocks: the caller works on one (Mine()) while a job works on the
// other.  HandOver() gives the caller's block to a job and the other block
// to the caller; Wait() ends that job and gives its block back to the
// caller until the next HandOver().  So the jobs get the blocks in turn,
// 0, 1, 0, ..., and a block is never the caller's and a job's at once.
//
// What a block holds and which side fills it is the user's.  A file
// member's job writes the output kept in its block and reads the next input
// into it while the caller deflates the other block; a stream member's
// caller fills a block while the job deflates and writes the other.
//
// Jobs run one at a time, in the order handed over, so what they share
// besides their block (the source, the archive stream, a CRC register) sees
// the same sequence of calls as without the thread; the caller touches it
// only while no job is pending.  Everything a job wrote is visible to the
// caller after Wait().
template <typename Block>
class TZADoubleBuffer {
  public:
    // The jobs run on `worker`, or without one on the caller's thread at
    // Wait() (a member of one block has nothing to overlap).  `worker` must
    // outlive this object.
    explicit TZADoubleBuffer(TZAWorker* worker) : worker_(worker) {}
    // Waits for a job still pending (a loop left midway); what it threw is
    // dropped.
    ~TZADoubleBuffer() { WaitQuietly(); }
    TZADoubleBuffer(const TZADoubleBuffer&) = delete;
    TZADoubleBuffer& operator=(const TZADoubleBuffer&) = delete;

    // The caller's block.
    Block& Mine() { return blocks_[mine_]; }
    // Block `i` of the two, to set both up.  REQUIRES: i is 0 or 1; no job
    // pending.
    Block& At(int i) {
        DBV_CHECK((i == 0 || i == 1) && !pending_);
        return blocks_[i];
    }

    // A job was handed over and not yet waited for.
    bool Pending() const { return pending_; }

    // Hands the caller's block to `job`, which runs on the worker, and makes
    // the other block the caller's.  REQUIRES: no job pending.
    void HandOver(std::function<void(Block&)> job) {
        DBV_CHECK(!pending_);
        Block& block = blocks_[mine_];
        auto run = [&block, job = std::move(job)] { job(block); };
        if (worker_)
            worker_->Start(std::move(run));
        else
            deferred_ = std::move(run);
        mine_ ^= 1;
        pending_ = true;
    }

    // Waits for the job handed over last and returns its block, which is
    // the caller's until the next HandOver(); rethrows what the job threw.
    // No job is pending afterwards, whether it returns or throws.
    // REQUIRES: a job pending.
    Block& Wait() {
        DBV_CHECK(pending_);
        pending_ = false;
        Block& block = blocks_[mine_ ^ 1];
        if (worker_) {
            worker_->Wait();
        } else {
            std::function<void()> job = std::exchange(deferred_, nullptr);
            job();
        }
        return block;
    }

    // Wait() that never throws; nothing happens without a job pending.
    void WaitQuietly() noexcept {
        if (!pending_) return;
        try {
            Wait();
        } catch (...) {
        }
    }

  private:
    TZAWorker* worker_;
    Block blocks_[2];
    int mine_ = 0;
    bool pending_ = false;
    std::function<void()> deferred_;  // without a worker: the job, run at Wait()
};

}  // namespace za
