#include "restore/script_load.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/scope_guard.h"
#include "base/text.h"
#include "restore/load_schedule.h"
#include "restore/restore.h"
#include "restore/row_join.h"
#include "restore/script_objects.h"
#include "restore/script_splitter.h"
#include "restore/session_settings.h"
#include "restore/statement_guard.h"
#include "restore/statement_watch.h"

namespace restore {
namespace {

// Whether the server refused a statement for a right the session lacks
// (1044 on a database, 1142/1143 on a table or column, 1227 a global right
// such as SET USER or SUPER, 1370 on a routine, 1419 SUPER with binary
// logging): the login's fault, not the archive's.
bool IsRightsRefusal(const EMySqlError& e) {
    switch (e.Code()) {
        case 1044:
        case 1142:
        case 1143:
        case 1227:
        case 1370:
        case 1419:
            return true;
        default:
            return false;
    }
}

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

// A row statement that failed, at script line `line` (of table `table`),
// with the server's error.
struct TRowsFailed {
    uint64_t line;
    std::string table;
    EMySqlError error;
};

// The rows a session inserts go in transactions of a few MB: a commit of
// each statement costs the server a write of its log (a flush to disk
// where every commit is kept durable).  A deadlock rolls the whole
// transaction back, so its statements are kept until the commit and run
// again.  Consecutive row statements of the same head (row_join.h) are
// joined into one of about 1 MB before they are sent, in the script's
// order; one that fails is run again part by part, so that the part that
// fails is the one named, with its line.
class TRowBatch {
  public:
    // `joinLimit`: the largest statement joined (below the server's
    // max_allowed_packet).  `mayJoin` is asked, before the first join of a
    // table's rows, whether they may be joined (their table must undo a
    // failed statement whole, for the parts to run again).
    TRowBatch(TMySqlConnection& c, size_t joinLimit,
              std::function<bool(const std::string& table)> mayJoin)
        : c_(c), join_limit_(joinLimit), may_join_(std::move(mayJoin)) {}

    // A statement that fills `table`, at script line `line`, its tuples at
    // `tuples` (RowTuplesAt; 0: not to be joined): run, or kept to be
    // joined with the next.  A failure leaves the statements before it in
    // the open transaction (the server undoes the one failed): Commit()
    // keeps them.  Throws TRowsFailed.
    void Run(std::string_view sql, size_t tuples, uint64_t rows, uint64_t line,
             const std::string& table) {
        if (tuples && !joined_.empty() && tuples == head_ &&
            joined_.size() + 1 + sql.size() - tuples <= join_limit_ &&
            sql.compare(0, tuples, joined_, 0, head_) == 0 && MayJoin()) {
            joined_ += ',';
            parts_.push_back({joined_.size(), line});
            joined_.append(sql.substr(tuples));
            joined_rows_ += rows;
            return;
        }
        Flush();
        if (tuples && sql.size() < join_limit_) {
            joined_.assign(sql);
            head_ = tuples;
            parts_.assign(1, {tuples, line});
            table_ = table;
            joined_rows_ = rows;
            return;
        }
        SendNaming(std::string(sql), line, table);
        if (statements_.size() >= kStatements || bytes_ >= kBytes) CommitSent();
    }
    // Sends what is kept to be joined, and commits the statements run since
    // the last commit.  Throws TRowsFailed, EMySqlError.
    void Commit() {
        Flush();
        CommitSent();
    }
    // Sends what is kept to be joined.  Throws TRowsFailed.
    void Flush() {
        if (joined_.empty()) return;
        // Sent as a copy: joined_ keeps its room for the next one.
        std::vector<std::pair<size_t, uint64_t>> parts;
        parts.swap(parts_);
        joined_rows_ = 0;
        if (parts.size() == 1) {
            std::string sql(joined_);
            joined_.clear();
            SendNaming(std::move(sql), parts[0].second, table_);
        } else {
            try {
                Send(joined_);
                joined_.clear();
            } catch (const EMySqlError& e) {
                const std::string sql = std::move(joined_);
                joined_.clear();
                if (!PartsAgain(e.Code())) throw TRowsFailed{parts[0].second, table_, e};
                // The server undid the joined statement: its parts, one by
                // one, name the one that fails.
                for (size_t i = 0; i < parts.size(); ++i) {
                    const size_t from = parts[i].first,
                                 to = i + 1 < parts.size() ? parts[i + 1].first - 1 : sql.size();
                    std::string part;
                    part.reserve(head_ + to - from);
                    part.append(sql, 0, head_).append(sql, from, to - from);
                    SendNaming(std::move(part), parts[i].second, table_);
                }
            }
        }
        if (statements_.size() >= kStatements || bytes_ >= kBytes) CommitSent();
    }
    // Forgets what is kept to be joined (it was never sent).
    void Drop() {
        joined_.clear();
        parts_.clear();
        joined_rows_ = 0;
    }
    // Rows committed.
    uint64_t Rows() const { return rows_; }
    // Rows run, committed or not, and those kept to be joined (for the
    // progress).
    uint64_t RowsRun() const { return rows_ + pending_ + joined_rows_; }

