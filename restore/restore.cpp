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

#include "base/files.h"
#include "base/scope_guard.h"
#include "base/text.h"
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

// What ended a restore's load early: a statement that failed or was
// refused, the archive that could not be read any more, or a stop.
struct TLoadEnd {
    uint64_t line = 0;
    std::string table;
    std::string text;
    bool archive = false;  // the archive could not be read
    bool stopped = false;
};

// Thrown out of a lane's reading to end it: the load ends (see TLoad::end),
// or the second lane has nothing left to do.
struct TLaneDone {};

// What a section's lanes share.
struct TSectionState {
    int owner = -1;       // the lane that runs it
    bool head = false;    // its owner has reached its rows: the table is made
    bool closed = false;  // its rows are no longer shared out
    int helpers = 0;      // lanes sharing its rows
    bool in = false;      // run and committed
    uint64_t taken = 0;   // its row statements taken by a lane, in order
};

// The restore's load, shared by its lanes: each a session of its own that
// reads the whole script (see script_plan.h).  A lane runs the sections it
// takes first, and every setting it reads, so that its session is the one
// the script made; it shares out the rows of a table where it finds nothing
// else to do.  The second lane ends once no table's section is left ahead.
struct TLoad {
    explicit TLoad(const TScriptPlan& p) : plan(p), sections(p.Sections().size()) {}

    // Marks section `k` in; under `mutex`.
    void MarkIn(size_t k) {
        sections[k].in = true;
        while (in < sections.size() && sections[in].in) ++in;
        changed.notify_all();
    }
    // Ends the load (the first end is the one kept); under `mutex`.
    void End(TLoadEnd why) {
        if (!end) end = std::move(why);
        ending = true;
        changed.notify_all();
    }

    const TScriptPlan& plan;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TSectionState> sections;
    size_t in = 0;  // the sections from the first on that are in
    std::optional<TLoadEnd> end;
    std::atomic<bool> ending{false};
    // The progress names the table the first lane fills, or, while it waits
    // for the second, the second's.
    std::string tables[2];
    bool waits[2] = {false, false};
    std::atomic<uint64_t> farthest{0};  // the farthest line a lane ran
};

class TLane {
  public:
    TLane(TLoad& load, TMySqlConnection& c, int index, const std::string& target,
          std::function<bool()> stopping, std::function<void()> waiting)
        : load_(load),
          plan_(load.plan),
          c_(c),
          batch_(c),
          index_(index),
          target_(target),
          stopping_(std::move(stopping)),
          waiting_(std::move(waiting)) {}

    // The script's next statement.  Throws TLaneDone.
    void Run(const TStatement& s) {
        const uint64_t i = statement_++;
        if (i >= plan_.Statements())
            throw za::EZipReadError("its script is not the one checked a moment ago");
        line_ = s.line;
        const size_t k = plan_.SectionOf(i, entered_ ? section_ : 0);
        if (!entered_ || k != section_) {
            if (entered_) Leave();
            Enter(k);
        }
        if (load_.ending) throw TLaneDone{};
        if (stopping_()) End(TLoadEnd{s.line, "", "", false, true});
        const TStatementKind kind = ClassifyStatement(s.text);
        if (kind == skTableLock) return;
        if (kind == skRows) ++rows_read_;
        if (kind == skSetting) return Execute(s, kind);
        if (role_ == kSkip) return;
        const bool table = !plan_.Sections()[k].table.empty();
        TSectionState& st = load_.sections[k];
        if (kind == skRows && table) {
            std::unique_lock<std::mutex> lock(load_.mutex);
            if (role_ == kOwner && !st.head) {
                st.head = true;
                load_.changed.notify_all();
            }
            if (role_ == kHelper) {
                Wait(lock, [&] { return st.head || st.closed; });
                if (st.closed) return Release(lock);
            }
            if (rows_read_ <= st.taken) return;  // the other lane's
            st.taken = rows_read_;
            lock.unlock();
            return Execute(s, kind);
        }
        if (table && rows_read_ > 0) {
            // What follows a table's rows waits for the rows the other lane took.
            Commit();
            std::unique_lock<std::mutex> lock(load_.mutex);
            if (role_ == kHelper) return Release(lock);
            st.closed = true;
            Wait(lock, [&] { return st.helpers == 0; });
        } else if (role_ == kHelper) {
            return;  // the table is its owner's to make
        }
        Execute(s, kind);
    }
    // The end of the script.
    void Finish() {
        if (entered_) Leave();
        entered_ = false;
    }
    // Waits until every section is in (those of the other lane included).
    void WaitAllIn() {
        std::unique_lock<std::mutex> lock(load_.mutex);
        Wait(lock, [&] { return load_.in == load_.sections.size(); });
    }
    // Commits what ran; a failure here is not the one reported.
    void KeepRows() {
        try {
            batch_.Commit();
        } catch (const EMySqlError&) {
        }
    }

