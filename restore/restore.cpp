#include "restore/restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "platform/files.h"
#include "platform/scope_guard.h"
#include "platform/text.h"
#include "restore/script_splitter.h"
#include "restore/statement_guard.h"

namespace restore {
namespace {

// A scratch database's name that no one has: 96 random bits.
std::string ScratchName() {
    std::random_device random;
    std::string name = "dbvault_drill_";
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 3; ++i) {
        const uint32_t r = random();
        for (int k = 0; k < 8; ++k) name += kDigits[(r >> (4 * k)) & 15];
    }
    return name;
}

// Cuts a stream into lines for the fingerprint reader; only lines that
// start with "--" are kept whole, so memory stays small whatever a line's
// length.
class TCommentLines {
  public:
    explicit TCommentLines(dumpfp::TFingerprintReader& reader) : reader_(reader) {}
    void Feed(const char* data, size_t length) {
        const char* end = data + length;
        while (data < end) {
            const char* eol = static_cast<const char*>(std::memchr(data, '\n', end - data));
            const char* stop = eol ? eol : end;
            if (keep_) {
                line_.append(data, stop);
                if (line_.size() >= 2 && line_.compare(0, 2, "--") != 0) keep_ = false;
                if (line_.size() == 1 && line_[0] != '-') keep_ = false;
                if (!keep_) line_.clear();
            }
            if (!eol) return;
            if (keep_) End();
            line_.clear();
            keep_ = true;
            data = eol + 1;
        }
    }
    void Finish() {
        if (keep_ && !line_.empty()) End();
    }

  private:
    void End() {
        std::string_view line = line_;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        reader_.Line(line);
    }
    dumpfp::TFingerprintReader& reader_;
    std::string line_;
    bool keep_ = true;
};

constexpr unsigned kDeadlock = 1213;

// Two sessions inserting into one table may, rarely, deadlock on its
// index; the server then rolls the transaction back, and `attempt` is made
// again, three times at most.
template <class Attempt>
uint64_t RetryingDeadlocks(Attempt attempt) {
    for (int n = 1;; ++n) {
        try {
            return attempt();
        } catch (const EMySqlError& e) {
            if (e.Code() != kDeadlock || n == 3) throw;
        }
    }
}

uint64_t ExecuteRetryingDeadlocks(TMySqlConnection& c, std::string_view sql) {
    return RetryingDeadlocks([&] { return c.Execute(sql); });
}

// The rows a session inserts go in transactions of a few statements: a
// commit of each statement costs the server a write of its log (a flush to
// disk where every commit is kept durable).  A deadlock rolls the whole
// transaction back, so its statements are kept until the commit and run
// again.  What ran is committed before anything else runs on the session,
// and before the restore ends whichever way: nothing is counted as restored
// that is not committed.
class TRowBatch {
  public:
    explicit TRowBatch(TMySqlConnection& c) : c_(c) {}

    // Runs a statement that fills a table.  A failure leaves the statements
    // before it in the open transaction (the server undoes the one failed):
    // Commit() keeps them.
    void Run(std::string_view sql) {
        bool again = false;  // after a deadlock, which undid the transaction
        const uint64_t rows = RetryingDeadlocks([&] {
            if (again) {
                pending_ = 0;
                c_.Execute("START TRANSACTION");
                for (const std::string& before : statements_) pending_ += c_.Execute(before);
            } else if (statements_.empty()) {
                c_.Execute("START TRANSACTION");
            }
            again = true;
            return c_.Execute(sql);
        });
        pending_ += rows;
        statements_.emplace_back(sql);
        bytes_ += sql.size();
        if (statements_.size() >= kStatements || bytes_ >= kBytes) Commit();
    }
    // Commits the statements run since the last commit.
    void Commit() {
        if (statements_.empty()) return;
        c_.Execute("COMMIT");
        rows_ += pending_;
        pending_ = 0;
        statements_.clear();
        bytes_ = 0;
    }
    // Rows committed.
    uint64_t Rows() const { return rows_; }
    // Rows run, committed or not (for the progress).
    uint64_t RowsRun() const { return rows_ + pending_; }