  private:
    // Statements and bytes of a transaction: a few MB.
    static constexpr size_t kStatements = 256;
    static constexpr size_t kBytes = 2 << 20;

    // Whether an error of a joined statement leaves the transaction as it
    // was before it (the statement undone alone), on a session still open.
    static bool PartsAgain(unsigned code) {
        constexpr unsigned kLockWait = 1205, kInterrupted = 1317, kGone = 2006, kLost = 2013;
        return code != kDeadlock && code != kLockWait && code != kInterrupted && code != kGone &&
               code != kLost;
    }
    bool MayJoin() { return may_join_ && may_join_(table_); }
    void SendNaming(std::string sql, uint64_t line, const std::string& table) {
        try {
            Send(std::move(sql));
        } catch (const EMySqlError& e) {
            throw TRowsFailed{line, table, e};
        }
    }
    void Send(std::string sql) {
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
        bytes_ += sql.size();
        statements_.push_back(std::move(sql));
    }
    void CommitSent() {
        if (statements_.empty()) return;
        c_.Execute("COMMIT");
        rows_ += pending_;
        pending_ = 0;
        statements_.clear();
        bytes_ = 0;
    }

    TMySqlConnection& c_;
    const size_t join_limit_;
    const std::function<bool(const std::string& table)> may_join_;
    std::string joined_;                              // kept to be joined; "" for none
    size_t head_ = 0;                                 // of joined_
    std::vector<std::pair<size_t, uint64_t>> parts_;  // each part's tuples in joined_, its line
    std::string table_;                               // joined_'s
    uint64_t joined_rows_ = 0;                        // its tuples
    std::vector<std::string> statements_;             // run since the last commit
    size_t bytes_ = 0;
    uint64_t pending_ = 0;  // their rows
    uint64_t rows_ = 0;
};

// A statement the server would not take in one packet: not sent.
// The server's max_allowed_packet, read on `c`.
uint64_t MaxPacket(TMySqlConnection& c) {
    TMySqlQuery q(c);
    q.Streaming = false;
    q.SQL = "SELECT @@max_allowed_packet";
    q.Open();
    return std::stoull(q.Field(0).AsString());
}

// Thrown out of a lane's reading to end it: the load ends, or a lane
// other than the first has nothing left to do.
struct TLaneDone {};

// One lane: its session, fed the script's statements in order; what to do
// with each is the schedule's.
class TLane {
  public:
    TLane(TLoadSchedule& load, const TScriptPlan& plan, TMySqlConnection& c, int index,
          const TScriptGuard& guard, const std::function<bool()>& stopping, uint64_t maxPacket,
          TStatementWatch& watch)
        : load_(load),
          plan_(plan),
          c_(c),
          batch_(c, JoinLimit(maxPacket),
                 [this](const std::string& table) { return Joins(table); }),
          index_(index),
          checker_(guard.database, guard.server_version, guard.sql_mode, guard.dynamic_sql),
          stopping_(stopping),
          max_packet_(maxPacket),
          watch_(watch) {
        watch.Watch(c.ThreadId());
    }

