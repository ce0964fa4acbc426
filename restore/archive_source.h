// Where a restore reads an archive from when it is no file on this machine
// (an object in a store): a name for the messages, its size, and readings
// of it, each from its first byte to its end.  The restore knows nothing of
// the store; the program that names the archive supplies its readings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "zip/ZipReader.h"

namespace restore {

// A reading that cannot go on: the store refused, or its connection stayed
// broken.  what() names the store and the archive's key, and why.
class EArchiveUnreadable : public za::EZipReadError {
  public:
    using za::EZipReadError::EZipReadError;
};

// One reading of the archive from its first byte: fills up to `length`
// bytes, returns how many (0 only at its end).  Throws EArchiveUnreadable.
using TArchiveReading = za::TByteSource;

struct TArchiveSource {
    // How the messages name the archive ("s3://bucket/key"); a name ending
    // in ".age" is an archive encrypted to the operator's key.
    std::string name;
    // Its size in bytes, for the progress.
    uint64_t size = 0;
    // Begins a new reading.  The restore begins several: one after the other
    // (the check, the load, the objects), and two side by side on two
    // threads (the load's lanes); each is used by one thread and dropped
    // when done with, or early on a failure or a stop.
    std::function<TArchiveReading()> open;
    // The text of the archive's signature file (age::SignaturePath of its
    // name, beside it), nullopt where there is none.  Throws
    // EArchiveUnreadable.  Empty: the source has no signatures.
    std::function<std::optional<std::string>()> signature;
};

}  // namespace restore
