#include "backup/backup_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include "backup/archive_check.h"
#include "backup/run_progress.h"
#include "backup/script_writer.h"
#include "base/codepage.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/replace_file.h"
#include "base/scope_guard.h"
#include "base/terminal_line.h"
#include "base/text.h"
#include "base/text_lines.h"
#include "dump/fingerprint.h"
#include "mysql/login_file.h"
#include "zip/dir_manager.h"

namespace backup {
namespace {

constexpr const char* kDatabaseFile = "yedekleme.ini";
constexpr const char* kNoLoginFile = "MySQL Login dosyası yok!";
constexpr const char* kSaved = "Dosyaya başarıyla kaydedildi...";
constexpr const char* kUploaded = "Dosyaya başarıyla buluta yüklendi...";

std::tm LocalTime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

std::string DatePart(const std::tm& local) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return buf;
}

// The first line of yedekleme.ini in UTF-8: taken as it is when it is valid
// UTF-8, otherwise as the Windows-1254 text older installations hold.
std::string DatabaseNameText(const std::string& line) {
    if (codepage::Utf16ToUtf8(codepage::Utf8ToUtf16(line)) == line) return line;
    return codepage::Cp1254ToUtf8(line);
}

// The lock that lets one run at a time write a database's files: an
// exclusive flock on a small file beside them, removed when the run ends.
// A run that opened the file just before the holder removed it finds its
// lock on a name that no longer exists and tries again.
class TRunLock {
  public:
    // `pathForErrors`: the file named when the lock cannot be made (the SQL
    // file, which could not be made in that folder either).
    TRunLock(std::string path, const std::string& database, const std::string& pathForErrors)
        : path_(std::move(path)) {
        for (;;) {
            UniqueFd fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
            if (!fd)
                throw EArchiveError("Cannot create file \"" + pathForErrors + "\". " +
                                    std::strerror(errno));
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
                if (errno == EWOULDBLOCK)
                    throw ERunLocked("Bu veritabanının yedeği zaten alınıyor: " +
                                     text::QuotedForMessage(database));
                throw EArchiveError("Cannot create file \"" + pathForErrors + "\". " +
                                    std::strerror(errno));
            }
            struct stat held {
            }, named{};
            if (::fstat(fd.get(), &held) == 0 && ::stat(path_.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                fd_ = std::move(fd);
                return;
            }
        }
    }
    ~TRunLock() {
        ::unlink(path_.c_str());
        fd_.reset();
    }
    TRunLock(const TRunLock&) = delete;
    TRunLock& operator=(const TRunLock&) = delete;

  private:
    std::string path_;
    UniqueFd fd_;
};

bool IsIntegerType(int type) {
    return type == mtTiny || type == mtShort || type == mtInt24 || type == mtLong ||
           type == mtLongLong;
}

bool IsStringType(const TMySqlField& f) {
    return (f.DataType == mtVarString || f.DataType == mtString || f.DataType == mtVarChar) &&
           f.CharsetNr != 63;
}

}  // namespace

std::string SingleTableEntry(const std::string& name) { return text::BacktickQuoted(name); }

std::string SqlFileName(const std::string& name, const std::tm& local) {
    return name + "-yedek-" + DatePart(local) + ".sql";
}

std::string ArchiveFileName(const std::string& name, const std::tm& local) {
    char hour[8];
    std::snprintf(hour, sizeof hour, "%02d", local.tm_hour);
    return name + "-yedek-" + DatePart(local) + "-" + hour + ".zip";
}

