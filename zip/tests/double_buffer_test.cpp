// The two blocks of a member's block loop, with and without the helper
// thread: both ways data goes (a job fills what the caller takes, the caller
// fills what a job takes), a job's failure, and a loop left midway.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zip/za_double_buffer.h"
#include "zip/za_worker.h"

namespace {

using Buffer = za::TZADoubleBuffer<std::string>;

// A source of `size` bytes whose every piece differs from its neighbours.
std::string Source(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 5) % 26);
    return s;
}

struct SizeCase {
    const char* label;
    size_t size;
    size_t block;
};
const SizeCase kSizes[] = {
    {"empty", 0, 4},
    {"shorter than a block", 3, 4},
    {"exactly one block", 4, 4},
    {"a short block at the end", 10, 4},
    {"whole blocks", 12, 4},
    {"many blocks", 1000, 7},
};

// The file member's way: each job reads the next piece into its block while
// the caller takes the piece before and scribbles over it.  Had the caller
// and a job the same block, a piece would arrive scribbled, cut or twice.
TEST(DoubleBuffer, WhatAJobFillsReachesTheCallerWhole) {
    for (const bool threaded : {true, false}) {
        for (const SizeCase& c : kSizes) {
            SCOPED_TRACE(std::string(c.label) + (threaded ? ", helper thread" : ", no thread"));
            const std::string source = Source(c.size);
            za::TZAWorker worker;
            Buffer pipe(threaded ? &worker : nullptr);
            size_t readAt = 0;  // the jobs' position in the source, theirs alone
            auto read = [&](std::string& block) {
                const size_t n = std::min(c.block, source.size() - readAt);
                block.assign(source, readAt, n);
                readAt += n;
            };
            std::string taken;
            size_t remaining = c.size;
            if (remaining > 0) pipe.HandOver(read);
            while (remaining > 0) {
                std::string& got = pipe.Wait();
                ASSERT_FALSE(pipe.Pending());
                ASSERT_FALSE(got.empty());
                remaining -= got.size();
                if (remaining > 0) {
                    pipe.HandOver(read);
                    ASSERT_EQ(&got, &pipe.Mine());  // the block read is now the caller's
                }
                taken += got;
                got.assign(c.block, '#');
            }
            EXPECT_FALSE(pipe.Pending());
            EXPECT_EQ(taken, source);
        }
    }
}

// The stream member's way: the caller fills its block and hands it over
// full; the job appends it to the output while the caller fills the other.
// The last block stays with the caller, as EndStreamMember writes it.
TEST(DoubleBuffer, WhatTheCallerFillsReachesTheJobsWholeAndInOrder) {
    for (const bool threaded : {true, false}) {
        for (const SizeCase& c : kSizes) {
            SCOPED_TRACE(std::string(c.label) + (threaded ? ", helper thread" : ", no thread"));
            const std::string source = Source(c.size);
            za::TZAWorker worker;
            Buffer pipe(threaded ? &worker : nullptr);
            std::string written;  // the jobs' alone until the last Wait()
            auto write = [&written](std::string& block) {
                written += block;
                block.assign(block.size(), '#');  // gone once written
            };
            for (size_t at = 0; at < source.size(); ++at) {
                if (pipe.Mine().size() == c.block) {
                    if (pipe.Pending()) pipe.Wait();
                    pipe.HandOver(write);
                    pipe.Mine().clear();
                }
                pipe.Mine() += source[at];
            }
            if (pipe.Pending()) pipe.Wait();
            written += pipe.Mine();
            EXPECT_EQ(written, source);
        }
    }
}

// A job's failure is thrown by the Wait() after it, not by the HandOver()
// that started it; nothing is pending afterwards, and the blocks can be
// handed over again.  Without a thread the job runs at Wait() and on the
// caller's thread.
TEST(DoubleBuffer, AJobsFailureIsThrownByTheWaitAfterIt) {
    for (const bool threaded : {true, false}) {
        SCOPED_TRACE(threaded ? "helper thread" : "no thread");
        za::TZAWorker worker;
        Buffer pipe(threaded ? &worker : nullptr);
        std::atomic<bool> ran{false};
        std::thread::id ranOn;
        ASSERT_NO_THROW(pipe.HandOver([&](std::string&) {
            ranOn = std::this_thread::get_id();
            ran = true;
            throw std::runtime_error("Cannot read \"x.sql\": Input/output error");
        }));
        if (!threaded) {
            EXPECT_FALSE(ran);
        }
        try {
            pipe.Wait();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot read \"x.sql\": Input/output error");
        }
        EXPECT_TRUE(ran);
        EXPECT_EQ(ranOn == std::this_thread::get_id(), !threaded);
        EXPECT_FALSE(pipe.Pending());
        pipe.HandOver([](std::string& block) { block = "again"; });
        EXPECT_EQ(pipe.Wait(), "again");
    }
}

// Leaving the loop with a job in flight (a cancel, a failed write): the
// buffer's end waits for the job, which may still be writing into its block,
// and drops what it throws.  The job is let go just before the buffer ends;
// an end that did not wait would free the blocks under it (ASan) and come
// back before it finished.
TEST(DoubleBuffer, EndingMidwayWaitsForTheJobInFlight) {
    za::TZAWorker worker;  // outlives the buffer, as the archiver's does
    std::mutex mutex;
    std::condition_variable cv;
    bool go = false;
    std::atomic<bool> finished{false};
    {
        Buffer pipe(&worker);
        pipe.Mine() = "the caller's";
        pipe.HandOver([&](std::string& block) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                cv.wait(lock, [&] { return go; });
            }
            for (int i = 0; i < 64; ++i) block.append(1024, 'x');
            finished = true;
            throw std::runtime_error("dropped");
        });
        EXPECT_EQ(pipe.Mine(), "");  // the other block
        {
            std::lock_guard<std::mutex> lock(mutex);
            go = true;
        }
        cv.notify_all();
    }
    EXPECT_TRUE(finished);
}

}  // namespace