    // The script's next statement.  Throws TLaneDone.
    void Run(const TStatement& s) {
        const uint64_t i = statement_++;
        if (i >= plan_.Statements())
            throw za::EZipReadError("betiği az önce denetlenen betik değil");
        line_ = s.line;
        const size_t k = plan_.SectionOf(i, entered_ ? section_ : 0);
        if (!entered_ || k != section_) {
            if (entered_) Leave();
            Enter(k);
        }
        if (load_.Ending()) throw TLaneDone{};
        if (stopping_()) End(TLoadEnd{s.line, "", "", false, true});
        const TStatementKind kind = ClassifyStatement(s.text, checker_.Mode());
        if (kind == skTableLock) return;
        // Objects are made after every row, by MakeObjects.
        if (kind == skOther && ReadObjectStatement(s.text)) return;
        if (kind == skRows) ++rows_read_;
        if (kind == skSetting) return Execute(s, kind);
        if (role_ == TLoadSchedule::kSkip) return;
        const bool table = !plan_.Sections()[k].table.empty();
        if (kind == skRows && table) {
            switch (load_.Row(index_, k, rows_read_)) {
                case TLoadSchedule::kRun:
                    return Execute(s, kind);
                case TLoadSchedule::kOthers:
                    return;
                case TLoadSchedule::kRelease:
                    return Release();
                case TLoadSchedule::kEnded:
                    throw TLaneDone{};
            }
        }
        if (table && rows_read_ > 0) {
            // What follows a table's rows waits for the rows the other lane took.
            Commit();
            if (role_ == TLoadSchedule::kHelper) return Release();
            if (!load_.CloseRows(index_, k)) throw TLaneDone{};
        } else if (role_ == TLoadSchedule::kHelper) {
            return;  // the table is its owner's to make
        }
        Execute(s, kind);
    }
    // The end of the script.  A script that ends before the one checked
    // leaves its section unfinished: what it lacks would be waited for.
    void Finish() {
        if (statement_ < plan_.Statements())
            throw za::EZipReadError("betiği az önce denetlenen betik değil");
        SendSettings();
        if (entered_) Leave();
        entered_ = false;
    }
    // Waits until every section is in (those of the other lane included).
    void WaitAllIn() {
        if (!load_.WaitAllIn(index_)) throw TLaneDone{};
    }
    // Commits what ran; a failure here is not the one reported.
    void KeepRows() {
        try {
            batch_.Commit();
        } catch (const EMySqlError&) {
        } catch (const TRowsFailed&) {
        }
        batch_.Drop();
    }

    uint64_t Rows() const { return batch_.Rows() + other_rows_; }
    uint64_t RowsRun() const { return rows_run_; }
    uint64_t Statements() const { return statements_run_; }
    uint64_t Line() const { return line_; }
    // How the script reads at this lane's point in it (its splitter's).
    const TSqlLexMode& Mode() const { return checker_.Mode(); }

  private:
    [[noreturn]] void End(TLoadEnd why) {
        KeepRows();
        load_.End(std::move(why));
        throw TLaneDone{};
    }
    void Commit() {
        try {
            batch_.Commit();
        } catch (const EMySqlError& e) {
            Failed(line_, table_, e);
        } catch (const TRowsFailed& e) {
            Failed(e.line, e.table, e.error);
        }
    }
    // A statement failed on the server.
    [[noreturn]] void Failed(uint64_t line, const std::string& table, const EMySqlError& e) {
        if (watch_.Ended(c_.ThreadId()))
            End(TLoadEnd{line, table,
                         "ifade " + std::to_string(watch_.Limit().count()) +
                             " saniye ilerlemeden çalıştı ve sunucuda da sonlandırıldı"});
        End(TLoadEnd{line, table, e.what(), false, false, false, IsRightsRefusal(e)});
    }
    // The largest statement the rows are joined into: about 1 MB, below the
    // server's max_allowed_packet.
    static size_t JoinLimit(uint64_t maxPacket) {
        constexpr uint64_t kJoin = 1 << 20, kMargin = 1024;
        return maxPacket > 2 * kMargin ? static_cast<size_t>(std::min(kJoin, maxPacket - kMargin))
                                       : 0;
    }
    // Whether the rows of `table` may be joined: only where the server
    // undoes a failed statement whole (InnoDB), so that the parts of one
    // that fails can run again one by one, and a failure names its line.
    bool Joins(const std::string& table) {
        if (join_section_ == section_ && join_table_ == table) return joins_;
        join_section_ = section_;
        join_table_ = table;
        joins_ = false;
        try {
            TMySqlQuery q(c_);
            q.Streaming = false;
            q.SQL =
                "SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
                "AND TABLE_NAME = '" +
                c_.EscapeString(table) + "'";
            q.Open();
            joins_ = !q.Eof() && text::AsciiEqualsNoCase(q.Field(0).AsString(), "InnoDB");
        } catch (const EMySqlError&) {
        }
        return joins_;
    }
    // The settings held back, where they change anything.
    void SendSettings() {
        for (const TSessionSettings::TPending& p : settings_.Take()) {
            try {
                ExecuteRetryingDeadlocks(c_, p.text);
            } catch (const EMySqlError& e) {
                Failed(p.line, table_, e);
            }
            settings_.Ran(p.text);
        }
    }
    // Ends sharing the section's rows: those taken are committed first.
    void Release() {
        Commit();
        load_.Release(index_, section_);
        role_ = TLoadSchedule::kSkip;
    }

