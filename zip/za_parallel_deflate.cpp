/*
 * Runs a ring of blocks through three counters: Queue advances queued_ as the caller hands a block
 * over, a thread in Run claims it by advancing taken_, and Done advances written_ once its output
 * is out, so written_ <= taken_ <= queued_. The counters, the flags and the first failure are
 * guarded by mutex_, while deflating, checking and writing happen with it released. One condition
 * variable serves the threads waiting for work and the caller waiting for room or for the end.
 * Without threads, Queue does the work of Run itself.
 */
#include "zip/za_parallel_deflate.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/contract.h"
#include "zip/crc32.h"
#include "zip/za_deflate.h"

namespace za {

namespace {
constexpr size_t kDictionary = 32u << 10;  // deflate's window
}  // namespace

struct TZAParallelDeflater::Engines {
    explicit Engines(int level) : deflater(level, TZADeflater::Format::Raw) {}
    TZADeflater deflater;
    TZAInflater inflater;
};

// Twice as many slots as threads lets the caller fill ahead while blocks are deflated or wait for
// their turn. There are at least two, so the block just queued and the next one never share a
// slot.
TZAParallelDeflater::TZAParallelDeflater(int threads, size_t blockSize, int level, bool verify,
                                         std::string checkFailure, Writer write)
    : blockSize_(blockSize),
      level_(level),
      verify_(verify),
      checkFailure_(std::move(checkFailure)),
      write_(std::move(write)),
      blocks_(static_cast<size_t>(2 * std::max(threads, 1))) {
    DBV_CHECK(blockSize_ > 0 && level_ != 0);
    blocks_[0].in.reserve(blockSize_);
    threads_.reserve(static_cast<size_t>(std::max(threads, 1)));
    for (int i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { Run(); });
        } catch (const std::system_error&) {
            break;  // the threads started do the work
        }
    }
    if (threads_.empty()) inline_ = std::make_unique<Engines>(level_);
}

TZAParallelDeflater::~TZAParallelDeflater() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    // The threads use the members, so they must have ended before those are destroyed.
    for (std::thread& t : threads_) t.join();
}

std::vector<uint8_t>& TZAParallelDeflater::Filling() {
    return blocks_[queued_ % blocks_.size()].in;
}

void TZAParallelDeflater::HandOver() {
    DBV_CHECK(!Filling().empty());
    Queue(false);
}

void TZAParallelDeflater::Finish() {
    // An empty block is still queued after earlier ones, because those ended without the
    // end-of-stream mark.
    if (!Filling().empty() || queued_ > 0) Queue(true);
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return written_ == queued_ || failure_; });
    if (failure_) std::rethrow_exception(failure_);
}

void TZAParallelDeflater::Queue(bool last) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
    const uint64_t n = queued_;
    Block& block = blocks_[n % blocks_.size()];
    block.last = last;
    block.done = false;
    ++queued_;
    if (inline_) {
        // Keeps the counters in step with the threaded path; the lock is dropped because Fail
        // takes it itself.
        ++taken_;
        lock.unlock();
        try {
            Deflate(n, block, *inline_);
        } catch (...) {
            Fail(std::current_exception());
            throw;
        }
        lock.lock();
        Done(block, lock);
        if (failure_) std::rethrow_exception(failure_);
    } else {
        cv_.notify_all();
    }
    if (last) return;
    // The next block's room is free once the block that used it is written.
    cv_.wait(lock, [this] { return queued_ - written_ < blocks_.size() || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    // With 4 threads there are 8 slots: after block 8 is queued, queued_ is 9 and the wait ends
    // once written_ is 2, so block 9 can reuse slot 1.
    Block& next = blocks_[queued_ % blocks_.size()];
    // Read beside the thread that deflates `block`, which only reads it too.
    const size_t kept = std::min(block.in.size(), kDictionary);
    // The source stays intact even if `block` is already written, since its slot is refilled only
    // by later calls from the caller. A block shorter than the window gives a shorter dictionary.
    next.dict.assign(block.in.end() - static_cast<std::ptrdiff_t>(kept), block.in.end());
    next.in.clear();
    next.in.reserve(blockSize_);
}

void TZAParallelDeflater::Run() {
    std::unique_ptr<Engines> engines;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // After a failure no further block is taken; the threads sleep here until the destructor
        // sets stop_.
        cv_.wait(lock, [this] { return stop_ || (!failure_ && taken_ < queued_); });
        if (stop_) return;
        const uint64_t n = taken_++;
        Block& block = blocks_[n % blocks_.size()];
        lock.unlock();
        try {
            if (!engines) engines = std::make_unique<Engines>(level_);
            Deflate(n, block, *engines);
        } catch (...) {
            Fail(std::current_exception());
            lock.lock();
            continue;
        }
        lock.lock();
        Done(block, lock);
    }
}

void TZAParallelDeflater::Deflate(uint64_t n, Block& block, Engines& engines) const {
    block.crc = za::Crc32(block.in.data(), block.in.size());
    // Sized for at least a full block, so a slot that first held a short one need not grow later.
    const size_t capacity = TZADeflater::OutputCapacity(std::max(block.in.size(), blockSize_));
    if (block.out.size() < capacity) block.out.resize(capacity);
    engines.deflater.Reset();
    engines.deflater.SetDictionary(block.dict.data(), block.dict.size());
    block.outLength = engines.deflater.Deflate(block.in.data(), block.in.size(), block.out.data(),
                                               block.out.size(), block.last);
    if (!verify_) return;
    // The length is passed by reference, so the check below sees the same bytes and length that
    // would be written.
    if (BeforeCheck) BeforeCheck(n, block.out.data(), block.outLength);
    TZAInflater& check = engines.inflater;
    check.Reset();
    check.SetDictionary(block.dict.data(), block.dict.size());
    check.Feed(block.out.data(), block.outLength);
    // A block other than the last must end where the next can begin.
    if (check.Size() != block.in.size() || check.Crc32() != block.crc ||
        (block.last ? !check.Finished() : !check.BetweenBlocks()))
        throw std::runtime_error(checkFailure_);
    block.checkedCrc = check.Crc32();
}

void TZAParallelDeflater::Done(Block& block, std::unique_lock<std::mutex>& lock) {
    block.done = true;
    if (writing_) return;  // that thread writes this block too when its turn comes
    writing_ = true;
    for (;;) {
        Block& next = blocks_[written_ % blocks_.size()];
        // If block 3 is done before block 2, its thread stops here; whoever finishes block 2 then
        // writes both.
        if (stop_ || failure_ || written_ == queued_ || !next.done) break;
        lock.unlock();
        try {
            write_(next.out.data(), next.outLength);
        } catch (...) {
            lock.lock();
            if (!failure_) failure_ = std::current_exception();
            break;
        }
        lock.lock();
        // Read before written_ advances, as the caller may clear this slot from then on.
        const uint64_t length = next.in.size();
        // Combining with the checksum of nothing (0) gives the block's own.
        crc_ = Crc32Combine(crc_, next.crc, length);
        size_ += length;
        if (verify_) {
            checkedCrc_ = Crc32Combine(checkedCrc_, next.checkedCrc, length);
            checkedSize_ += length;
        }
        // Cleared so that the slot's next block is not taken for finished before it is deflated.
        next.done = false;
        ++written_;
    }
    writing_ = false;
    // Wakes the caller, which may be waiting for a free slot or for the last write.
    cv_.notify_all();
}

void TZAParallelDeflater::Fail(std::exception_ptr error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Keeps the first error, so later ones do not replace what the caller gets.
        if (!failure_) failure_ = std::move(error);
    }
    cv_.notify_all();
}

}  // namespace za
