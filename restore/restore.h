// Putting a database back from a backup archive, and the restore drill.
//
// A restore reads the archive's script, never extracting it to disk: first
// whole, so that a damaged archive (its CRC-32, a cut) fails before any
// statement runs, the fingerprints at its end are known, and the script's
// sections are planned (archive_script.h); then it runs the statements on
// the target database (target_database.h; each statement checked first, see
// statement_guard.h) on N sessions (Jobs), each reading the script again
// for itself, so that tables load side by side where nothing links them
// (script_load.h, load_schedule.h).  The tables and rows are loaded as an
// account made for the run with rights on the target alone
// (load_account.h), so that the server refuses whatever of the script
// reaches further; the views, routines, triggers and events are made
// afterwards, once every row is in, by the login, with the login as their
// definer (script_objects.h).  At the end the restored database is
// read back and compared with the fingerprints the backup took inside its
// snapshot (comparison.h).
//
// With a public key to verify with (VerifyKey), the first reading also
// checks the archive's signature (age/signature.h): an archive that does not
// verify is refused before anything changes, and one that does is authentic
// enough to have its objects made with the definers it names.
//
// An archive encrypted to the operator's key (<archive>.zip.age) is read
// through the age decryptor with the operator's identity file, both times.
// An archive in a store is read through the readings its source gives
// (archive_source.h), both times too, nothing of it written to disk.
//
// A drill restores into a scratch database with a random name on the same
// server, compares, and drops it whatever happens; its events are made
// disabled.  A drill whose login may not make the load account loads with
// the login's own rights, and its report says so.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mysql/mysql.h"
#include "restore/archive_script.h"
#include "restore/archive_source.h"

namespace restore {

// The outcome, as the exit status of dbvault-restore gives it.  A script
// tells by it whose fault a failure is: the server's or the settings' (1),
// the archive's (4, 5, 6), the operator's key (7), or that the archive is
// not the one its signer signed (8).
enum TRestoreStatus {
    rsEqual = 0,             // restored; equal to the fingerprints, or none to compare with
    rsCouldNotRun = 1,       // nothing or not all restored: the server, the login, its rights,
                             // a refused target
    rsUsage = 2,             // the command line
    rsDiffers = 3,           // restored, but not equal to what was backed up
    rsArchiveDamaged = 4,    // the archive cannot be opened or read, or it is damaged
    rsStatementFailed = 5,   // a statement of the script failed on the server
    rsStatementRefused = 6,  // a statement of the script was refused by the restore's check
    rsIdentityUnusable = 7,  // the identity file: none given, unreadable, open to others,
                             // not an age identity, or not the key the archive was made for
    rsSignatureRefused = 8,  // --verify-with: the signature is missing, by another key, or not
                             // of the archive's bytes
};

// A restore that did not come to its end.  what() says why, naming the
// script's line, the table and the server's words where a statement failed;
// Status() is the exit status it gives.
class ERestoreFailed : public std::runtime_error {
  public:
    explicit ERestoreFailed(const std::string& what, TRestoreStatus status = rsCouldNotRun)
        : std::runtime_error(what), status_(status) {}
    TRestoreStatus Status() const { return status_; }

