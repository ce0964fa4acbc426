// Several server sessions that read one database as of one moment.
//
// Each session begins its own snapshot transaction (REPEATABLE READ, START
// TRANSACTION WITH CONSISTENT SNAPSHOT).  With more than one, a further
// session of the same login first holds every commit still, with MariaDB's
// BACKUP STAGE START and BLOCK_COMMIT (or, on a server without them, FLUSH
// TABLES WITH READ LOCK), while the snapshots begin, and lets go as soon as
// they have: no transaction can commit between two of them, so all see the
// same rows.  The binary log's position of that moment is read meanwhile.
#pragma once

#include <string>
#include <vector>

class TMySqlConnection;

namespace backup {

// Where the server's binary log stood at the snapshot: the position a
// point-in-time restore replays from.  Empty `file` when the server keeps
// no binary log; empty `gtid` when it was not read under the lock (one
// session).
struct TSnapshotPosition {
    std::string file;
    std::string position;
    std::string gtid;

    // The script's comment line for it, "-- dbvault-binlog <file> <position>
    // <gtid or ->", or "" when `file` is empty.
    std::string CommentLine() const;
};

// Begins the snapshot on each of `sessions`, all open on one server with one
// login (the first is the run's), as above, and returns the binary log's
// position.  When the login may not take the lock (it lacks the RELOAD
// right), or the server does not grant it at once in any of a few tries nor
// within a second in the last (a long DDL statement, another backup holding
// it), only the first
// session's snapshot is begun, and `sessions` is cut to it: the run reads
// on one.  Throws EMySqlError when the server refuses
// a snapshot.
TSnapshotPosition BeginSharedSnapshot(std::vector<TMySqlConnection*>& sessions);

}  // namespace backup
