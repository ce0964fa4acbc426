/*
 * Turns the push-style S3Client::Read into a stream the caller pulls from. Fetch, on the object's
 * own thread, queues what arrives in pieces_, and Read takes it from the front. Both wait on
 * changed_ under mutex_: Fetch while enough is buffered, Read while nothing is.
 */
#include "net/s3_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/contract.h"

namespace cloud {
namespace {

// Where the caller has gone: thrown from the reading's sink to end it.
struct Closing {};

// Pieces of the transfer are joined up to this size, so that the queue
// holds few of them.
constexpr size_t kPiece = 256 * 1024;

}  // namespace

S3ObjectStream::S3ObjectStream(const S3Settings& settings, const S3Options& options,
                               std::string key, size_t ahead)
    : ahead_(ahead) {
    DBV_CHECK(ahead > 0);
    // The thread gets its own copies of the settings and options, but the options' `stop` flag is
    // still only pointed at.
    thread_ = std::thread(&S3ObjectStream::Fetch, this, settings, options, std::move(key));
}

S3ObjectStream::~S3ObjectStream() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// Lets no exception out, as that would end the process; a failure is kept for Read to rethrow.
void S3ObjectStream::Fetch(S3Settings settings, S3Options options, std::string key) {
    std::exception_ptr failure;
    try {
        S3Client store(std::move(settings), std::move(options));
        store.Read(key, 0, [this](std::string_view data) {
            std::unique_lock lock(mutex_);
            // Checked before a piece is added, so buffered_ can pass ahead_ by up to one piece.
            changed_.wait(lock, [this] { return closing_ || buffered_ < ahead_; });
            if (closing_) throw Closing{};
            if (pieces_.empty() || pieces_.back().size() + data.size() > kPiece)
                pieces_.emplace_back();
            pieces_.back().append(data);
            buffered_ += data.size();
            received_ += data.size();
            lock.unlock();
            changed_.notify_all();
        });
    } catch (const Closing&) {
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        failure_ = failure;
    }
    changed_.notify_all();
}

size_t S3ObjectStream::Read(char* data, size_t length) {
    if (length == 0) return 0;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return buffered_ > 0 || ended_; });
    // Buffered bytes go out before a failure is reported, and failure_ stays set, so later calls
    // throw it again.
    if (buffered_ == 0) {
        if (failure_) std::rethrow_exception(failure_);
        return 0;
    }
    size_t given = 0;
    while (given < length && !pieces_.empty()) {
        const std::string& piece = pieces_.front();
        const size_t n = std::min(length - given, piece.size() - first_taken_);
        std::memcpy(data + given, piece.data() + first_taken_, n);
        given += n;
        // Advancing an offset spares erasing the front of the string on each small read.
        first_taken_ += n;
        if (first_taken_ == piece.size()) {
            pieces_.pop_front();
            first_taken_ = 0;
        }
    }
    buffered_ -= given;
    lock.unlock();
    changed_.notify_all();
    return given;
}

uint64_t S3ObjectStream::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

}  // namespace cloud