    uint64_t Rows() const { return batch_.Rows() + other_rows_; }
    uint64_t RowsRun() const { return rows_run_; }
    uint64_t Statements() const { return statements_run_; }
    uint64_t Line() const { return line_; }

  private:
    enum Role { kSkip, kOwner, kHelper };

    // Waits for `ready`; while it waits, the load may end (TLaneDone) and the
    // first lane shows its progress.
    template <class Ready>
    void Wait(std::unique_lock<std::mutex>& lock, Ready ready) {
        ScopeGuard waited([&] { load_.waits[index_] = false; });
        load_.waits[index_] = true;
        while (!ready()) {
            if (load_.ending) throw TLaneDone{};
            if (stopping_()) {
                load_.End(TLoadEnd{line_, "", "", false, true});
                throw TLaneDone{};
            }
            load_.changed.wait_for(lock, std::chrono::milliseconds(100));
            if (waiting_ && !ready()) {
                lock.unlock();
                waiting_();
                lock.lock();
            }
        }
    }
    void End(TLoadEnd why) {
        KeepRows();
        {
            std::lock_guard<std::mutex> lock(load_.mutex);
            load_.End(std::move(why));
        }
        throw TLaneDone{};
    }
    void Commit() {
        try {
            batch_.Commit();
        } catch (const EMySqlError& e) {
            End(TLoadEnd{line_, table_, e.what()});
        }
    }
    // Ends sharing the section's rows: those taken are committed first.
    void Release(std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        Commit();
        lock.lock();
        --load_.sections[section_].helpers;
        role_ = kSkip;
        load_.changed.notify_all();
        lock.unlock();
    }

    // A table's section not taken yet that could begin beside `k`.
    bool FreeBeside(size_t k) const {
        const auto& sections = plan_.Sections();
        if (sections[k].alone) return false;
        for (size_t j = k + 1; j < sections.size() && !sections[j].alone; ++j)
            if (!sections[j].table.empty() && load_.sections[j].owner < 0) return true;
        return false;
    }

    void Enter(size_t k) {
        section_ = k;
        entered_ = true;
        rows_read_ = 0;
        role_ = kSkip;
        const TScriptSection& sec = plan_.Sections()[k];
        if (index_ > 0 && (k >= plan_.OneSessionFrom() || !plan_.TableFrom(k))) {
            entered_ = false;
            throw TLaneDone{};
        }
        Commit();
        std::unique_lock<std::mutex> lock(load_.mutex);
        TSectionState& st = load_.sections[k];
        if (sec.table.empty() ? index_ == 0 : st.owner < 0) {
            st.owner = index_;
            role_ = kOwner;
            Wait(lock, [&] { return load_.in >= sec.after; });
            // From here on the script's own transactions hold its rows.
            if (k >= plan_.OneSessionFrom()) batching_ = false;
        } else if (!sec.table.empty() && !st.closed && !st.in && !FreeBeside(k)) {
            ++st.helpers;
            role_ = kHelper;
        }
    }
    void Leave() {
        Commit();
        std::unique_lock<std::mutex> lock(load_.mutex);
        TSectionState& st = load_.sections[section_];
        if (role_ == kHelper) return Release(lock);
        if (role_ != kOwner) return;
        st.closed = true;
        Wait(lock, [&] { return st.helpers == 0; });
        load_.MarkIn(section_);
    }

