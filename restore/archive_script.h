// The archive a restore reads its script from, plain (<archive>.zip) or
// encrypted to the operator's age key (<archive>.zip.age), and the check's
// reading of that script.
//
// The script is streamed out, never extracted to disk.  The check reads it
// whole first, so that a damaged archive (its CRC-32, a cut, a chunk that
// does not authenticate) fails before any statement runs; that reading
// plans the script's sections (script_plan.h), takes the fingerprints from
// its end, and checks every statement (statement_guard.h) against the
// target: one refused anywhere ends the restore before anything changes.
// Each lane of the load then reads it again for itself.
//
// An archive in a store (archive_source.h) is read as a stream each time,
// plain or encrypted alike: its first member must be the script, checked
// against the sizes and CRC-32 of its local header or data descriptor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "age/age.h"
#include "age/signature.h"
#include "base/files.h"
#include "dump/fingerprint.h"
#include "restore/archive_source.h"
#include "restore/script_plan.h"
#include "zip/ZipReader.h"

namespace restore {

// What the check of every statement needs to know.
struct TScriptGuard {
    std::string database;                  // the target (a drill's scratch database)
    uint64_t server_version = UINT64_MAX;  // ServerVersionNumber() of the server
    std::string sql_mode;                  // the session's, before the script sets one
    uint64_t max_packet = UINT64_MAX;      // the server's max_allowed_packet
    // A procedure may run a text it builds (TStatementChecker): the
    // archive's signature is verified, or it is trusted.
    bool dynamic_sql = true;
};

// Why a statement of `max_packet` bytes or more is not sent.
std::string TooLargeText(uint64_t max_packet);

class TArchiveScript {
  public:
    // Opens the archive at `path` and reads its script whole: plans it,
    // takes its fingerprints and checks each statement as `guard` says.  `identityFile`: an age
    // identity file, needed for an encrypted archive (it must not be readable by group or others).
    // `packed` is told, while it reads, how many of the script's packed bytes (of an encrypted
    // archive: of the file) are read, and of how many.  Throws ERestoreFailed (the identity), or
    // EArchiveFault (the archive cannot be opened, is damaged, or holds a statement the restore
    // refuses, naming its line and why): "nothing was restored".
    //
    // With `verifyKey`, the archive must carry a signature by that key over the plain ZIP's bytes
    // (age/signature.h): of a plain archive its file, read once from its start before anything
    // else; of an encrypted one (or one from a source) the bytes this same reading gives.  A
    // signature that is missing, by another key, or not of these bytes throws ESignatureRefused,
    // before any other fault of the archive's script is reported.  The file verified is held
    // open, and every later reading (Read, OpenAgain) opens it, not whatever its name points at
    // by then.
    void Check(const std::string& path, const std::string& identityFile, const TScriptGuard& guard,
               const std::function<void(uint64_t done, uint64_t total)>& packed,
               const age::VerifyKey* verifyKey = nullptr);
    // As above, for the archive `source` reads (its name stands for the path
    // in messages; its signature is source.signature's); a reading that
    // cannot go on (EArchiveUnreadable) is an EArchiveFault that says so.
    // REQUIRES: source.open.
    void Check(const TArchiveSource& source, const std::string& identityFile,
               const TScriptGuard& guard,
               const std::function<void(uint64_t done, uint64_t total)>& packed,
               const age::VerifyKey* verifyKey = nullptr);

    // A plain archive opened again, for a reading on another thread; null
    // for an encrypted one or one from a source.  REQUIRES: Check() passed.
    std::unique_ptr<za::TZipReader> OpenAgain() const;
    // The plain archive Check() opened; null for an encrypted one or one
    // from a source.
    const za::TZipReader* Reader() const { return reader_.get(); }

    // Streams the script out of the archive (decrypting an encrypted one,
    // whose every chunk is read and authenticated, its directory too);
    // `packed`: the archive's bytes read so far.  `reader`: the plain
    // archive opened (Reader() or OpenAgain(): one per thread); null for an
    // encrypted one or one from a source, which each call reads anew.  Throws what the reading
    // throws (za::EZipReadError, age::AgeError).  REQUIRES: Check() passed.
    void Read(const za::TZipReader* reader, const za::TZipDataSink& sink,
              const std::function<void(uint64_t)>& packed) const;

    const std::string& Path() const { return path_; }
    const TScriptPlan& Plan() const { return plan_; }
    // Whether the script ends with the whole of its fingerprints.
    bool HasFingerprints() const { return has_fingerprints_; }
    const dumpfp::TFingerprints& Fingerprints() const { return expected_; }
    // The guard's dynamic_sql, which every later check of the script keeps.
    bool DynamicSql() const { return dynamic_sql_; }
    // The signature Check() verified; empty where it was given no key.
    const std::optional<age::ArchiveSignature>& Signature() const { return signature_; }

  private:
    void CheckScript(const std::string& path, const std::string& identityFile,
                     const TScriptGuard& guard,
                     const std::function<void(uint64_t done, uint64_t total)>& packed,
                     const age::VerifyKey* verifyKey);
    // Read(), with the plain ZIP's bytes (an encrypted archive's decrypted,
    // a plain one's from a source) added to `plainZip` where given.
    void ReadTapped(const za::TZipReader* reader, const za::TZipDataSink& sink,
                    const std::function<void(uint64_t)>& packed, age::Sha256* plainZip) const;

    std::string path_;
    // What a reading of a file opens: `path_`, or, where a signature is
    // verified, the file verified, held open as `pinned_`.
    std::string file_;
    UniqueFd pinned_;
    TArchiveSource source_;                   // open is empty for a file
    std::unique_ptr<za::TZipReader> reader_;  // a plain archive file
    std::vector<age::Identity> identities_;   // an encrypted one
    size_t member_index_ = 0;                 // the script's, in the plain archive
    TScriptPlan plan_;                        // how the script's sections load
    dumpfp::TFingerprints expected_;
    bool has_fingerprints_ = false;
    bool dynamic_sql_ = true;
    std::optional<age::ArchiveSignature> signature_;
};

}  // namespace restore