  private:
    static constexpr size_t kStatements = 32;
    static constexpr size_t kBytes = 1 << 20;

    TMySqlConnection& c_;
    std::vector<std::string> statements_;  // run since the last commit
    size_t bytes_ = 0;
    uint64_t pending_ = 0;  // their rows
    uint64_t rows_ = 0;
};

// A second session on the target that runs INSERT statements beside the
// first: the server inserts on two threads.  It takes every SET the script
// makes, in order, so its session is the first one's.  One statement waits
// in its queue at most, so memory stays at two statements.
class TSecondSession {
  public:
    struct Failure {
        uint64_t line = 0;
        std::string table;
        std::string text;
    };

    TSecondSession(const TMySqlConnection& login, const std::string& target) {
        c_.SetLogin(login);
        c_.Options.Charset = "utf8mb4";
        c_.Database = target;
        c_.Open();
        thread_ = std::thread([this] { Work(); });
    }
    ~TSecondSession() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
        c_.Close();
    }
    TSecondSession(const TSecondSession&) = delete;
    TSecondSession& operator=(const TSecondSession&) = delete;

    // Queues a statement; waits while one is queued already.
    void Post(std::string_view text, uint64_t line, const std::string& table, bool rows) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !queued_ || failure_; });
        if (failure_) return;
        next_ = Item{std::string(text), line, table, rows};
        queued_ = true;
        changed_.notify_all();
    }
    // Waits until everything queued has run and its rows are committed; the
    // first failure, if any.
    std::optional<Failure> Drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return (!queued_ && !busy_) || failure_; });
        changed_.wait(lock, [this] { return !busy_; });
        commit_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !commit_; });
        return failure_;
    }
    bool Failed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_.has_value();
    }
    // Rows committed; rows run, committed or not (for the progress).
    uint64_t Rows() const { return rows_; }
    uint64_t RowsRun() const { return rows_run_; }
    uint64_t Statements() const { return statements_; }

  private:
    struct Item {
        std::string text;
        uint64_t line = 0;
        std::string table;
        bool rows = false;
    };
    void Work() {
        TRowBatch batch(c_);
        // Keeps what ran (also after a failure, which undid only its own
        // statement); a failure of the commit itself is the one reported
        // when none came before.
        const auto commit = [&](std::optional<Failure>& failed) {
            try {
                batch.Commit();
            } catch (const EMySqlError& e) {
                if (!failed) failed = Failure{0, "", e.what()};
            }
            rows_ = batch.Rows();
        };
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return queued_ || commit_ || quit_; });
            if (!queued_) {
                std::optional<Failure> failed;
                lock.unlock();
                commit(failed);
                lock.lock();
                if (failed && !failure_) failure_ = std::move(failed);
                commit_ = false;
                changed_.notify_all();
                if (quit_) return;
                continue;
            }
            Item item = std::move(next_);
            queued_ = false;
            changed_.notify_all();
            // After a failure nothing later in the script runs here.
            if (failure_) continue;
            busy_ = true;
            lock.unlock();
            std::optional<Failure> failed;
            try {
                if (item.rows) {
                    batch.Run(item.text);
                    rows_run_ = batch.RowsRun();
                } else
                    ExecuteRetryingDeadlocks(c_, item.text);
                ++statements_;
            } catch (const EMySqlError& e) {
                failed = Failure{item.line, item.table, e.what()};
                commit(failed);
            }
            lock.lock();
            busy_ = false;
            if (failed && !failure_) failure_ = std::move(failed);
            changed_.notify_all();
        }
    }

    TMySqlConnection c_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Item next_;
    bool queued_ = false, busy_ = false, quit_ = false;
    bool commit_ = false;  // Drain() asks for the rows' commit
    std::optional<Failure> failure_;
    std::atomic<uint64_t> rows_{0}, rows_run_{0}, statements_{0};
};

}  // namespace

