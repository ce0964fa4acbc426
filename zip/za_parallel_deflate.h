// A stream member's data deflated and checked on several threads into one
// deflate stream (za_stream_member.cpp, with TZAOptions::StreamThreads > 1).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace za {

// The caller fills blocks one after the other (Filling(), then HandOver());
// `threads` threads take them in turn and deflate each as a raw deflate
// stream of its own (TZADeflater::Reset), primed with the last 32 KiB of
// the block before as its dictionary (so that it packs as well as one
// stream would), ended by a sync flush, the member's last block by the
// stream's end.  Every block's output thus starts and ends on a byte
// boundary and refers to nothing before the bytes just before it, so the
// outputs joined in order are one valid deflate stream.  The CRC-32 of each block is computed
// beside its deflate and combined in order (Crc32Combine) into the checksum of the whole.
//
// With `verify` each block's output is inflated again on the same thread by
// a fresh inflater (ISA-L's, whose code is not that of the deflaters) and
// given the same dictionary, must give back exactly the block: its length
// and CRC-32, and the end of the stream in the last block only; any other
// block must end between two blocks, on a byte boundary, with no bit left
// over (TZAInflater::BetweenBlocks).  Otherwise the block fails with
// std::runtime_error(`checkFailure`).  A block reaches back no further than
// its dictionary, the bytes the block before was checked to give, so this
// is at least as strict as inflating the joined stream in one piece.
//
// The outputs go to `write` strictly in the order the blocks were handed
// over, one call at a time, on whichever thread finished a block (or on the
// caller's); `write` is never called again once it threw, nor after the
// object's end began.
//
// Memory: 2 * `threads` blocks of `blockSize` input and their output room,
// and per thread one deflater and one inflater; the caller waits in
// HandOver() while all blocks are taken.  A failure (of a deflate, a check,
// a write) stops the work: neither that block nor any not yet written is
// written, and HandOver() and Finish() throw it, again on every later call.
class TZAParallelDeflater {
  public:
    using Writer = std::function<void(const uint8_t* data, size_t length)>;

    // `level` as for TZADeflater (not 0).  When no thread can be started
    // the blocks are deflated on the caller's thread in HandOver().
    TZAParallelDeflater(int threads, size_t blockSize, int level, bool verify,
                        std::string checkFailure, Writer write);
    // Stops the threads: a block being written is finished, the blocks not
    // yet written are dropped.  Never throws.
    ~TZAParallelDeflater();
    TZAParallelDeflater(const TZAParallelDeflater&) = delete;
    TZAParallelDeflater& operator=(const TZAParallelDeflater&) = delete;

    // The block the caller fills, at most blockSize bytes; empty at first
    // and after each HandOver().
    std::vector<uint8_t>& Filling();
    // Gives the filled block to the threads; it is not the member's last.
    // REQUIRES: Filling() not empty.
    void HandOver();
    // Gives the filled block as the last (an empty one ends the stream when
    // blocks went before; without any block nothing is written), waits for
    // every block to be written and checked.  REQUIRES: not called before.
    void Finish();

    // After Finish(): the CRC-32 (checksum) and length of the input, and
    // with `verify` those of what the blocks inflated to.
    uint32_t Crc32() const { return crc_; }
    uint64_t Size() const { return size_; }
    uint32_t CheckedCrc32() const { return checkedCrc_; }
    uint64_t CheckedSize() const { return checkedSize_; }

    // With `verify`: sees each block's output (block number, data, length)
    // between its deflate and its check; none by default.  Set before the
    // first HandOver(); runs on the threads.  It lets a damaged block be
    // shown to be caught.
    std::function<void(uint64_t block, uint8_t* data, size_t& length)> BeforeCheck;

  private:
    struct Block {
        std::vector<uint8_t> in;
        std::vector<uint8_t> dict;  // the end of the block before's `in`
        std::vector<uint8_t> out;
        size_t outLength = 0;
        uint32_t crc = 0;
        uint32_t checkedCrc = 0;
        bool last = false;
        bool done = false;  // deflated (and checked), waiting to be written
    };
    struct Engines;

    void Queue(bool last);
    void Run();
    // Deflates and checks block `n`, without the lock.
    void Deflate(uint64_t n, Block& block, Engines& engines) const;
    // Marks `block` done and, unless another thread is at it, writes the
    // done blocks that are next in order.  Called with `lock` held.
    void Done(Block& block, std::unique_lock<std::mutex>& lock);
    void Fail(std::exception_ptr error);

    const size_t blockSize_;
    const int level_;
    const bool verify_;
    const std::string checkFailure_;
    const Writer write_;

    std::mutex mutex_;
    std::condition_variable cv_;
    // Block n uses blocks_[n % blocks_.size()]; it is free again once block
    // n - size() is written.
    std::vector<Block> blocks_;
    uint64_t queued_ = 0;   // blocks handed over
    uint64_t taken_ = 0;    // blocks taken by a thread
    uint64_t written_ = 0;  // blocks written
    bool writing_ = false;  // a thread is writing blocks
    bool stop_ = false;
    std::exception_ptr failure_;
    uint32_t crc_ = 0;
    uint64_t size_ = 0;
    uint32_t checkedCrc_ = 0;
    uint64_t checkedSize_ = 0;
    // The caller's engines, when no thread could be started.
    std::unique_ptr<Engines> inline_;
    std::vector<std::thread> threads_;
};

}  // namespace za
