// The backup tool without its window: the configuration read at start, the
// one database connection, and the backup run behind "YEDEK AL" (the dump,
// packed into the archive as the rows are read; settings, cloud upload,
// report).  The window (yedekalma) and
// dbvault-run both drive this class; every message goes through
// IUserMessages, so it is driven directly by the tests as well.
//
// Text.  The connection reads through a utf8mb4 session, so table data,
// names and the settings of `ayarlar` arrive as UTF-8 and the script holds
// them as the server sent them.  ip.txt is taken as bytes.  The database name
// in yedekleme.ini may be UTF-8 or, as a Turkish Windows editor saves it,
// Windows-1254; it is UTF-8 from then on (connection, file names, label).
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "age/signature.h"
#include "backup/archive_dialogs.h"
#include "backup/archive_names.h"
#include "backup/exit_codes.h"
#include "backup/retention.h"
#include "backup/retention_run.h"
#include "backup/run_env.h"
#include "backup/run_errors.h"
#include "backup/run_progress.h"
#include "backup/run_stop.h"
#include "backup/shared_snapshot.h"
#include "backup/site_settings.h"
#include "backup/table_chunks.h"
#include "backup/user_messages.h"
#include "dump/MySqlDump.h"
#include "dump/fingerprint.h"
#include "mysql/mysql.h"
#include "record/run_record.h"
#include "zip/ZipArchiver.h"

namespace backup {

class TScriptWriter;
class TTempArchive;

// `name` (plain, unquoted) as one entry of the dump component's table list:
// always in backticks, inner backticks doubled, so a name holding ".", ",",
// ";", a backtick or blanks reaches the dump writer whole.
std::string SingleTableEntry(const std::string& name);

// The cloud upload and registration, done when `bulutyedekleme` is 1.
// Upload() stores the archive and throws on failure; Register() starts the
// registration request without waiting for it.  `plate` is UTF-8.
struct TCloudHooks {
    std::function<void(const std::string& archivePath, const std::string& plate)> Upload;
    std::function<void(const std::string& archiveName, const std::string& plate)> Register;
    // Where the last Upload() went, for the run's record: one result per
    // target it tried (with its location and stored name), also when it
    // threw.  Unset or empty: the record holds one "bulut" result, the
    // Upload()'s own.
    std::function<std::vector<record::TUploadResult>()> Uploaded;
    // The old archives of the site's cloud folder, for RemoteKeep
    // (retention_run.h).
    TListCloud List;
    TDeleteCloud Delete;
    // The same in the object store, for RemoteKeep too.
    TListCloud StoreList;
    TDeleteCloud StoreDelete;
};

class TBackupRun {
  public:
    explicit TBackupRun(IUserMessages& messages);
    ~TBackupRun();
    TBackupRun(const TBackupRun&) = delete;
    TBackupRun& operator=(const TBackupRun&) = delete;

    enum TStartResult { srStarted, srNoLoginFile };

    // Start-up: reads ip.txt and yedekleme.ini from the working directory and
    // opens the connection.  srNoLoginFile: ip.txt is missing; the message has
    // been shown and the program must end (exit code 0).  A failure of a later
    // step (yedekleme.ini unreadable or its name refused by LoadDatabaseName,
    // connection refused) throws after the earlier steps took effect; the
    // program shows it and goes on.
    TStartResult Start();
    // An empty yedekleme.ini: the window connects without a default
    // database and shows an empty name; dbvault-run refuses it.
    bool EmptyDatabaseNameAllowed = true;

    // One backup run ("YEDEK AL").  Shows the report when it succeeds; throws
    // with the message to show when a step fails, and EBackupStopped when
    // Stop was requested before the archive was in place (nothing of the run
    // is left then).  A call made while a run is in progress (from
    // ProcessMessages) returns at once and does nothing.  Returns true when
    // a run was made and ended with the report.
    // Backup() may run on a thread of its own; Progress and Stop may then be
    // used from any other thread while it runs.
    bool Backup();

    bool Running() const { return running_; }

