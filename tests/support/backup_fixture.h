// Shared helpers of the backup tool's tests: a recording message sink, a
// working folder with ip.txt and yedekleme.ini, and archive readers.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/user_messages.h"
#include "net/s3.h"
#include "tests/support/test_env.h"

namespace backup {
// The bytes TScriptWriter gives for `tables` (each a list of script lines),
// computed on the whole text at once.  The oracle for the streaming writer.
std::string CollectedScriptFileBytes(const std::vector<std::vector<std::string>>& tables);
}  // namespace backup

namespace backuptest {

// Records every message; answers questions from a script.
class TRecordingMessages : public backup::IUserMessages {
  public:
    std::vector<std::string> messages;
    std::vector<std::string> errors;
    std::vector<std::string> questions;
    int processCalls = 0;
    int busyDepth = 0;
    std::function<void()> onProcess;
    std::function<TFailureAnswer(const std::string&, bool)> onFailure;

    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    void ProcessMessages() override {
        ++processCalls;
        if (onProcess) onProcess();
    }
    void SetBusy(bool busy) override { busyDepth += busy ? 1 : -1; }
    TFailureAnswer AskProcessFileFailure(const std::string& text, bool canRetry) override {
        questions.push_back(text);
        return onFailure ? onFailure(text, canRetry) : faAbort;
    }
    TOverwriteAnswer AskOverwrite(const std::string& text) override {
        questions.push_back(text);
        return oaNo;
    }
};

// Changes the working directory for the life of the object.
class TCurrentDir {
  public:
    explicit TCurrentDir(const std::string& dir);
    ~TCurrentDir();
    TCurrentDir(const TCurrentDir&) = delete;
    TCurrentDir& operator=(const TCurrentDir&) = delete;

  private:
    std::string previous_;
};

// "host:port" of the test server, as line 1 of ip.txt.
std::string ServerLine();
// Writes ip.txt (server, user, password of the test server unless given)
// and yedekleme.ini (the UTF-8 database name as 1254 bytes, or as given
// when `utf8`) into `dir`.
void WriteConfig(const std::string& dir, const std::string& database, bool utf8 = false);
void WriteLoginFile(const std::string& dir, const std::string& password);
// Writes a file that only its owner may read or write (mode 0600), as a file
// holding a password must be.
void WritePrivateFile(const std::string& path, std::string_view bytes);

// Member names of a ZIP archive, read with Python's zipfile.
std::vector<std::string> ZipMembers(const std::string& archive);
// The bytes of one member, read with unzip -p.
std::string ZipMember(const std::string& archive, const std::string& member);
// "ok" checks of unzip -t, Python's zipfile testzip and 7zz t.
void ExpectArchiveSound(const std::string& archive);

// Every row of every table of `database`, each value in hexadecimal, in
// primary key order: a value-by-value fingerprint of the database.  `sql`
// runs a statement in a database (the shared server's by default).
using SqlRunner = std::function<std::string(const std::string& sql, const std::string& database)>;
std::string Fingerprint(const std::string& database, const SqlRunner& sql = dbvtest::Sql);

// The report of a successful run without its last line, the archive's size
// and the run's duration.  That line is checked here: the size must be the
// archive file's, the duration a "mm:ss" figure.  `separator` is '\r' for
// the message text, '\n' for what dbvault-run prints.
std::string WithoutRunFigures(const std::string& report, const std::string& archive,
                              char separator = '\r');

// The files of a folder, sorted, without the records the runs leave
// there (dbvault-*.json, dbvault-history.jsonl).
std::vector<std::string> FilesIn(const std::string& dir);

// An archive of `database` as dbvault-run makes it: ip.txt and
// yedekleme.ini written into `dir`, the program copied there and run.  The
// archive's path; "" (with a test failure) when the run failed.
std::string ArchiveOfRun(const std::string& dir, const std::string& database);

// `archive` with its script changed by `edit`, zipped again with Info-ZIP
// as `work`/a.zip (`work` is made); its path.
std::string AlteredArchive(const std::string& archive, const std::string& work,
                           const std::function<void(std::string&)>& edit);

// A bucket of its own in the services' S3 store (check
// dbvtest::S3StoreAvailable() first), named "<stem>-<unique>", and emptied
// when the object goes.
class TTestBucket {
  public:
    explicit TTestBucket(const std::string& stem);
    ~TTestBucket();
    TTestBucket(const TTestBucket&) = delete;
    TTestBucket& operator=(const TTestBucket&) = delete;

    // The pid, a counter and a random number: unique among every test of
    // every program running, for buckets, plates and site names.
    const std::string& Unique() const { return unique_; }
    const cloud::S3Settings& Settings() const { return settings_; }
    // A client that waits little before its one retry.
    cloud::S3Client Client() const;
    // bulut.ini's [s3] block for this bucket with `secret` (the store's own,
    // or a wrong one), `endpoint` (the store's when empty), and `extra`
    // lines at its end.
    std::string IniBlock(const std::string& secret, const std::string& extra = {},
                         const std::string& endpoint = {}) const;

  private:
    std::string unique_;
    cloud::S3Settings settings_;
};

}  // namespace backuptest
