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
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "backup/exit_codes.h"
#include "backup/retention.h"
#include "backup/run_progress.h"
#include "backup/run_stop.h"
#include "backup/user_messages.h"
#include "dump/MySqlDump.h"
#include "mysql/mysql.h"
#include "zip/ZipArchiver.h"

namespace backup {

class TScriptWriter;

// The archive could not be written, closed, read back or put in place.
class EArchiveError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Another run of the same database holds its lock.
class ERunLocked : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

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
    // The names in the site's folder ("dbler/<plate>"); throws when the
    // folder cannot be listed.
    std::function<std::vector<std::string>(const std::string& plate)> List;
    // Deletes `names` from the site's folder, each on its own; returns, for
    // each deletion that failed, its name and the reason.  Throws when the
    // server cannot be reached at all.
    std::function<std::vector<std::pair<std::string, std::string>>(
        const std::string& plate, const std::vector<std::string>& names)>
        Delete;
};

// The site's settings from the table `ayarlar` (first row).
struct TSiteSettings {
    std::optional<int64_t> bulutyedekleme;  // empty for NULL or an empty table
    std::string levhano;                    // UTF-8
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
    // step (yedekleme.ini unreadable, connection refused) throws after the
    // earlier steps took effect; the program shows it and goes on.
    TStartResult Start();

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
    // The settings once read (nothing before the first run that read them).
    const std::optional<TSiteSettings>& Settings() const { return settings_; }

    // Where the archive is written (ends in '/'); unless changed, the
    // executable's folder, or the working folder when the program is
    // installed (paths::DefaultFilesDir).
    std::string OutputDir;
    // The clock; the local time is taken from it.  Replaceable for tests.
    std::function<std::time_t()> Now = [] { return std::time(nullptr); };
    TCloudHooks Cloud;
    // Called with the temporary archive once it is complete on disk, before
    // it is read back and put in place (for tests that damage it).
    std::function<void(const std::string& tempArchive)> AfterArchiveWritten;
    // How far the current (or last) run has come.
    TRunProgress Progress;
    // A stop request for the run; it stays until Stop.Reset().
    TRunStop Stop;
    // The longest the run's session waits for a lock (a table another
    // session holds with LOCK TABLES ... WRITE, a row lock, a DDL's metadata
    // lock), in seconds; then the run ends with the server's error.
    unsigned LockWaitTimeout = 180;
    // Which older archives a successful run removes: beside the new archive
    // (Keep) and, after an upload, in the site's cloud folder (RemoteKeep).
    // Empty policies (the default) remove nothing.  DryRun: the report lists
    // what would be removed and nothing is.
    TKeepPolicy Keep;
    TKeepPolicy RemoteKeep;
    bool DryRun = false;

    // The form's components.
    TMySqlConnection baglanti;
    TMySqlQuery q;
    TMySqlQuery ayarlar;
    TMySqlDump MySqlDump;
    TZipArchiver ZipArchiver1;

  private:
    void CheckDatabaseName() const;
    void CheckConnection();
    void PrepareTableDump();
    // Dumps every table and the other objects straight into a new archive
    // and puts it in place; returns its path.  `started`: the run's start.
    std::string DumpIntoArchive(std::time_t started);
    void DumpOtherObjects(TScriptWriter& writer);
    void ReadSettings();
    // The keep policies after the new archive is in place (and, `uploaded`,
    // on the cloud); each removal, or its failure, is a line added to
    // `report`.  Never throws for a removal or a listing that fails.
    void RemoveOldArchives(const std::string& archivePath, std::string& report);
    void RemoveOldCloudArchives(const std::string& archivePath, std::string& report);

    IUserMessages& messages_;
    std::string database_name_ = "---";
    std::string last_report_;
    std::string last_archive_path_;
    std::optional<TSiteSettings> settings_;
    bool running_ = false;
    TExitCode failure_ = ecSuccess;
};

// "<name>-yedek-YYYY-MM-DD.sql" and "<name>-yedek-YYYY-MM-DD-hh.zip" for a
// local time; `name` is UTF-8.
std::string SqlFileName(const std::string& name, const std::tm& local);
std::string ArchiveFileName(const std::string& name, const std::tm& local);

}  // namespace backup
