// State of a member written from a stream of blocks (ZipArchiver.h).
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "zip/ZipArchiver.h"
#include "zip/za_deflate.h"
#include "zip/za_double_buffer.h"
#include "zip/za_parallel_deflate.h"
#include "zip/za_worker.h"

struct TZABaseArchiver::StreamMember {
    explicit StreamMember(za::TZAWorker& worker) : blocks(&worker) {}

    int index = -1;               // its entry in CurrentDir
    int64_t headerOffset = 0;     // where its local header starts
    std::vector<uint8_t> header;  // the local header as first written
    size_t nameLength = 0;
    bool zip64Room = false;  // the local header has the Zip64 block
    size_t blockSize = 0;
    int64_t size = 0;        // bytes taken in
    bool writeback = false;  // start the disk's writeback as data goes out
    // Used by the block being written, on the helper thread while it is in
    // flight; the caller reads them only after waiting for it.
    std::vector<uint8_t> out;
    std::unique_ptr<za::TZADeflater> deflater;
    uint32_t crc = 0;
    int64_t packed = 0;      // bytes of member data written
    uint32_t packedCrc = 0;  // CRC-32 register of those bytes
    // With VerifyStreamMembers: the written data inflated again.
    std::unique_ptr<za::TZAInflater> check;
    int64_t lastWriteback = 0;
    // The failure that ended the member, thrown again by every later call.
    std::exception_ptr failure;
    // Input not yet compressed: the caller fills its block while the other
    // one may be with the helper thread.  Last, so that it waits for a block
    // in flight before the state that block uses goes.
    za::TZADoubleBuffer<std::vector<uint8_t>> blocks;
    // With StreamThreads above 1, instead of `blocks`, `deflater` and
    // `check`: the threads that deflate, check and write the blocks.  Last,
    // so that they stop before the state their writes use goes.
    std::unique_ptr<za::TZAParallelDeflater> parallel;

    std::vector<uint8_t>& Filling() { return parallel ? parallel->Filling() : blocks.Mine(); }
};