    void Execute(const TStatement& s, TStatementKind kind) {
        try {
            CheckStatement(s.text, target_);
        } catch (const EStatementRefused& e) {
            End(TLoadEnd{s.line, "", std::string("the statement is refused (") + e.what() + ")"});
        }
        const std::string table = StatementTable(s.text);
        if (!table.empty() && table != table_) {
            table_ = table;
            std::lock_guard<std::mutex> lock(load_.mutex);
            load_.tables[index_] = table;
        }
        try {
            if (kind != skRows) batch_.Commit();
            if (kind == skRows && batching_) {
                batch_.Run(s.text);
            } else {
                const uint64_t rows = ExecuteRetryingDeadlocks(c_, s.text);
                if (!table.empty()) other_rows_ += rows;  // rows only where a table is filled
            }
        } catch (const EMySqlError& e) {
            End(TLoadEnd{s.line, table_, e.what()});
        }
        // A setting runs on every lane, and counts once.
        if (kind != skSetting || index_ == 0) ++statements_run_;
        rows_run_ = batch_.RowsRun() + other_rows_;
        uint64_t far = load_.farthest;
        while (far < s.line && !load_.farthest.compare_exchange_weak(far, s.line)) {
        }
    }

    TLoad& load_;
    const TScriptPlan& plan_;
    TMySqlConnection& c_;
    TRowBatch batch_;
    const int index_;
    const std::string& target_;
    std::function<bool()> stopping_;
    std::function<void()> waiting_;
    bool batching_ = true;    // until the script takes transactions in hand
    uint64_t statement_ = 0;  // the index of the next statement read
    size_t section_ = 0;
    bool entered_ = false;
    Role role_ = kSkip;
    uint64_t rows_read_ = 0;  // row statements read in the section
    uint64_t line_ = 0;
    std::string table_;
    uint64_t other_rows_ = 0;  // rows of statements run outside the batch
    std::atomic<uint64_t> rows_run_{0}, statements_run_{0};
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

void TRestore::ReadScript(const za::TZipReader* reader, const za::TZipDataSink& sink,
                          const std::function<void(uint64_t)>& packed) const {
    if (reader) {
        reader->Extract(reader->Members().at(member_index_), sink, packed);
        return;
    }
    UniqueFd fd(::open(Archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw za::EZipReadError(std::string("it cannot be opened: ") + std::strerror(errno));
    uint64_t done = 0;
    age::Decryptor decryptor(identities_, [&](void* buffer, size_t size) -> size_t {
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                throw za::EZipReadError(std::string("it cannot be read: ") + std::strerror(errno));
            done += static_cast<uint64_t>(n);
            packed(done);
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
            const auto& members = reader_->Members();
            member_index_ = members.size();
            for (size_t i = 0; i < members.size(); ++i) {
                if (!IsScript(members[i].name)) continue;
                if (member_index_ < members.size())
                    throw za::EZipReadError("the archive holds more than one script");
                member_index_ = i;
            }
            if (member_index_ == members.size())
                throw za::EZipReadError("the archive holds no script (*.sql)");
            progress_.packed_total = members[member_index_].packed_size;
        }
        dumpfp::TFingerprintReader fingerprints;
        TCommentLines lines(fingerprints);
        plan_ = TScriptPlan();
        TScriptSplitter splitter([&](const TStatement& s) { plan_.Add(s.text); });
        ReadScript(
            reader_.get(),
            [&](const char* data, size_t length) {
                lines.Feed(data, length);
                splitter.Feed({data, length});
            },
            [&](uint64_t done) {
                progress_.packed_done = done;
                Progress();
            });
        lines.Finish();
        splitter.Finish();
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
    progress_.phase = TRestoreProgress::kRestoring;
    progress_.table.clear();
    TLoad load(plan_);
    const auto stopping = [this] { return Stopping(); };
    // How far each lane has read the archive; the progress shows the lane
    // behind, while the second reads.
    std::atomic<uint64_t> packed[2] = {0, 0};
    std::atomic<bool> secondReads{false};
    std::optional<TLane> first, second;
    const auto showProgress = [&] {
        progress_.packed_done = packed[0];
        if (secondReads) progress_.packed_done = std::min<uint64_t>(packed[0], packed[1]);
        {
            std::lock_guard<std::mutex> lock(load.mutex);
            progress_.table = load.waits[0] ? load.tables[1] : load.tables[0];
        }
        progress_.rows = first->RowsRun() + (second ? second->RowsRun() : 0);
        Progress();
    };
    first.emplace(load, c_, 0, target, stopping, showProgress);

    // The second lane: a session and a reading of the archive of its own.
    // Without it (the server's connection limit) the first does it all.
    TMySqlConnection secondSession;
    std::thread secondThread;
    try {
        secondSession.SetLogin(c_);
        secondSession.Options.Charset = "utf8mb4";
        secondSession.Database = target;
        secondSession.Open();
        second.emplace(load, secondSession, 1, target, stopping, nullptr);
    } catch (const EMySqlError&) {
    }
    // A lane's reading of the script: each statement to the lane, then the
    // end; the first lane shows its progress after each.
    const auto readInto = [&](TLane& lane, const za::TZipReader* reader,
                              std::atomic<uint64_t>& read) {
        TScriptSplitter splitter([&](const TStatement& s) {
            lane.Run(s);
            if (&lane == &*first) showProgress();
        });
        ReadScript(
            reader,
            [&](const char* data, size_t length) {
                splitter.Feed({data, length});
            },
            [&](uint64_t done) { read = done; });
        splitter.Finish();
        lane.Finish();
    };
    // The archive cannot be read any more (it changed since it was checked):
    // the load ends there.
    const auto cannotRead = [&](const TLane& lane, const char* why) {
        std::lock_guard<std::mutex> lock(load.mutex);
        load.End(TLoadEnd{lane.Line(), "", why, true});
    };
    if (second) {
        secondReads = true;
        secondThread = std::thread([&] {
            try {
                std::unique_ptr<za::TZipReader> own;
                if (reader_) own = std::make_unique<za::TZipReader>(Archive);
                readInto(*second, own.get(), packed[1]);
            } catch (const TLaneDone&) {
            } catch (const std::exception& e) {
                cannotRead(*second, e.what());
            }
            second->KeepRows();
            secondReads = false;
        });
    }
    // However the load ends, the second lane ends with it; a restore that
    // ends early ends the first session too, with the rows run committed:
    // the table locks and settings the script took are not left to block
    // whoever looks next.
    const auto endSecond = [&] {
        if (!secondThread.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(load.mutex);
            load.ending = true;
            load.changed.notify_all();
        }
        secondThread.join();
    };
    ScopeGuard endSession([&] {
        endSecond();
        first->KeepRows();
        c_.Close();
    });
    const std::string holds =
        "; the database `" + target + "` holds what the script made before it";
    try {
        readInto(*first, reader_.get(), packed[0]);
        first->WaitAllIn();
    } catch (const TLaneDone&) {
    } catch (const age::AgeError& e) {
        cannotRead(*first, e.what());
    } catch (const za::EZipReadError& e) {
        cannotRead(*first, e.what());
    }
    // Every section is in, or the load ended: the second lane has nothing
    // left to run.
    endSecond();
    if (load.end) {
        const TLoadEnd& end = *load.end;
        const uint64_t line = end.stopped ? first->Line() : end.line;
        const std::string beside = load.farthest > line
                                       ? " (and, loaded beside it, what it made up to line " +
                                             std::to_string(load.farthest.load()) + ")"
                                       : "";
        if (end.stopped)
            throw ERestoreStopped("stopped before line " + std::to_string(line) + holds + beside);
        if (end.archive)
            throw EArchiveFault("the archive cannot be read any more: " + end.text + holds +
                                beside);
        throw EArchiveFault("line " + std::to_string(line) +
                            (end.table.empty() ? "" : " (table `" + end.table + "`)") + ": " +
                            end.text + holds + beside);
    }
    result.rows = first->Rows() + (second ? second->Rows() : 0);
    result.statements = first->Statements() + (second ? second->Statements() : 0);
    endSession.Dismiss();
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
