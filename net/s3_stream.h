// An object of the store read as a stream the caller pulls from, from its
// first byte to its end, with nothing written to disk.
//
//   S3ObjectStream object(settings, options, key);
//   while (size_t n = object.Read(buffer, sizeof buffer)) use(buffer, n);
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "net/s3.h"

namespace cloud {

class S3ObjectStream {
  public:
    // Begins reading `key`: a thread of the object's own reads it with
    // S3Client::Read (ranged GETs, going on from the first byte not yet
    // received when the connection breaks) and keeps at most about `ahead`
    // bytes of it ahead of the caller.  REQUIRES: ahead > 0.
    S3ObjectStream(const S3Settings& settings, const S3Options& options, std::string key,
                   size_t ahead = 4 * kMiB);
    // Ends the reading where it is (within a piece of the transfer, or the
    // options' timeout where the connection stalls) and waits for its thread.
    ~S3ObjectStream();
    S3ObjectStream(const S3ObjectStream&) = delete;
    S3ObjectStream& operator=(const S3ObjectStream&) = delete;

    // Fills up to `length` bytes of `data` with the next bytes of the
    // object and returns how many; 0 only at its end.  Throws the
    // CloudError that ended the reading (the store's refusal, a connection
    // that stayed broken after the retries) once the bytes before it are
    // taken.  One caller at a time.
    size_t Read(char* data, size_t length);

    // The bytes read from the object so far (handed out or not).
    uint64_t Received() const;

  private:
    void Fetch(S3Settings settings, S3Options options, std::string key);

    const size_t ahead_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> pieces_;  // what came, not yet handed out
    size_t first_taken_ = 0;          // of pieces_.front(), handed out already
    size_t buffered_ = 0;             // bytes in pieces_, less first_taken_
    uint64_t received_ = 0;
    bool ended_ = false;    // the reading is over: at the end, or failed
    bool closing_ = false;  // the caller is gone
    std::exception_ptr failure_;
    std::thread thread_;  // last: started once the rest is in place
};

}  // namespace cloud