    void Enter(size_t k) {
        section_ = k;
        entered_ = true;
        rows_read_ = 0;
        role_ = TLoadSchedule::kSkip;
        Commit();
        const TLoadSchedule::TRole role = load_.Enter(index_, k);
        if (role == TLoadSchedule::kEnd) throw TLaneDone{};
        role_ = role;
        // From here on the script's own transactions hold its rows.
        if (role == TLoadSchedule::kOwner && k >= plan_.OneSessionFrom()) batching_ = false;
    }
    void Leave() {
        Commit();
        const TLoadSchedule::TRole role = role_;
        role_ = TLoadSchedule::kSkip;
        if (!load_.Leave(index_, section_, role)) throw TLaneDone{};
    }

    void Execute(const TStatement& s, TStatementKind kind) {
        const TSqlLexMode mode_before = checker_.Mode();
        try {
            checker_.Check(s.text);
        } catch (const EStatementRefused& e) {
            End(TLoadEnd{s.line, "", std::string("ifade reddedildi (") + e.what() + ")", false,
                         false, true});
        }
        if (s.text.size() >= max_packet_) End(TLoadEnd{s.line, "", TooLargeText(max_packet_)});
        const std::string table = StatementTable(s.text, mode_before);
        if (!table.empty() && table != table_) {
            table_ = table;
            load_.SetTable(index_, table);
        }
        try {
            if (kind != skRows) batch_.Commit();
            // Settings are held back until a statement that is not one runs.
            if (kind == skSetting) {
                settings_.Add(s.text, s.line, checker_.Settings());
                if (settings_.Full()) SendSettings();
            } else if (SendSettings(); kind == skRows && batching_) {
                uint64_t tuples = 0;
                const size_t at = RowTuplesAt(s.text, mode_before, &tuples);
                batch_.Run(s.text, at, tuples, s.line, table_);
            } else {
                const uint64_t rows = ExecuteRetryingDeadlocks(c_, s.text);
                if (!table.empty()) other_rows_ += rows;  // rows only where a table is filled
            }
        } catch (const EMySqlError& e) {
            Failed(s.line, table_, e);
        } catch (const TRowsFailed& e) {
            Failed(e.line, e.table, e.error);
        }
        // A setting runs on every lane, and counts once.
        if (kind != skSetting || index_ == 0) ++statements_run_;
        rows_run_ = batch_.RowsRun() + other_rows_;
        load_.Ran(s.line);
    }

