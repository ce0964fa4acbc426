/*
 * Takes the run's lock through the environment and turns a failure's errno into the exception the
 * run expects: ERunLocked when another holder has it, EArchiveError for anything else.
 */
#include "backup/run_lock.h"

#include <cerrno>
#include <cstring>

#include "backup/run_errors.h"
#include "base/text.h"
#include "base/text_lines.h"

namespace backup {

TRunLock::TRunLock(TRunEnv& env, const std::string& path, const std::string& database,
                   const std::string& pathForErrors) {
    // On success lock_ owns the lock, which is let go when this object is destroyed.
    if (int err = env.Lock(path, lock_)) {
        if (err == EWOULDBLOCK)
            throw ERunLocked(
                "Bu veritabanının yedeği zaten alınıyor: " + text::QuotedForMessage(database) +
                " (kilit dosyası \"" + settings::FullPath(path) + "\")");
        throw EArchiveError("Cannot create file \"" + pathForErrors + "\". " + std::strerror(err));
    }
}

}  // namespace backup