    // The record of the last Backup() (record/run_record.h), whatever its
    // outcome: begun when it starts, ended when it returns or throws, with
    // the archive put in place (name, size, SHA-256 of its bytes), the tables
    // and rows read, the cloud upload, the archives retention removed, and
    // the exit code (ecSignalBase + SIGINT for a stop).
    const record::TRunRecord& LastRecord() const { return record_; }
    // Each Backup() writes its record into OutputDir when it ends (the
    // default); a front end that adds to it (dbvault-run's drill, the exit
    // code of the signal) sets this false and calls SaveRecord itself.
    bool RecordEachRun = true;
    // The program named in the records.
    std::string RecordProgram = "dbvault";
    // Writes `r` into OutputDir (record::WriteRecord); a failure is shown as
    // a warning (ShowError) and is not the run's.
    void SaveRecord(const record::TRunRecord& r);

    // What kind of failure ended the last Start() or Backup() that threw
    // (ecSuccess before any).  A stop is EBackupStopped, not a code here.
    TExitCode FailureCode() const { return failure_; }

    // The cloud upload of the last archive with the settings read (what the
    // hidden button "uploadbtn" does).  Throws when there is nothing to
    // upload or the upload fails.
    void Upload();

    // The database name read from yedekleme.ini, in UTF-8; "---" before.
    const std::string& DatabaseName() const { return database_name_; }
    // The same, for the label.
    const std::string& DatabaseLabel() const { return database_name_; }

    // The archive of the last run that put one in place ("" before).
    const std::string& LastArchivePath() const { return last_archive_path_; }
    const std::string& LastReport() const { return last_report_; }
    // The report's lines of the last Backup() that name the archives local
    // retention removed, each after a CR ("" when none): kept when a later
    // step (the upload) failed, so that what was removed is still said.
    const std::string& LastRemovals() const { return last_removals_; }
    // The settings once read (nothing before the first run that read them).
    const std::optional<TSiteSettings>& Settings() const { return settings_; }

    // Where the archive is written (ends in '/'); unless changed, the
    // executable's folder, or the working folder when the program is
    // installed (paths::DefaultFilesDir).
    std::string OutputDir;
    // The clock and the files of the run (the lock, the temporary archive,
    // its rename, retention's listing and removals) go through Env; not
    // owned, it must outlive the runs.  The local time is taken from its
    // clock: when the run starts (the script's name and date, the temporary
    // archive's name) and when the archive is put in place (its name).
    TRunEnv* Env = &DefaultRunEnv();
    TCloudHooks Cloud;
    // Called with the temporary archive once it is complete on disk, before
    // it is read back and put in place (for tests that damage it: the read
    // back is the ZIP reader's, which opens the file itself).
    std::function<void(const std::string& tempArchive)> AfterArchiveWritten;
    // How far the current (or last) run has come.
    TRunProgress Progress;
    // A stop request for the run; it stays until Stop.Reset().
    TRunStop Stop;
    // The longest the run's session waits for a lock (a table another
    // session holds with LOCK TABLES ... WRITE, a row lock, a DDL's metadata
    // lock), in seconds; then the run ends with the server's error.
    unsigned LockWaitTimeout = 180;
    // How many server sessions read the tables, side by side in one
    // snapshot (table_chunks.h): the run's own and Jobs - 1 more of the
    // same login.  A login that may not hold commits still for their
    // snapshots to begin (no RELOAD right) reads on its own session; a
    // server that takes fewer connections, on as many as it takes.
    unsigned Jobs = kDefaultJobs;
    static constexpr unsigned kDefaultJobs = 2;
    // With Jobs above 1: a table of twice this much data or more (by the
    // server's statistics) is read in key ranges of about this much each.
    int64_t ChunkBytes = TTableChunks::kChunkBytes;
    // The sessions the last run read its tables on (0 before any).
    unsigned SessionsUsed() const { return sessions_used_; }
    // Which older archives a successful run removes: beside the new archive
    // (Keep) and, after an upload, in the site's cloud folder (RemoteKeep).
    // Empty policies (the default) remove nothing.  DryRun: the report lists
    // what would be removed and nothing is.
    TKeepPolicy Keep;
    TKeepPolicy RemoteKeep;
    bool DryRun = false;
    // The Ed25519 private key file (age/signature.h) each archive is signed
    // with once it is verified: the signature goes beside it as
    // "<archive>.zip.sig", is uploaded with it and removed with it.  Read at
    // the start of each run (a key that cannot be used ends the run before
    // anything is read).  Empty: no signature.
    std::string SignKeyFile;

