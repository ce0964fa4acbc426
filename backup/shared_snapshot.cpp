#include "backup/shared_snapshot.h"

#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "base/scope_guard.h"
#include "mysql/mysql.h"

namespace backup {
namespace {

constexpr unsigned kAccessDenied = 1227;     // ER_SPECIFIC_ACCESS_DENIED_ERROR
constexpr unsigned kParseError = 1064;       // no BACKUP STAGE on this server
constexpr unsigned kUnknownCommand = 1047;   // ER_UNKNOWN_COM_ERROR
constexpr unsigned kLockWaitTimeout = 1205;  // ER_LOCK_WAIT_TIMEOUT
// The tries at the lock, all but the last granted at once or not at all,
// and the pause between them.
constexpr int kAttempts = 10;
constexpr std::chrono::milliseconds kRetryAfter{20};

void BeginOne(TMySqlConnection& c) {
    // REPEATABLE READ is what makes the snapshot last for the whole
    // transaction; the server default may have been changed.
    c.Execute("SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    c.Execute("START TRANSACTION WITH CONSISTENT SNAPSHOT");
}

// Column `column` of the first row of `sql` ("" when none).
std::string Value(TMySqlConnection& c, const std::string& sql, int column) {
    TMySqlQuery q(c);
    q.Streaming = false;
    q.SQL = sql;
    q.Open();
    std::string value = q.Eof() || q.Field(column).IsNull() ? "" : q.Field(column).AsString();
    q.Close();
    return value;
}

// The binary log's file and position of `c`'s snapshot (empty when the
// server keeps none).
void ReadSnapshotPosition(TMySqlConnection& c, TSnapshotPosition& at) {
    if (Value(c, "SELECT @@GLOBAL.log_bin", 0) != "1") return;
    at.file = Value(c, "SHOW SESSION STATUS LIKE 'binlog_snapshot_file'", 1);
    at.position = Value(c, "SHOW SESSION STATUS LIKE 'binlog_snapshot_position'", 1);
    if (at.file.empty() || at.position.empty()) at.file.clear();
}

}  // namespace

std::string TSnapshotPosition::CommentLine() const {
    if (file.empty()) return {};
    return "-- dbvault-binlog " + file + " " + position + " " + (gtid.empty() ? "-" : gtid);
}

TSnapshotPosition BeginSharedSnapshot(std::vector<TMySqlConnection*>& sessions) {
    TSnapshotPosition at;
    TMySqlConnection& first = *sessions.at(0);
    if (sessions.size() == 1) {
        BeginOne(first);
        ReadSnapshotPosition(first, at);
        return at;
    }
    TMySqlConnection lock;
    lock.SetLogin(first);
    lock.Options.Charset = "utf8mb4";
    lock.ConnectionTimeout = first.ConnectionTimeout;
    lock.ReadTimeout = first.ReadTimeout;
    lock.Open();
    // A lock asked for and not yet granted holds the server's other commits
    // and DDL behind it: it is asked for where it is granted at once, a few
    // times, then once with a wait of a second; a server too busy to grant
    // it (a long DDL statement, another backup holding it) is read on one
    // session.
    lock.Execute("SET SESSION lock_wait_timeout = 0");
    const auto alone = [&] {
        sessions.resize(1);
        BeginOne(first);
        ReadSnapshotPosition(first, at);
        return at;
    };
    bool stages = true;
    bool held = false;
    // Let go on every path; a lost lock session lets go by itself.
    const auto letGo = [&] {
        if (!held) return;
        held = false;
        try {
            lock.Execute(stages ? "BACKUP STAGE END" : "UNLOCK TABLES");
        } catch (const std::exception&) {
        }
    };
    ScopeGuard release(letGo);
    for (int attempt = 0;; ++attempt) {
        try {
            if (stages) {
                lock.Execute("BACKUP STAGE START");
                held = true;
                lock.Execute("BACKUP STAGE BLOCK_COMMIT");
            } else {
                lock.Execute("FLUSH TABLES WITH READ LOCK");
                held = true;
            }
            break;
        } catch (const EMySqlError& e) {
            letGo();
            if (e.Code() == kAccessDenied) return alone();
            if (stages && (e.Code() == kParseError || e.Code() == kUnknownCommand)) {
                stages = false;
                continue;
            }
            if (e.Code() != kLockWaitTimeout) throw;
            if (attempt + 1 == kAttempts) return alone();
            // The last try waits a moment: commits that follow one another
            // closely leave no instant free, and a waiting request gets
            // the lock as soon as the commit going on ends.
            if (attempt + 2 == kAttempts) lock.Execute("SET SESSION lock_wait_timeout = 1");
            std::this_thread::sleep_for(kRetryAfter);
        }
    }
    // Side by side: the lock is held while the slowest session begins, not
    // while each begins in turn.
    std::vector<std::exception_ptr> failures(sessions.size());
    {
        std::vector<std::jthread> beginners;
        for (size_t i = 1; i < sessions.size(); ++i)
            beginners.emplace_back([c = sessions[i], &failure = failures[i]] {
                try {
                    BeginOne(*c);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
        try {
            BeginOne(first);
        } catch (...) {
            failures[0] = std::current_exception();
        }
    }  // joins
    for (const auto& f : failures)
        if (f) std::rethrow_exception(f);
    ReadSnapshotPosition(first, at);
    if (!at.file.empty()) at.gtid = Value(first, "SELECT @@GLOBAL.gtid_binlog_pos", 0);
    return at;
}

}  // namespace backup
