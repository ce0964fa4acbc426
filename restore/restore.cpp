#include "restore/restore.h"

#include <chrono>

#include "base/scope_guard.h"
#include "restore/comparison.h"
#include "restore/script_load.h"
#include "restore/target_database.h"

namespace restore {

void TRestore::Progress() {
    if (OnProgress) OnProgress(progress_);
}

TRestoreResult TRestore::Run() {
    const auto started = std::chrono::steady_clock::now();
    TRestoreResult result;
    progress_ = TRestoreProgress{};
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
    // Every statement is checked against the target before it is touched.
    archive_.Check(Archive, IdentityFile, ScriptGuardOf(c_, result.database),
                   [this](uint64_t done, uint64_t total) {
                       progress_.packed_done = done;
                       progress_.packed_total = total;
                       Progress();
                   });
    if (Stopping()) throw ERestoreStopped("stopped before the restore began; nothing was restored");
    try {
        PrepareTarget(c_, result.database, Drill, Replace, archive_.Fingerprints().charset,
                      archive_.Fingerprints().collation);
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
        DropScratch(c_, result.database);
    };
    ScopeGuard dropOnFailure([&] {
        if (dropped) return;
        try {
            dropScratch();
        } catch (const std::exception&) {
            // The failure that ended the drill is the one reported.
        }
    });

    progress_.phase = TRestoreProgress::kRestoring;
    progress_.table.clear();
    const TLoadCounts counts = LoadScript(
        c_, archive_, result.database, [this] { return Stopping(); },
        [this](const TLoadProgress& p) {
            progress_.packed_done = p.packed_done;
            progress_.table = p.table;
            progress_.rows = p.rows;
            Progress();
        });
    result.rows = counts.rows;
    result.statements = counts.statements;

    if (!archive_.HasFingerprints()) {
        result.comparison.push_back(kNoFingerprints);
    } else {
        progress_.phase = TRestoreProgress::kComparing;
        try {
            CompareWithBackup(
                c_, result.database, archive_.Fingerprints(),
                [this](const std::string& table) {
                    progress_.table = table;
                    Progress();
                },
                result);
        } catch (const EMySqlError& e) {
            throw ERestoreFailed("the restored database `" + result.database +
                                 "` cannot be read back: " + e.what());
        }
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