    // The form's components.
    TMySqlConnection baglanti;
    TMySqlQuery q;
    TMySqlQuery ayarlar;
    TMySqlDump MySqlDump;
    TZipArchiver ZipArchiver1;

  private:
    using TRowFingerprints = backup::TRowFingerprints;

    void CheckDatabaseName() const;
    void CheckConnection();
    void PrepareTableDump(const std::string& table);
    // Dumps every table and the other objects straight into a new archive
    // and puts it in place; returns its path.  `started`: the run's start.
    // The steps below, in their order.
    std::string DumpIntoArchive(std::time_t started);
    // A fresh session, the run's others (Jobs), and the snapshot
    // transaction that every table is read in, on each.
    void BeginSnapshot();
    // The snapshot's table list and its statistics (one statement), and
    // the progress estimate.
    void ListTables();
    // A new archive written to `temp`.
    void OpenTempArchive(const TTempArchive& temp);
    // Its one member begun: the script, named and dated by `started` (the
    // rows' moment).
    void BeginScriptMember(const TTempArchive& temp, std::time_t started);
    // The whole script into `writer`: the tables, the other objects, the
    // fingerprints.  EBackupStopped when a stop is asked for.
    void DumpScript(TScriptWriter& writer, TQueryKiller& killer);
    // Each listed table in turn (on several sessions, when there are);
    // returns each table's row fingerprint, and puts the definitions the
    // dump showed into `shown`.
    TRowFingerprints DumpTables(TScriptWriter& writer, dumpfp::TShownDefinitions& shown);
    TRowFingerprints DumpTablesSideBySide(TScriptWriter& writer, TQueryKiller& killer,
                                          dumpfp::TShownDefinitions& shown);
    // The routines, views, triggers and events, each kind only when
    // `objects` (the definitions read) holds one.
    void DumpOtherObjects(TScriptWriter& writer, const dumpfp::TFingerprints& objects);
    // The comment lines a restore checks: `fingerprints`, the definitions,
    // for the tables read, with their `rows`.
    void WriteFingerprints(TScriptWriter& writer, const TRowFingerprints& rows,
                           dumpfp::TFingerprints& fingerprints);
    // The archive (its member ended) closed and read back against what
    // `writer` wrote.
    void CloseAndCheckArchive(const TTempArchive& temp, const TScriptWriter& writer);
    // The archive under its own name; returns its path.
    std::string CommitArchive(TTempArchive& temp);
    // The signature of the archive at `archivePath` (its bytes' digest
    // taken by CloseAndCheckArchive) written beside it; without a key, a
    // signature left there by an earlier archive of the name removed.
    void SignArchive(const std::string& archivePath);
    void ReadSettings();
    // Backup()'s steps; Backup() keeps the record around them.
    bool BackupSteps();
    // The record ended with `outcome` and written unless RecordEachRun is false.
    void FinishRecord(const std::string& outcome, int exitCode, const std::string& message);
    // The removed archives of `removals` (LastRemovals' form) into the record.
    void AddRemovals(const std::string& removals);

    IUserMessages& messages_;
    // The archiver's questions go to messages_.
    TArchiveDialogs archive_dialogs_;
    std::string database_name_ = "---";
    std::string last_report_;
    std::string last_removals_;
    std::string last_archive_path_;
    std::optional<TSiteSettings> settings_;
    // The run's signing key and the digest of its archive's bytes.
    std::optional<age::SignKey> sign_key_;
    age::Sha256::Digest digest_{};
    // The run's sessions beside baglanti, each in the run's snapshot, while
    // the tables are read.
    std::vector<std::unique_ptr<TMySqlConnection>> others_;
    // The tables of the run's database as listed in the snapshot, with
    // their statistics.
    std::vector<TTableEstimate> tables_;
    // The catalog of the run's tables, shared by its sessions' dumps.
    std::shared_ptr<TSharedSchemaCatalog> catalog_;
    TSnapshotPosition snapshot_;
    unsigned sessions_used_ = 0;
    bool running_ = false;
    TExitCode failure_ = ecSuccess;
    record::TRunRecord record_;
    // The archive the current run put in place ("" until it has).
    std::string record_archive_path_;
};

}  // namespace backup