  private:
    TRestoreStatus status_;
};

// The archive is at fault: damaged, or its script does not restore (a
// statement the server rejects or the restore refuses).  Other failures lie
// with the server, the rights or the settings.
class EArchiveFault : public ERestoreFailed {
  public:
    explicit EArchiveFault(const std::string& what, TRestoreStatus status = rsArchiveDamaged)
        : ERestoreFailed(what, status) {}
};

// A statement of the script failed on the server (rsStatementFailed) or
// was refused by the restore's check (rsStatementRefused).
class EScriptStatementFault : public EArchiveFault {
  public:
    EScriptStatementFault(const std::string& what, bool refused)
        : EArchiveFault(what, refused ? rsStatementRefused : rsStatementFailed) {}
};

// The identity file cannot open the archive; what() names why.
class EIdentityUnusable : public ERestoreFailed {
  public:
    explicit EIdentityUnusable(const std::string& what)
        : ERestoreFailed(what, rsIdentityUnusable) {}
};

// The archive's signature does not verify with the key given; nothing was
// restored.  The archive (or its signature) is at fault.
class ESignatureRefused : public EArchiveFault {
  public:
    explicit ESignatureRefused(const std::string& what) : EArchiveFault(what, rsSignatureRefused) {}
};

// Stopped on request; what() says what the target holds.
class ERestoreStopped : public ERestoreFailed {
  public:
    using ERestoreFailed::ERestoreFailed;
};

struct TRestoreProgress {
    enum Phase { kChecking, kRestoring, kComparing, kDropping } phase = kChecking;
    uint64_t packed_done = 0;  // of the member's packed bytes, in this phase
    uint64_t packed_total = 0;
    std::string table;  // the table being restored or compared
    uint64_t rows = 0;  // rows restored so far
};

struct TRestoreResult {
    std::string database;   // the target (the scratch database of a drill)
    bool compared = false;  // the archive had fingerprints
    size_t differences = 0;
    std::vector<std::string> comparison;  // one line per table and object
    uint64_t statements = 0;
    uint64_t rows = 0;
    // The account the tables and rows were loaded as, 'name'@'host'; ""
    // where the login's own rights loaded them.
    std::string account;
    // How the script was loaded, for the report (the account, the rights,
    // the signature, the objects whose definer was replaced).
    std::vector<std::string> notes;
    // The key id of the signature verified; "" where none was.
    std::string signer;
    double seconds = 0;  // the whole restore (a drill: restore, compare and drop)
    TRestoreStatus Status() const { return differences ? rsDiffers : rsEqual; }
};

// The sessions a restore loads and compares on unless told otherwise: what
// suits a small server, the processors of this machine, 2 to 4.
int DefaultJobs();
// The most sessions a restore loads on.
inline constexpr int kMaxJobs = 64;

class TRestore {
  public:
    // `login`: server, port, user and password; opened by the restore (with
    // a utf8mb4 session), its Database is not used.
    explicit TRestore(TMySqlConnection& login) : c_(login) {}

    std::string Archive;
    // An archive read from elsewhere (a store) instead of the file Archive
    // names, when its open is set: read as a stream by every reading.
    TArchiveSource Source;
    // Where the login's server and port were named, for the message when it
    // cannot be reached: mysql::LoginFileSource() or "komut satırı".
    std::string LoginSource = "komut satırı";
    // An identity file of age for an encrypted archive (<archive>.zip.age);
    // it must not be readable by group or others.
    std::string IdentityFile;
    // The target database; ignored by a drill.
    std::string Database;
    // An existing target that holds tables is dropped and made again with
    // its character set and collation; without it such a target is refused.
    bool Replace = false;
    bool Drill = false;
    // Loads with the login's own rights, and makes objects with the
    // definers the archive names, instead of through the load account:
    // for an archive whose origin the operator vouches for.  Without it a
    // restore whose login may not make that account is refused (a drill
    // then loads with the login's rights).
    bool TrustArchive = false;
    // The public key the archive's signature (<archive>.zip.sig) must verify
    // with, in the first reading, before any statement runs; otherwise the
    // restore is refused (ESignatureRefused).  An archive that verifies has
    // its objects made with the definers it names; the load account still
    // loads its tables and rows.  Without a key nothing is verified, and the
    // report says so.
    std::optional<age::VerifyKey> VerifyKey;
    // The sessions the script is loaded and read back on: tables side by
    // side, and the rows of one shared out (1..kMaxJobs).  dbvault-restore
    // gives DefaultJobs() unless told.
    int Jobs = 2;
    // How long a statement of the load may run without progress before it
    // is ended (on the server too) and the restore with it.
    std::chrono::seconds StatementTimeLimit{600};
    // Called often while the restore goes on (between statements).
    std::function<void(const TRestoreProgress&)> OnProgress;
    // Set (from any thread or a signal handler) to stop after the current
    // statement.
    std::atomic<bool>* StopFlag = nullptr;

    // Throws ERestoreFailed (or ERestoreStopped); the result tells whether
    // the restored database equals the backup.
    TRestoreResult Run();

  private:
    void Progress();
    bool Stopping() const { return StopFlag && StopFlag->load(); }

    TMySqlConnection& c_;
    TArchiveScript archive_;
    TRestoreProgress progress_;
};

}  // namespace restore