void TRestore::Progress() {
    if (OnProgress) OnProgress(progress_);
}

namespace {
bool IsScript(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".sql") == 0;
}
}  // namespace

void TRestore::ReadScript(const za::TZipDataSink& sink) {
    progress_.packed_done = 0;
    if (reader_) {
        reader_->Extract(*member_, sink, [&](uint64_t done) {
            progress_.packed_done = done;
            Progress();
        });
        return;
    }
    UniqueFd fd(::open(Archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw za::EZipReadError(std::string("it cannot be opened: ") + std::strerror(errno));
    age::Decryptor decryptor(identities_, [&](void* buffer, size_t size) -> size_t {
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                throw za::EZipReadError(std::string("it cannot be read: ") + std::strerror(errno));
            progress_.packed_done += static_cast<uint64_t>(n);
            Progress();
            return static_cast<size_t>(n);
        }
    });
    const za::TZipMember m = za::ExtractFirstMember(
        [&](char* data, size_t size) { return decryptor.Read(data, size); }, sink);
    if (!IsScript(m.name)) throw za::EZipReadError("its first member is not a script (*.sql)");
    // The rest (the directory) is read too: every chunk is authenticated.
    char rest[1 << 16];
    while (decryptor.Read(rest, sizeof rest) > 0) {
    }
}

void TRestore::CheckArchive() {
    try {
        progress_ = TRestoreProgress{};
        const bool encrypted =
            Archive.size() > 4 && Archive.compare(Archive.size() - 4, 4, ".age") == 0;
        if (encrypted) {
            if (IdentityFile.empty())
                throw ERestoreFailed(
                    "the archive " + Archive +
                    " is encrypted: its identity file is needed (--identity FILE)");
            identities_ = age::ReadIdentityFile(IdentityFile);
            reader_.reset();
            struct stat st {};
            if (::stat(Archive.c_str(), &st) == 0)
                progress_.packed_total = static_cast<uint64_t>(st.st_size);
        } else {
            reader_ = std::make_unique<za::TZipReader>(Archive);
            member_ = nullptr;
            for (const za::TZipMember& m : reader_->Members()) {
                if (!IsScript(m.name)) continue;
                if (member_) throw za::EZipReadError("the archive holds more than one script");
                member_ = &m;
            }
            if (!member_) throw za::EZipReadError("the archive holds no script (*.sql)");
            progress_.packed_total = member_->packed_size;
        }
        dumpfp::TFingerprintReader fingerprints;
        TCommentLines lines(fingerprints);
        ReadScript([&](const char* data, size_t length) { lines.Feed(data, length); });
        lines.Finish();
        has_fingerprints_ = fingerprints.Complete();
        expected_ = fingerprints.Result();
    } catch (const ERestoreFailed&) {
        throw;
    } catch (const age::AgeError& e) {
        if (e.Kind() == age::ErrorKind::IdentityFile) throw ERestoreFailed(e.what());
        throw EArchiveFault("the archive " + Archive +
                            " cannot be opened, nothing was restored: " + e.what());
    } catch (const std::runtime_error& e) {
        throw EArchiveFault("the archive " + Archive +
                            " is damaged, nothing was restored: " + e.what());
    }
}

void TRestore::PrepareTarget(const std::string& target, bool mustBeNew) {
    const std::string literal = "'" + c_.EscapeString(target) + "'";
    TMySqlQuery q(c_);
    q.Streaming = false;
    q.SQL =
        "SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME, (SELECT COUNT(*) FROM "
        "INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = " +
        literal + ") FROM INFORMATION_SCHEMA.SCHEMATA WHERE SCHEMA_NAME = " + literal;
    q.Open();
    std::string charset = expected_.charset, collation = expected_.collation;
    if (!q.Eof()) {
        if (mustBeNew) throw ERestoreFailed("the database `" + target + "` exists already");
        const std::string tables = q.Field(2).AsString();
        if (tables == "0") return;  // there, and empty: restored into as it is
        if (!Replace)
            throw ERestoreFailed("the database `" + target + "` exists and holds " + tables +
                                 " tables; nothing was restored (--replace replaces them)");
        charset = q.Field(0).AsString();
        collation = q.Field(1).AsString();
        c_.Execute("DROP DATABASE " + text::BacktickQuoted(target));
    }
    std::string create = "CREATE DATABASE " + text::BacktickQuoted(target);
    if (!charset.empty()) create += " CHARACTER SET '" + c_.EscapeString(charset) + "'";
    if (!collation.empty()) create += " COLLATE '" + c_.EscapeString(collation) + "'";
    c_.Execute(create);
}

void TRestore::RunScript(const std::string& target, TRestoreResult& result) {
    c_.Execute("USE " + text::BacktickQuoted(target));
    TRowBatch batch(c_);
    bool batching = true;  // until the script takes transactions in hand
    // A restore that ends early ends its session too: the table locks and
    // settings the script took are not left to block whoever looks next.
    // The rows run are committed first.
    const auto keepRows = [&] {
        try {
            batch.Commit();
        } catch (const EMySqlError&) {
            // The failure that ended the restore is the one reported.
        }
    };
    ScopeGuard endSession([&] {
        keepRows();
        c_.Close();
    });
    progress_.phase = TRestoreProgress::kRestoring;
    progress_.table.clear();
    const std::string holds =
        "; the database `" + target + "` holds what the script made before it";
    // Rows go to two sessions in turn; everything else runs on the first once
    // the rows before it are in.  Table locks are left out: they only speed
    // up one session's inserts, and would hold the other one back.
    std::optional<TSecondSession> second;
    try {
        second.emplace(c_, target);
    } catch (const EMySqlError&) {
        // No second session (the server's connection limit): one does it all.
    }
    bool toSecond = false;
    auto failed = [&](uint64_t line, const std::string& table, const std::string& text,
                      const std::string& after = "") {
        return EArchiveFault("line " + std::to_string(line) +
                             (table.empty() ? "" : " (table `" + table + "`)") + ": " + text +
                             holds + after);
    };
    // Waits for the second session; throws its failure.  The first session
    // may have run the rows of one statement after the failed one meanwhile.
    auto drain = [&] {
        if (!second) return;
        if (auto f = second->Drain())
            throw failed(f->line, f->table, f->text,
                         " (and perhaps the rows of the statement after it)");
    };
    TScriptSplitter splitter([&](const TStatement& s) {
        if (Stopping()) {
            drain();
            keepRows();
            throw ERestoreStopped("stopped before line " + std::to_string(s.line) + holds);
        }
        try {
            CheckStatement(s.text, target);
        } catch (const EStatementRefused& e) {
            drain();
            throw EArchiveFault("line " + std::to_string(s.line) + ": the statement is refused (" +
                                e.what() + ")" + holds);
        }
        const TStatementKind kind = ClassifyStatement(s.text);
        if (kind == skTableLock) return;
        const std::string table = StatementTable(s.text);
        if (!table.empty()) progress_.table = table;
        if (kind == skTransaction) {
            // One session from here on, whose transactions are the script's:
            // a transaction or a temporary table is the session's own.
            drain();
            if (second) {
                result.rows += second->Rows();
                result.statements += second->Statements();
                second.reset();
            }
            keepRows();
            batching = false;
        }
        if (second && second->Failed()) drain();
        if (kind == skRows && second && (toSecond = !toSecond)) {
            second->Post(s.text, s.line, progress_.table, true);
        } else {
            if (kind != skRows) drain();
            try {
                if (kind != skRows) batch.Commit();
                if (kind == skRows && batching) {
                    batch.Run(s.text);
                } else {
                    const uint64_t rows = ExecuteRetryingDeadlocks(c_, s.text);
                    if (!table.empty()) result.rows += rows;  // rows only where a table is filled
                }
                ++result.statements;
            } catch (const EMySqlError& e) {
                drain();
                keepRows();
                throw failed(s.line, progress_.table, e.what());
            }
            if (kind == skSetting && second) second->Post(s.text, s.line, "", false);
        }
        progress_.rows = result.rows + batch.RowsRun() + (second ? second->RowsRun() : 0);
        Progress();
    });
    try {
        ReadScript([&](const char* data, size_t length) { splitter.Feed({data, length}); });
        splitter.Finish();
        drain();
        try {
            batch.Commit();
        } catch (const EMySqlError& e) {
            throw failed(splitter.Line(), progress_.table, e.what());
        }
        result.rows += batch.Rows();
        if (second) {
            result.rows += second->Rows();
            result.statements += second->Statements();
        }
        endSession.Dismiss();
    } catch (const age::AgeError& e) {
        throw EArchiveFault(std::string("the archive cannot be read any more: ") + e.what() +
                            holds);
    } catch (const za::EZipReadError& e) {
        // The archive changed since it was checked.
        throw EArchiveFault(std::string("the archive cannot be read any more: ") + e.what() +
                            holds);
    }
}

void TRestore::Compare(const std::string& target, TRestoreResult& result) {
    if (!has_fingerprints_) {
        result.comparison.push_back(
            "the archive holds no fingerprints (it was made before they were taken): the "
            "restored database cannot be compared with the backup");
        return;
    }
    progress_.phase = TRestoreProgress::kComparing;
    // A session of its own: the script's settings are not the reader's.
    c_.Close();
    c_.Open();
    dumpfp::TFingerprints actual;
    dumpfp::ReadDefinitions(c_, target, actual);
    // The rows are read back on two sessions, as they were loaded.
    TMySqlConnection second;
    second.SetLogin(c_);
    second.Options.Charset = c_.Options.Charset;
    second.Open();
    dumpfp::ReadRows({&c_, &second}, target, actual, [&](const std::string& table) {
        progress_.table = table;
        Progress();
    });
    dumpfp::TComparison comparison = dumpfp::Compare(expected_, actual);
    result.compared = true;
    result.differences = comparison.differences;
    result.comparison = std::move(comparison.lines);
}

TRestoreResult TRestore::Run() {
    const auto started = std::chrono::steady_clock::now();
    TRestoreResult result;
    CheckArchive();
    if (Stopping()) throw ERestoreStopped("stopped before the restore began; nothing was restored");

    c_.Database.clear();
    c_.Options.Charset = "utf8mb4";
    c_.Options.UseUnicode = false;
    try {
        c_.Open();
    } catch (const EMySqlError& e) {
        throw ERestoreFailed(std::string("the server cannot be reached: ") + e.what());
    }
    result.database = Drill ? ScratchName() : Database;
    if (result.database.empty()) throw ERestoreFailed("no database to restore into was named");
    try {
        PrepareTarget(result.database, Drill);
    } catch (const EMySqlError& e) {
        throw ERestoreFailed("the database `" + result.database +
                             "` cannot be prepared: " + e.what());
    }
    // The drill's scratch database goes whatever happens.
    bool dropped = !Drill;
    auto dropScratch = [&] {
        dropped = true;
        progress_.phase = TRestoreProgress::kDropping;
        Progress();
        c_.Close();
        c_.Open();
        c_.Execute("DROP DATABASE IF EXISTS " + text::BacktickQuoted(result.database));
    };
    ScopeGuard dropOnFailure([&] {
        if (dropped) return;
        try {
            dropScratch();
        } catch (const std::exception&) {
            // The failure that ended the drill is the one reported.
        }
    });
    RunScript(result.database, result);
    try {
        Compare(result.database, result);
    } catch (const EMySqlError& e) {
        throw ERestoreFailed("the restored database `" + result.database +
                             "` cannot be read back: " + e.what());
    }
    if (!dropped) {
        try {
            dropScratch();
        } catch (const EMySqlError& e) {
            throw ERestoreFailed("the drill's database `" + result.database +
                                 "` cannot be dropped: " + e.what());
        }
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

}  // namespace restore