    TLoadSchedule& load_;
    const TScriptPlan& plan_;
    TMySqlConnection& c_;
    TRowBatch batch_;
    const int index_;
    // Every setting goes through it (a lane runs them all), so it reads the
    // script as the session does.
    TStatementChecker checker_;
    TSessionSettings settings_;  // the settings read and not yet sent
    const std::function<bool()>& stopping_;
    const uint64_t max_packet_;
    TStatementWatch& watch_;
    bool batching_ = true;    // until the script takes transactions in hand
    uint64_t statement_ = 0;  // the index of the next statement read
    size_t section_ = 0;
    bool entered_ = false;
    TLoadSchedule::TRole role_ = TLoadSchedule::kSkip;
    uint64_t rows_read_ = 0;  // row statements read in the section
    uint64_t line_ = 0;
    std::string table_;
    uint64_t other_rows_ = 0;  // rows of statements run outside the batch
    // Whether the rows of join_table_, in section join_section_, are joined.
    size_t join_section_ = SIZE_MAX;
    std::string join_table_;
    bool joins_ = false;
    std::atomic<uint64_t> rows_run_{0}, statements_run_{0};
};

}  // namespace

TScriptGuard ScriptGuardOf(TMySqlConnection& c, const std::string& database) {
    try {
        TMySqlQuery q(c);
        q.Streaming = false;
        q.SQL = "SELECT @@SESSION.sql_mode";
        q.Open();
        TScriptGuard guard{database, ServerVersionNumber(c.ServerVersion()),
                           q.Eof() ? std::string() : q.Field(0).AsString()};
        guard.max_packet = MaxPacket(c);
        return guard;
    } catch (const EMySqlError& e) {
        throw ERestoreFailed(std::string("oturumun ayarları okunamadı: ") + e.what());
    }
}

TLoadCounts LoadScript(TMySqlConnection& c, const TArchiveScript& archive,
                       const std::string& target, const std::function<bool()>& stopping,
                       const std::function<void(const TLoadProgress&)>& progress,
                       std::chrono::seconds timeLimit, int lanes) {
    c.Execute("USE " + text::BacktickQuoted(target));
    const uint64_t maxPacket = MaxPacket(c);
    TStatementWatch watch(c, timeLimit);
    const TScriptPlan& plan = archive.Plan();
    // The other lanes' sessions, of the same login.  Where the server takes
    // no more (its connection limit) the load goes on with those it has.
    lanes = std::clamp(lanes, 1, TLoadSchedule::kMaxLanes);
    std::vector<std::unique_ptr<TMySqlConnection>> sessions;
    std::vector<TScriptGuard> guards{ScriptGuardOf(c, target)};
    for (int i = 1; i < lanes; ++i) {
        try {
            auto session = std::make_unique<TMySqlConnection>();
            session->SetLogin(c);
            session->Options.Charset = "utf8mb4";
            session->Database = target;
            session->Open();
            guards.push_back(ScriptGuardOf(*session, target));
            sessions.push_back(std::move(session));
        } catch (const EMySqlError&) {
            break;
        } catch (const ERestoreFailed&) {
            break;
        }
    }
    for (TScriptGuard& g : guards) g.dynamic_sql = archive.DynamicSql();
    const int count = static_cast<int>(sessions.size()) + 1;
    TLoadSchedule load(plan, stopping, count);
    // How far each lane has read the archive; the progress shows the lane
    // behind among those still reading.
    std::vector<std::atomic<uint64_t>> packed(count);
    std::vector<std::atomic<bool>> reads(count);
    for (auto& r : reads) r = false;
    std::vector<std::unique_ptr<TLane>> lane;
    TLoadProgress shown;
    const auto showProgress = [&] {
        shown.packed_done = packed[0];
        shown.rows = 0;
        for (int i = 0; i < count; ++i) {
            if (i > 0 && reads[i])
                shown.packed_done = std::min<uint64_t>(shown.packed_done, packed[i]);
            if (i < static_cast<int>(lane.size())) shown.rows += lane[i]->RowsRun();
        }
        shown.table = load.ShownTable();
        if (progress) progress(shown);
    };
    load.OnWaiting(0, showProgress);
    for (int i = 0; i < count; ++i)
        lane.push_back(std::make_unique<TLane>(load, plan, i == 0 ? c : *sessions[i - 1], i,
                                               guards[i], stopping, maxPacket, watch));
    TLane& first = *lane[0];
    // A lane's reading of the script: each statement to the lane, then the
    // end; the first lane shows its progress after each.
    const auto readInto = [&](TLane& l, const za::TZipReader* reader, std::atomic<uint64_t>& read) {
        TScriptSplitter splitter(
            [&](const TStatement& s) {
                l.Run(s);
                if (&l == &first) showProgress();
            },
            &l.Mode());
        archive.Read(
            reader,
            [&](const char* data, size_t length) {
                splitter.Feed({data, length});
            },
            [&](uint64_t done) { read = done; });
        splitter.Finish();
        l.Finish();
    };
    // The archive cannot be read any more (it changed since it was checked):
    // the load ends there.
    const auto cannotRead = [&](const TLane& l, const char* why) {
        load.End(TLoadEnd{l.Line(), "", why, true});
    };
    // The other lanes, each on a thread and a reading of the archive of its
    // own.
    std::vector<std::thread> others;
    // However the load ends, the other lanes end with it; a restore that
    // ends early ends the first session too, with the rows run committed:
    // the table locks and settings the script took are not left to block
    // whoever looks next.
    const auto endOthers = [&] {
        if (others.empty()) return;
        load.Abandon();
        for (std::thread& t : others) t.join();
        others.clear();
    };
    ScopeGuard endSession([&] {
        endOthers();
        first.KeepRows();
        c.Close();
    });
    for (int i = 1; i < count; ++i) {
        reads[i] = true;
        others.emplace_back([&, i] {
            try {
                const std::unique_ptr<za::TZipReader> own = archive.OpenAgain();
                readInto(*lane[i], own.get(), packed[i]);
            } catch (const TLaneDone&) {
            } catch (const std::exception& e) {
                cannotRead(*lane[i], e.what());
            }
            lane[i]->KeepRows();
            reads[i] = false;
        });
    }
    const std::string holds =
        "; `" + target + "` veritabanında betiğin o satırdan önce yaptıkları duruyor";
    try {
        readInto(first, archive.Reader(), packed[0]);
        first.WaitAllIn();
    } catch (const TLaneDone&) {
    } catch (const age::AgeError& e) {
        cannotRead(first, e.what());
    } catch (const za::EZipReadError& e) {
        cannotRead(first, e.what());
    }
    // Every section is in, or the load ended: the other lanes have nothing
    // left to run.
    endOthers();
    if (load.EndReason()) {
        const TLoadEnd& end = *load.EndReason();
        const uint64_t line = end.stopped ? first.Line() : end.line;
        const uint64_t farthest = load.Farthest();
        const std::string beside =
            farthest > line
                ? " (ve yanında yüklenenden " + std::to_string(farthest) + ". satıra kadarı)"
                : "";
        if (end.stopped)
            throw ERestoreStopped("satır " + std::to_string(line) + " öncesinde durduruldu" +
                                  holds + beside);
        if (end.archive)
            throw EArchiveFault("arşiv artık okunamıyor: " + end.text + holds + beside);
        const std::string where = "satır " + std::to_string(line) +
                                  (end.table.empty() ? "" : " (tablo `" + end.table + "`)") + ": ";
        if (end.rights) throw ERestoreFailed(where + end.text + holds + beside);
        throw EScriptStatementFault(where + end.text + holds + beside, end.refused);
    }
    TLoadCounts counts;
    for (const auto& l : lane) {
        counts.rows += l->Rows();
        counts.statements += l->Statements();
    }
    endSession.Dismiss();
    return counts;
}

namespace {

// The settings an object is made under, as a session has them.
std::string SessionSettings(TMySqlConnection& c) {
    TMySqlQuery q(c);
    q.Streaming = false;
    q.SQL = "SELECT @@sql_mode, @@time_zone, @@character_set_client, @@collation_connection";
    q.Open();
    return "SET SESSION sql_mode = '" + c.EscapeString(q.Field(0).AsBytes()) + "', time_zone = '" +
           c.EscapeString(q.Field(1).AsBytes()) + "', character_set_client = '" +
           c.EscapeString(q.Field(2).AsBytes()) + "', collation_connection = '" +
           c.EscapeString(q.Field(3).AsBytes()) + "'";
}

}  // namespace

uint64_t MakeObjects(TMySqlConnection& login, TMySqlConnection* settings,
                     const TArchiveScript& archive, const std::string& target,
                     const TObjectOptions& options, const std::function<bool()>& stopping,
                     TObjectChanges& changes) {
    const std::string holds = "; `" + target +
                              "` veritabanında betiğin tabloları, satırları ve o satırdan önceki "
                              "nesneleri duruyor";
    TMySqlConnection& mirror = settings ? *settings : login;
    uint64_t maxPacket = 0;
    try {
        login.Execute("USE " + text::BacktickQuoted(target));
        if (settings) settings->Execute("USE " + text::BacktickQuoted(target));
        maxPacket = MaxPacket(login);
    } catch (const EMySqlError& e) {
        throw ERestoreFailed(std::string("nesneler oluşturulamadı: ") + e.what() + holds);
    }
    uint64_t statements = 0, index = 0;
    std::string applied;  // the settings last given to the login's session
    const auto fail = [&](uint64_t line, const std::string& why) {
        throw EArchiveFault("satır " + std::to_string(line) + ": " + why + holds);
    };
    // The script's settings decide how the objects read, as in the load.
    TScriptGuard guard;
    try {
        guard = ScriptGuardOf(mirror, target);
    } catch (const ERestoreFailed& e) {
        throw ERestoreFailed(std::string("nesneler oluşturulamadı: ") + e.what() + holds);
    }
    // A script without objects is not read again: its settings ran in the
    // load, and count as they would here.
    if (archive.Plan().Objects() == 0) return archive.Plan().Settings();
    TStatementChecker checker(guard.database, guard.server_version, guard.sql_mode,
                              archive.DynamicSql());
    TScriptSplitter splitter(
        [&](const TStatement& s) {
            if (++index > archive.Plan().Statements())
                throw za::EZipReadError("betiği az önce denetlenen betik değil");
            if (stopping())
                throw ERestoreStopped("satır " + std::to_string(s.line) + " öncesinde durduruldu" +
                                      holds);
            const TStatementKind kind = ClassifyStatement(s.text, checker.Mode());
            std::optional<TObjectStatement> object;
            if (kind == skOther) object = ReadObjectStatement(s.text);
            if (kind != skSetting && !object) return;
            try {
                checker.Check(s.text);
            } catch (const EStatementRefused& e) {
                fail(s.line, std::string("ifade reddedildi (") + e.what() + ")");
            }
            if (s.text.size() >= maxPacket) fail(s.line, TooLargeText(maxPacket));
            try {
                if (!object) {
                    mirror.Execute(s.text);
                    ++statements;
                    return;
                }
                if (settings) {
                    // What the script set so far, taken from the load account's
                    // session: none of its statements runs on the login's.
                    std::string now = SessionSettings(*settings);
                    if (now != applied) login.Execute(now);
                    applied = std::move(now);
                }
                const bool ownDefiner = !options.trusted && object->definer_size;
                const bool disable = options.drill && object->kind == "EVENT" && object->creates;
                if (settings && object->creates && object->kind == "VIEW") {
                    // The server checks at CREATE VIEW that its definer may read
                    // what the view reads: made first as the load account, a
                    // view that reaches past the target fails here.
                    try {
                        settings->Execute(
                            ObjectStatementText(s.text, *object, target, true, false));
                        settings->Execute("DROP VIEW IF EXISTS " + text::BacktickQuoted(target) +
                                          "." + text::BacktickQuoted(object->name));
                    } catch (const EMySqlError& e) {
                        fail(s.line,
                             std::string(
                                 "görünüm, geri yüklemenin okuyamayacağı bir şeyi okuyor (") +
                                 e.what() + ")");
                    }
                }
                login.Execute(ObjectStatementText(s.text, *object, target, ownDefiner, disable));
                ++statements;
                if (object->creates && (ownDefiner || disable)) {
                    TObjectChange& change = changes[{object->kind, object->name}];
                    if (ownDefiner)
                        change.definer =
                            std::string(s.text.substr(object->definer_at, object->definer_size));
                    if (disable)
                        change.status =
                            object->status_size
                                ? std::string(s.text.substr(object->status_at, object->status_size))
                                : "ENABLE";
                }
            } catch (const EMySqlError& e) {
                if (IsRightsRefusal(e))
                    throw ERestoreFailed("satır " + std::to_string(s.line) + ": " + e.what() +
                                         holds);
                fail(s.line, e.what());
            }
        },
        &checker.Mode());
    try {
        archive.Read(
            archive.Reader(),
            [&](const char* data, size_t length) {
                splitter.Feed({data, length});
            },
            [](uint64_t) {});
        splitter.Finish();
    } catch (const za::EZipReadError& e) {
        throw EArchiveFault(std::string("arşiv artık okunamıyor: ") + e.what() + holds);
    } catch (const age::AgeError& e) {
        throw EArchiveFault(std::string("arşiv artık okunamıyor: ") + e.what() + holds);
    }
    if (index != archive.Plan().Statements())
        throw EArchiveFault("arşiv artık okunamıyor: betiği az önce denetlenen betik değil" +
                            holds);
    return statements;
}

}  // namespace restore
