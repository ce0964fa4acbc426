/*
 * Reads a finished ZIP archive back and throws at the first disagreement with what its writer
 * reported. CheckSingleMemberArchive goes from the directory (member count, CRC-32, size) to the
 * packed bytes, whose place and length the reader supplies. When a digest is wanted,
 * PackedCrcReadingWhole reads the file in the calling thread and hands each piece to a digest
 * thread. Two buffers alternate between the threads under one mutex and condition variable.
 */
#include "backup/archive_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "zip/ZipReader.h"
#include "zip/crc32.h"

namespace backup {

namespace {

// The CRC-32 of the `packedSize` bytes at `start` of the file at `path`,
// read whole from its start, every byte also added to `wholeFile`.  The
// digest, much the slowest of the three, runs on a thread of its own while
// the next piece is read and its CRC-32 computed.
uint32_t PackedCrcReadingWhole(const std::string& path, uint64_t start, uint64_t packedSize,
                               age::Sha256& wholeFile) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw std::runtime_error(std::string("it cannot be opened: ") + std::strerror(errno));
    const uint64_t end = start + packedSize;
    uint32_t crc = za::kCrc32Init;
    // Two pieces: one read while the digest takes in the other.
    std::vector<char> pieces[2] = {std::vector<char>(1 << 20), std::vector<char>(1 << 20)};
    size_t lengths[2] = {0, 0};
    // pieces[k] and lengths[k] belong to the reading thread while full[k] is false and to the
    // digest thread while it is true. That is why the bytes can be read and hashed without holding
    // the mutex.
    bool full[2] = {false, false};
    bool ended = false;
    std::exception_ptr digestFailure;
    std::mutex mutex;
    std::condition_variable changed;
    std::thread digest([&] {
        // Both threads start at piece 0 and alternate, so the digest takes the bytes in file
        // order.
        for (size_t k = 0;; k ^= 1) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return full[k] || ended; });
            if (!full[k]) return;
            lock.unlock();
            try {
                wholeFile.Update(pieces[k].data(), lengths[k]);
            } catch (...) {
                // full[k] stays true after a failure, so both waits in the reading thread also
                // test digestFailure; otherwise they would sleep for good.
                lock.lock();
                digestFailure = std::current_exception();
                ended = true;
                changed.notify_all();
                return;
            }
            lock.lock();
            full[k] = false;
            changed.notify_all();
        }
    });
    // The digest has taken in every piece handed to it (or failed) when
    // this ends, on every path.
    const auto finish = [&] {
        {
            // Destroying a thread that is still joinable ends the process, so the join is needed
            // on the error path too.
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return (!full[0] && !full[1]) || digestFailure; });
            ended = true;
        }
        changed.notify_all();
        digest.join();
    };
    uint64_t at = 0;
    try {
        for (size_t k = 0;; k ^= 1) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !full[k] || digestFailure; });
                if (digestFailure) break;
            }
            std::vector<char>& buffer = pieces[k];
            ssize_t n;
            do n = ::read(fd.get(), buffer.data(), buffer.size());
            while (n < 0 && errno == EINTR);
            if (n < 0)
                throw std::runtime_error(std::string("it cannot be read: ") + std::strerror(errno));
            if (n == 0) break;
            // The part of this piece that lies in the member. With start 1048570 and packedSize
            // 20, a full first piece gives its last 6 bytes and the second its first 14; a piece
            // wholly outside gives from >= to and adds nothing.
            const uint64_t from = std::max(at, start), to = std::min(at + uint64_t(n), end);
            if (from < to)
                crc = za::Crc32Update(crc, buffer.data() + (from - at), size_t(to - from));
            at += uint64_t(n);
            std::lock_guard lock(mutex);
            lengths[k] = size_t(n);
            full[k] = true;
            changed.notify_all();
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    if (digestFailure) std::rethrow_exception(digestFailure);
    // The loop ends at the end of the file, not of the member, so a file that stops before the
    // member does shows only here.
    if (at < end) throw std::runtime_error("the member's data read back is cut short");
    return ~crc;
}

}  // namespace

void CheckSingleMemberArchive(const std::string& path, uint32_t crc32, uint64_t size,
                              uint32_t packedCrc, age::Sha256* wholeFile) {
    try {
        const za::TZipReader reader(path);
        if (reader.Members().size() != 1)
            throw std::runtime_error("arşivde 1 değil " + std::to_string(reader.Members().size()) +
                                     " üye var");
        const za::TZipMember& member = reader.Members()[0];
        const uint64_t dataOffset = reader.DataOffset(member);  // the local header agrees with
                                                                // the directory
        if (member.crc32 != crc32)
            throw std::runtime_error("üyenin CRC-32 değeri yazılan betiğinki değil");
        if (member.size != size)
            throw std::runtime_error("üye " + std::to_string(member.size) +
                                     " bayt tutuyor, yazılan betik " + std::to_string(size));
        // Both ways give the CRC-32 of the packed bytes. The digest is already updated when the
        // comparison below fails, so it is of use only if this function returns.
        const uint32_t readBack =
            wholeFile ? PackedCrcReadingWhole(path, dataOffset, member.packed_size, *wholeFile)
                      : reader.PackedCrc32(member);
        if (readBack != packedCrc)
            throw std::runtime_error("üyenin geri okunan verisi yazılan veri değil");
    } catch (const za::EZipReadError& e) {
        // Keeps the text but changes the type, so the caller has only std::runtime_error to catch.
        throw std::runtime_error(e.what());
    }
}

}  // namespace backup
