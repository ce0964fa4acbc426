#include "backup/shared_snapshot.h"

#include <string>

#include "base/scope_guard.h"
#include "mysql/mysql.h"

namespace backup {
namespace {

constexpr unsigned kAccessDenied = 1227;     // ER_SPECIFIC_ACCESS_DENIED_ERROR
constexpr unsigned kParseError = 1064;       // no BACKUP STAGE on this server
constexpr unsigned kUnknownCommand = 1047;   // ER_UNKNOWN_COM_ERROR
constexpr unsigned kLockWaitTimeout = 1205;  // ER_LOCK_WAIT_TIMEOUT
constexpr unsigned kLockWait = 3;            // seconds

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
    // While the lock is asked for, the server's other commits and DDL wait
    // behind the request: it is asked for briefly, and a server too busy to
    // grant it soon is read on one session.
    lock.Execute("SET SESSION lock_wait_timeout = " + std::to_string(kLockWait));
    const auto alone = [&] {
        sessions.resize(1);
        BeginOne(first);
        ReadSnapshotPosition(first, at);
        return at;
    };
    bool stages = true;
    bool held = false;
    // Let go on every path; a lost lock session lets go by itself.
    ScopeGuard release([&] {
        if (!held) return;
        try {
            lock.Execute(stages ? "BACKUP STAGE END" : "UNLOCK TABLES");
        } catch (const std::exception&) {
        }
    });
    try {
        lock.Execute("BACKUP STAGE START");
        held = true;
        lock.Execute("BACKUP STAGE BLOCK_COMMIT");
    } catch (const EMySqlError& e) {
        if (e.Code() == kAccessDenied || e.Code() == kLockWaitTimeout) return alone();
        if (e.Code() != kParseError && e.Code() != kUnknownCommand) throw;
        stages = false;
        try {
            lock.Execute("FLUSH TABLES WITH READ LOCK");
            held = true;
        } catch (const EMySqlError& f) {
            if (f.Code() == kAccessDenied || f.Code() == kLockWaitTimeout) return alone();
            throw;
        }
    }
    for (TMySqlConnection* c : sessions) BeginOne(*c);
    ReadSnapshotPosition(first, at);
    if (!at.file.empty()) at.gtid = Value(first, "SELECT @@GLOBAL.gtid_binlog_pos", 0);
    return at;
}

}  // namespace backup