TBackupRun::TBackupRun(IUserMessages& messages)
    : OutputDir(paths::DefaultFilesDir()),
      q(baglanti),
      ayarlar(baglanti),
      ZipArchiver1("ZipArchiver1"),
      messages_(messages) {
    baglanti.Server = "localhost";
    baglanti.Username = "root";
    baglanti.Database = "vantora";
    baglanti.Password.clear();
    baglanti.Port = 3306;
    baglanti.ConnectionTimeout = 15;
    // Longer than any lock wait, so that a lock reports itself; a server
    // that stops answering ends the run instead of holding it for good.
    baglanti.ReadTimeout = 300;
    // Every character of the database reaches the script as the server holds
    // it; a latin5 session would turn what 1254 lacks into '?'.
    baglanti.Options.Charset = "utf8mb4";

    q.Streaming = false;  // the list stays open while each table is dumped
    ayarlar.SQL = "select * from ayarlar";
    ayarlar.Streaming = false;

    MySqlDump.SetConnection(&baglanti);
    dumpfp::UseBackupFormat(MySqlDump);

    ZipArchiver1.SetCompressionLevel(clFastest);
    ZipArchiver1.Options().FlushBuffers = true;
    ZipArchiver1.Options().OEMFileNames = true;
    // With no SQL file beside it the archive is the only copy: each block is
    // inflated again as it is written, and the data is read back before the
    // archive takes its name.
    ZipArchiver1.Options().VerifyStreamMembers = true;
    ZipArchiver1.SetInMemory(false);
    // Zip64 records only when a size or an offset needs them: a script of
    // 4 GiB or more is archived, and smaller archives stay as they were.
    ZipArchiver1.SetZip64Mode(zmAuto);
    ZipArchiver1.SetSpanningMode(smNone);
    ZipArchiver1.SetUnicodeFilenames(false);
    ZipArchiver1.SetEncryptionMethod(caPkzipClassic);
    ZipArchiver1.SetExtractCorruptedFiles(false);
    ZipArchiver1.SetDialogs(&messages_);
}

TBackupRun::~TBackupRun() {
    ZipArchiver1.SetDialogs(nullptr);
    MySqlDump.SQL().SetLineSink({});
    MySqlDump.SetConnection(nullptr);
}

TBackupRun::TStartResult TBackupRun::Start() {
    failure_ = ecSettings;
    if (::access(mysql::kLoginFile, F_OK) != 0) {
        messages_.ShowError(kNoLoginFile);
        return srNoLoginFile;
    }
    mysql::ReadLoginFile(baglanti);

    auto database = text::SplitLines(settings::ReadWholeFile(kDatabaseFile));
    database_name_ = DatabaseNameText(settings::LineOrEmpty(database, 0));
    CheckDatabaseName();
    baglanti.Database = database_name_;
    failure_ = ecDatabase;
    baglanti.Open();
    return srStarted;
}

