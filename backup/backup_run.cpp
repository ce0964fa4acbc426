#include "backup/backup_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include "age/digest.h"
#include "backup/archive_check.h"
#include "backup/login_rights.h"
#include "backup/run_lock.h"
#include "backup/run_progress.h"
#include "backup/run_settings.h"
#include "backup/script_writer.h"
#include "backup/table_chunks.h"
#include "backup/temp_archive.h"
#include "base/paths.h"
#include "base/replace_file.h"
#include "base/scope_guard.h"
#include "base/terminal_line.h"
#include "base/text.h"
#include "dump/fingerprint.h"
#include "mysql/login_file.h"

namespace backup {
namespace {

constexpr const char* kNoLoginFile = "MySQL Login dosyası yok!";
constexpr const char* kSaved = "Dosyaya başarıyla kaydedildi...";
constexpr const char* kUploaded = "Dosyaya başarıyla buluta yüklendi...";

// The name of `path` without its folder.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

std::string SingleTableEntry(const std::string& name) { return text::BacktickQuoted(name); }

TBackupRun::TBackupRun(IUserMessages& messages)
    : OutputDir(paths::DefaultFilesDir()),
      q(baglanti),
      ayarlar(baglanti),
      ZipArchiver1("ZipArchiver1"),
      messages_(messages),
      archive_dialogs_(messages) {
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

    q.Streaming = false;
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
    ZipArchiver1.SetDialogs(&archive_dialogs_);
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

    database_name_ = LoadDatabaseName(kDatabaseFile, EmptyDatabaseNameAllowed);
    CheckDatabaseName();
    baglanti.Database = database_name_;
    failure_ = ecDatabase;
    baglanti.Open();
    return srStarted;
}

void TBackupRun::CheckDatabaseName() const { CheckDatabaseNameForFiles(database_name_); }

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

void TBackupRun::PrepareTableDump(const std::string& table) {
    MySqlDump.SetObjects({doTables, doData});
    MySqlDump.SetTableNameList({SingleTableEntry(table)});
}

bool TBackupRun::Backup() {
    if (running_) return false;
    record_ = record::TRunRecord{};
    record_.program = RecordProgram;
    record_.version = DBV_VERSION;
    record_.site = database_name_ == "---" ? "" : database_name_;
    record_.started = std::chrono::system_clock::now();
    record_archive_path_.clear();
    try {
        const bool done = BackupSteps();
        FinishRecord(done ? "success" : "failure", done ? ecSuccess : ecOther, "");
        return done;
    } catch (const EBackupStopped& e) {
        FinishRecord("stopped", ecSignalBase + SIGINT, e.what());
        throw;
    } catch (const std::exception& e) {
        FinishRecord("failure", failure_, e.what());
        throw;
    }
}

void TBackupRun::FinishRecord(const std::string& outcome, int exitCode,
                              const std::string& message) {
    record_.ended = std::chrono::system_clock::now();
    record_.outcome = outcome;
    record_.exit_code = exitCode;
    record_.message = message;
    std::replace(record_.message.begin(), record_.message.end(), '\r', '\n');
    record_.site = database_name_ == "---" ? "" : database_name_;
    const TProgressSnapshot progress = Progress.Snapshot();
    record_.tables = uint64_t(std::max(progress.tableCount, 0));
    record_.rows = uint64_t(std::max<int64_t>(progress.rows, 0));
    if (!record_archive_path_.empty()) {
        record::TArchiveInfo info;
        info.name = BaseName(record_archive_path_);
        if (Env->FileSize(record_archive_path_, info.bytes) != 0) info.bytes = 0;
        info.sha256 = age::HexText(digest_.data(), digest_.size());
        record_.archive = info;
    }
    if (RecordEachRun) SaveRecord(record_);
}

void TBackupRun::SaveRecord(const record::TRunRecord& r) {
    try {
        record::WriteRecord(OutputDir.empty() ? "." : OutputDir, r);
    } catch (const std::exception& e) {
        messages_.ShowError(std::string("Uyarı: çalışma kaydı yazılamadı: ") + e.what());
    }
}

void TBackupRun::AddRemovals(const std::string& removals) {
    // The report's lines that name an archive removed, here, in the cloud
    // folder or in the store; the cloud's and the store's with their place.
    static const std::pair<const char*, const char*> kRemoved[] = {
        {"Silinen eski yedek: ", ""},
        {"Buluttan silinen eski yedek: ", "bulut:"},
        {"S3 deposundan silinen eski yedek: ", "s3:"},
    };
    record_.removed.clear();
    size_t pos = 0;
    while (pos <= removals.size()) {
        size_t end = removals.find('\r', pos);
        if (end == std::string::npos) end = removals.size();
        const std::string line = removals.substr(pos, end - pos);
        for (const auto& [prefix, place] : kRemoved)
            if (line.rfind(prefix, 0) == 0)
                record_.removed.push_back(place + line.substr(std::strlen(prefix)));
        pos = end + 1;
    }
}

bool TBackupRun::BackupSteps() {
    failure_ = ecSettings;
    CheckDatabaseName();
    running_ = true;
    ScopeGuard endRun([this] {
        running_ = false;
        Progress.SetPhase(rpDone);
    });
    last_report_.clear();
    last_removals_.clear();
    Progress.Begin();
    sign_key_.reset();
    if (!SignKeyFile.empty()) {
        try {
            sign_key_.emplace(age::SignKey::ReadFile(SignKeyFile));
        } catch (const age::SignatureError& e) {
            throw std::runtime_error(e.what());
        }
    }

    std::string archivePath;
    try {
        Stop.ThrowIfRequested();
        const std::time_t started = Env->Now();
        // Only one run at a time writes this database's files.
        TRunLock lock(*Env, OutputDir + RunLockFileName(database_name_), database_name_,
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
    const TRetentionRun retention{*Env, database_name_, BaseName(archivePath), DryRun};
    RemoveOldArchives(retention, OutputDir, Keep, removals);
    last_removals_ = removals;
    record_archive_path_ = archivePath;
    failure_ = ecUpload;
    Progress.SetPhase(rpSettings);
    ReadSettings();
    std::string report = std::string(kSaved) + "\r" + archivePath;
    if (sign_key_)
        report += "\rİmza: " + age::SignaturePath(archivePath) + " (anahtar " +
                  sign_key_->Public().Id() + ")";
    if (settings_->bulutyedekleme == 1) {
        Progress.SetPhase(rpUpload);
        auto recordUploads = [this](bool ok, const std::string& message) {
            std::vector<record::TUploadResult> targets;
            if (Cloud.Uploaded) targets = Cloud.Uploaded();
            if (targets.empty()) targets.push_back({"bulut", ok, message, "", ""});
            record_.uploads.insert(record_.uploads.end(), targets.begin(), targets.end());
        };
        try {
            Upload();
        } catch (const std::exception& e) {
            recordUploads(false, e.what());
            AddRemovals(removals);
            throw;
        }
        recordUploads(true, "");
        if (Cloud.Register) Cloud.Register(BaseName(archivePath), settings_->levhano);
        report += std::string("\r") + kUploaded;
        RemoveOldCloudArchives(retention, Cloud.List, Cloud.Delete, settings_->levhano, RemoteKeep,
                               removals);
        RemoveOldStoreArchives(retention, Cloud.StoreList, Cloud.StoreDelete, settings_->levhano,
                               RemoteKeep, removals);
    }
    AddRemovals(removals);
    report += removals;
    failure_ = ecSuccess;
    uint64_t size = 0;
    if (Env->FileSize(archivePath, size) != 0) size = 0;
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

    BeginSnapshot();
    ScopeGuard rollback([this] {
        others_.clear();  // their transactions end with them
        try {
            baglanti.Execute("ROLLBACK");
        } catch (const std::exception&) {
            // The connection may be gone; the server ends the transaction then.
        }
    });
    // While the run's session checks its rights and lists the tables, two
    // of the others read the tables' catalog for the dumps.  Every session
    // reads in the snapshot's transaction until the run ends: a table one
    // began to read keeps its definition, and the other parts of it are
    // planned by the catalog alone.
    catalog_ = std::make_shared<TSharedSchemaCatalog>(true);
    std::jthread readCatalog;
    if (!others_.empty())
        readCatalog = std::jthread([this] {
            try {
                catalog_->ReadNow(*others_.front(), database_name_,
                                  others_.size() > 1 ? others_[1].get() : nullptr);
            } catch (const std::exception&) {
                // Then the dumps read it themselves, and fail as they do.
            }
        });
    CheckBackupRights(baglanti, database_name_);
    ListTables();
    if (readCatalog.joinable()) readCatalog.join();
    // Wakes the run from a long statement when a stop is requested; it goes
    // before the snapshot transaction ends.
    TQueryKiller killer(Stop, baglanti);

    // The script goes straight into the archive's member as it is dumped:
    // no SQL file of the whole size is ever on disk.
    TTempArchive temp(*Env, OutputDir, ArchiveFileName(database_name_, LocalTime(started)));
    OpenTempArchive(temp);
    // As many threads deflate (and inflate again to check) the script as
    // there are sessions reading it: with one, the one thread of old.
    ZipArchiver1.Options().StreamThreads = std::max(1u, Jobs);
    // Gives up a member begun and closes the archive on every path.
    ScopeGuard closeArchive([this] { ZipArchiver1.CloseArchive(); });
    BeginScriptMember(temp, started);
    TScriptWriter writer([&](const char* data, size_t length) {
        temp.Step([&] { ZipArchiver1.WriteStreamMember(data, length); });
    });
    DumpScript(writer, killer);
    writer.Finish();
    rollback.Dismiss();
    baglanti.Execute("COMMIT");

    Progress.SetPhase(rpArchive);
    temp.Step([&] { ZipArchiver1.EndStreamMember(); });
    closeArchive.Dismiss();
    CloseAndCheckArchive(temp, writer);
    Stop.ThrowIfRequested();
    const std::string archivePath = CommitArchive(temp);
    SignArchive(archivePath);
    return archivePath;
}

void TBackupRun::BeginSnapshot() {
    CheckConnection();
    others_.clear();
    std::vector<TMySqlConnection*> sessions{&baglanti};
    // The other sessions are opened side by side: each waits on the server's
    // handshake, not on the others.
    std::vector<std::unique_ptr<TMySqlConnection>> opened(std::max(1u, Jobs) - 1);
    std::vector<std::exception_ptr> failures(opened.size());
    {
        std::vector<std::jthread> openers;
        for (size_t i = 0; i < opened.size(); ++i) {
            auto& c = opened[i];
            c = std::make_unique<TMySqlConnection>();
            c->SetLogin(baglanti);
            c->Database = baglanti.Database;
            c->ConnectionTimeout = baglanti.ConnectionTimeout;
            c->ReadTimeout = baglanti.ReadTimeout;
            c->Options.Charset = baglanti.Options.Charset;
            openers.emplace_back([this, &c, &failure = failures[i]] {
                try {
                    try {
                        c->Open();
                    } catch (const EMySqlError&) {
                        c.reset();  // the server takes no more connections: fewer read
                        return;
                    }
                    c->Execute(
                        "SET SESSION lock_wait_timeout = " + std::to_string(LockWaitTimeout) +
                        ", innodb_lock_wait_timeout = " + std::to_string(LockWaitTimeout));
                } catch (...) {
                    failure = std::current_exception();
                }
            });
        }
    }  // joins
    for (const auto& f : failures)
        if (f) std::rethrow_exception(f);
    for (auto& c : opened) {
        if (!c) continue;
        sessions.push_back(c.get());
        others_.push_back(std::move(c));
    }
    // Every table is read as of one moment, on each session.
    snapshot_ = BeginSharedSnapshot(sessions);
    others_.resize(sessions.size() - 1);
    sessions_used_ = unsigned(sessions.size());
}

void TBackupRun::ListTables() {
    q.Close();
    tables_ = ReadTableEstimates(baglanti, database_name_);
    Progress.SetEstimate(tables_);
}

void TBackupRun::OpenTempArchive(const TTempArchive& temp) {
    ZipArchiver1.SetFileName(temp.Path());
    ZipArchiver1.OpenArchive(kOpenModeCreate);
    ZipArchiver1.SetBaseDir("");
}

void TBackupRun::BeginScriptMember(const TTempArchive& temp, std::time_t started) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The member is named and dated by the moment the snapshot was taken:
    // the rows are as of then.
    temp.Step([&] {
        ZipArchiver1.BeginStreamMember(SqlFileName(database_name_, LocalTime(started)), started,
                                       S_IFREG | (0666 & ~mask));
    });
}

void TBackupRun::DumpScript(TScriptWriter& writer, TQueryKiller& killer) {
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
    ScopeGuard noSink([this] {
        MySqlDump.SQL().SetLineSink({});
        MySqlDump.OnRowWritten = {};
    });
    // Where the binary log stood: a point-in-time restore goes on from it.
    if (const std::string line = snapshot_.CommentLine(); !line.empty()) writer.AddLine(line);
    dumpfp::TShownDefinitions shown;
    const TRowFingerprints rows =
        Jobs <= 1 ? DumpTables(writer, shown) : DumpTablesSideBySide(writer, killer, shown);
    // The definitions are read before the other objects are dumped: their
    // list tells which kinds the database holds.
    dumpfp::TFingerprints fingerprints;
    dumpfp::ReadDefinitions(baglanti, database_name_, fingerprints, {}, &shown);
    DumpOtherObjects(writer, fingerprints);
    WriteFingerprints(writer, rows, fingerprints);
}

namespace {

// Keeps each table's definition as the dump showed it in `shown`.
void KeepDefinitions(TMySqlDump& dump, dumpfp::TShownDefinitions& shown) {
    dump.OnTableDefinition = [&shown](const std::string& table, std::string_view create,
                                      std::string_view sqlMode) {
        shown[table] = {std::string(create), std::string(sqlMode)};
    };
}

}  // namespace

TBackupRun::TRowFingerprints TBackupRun::DumpTables(TScriptWriter& writer,
                                                    dumpfp::TShownDefinitions& shown) {
    // Each row's text goes into its table's fingerprint as it is written.
    TRowFingerprints rows;
    dumpfp::TRowHasher hasher;
    // The tables are dumped one run each on the snapshot's session: its
    // settings and the tables' catalog are taken once for all of them.
    KeepDefinitions(MySqlDump, shown);
    ScopeGuard forget([this] { MySqlDump.OnTableDefinition = {}; });
    TMySqlDumpSeries series(MySqlDump);
    int number = 0;
    for (const TTableEstimate& listed : tables_) {
        messages_.ProcessMessages();
        Stop.ThrowIfRequested();
        Progress.BeginTable(listed.name, ++number);
        dumpfp::TTableFingerprint& table = rows[listed.name];
        MySqlDump.OnRowWritten = [&hasher, &table](std::string_view part, bool last) {
            hasher.Add(table, part, last);
        };
        PrepareTableDump(listed.name);
        MySqlDump.SQL().Clear();
        try {
            MySqlDump.Backup();
        } catch (const EMySqlError& e) {
            // Which table could not be read (a lock, a lost server) is what
            // the user needs to know first.
            throw EMySqlError(e.Code(),
                              "\"" + listed.name + "\" tablosu yedeklenemedi: " + e.what());
        }
        writer.EndTablePart();
    }
    MySqlDump.OnRowWritten = {};
    series.End();
    return rows;
}

TBackupRun::TRowFingerprints TBackupRun::DumpTablesSideBySide(TScriptWriter& writer,
                                                              TQueryKiller& killer,
                                                              dumpfp::TShownDefinitions& shown) {
    std::vector<std::string> tables;
    std::map<std::string, int64_t> sizes;
    std::vector<std::string> large;  // those that may be cut into ranges
    for (const TTableEstimate& t : tables_) {
        tables.push_back(t.name);
        sizes[t.name] = t.bytes;
        if (t.bytes >= 2 * ChunkBytes) large.push_back(t.name);
    }
    const auto chunkable = ReadChunkableTables(baglanti, database_name_, large);
    std::vector<std::unique_ptr<TMySqlDump>> dumps;
    std::vector<TTableChunks::TSession> sessions;
    // Each session keeps the definitions it read apart from the others'.
    std::vector<dumpfp::TShownDefinitions> shownBy(1 + others_.size());
    // The tables' catalog is read once for all the sessions (they are of
    // one login and character set), before they begin or by the first that
    // needs it.
    const auto catalog = catalog_;
    const auto add = [&](TMySqlConnection& c, TQueryKiller* k) {
        dumps.push_back(std::make_unique<TMySqlDump>());
        dumpfp::UseBackupFormat(*dumps.back());
        dumps.back()->SharedCatalog = catalog;
        KeepDefinitions(*dumps.back(), shownBy[dumps.size() - 1]);
        dumps.back()->SetConnection(&c);
        sessions.push_back({&c, dumps.back().get(), k});
    };
    add(baglanti, &killer);
    for (const auto& c : others_) add(*c, nullptr);
    // The dump components go before the sessions they read on.
    const auto releaseDumps = [&] {
        for (const auto& d : dumps) d->SetConnection(nullptr);
        dumps.clear();
    };
    ScopeGuard release(releaseDumps);
    TTableChunks chunks(writer, Progress, Stop, ChunkBytes);
    TRowFingerprints rows = chunks.Dump(sessions, database_name_, tables, chunkable, sizes,
                                        [this] { messages_.ProcessMessages(); });
    // The other sessions' part is done: their snapshots end.
    release.Dismiss();
    releaseDumps();
    others_.clear();
    for (auto& definitions : shownBy) shown.merge(definitions);
    return rows;
}

void TBackupRun::WriteFingerprints(TScriptWriter& writer, const TRowFingerprints& rows,
                                   dumpfp::TFingerprints& fingerprints) {
    // What a restore must give back, as of the snapshot: comment lines at
    // the script's end.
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
}

void TBackupRun::CloseAndCheckArchive(const TTempArchive& temp, const TScriptWriter& writer) {
    ZipArchiver1.CloseArchive();
    if (AfterArchiveWritten) AfterArchiveWritten(temp.Path());
    try {
        // What is signed is the file that was read back: its every byte,
        // hashed in the same reading.
        // The same digest goes into the run's record when nothing is signed.
        age::Sha256 whole;
        CheckSingleMemberArchive(temp.Path(), writer.Crc32(), writer.Size(),
                                 ZipArchiver1.LastStreamMemberPackedCrc(), &whole);
        digest_ = whole.Final();
    } catch (const std::runtime_error& e) {
        throw EArchiveError("Arşiv doğrulanamadı (" + std::string(e.what()) + "):\r" +
                            temp.ShownPath());
    }
}

void TBackupRun::SignArchive(const std::string& archivePath) {
    const std::string sigPath = age::SignaturePath(archivePath);
    if (!sign_key_) {
        // An archive of this name made before, signed, is gone: so is what
        // its signature vouched for.
        if (::unlink(sigPath.c_str()) != 0 && errno != ENOENT)
            throw EArchiveError("Eski imza dosyası silinemedi: " + sigPath + ": " +
                                std::strerror(errno));
        return;
    }
    const std::string name = BaseName(archivePath);
    if (int err = files::ReplaceFile(sigPath, sign_key_->SignatureText(name, digest_)))
        throw EArchiveError("İmza dosyası yazılamadı: " + sigPath + ": " + std::strerror(err));
}

std::string TBackupRun::CommitArchive(TTempArchive& temp) {
    const std::string archivePath =
        OutputDir + ArchiveFileName(database_name_, LocalTime(Env->Now()));
    // The archive's data was synced when it was closed.
    temp.Commit(archivePath);
    ZipArchiver1.SetFileName(archivePath);
    last_archive_path_ = archivePath;
    return archivePath;
}

void TBackupRun::DumpOtherObjects(TScriptWriter& writer, const dumpfp::TFingerprints& objects) {
    // After the rows of every table, in an order that restores: routines (a
    // view may call a function), views, then triggers (so that loading the
    // rows fires none) and events.  Accounts are not part of a database's
    // backup.  The dump writer writes each kind, routines, triggers and
    // events under the SQL mode they were defined with; a kind the database
    // does not hold leaves no part.
    bool routines = false, views = false, triggersOrEvents = false;
    for (const auto& [key, hash] : objects.objects) {
        const std::string& kind = key.first;
        if (kind == "VIEW")
            views = true;
        else if (kind == "TRIGGER" || kind == "EVENT")
            triggersOrEvents = true;
        else
            routines = true;  // a PROCEDURE, FUNCTION, PACKAGE or PACKAGE BODY
    }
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
    if (routines) dump({doStoredProcs});
    if (views) dump({doViews});
    if (triggersOrEvents) dump({doTriggers, doEvents});
}

void TBackupRun::ReadSettings() {
    if (settings_) return;  // read once per program run
    settings_ = ReadSiteSettings(ayarlar);
}

}  // namespace backup