void TBackupRun::CheckDatabaseName() const {
    // The name becomes part of file names beside the program: a '/' would
    // put them elsewhere, a NUL would cut every path (and the server's
    // name) short, and the longest of the names must fit the file system.
    constexpr size_t kLongestAddition = sizeof(".-yedek-YYYY-MM-DD-hh.zip.XXXXXX") - 1;
    const std::string& name = database_name_;
    if (name.find('/') == std::string::npos && name.find('\0') == std::string::npos &&
        name.size() + kLongestAddition <= NAME_MAX)
        return;
    std::string shown;
    for (char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    throw std::runtime_error("Veritabanı adı dosya adında kullanılamaz: " +
                             text::QuotedForMessage(shown));
}

void TBackupRun::CheckConnection() {
    // A link the server dropped (KILL, wait_timeout, a restart) still looks
    // connected on this side: ask, and open a new one once.
    if (baglanti.Connected() && !baglanti.Ping()) {
        // Results are let go before the link they came from.
        q.Close();
        ayarlar.Close();
        baglanti.Close();
    }
    baglanti.Open();
    baglanti.Execute("SET SESSION lock_wait_timeout = " + std::to_string(LockWaitTimeout) +
                     ", innodb_lock_wait_timeout = " + std::to_string(LockWaitTimeout));
}

void TBackupRun::PrepareTableDump() {
    MySqlDump.SetObjects({doTables, doData});
    MySqlDump.SetTableNameList({SingleTableEntry(q.FieldByName("t").AsString())});
}

bool TBackupRun::Backup() {
    if (running_) return false;
    failure_ = ecSettings;
    CheckDatabaseName();
    running_ = true;
    ScopeGuard endRun([this] {
        running_ = false;
        Progress.SetPhase(rpDone);
    });
    last_report_.clear();
    Progress.Begin();

    std::string archivePath;
    try {
        Stop.ThrowIfRequested();
        const std::time_t started = Now();
        // Only one run at a time writes this database's files.
        TRunLock lock(OutputDir + "." + database_name_ + "-yedek.lock", database_name_,
                      OutputDir + ArchiveFileName(database_name_, LocalTime(started)));
        archivePath = DumpIntoArchive(started);
    } catch (const EBackupStopped&) {
        throw;
    } catch (...) {
        // The server's "interrupted" for the statement the stop ended, or
        // anything else failing meanwhile: the user asked for a stop.
        if (Stop.Requested()) throw EBackupStopped();
        try {
            throw;
        } catch (const ERunLocked&) {
            failure_ = ecLocked;
        } catch (const EArchiveError&) {
            failure_ = ecArchive;
        } catch (const EZAException&) {
            failure_ = ecArchive;
        } catch (const std::runtime_error&) {
            failure_ = ecDatabase;  // the server's errors, an object it does not show
        } catch (...) {
            failure_ = ecOther;
        }
        throw;
    }

    // From here on the archive is in place: a stop request no longer undoes
    // the run.
    std::string removals;
    RemoveOldArchives(archivePath, removals);
    failure_ = ecUpload;
    Progress.SetPhase(rpSettings);
    ReadSettings();
    std::string report = std::string(kSaved) + "\r" + archivePath;
    if (settings_->bulutyedekleme == 1) {
        Progress.SetPhase(rpUpload);
        Upload();
        if (Cloud.Register) {
            std::string name = archivePath.substr(archivePath.rfind('/') + 1);
            Cloud.Register(name, settings_->levhano);
        }
        report += std::string("\r") + kUploaded;
        RemoveOldCloudArchives(archivePath, removals);
    }
    report += removals;
    failure_ = ecSuccess;
    struct stat st {};
    const uint64_t size =
        ::stat(archivePath.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // The run is over: its clock stops, and the report states the time the
    // progress row shows from now on.
    Progress.SetPhase(rpDone);
    report += "\rArşiv boyutu: " + FormatSize(size) +
              ", süre: " + text::ClockText(Progress.Snapshot().elapsedSeconds);
    last_report_ = report;
    messages_.ShowMessage(report);
    return true;
}

void TBackupRun::Upload() {
    if (!settings_ || LastArchivePath().empty())
        throw std::runtime_error("Buluta yüklenecek yedek yok.");
    if (!Cloud.Upload) throw std::runtime_error("Bulut yedekleme bu programda kullanılamıyor.");
    Cloud.Upload(LastArchivePath(), settings_->levhano);
}

std::string TBackupRun::DumpIntoArchive(std::time_t started) {
    messages_.SetBusy(true);
    // A failed run must not leave the window busy for good.
    ScopeGuard notBusy([this] { messages_.SetBusy(false); });

    CheckConnection();
    // Every table is read as of one moment.  REPEATABLE READ is what makes
    // the snapshot last for the whole transaction; the server default may
    // have been changed.
    baglanti.Execute("SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    baglanti.Execute("START TRANSACTION WITH CONSISTENT SNAPSHOT");
    ScopeGuard rollback([this] {
        try {
            baglanti.Execute("ROLLBACK");
        } catch (const std::exception&) {
            // The connection may be gone; the server ends the transaction then.
        }
    });
    q.Close();
    q.SQL = "SELECT TABLE_NAME AS t FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = '" +
            baglanti.EscapeString(database_name_) + "'";
    q.Open();
    Progress.SetEstimate(ReadTableEstimates(baglanti, database_name_));
    // Wakes the run from a long statement when a stop is requested; it goes
    // before the snapshot transaction ends.
    TQueryKiller killer(Stop, baglanti);

    // The script goes straight into the archive's member as it is dumped:
    // no SQL file of the whole size is ever on disk.  The archive is written
    // under a name of its own, made exclusively beside the final one, and
    // takes the final name only once it is complete and read back: an older
    // archive of the same hour stays until then, nothing that looks like an
    // archive is left by a failed run, and a link planted under either name
    // is never written through.
    const std::string shownPath = OutputDir + ArchiveFileName(database_name_, LocalTime(started));
    std::string tempPath =
        OutputDir + "." + ArchiveFileName(database_name_, LocalTime(started)) + ".XXXXXX";
    mode_t mask = ::umask(0);
    ::umask(mask);
    {
        UniqueFd fd(::mkostemp(tempPath.data(), O_CLOEXEC));
        if (!fd)
            throw EArchiveError("Cannot create file \"" + shownPath + "\". " +
                                std::strerror(errno));
        ::fchmod(fd.get(), 0666 & ~mask);
    }
    ScopeGuard removeTemp([&] { ::unlink(tempPath.c_str()); });
    // Runs one step of the archive's writing; its messages name the final
    // archive, not the temporary file that is gone after a failure.
    auto archiveStep = [&](auto&& step) {
        try {
            step();
        } catch (const std::runtime_error& e) {
            std::string text = e.what();
            for (size_t at; (at = text.find(tempPath)) != std::string::npos;)
                text.replace(at, tempPath.size(), shownPath);
            throw EArchiveError(text);
        }
    };
    ZipArchiver1.SetFileName(tempPath);
    ZipArchiver1.OpenArchive(kOpenModeCreate);
    ZipArchiver1.SetBaseDir("");
    // Gives up a member begun and closes the archive on every path.
    ScopeGuard closeArchive([this] { ZipArchiver1.CloseArchive(); });
    // The member is named and dated by the moment the snapshot was taken:
    // the rows are as of then.
    archiveStep([&] {
        ZipArchiver1.BeginStreamMember(SqlFileName(database_name_, LocalTime(started)), started,
                                       S_IFREG | (0666 & ~mask));
    });
    TScriptWriter writer([&](const char* data, size_t length) {
        archiveStep([&] { ZipArchiver1.WriteStreamMember(data, length); });
    });

    const auto stopIfRequested = [&] {
        if (Stop.Requested()) {
            // The server's statement ends before the dump writer closes
            // its result, which would otherwise read the rest of the table.
            killer.WaitForKill();
            throw EBackupStopped();
        }
    };
    // A line holding a large value comes in parts, which go on into the
    // archive as they come: the value's text is never held whole.
    MySqlDump.SQL().SetLineSink(
        [&](std::string_view line) {
            stopIfRequested();
            writer.AddLine(line);
            Progress.OnLine(line);
        },
        [&](std::string_view part) {
            stopIfRequested();
            writer.AddPart(part);
            Progress.OnLine(part, false);
        });
    // Each row's text goes into its table's fingerprint as it is written.
    std::map<std::string, dumpfp::TTableFingerprint> rows;
    dumpfp::TRowHasher hasher;
    ScopeGuard noSink([this] {
        MySqlDump.SQL().SetLineSink({});
        MySqlDump.OnRowWritten = {};
    });
    for (int number = 1; !q.Eof(); q.Next(), ++number) {
        messages_.ProcessMessages();
        Stop.ThrowIfRequested();
        Progress.BeginTable(q.FieldByName("t").AsString(), number);
        dumpfp::TTableFingerprint& table = rows[q.FieldByName("t").AsString()];
        MySqlDump.OnRowWritten = [&hasher, &table](std::string_view part, bool last) {
            hasher.Add(table, part, last);
        };
        PrepareTableDump();
        MySqlDump.SQL().Clear();
        try {
            MySqlDump.Backup();
        } catch (const EMySqlError& e) {
            // Which table could not be read (a lock, a lost server) is what
            // the user needs to know first.
            throw EMySqlError(e.Code(), "\"" + q.FieldByName("t").AsString() +
                                            "\" tablosu yedeklenemedi: " + e.what());
        }
        writer.EndTablePart();
    }
    MySqlDump.OnRowWritten = {};
    DumpOtherObjects(writer);
    // What a restore must give back, as of the snapshot: comment lines at
    // the script's end.
    dumpfp::TFingerprints fingerprints;
    dumpfp::ReadDefinitions(baglanti, database_name_, fingerprints);
    // A table made or dropped while the run went on is in one list only: it
    // is not part of the snapshot's promise.
    for (auto it = fingerprints.tables.begin(); it != fingerprints.tables.end();) {
        auto read = rows.find(it->first);
        if (read == rows.end()) {
            it = fingerprints.tables.erase(it);
            continue;
        }
        it->second.rows = read->second.rows;
        it->second.content = read->second.content;
        ++it;
    }
    for (const std::string& line : fingerprints.Lines()) writer.AddLine(line);
    writer.EndTablePart();
    writer.Finish();
    rollback.Dismiss();
    baglanti.Execute("COMMIT");

    Progress.SetPhase(rpArchive);
    archiveStep([&] { ZipArchiver1.EndStreamMember(); });
    closeArchive.Dismiss();
    ZipArchiver1.CloseArchive();
    if (AfterArchiveWritten) AfterArchiveWritten(tempPath);
    try {
        CheckSingleMemberArchive(tempPath, writer.Crc32(), writer.Size(),
                                 ZipArchiver1.LastStreamMemberPackedCrc());
    } catch (const std::runtime_error& e) {
        throw EArchiveError("Arşiv doğrulanamadı (" + std::string(e.what()) + "):\r" + shownPath);
    }
    Stop.ThrowIfRequested();
    const std::string archivePath = OutputDir + ArchiveFileName(database_name_, LocalTime(Now()));
    // The archive's data was synced when it was closed.
    if (int err = files::CommitReplacement(tempPath, archivePath))
        throw EArchiveError("Cannot create file \"" + archivePath + "\". " + std::strerror(err));
    removeTemp.Dismiss();
    ZipArchiver1.SetFileName(archivePath);
    last_archive_path_ = archivePath;
    return archivePath;
}

void TBackupRun::DumpOtherObjects(TScriptWriter& writer) {
    // After the rows of every table, in an order that restores: routines (a
    // view may call a function), views, then triggers (so that loading the
    // rows fires none) and events.  Accounts are not part of a database's
    // backup.  The dump writer writes each kind, routines, triggers and
    // events under the SQL mode they were defined with; a kind the database
    // does not hold leaves no part.
    const std::string db = "'" + baglanti.EscapeString(database_name_) + "'";
    auto any = [this](const std::string& countSql) {
        TMySqlQuery count(baglanti);
        count.SQL = countSql;
        count.Open();
        const bool found = count.Field(0).AsString() != "0";
        count.Close();
        return found;
    };
    auto dump = [&](TMySqlDumpObjects objects) {
        messages_.ProcessMessages();
        MySqlDump.SetObjects(objects);
        MySqlDump.SetTableNameList({});
        MySqlDump.SetStoredProcNames("");
        MySqlDump.SetTriggerNames("");
        MySqlDump.SQL().Clear();
        MySqlDump.Backup();
        writer.EndTablePart();
    };
    if (any("SELECT COUNT(*) FROM INFORMATION_SCHEMA.ROUTINES WHERE ROUTINE_SCHEMA = " + db))
        dump({doStoredProcs});
    if (any("SELECT COUNT(*) FROM INFORMATION_SCHEMA.VIEWS WHERE TABLE_SCHEMA = " + db))
        dump({doViews});
    if (any("SELECT (SELECT COUNT(*) FROM INFORMATION_SCHEMA.TRIGGERS WHERE TRIGGER_SCHEMA = " +
            db + ") + (SELECT COUNT(*) FROM INFORMATION_SCHEMA.EVENTS WHERE EVENT_SCHEMA = " + db +
            ")"))
        dump({doTriggers, doEvents});
}

void TBackupRun::ReadSettings() {
    if (settings_) return;  // read once per program run
    ayarlar.Open();
    // Fields that do not fit leave the query closed, so the next run reads
    // the table again.
    ScopeGuard closeUnlessRead([this] { ayarlar.Close(); });
    {
        const TMySqlField* bulut = ayarlar.FindField("bulutyedekleme");
        const TMySqlField* levha = ayarlar.FindField("levhano");
        if (!bulut) throw std::runtime_error("ayarlar: Field 'bulutyedekleme' not found");
        if (!levha) throw std::runtime_error("ayarlar: Field 'levhano' not found");
        if (!IsIntegerType(bulut->DataType))
            throw std::runtime_error(
                "ayarlar: Type mismatch for field 'bulutyedekleme', expecting: SmallInt");
        if (!IsStringType(*levha))
            throw std::runtime_error(
                "ayarlar: Type mismatch for field 'levhano', expecting: String");
        TSiteSettings s;
        if (!ayarlar.Eof()) {
            if (!bulut->IsNull()) {
                const std::string value = bulut->AsString();
                try {
                    s.bulutyedekleme = std::stoll(value);
                } catch (const std::out_of_range&) {
                    throw std::runtime_error("ayarlar tablosundaki bulutyedekleme değeri " + value +
                                             " çok büyük: buluta yüklemek için 1, yüklememek "
                                             "için 0 olmalı.");
                }
            }
            s.levhano = levha->AsString();
        }
        settings_ = std::move(s);
    }
    closeUnlessRead.Dismiss();
}

namespace {

// The name of `path` without its folder.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

void TBackupRun::RemoveOldArchives(const std::string& archivePath, std::string& report) {
    if (Keep.Empty()) return;
    std::vector<std::string> names;
    {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(OutputDir.c_str()), &::closedir);
        if (!dir) {
            report += "\rEski yedekler listelenemedi: " + OutputDir + ": " + std::strerror(errno);
            return;
        }
        while (const dirent* entry = ::readdir(dir.get())) names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());
    const std::string made = BaseName(archivePath);
    for (const auto& name :
         ArchivesToRemove(names, database_name_, LocalTime(Now()), Keep, false)) {
        if (name == made) continue;  // the archive of this run stays whatever the clock says
        if (DryRun) {
            report += "\rSilinecek eski yedek (deneme): " + name;
        } else if (::unlink((OutputDir + name).c_str()) == 0 || errno == ENOENT) {
            report += "\rSilinen eski yedek: " + name;
        } else {
            report += "\rEski yedek silinemedi: " + name + ": " + std::strerror(errno);
        }
    }
}

void TBackupRun::RemoveOldCloudArchives(const std::string& archivePath, std::string& report) {
    if (RemoteKeep.Empty() || !Cloud.List || !Cloud.Delete) return;
    const std::string made = BaseName(archivePath);
    try {
        std::vector<std::string> names = Cloud.List(settings_->levhano);
        std::sort(names.begin(), names.end());
        std::vector<std::string> remove;
        for (auto& name :
             ArchivesToRemove(names, database_name_, LocalTime(Now()), RemoteKeep, true)) {
            // The copy just stored, plain or encrypted, stays.
            if (name != made && name != made + ".age") remove.push_back(name);
        }
        if (remove.empty()) return;
        if (DryRun) {
            for (const auto& name : remove)
                report += "\rBuluttan silinecek eski yedek (deneme): " + name;
            return;
        }
        auto failed = Cloud.Delete(settings_->levhano, remove);
        for (const auto& name : remove) {
            auto it = std::find_if(failed.begin(), failed.end(),
                                   [&](const auto& f) { return f.first == name; });
            if (it == failed.end())
                report += "\rBuluttan silinen eski yedek: " + name;
            else
                report += "\rBuluttaki eski yedek silinemedi: " + name + ": " + it->second;
        }
    } catch (const std::exception& e) {
        report += "\rBuluttaki eski yedekler silinemedi: " + std::string(e.what());
    }
}

}  // namespace backup
