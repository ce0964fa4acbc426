#include "restore/restore.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "base/scope_guard.h"
#include "restore/comparison.h"
#include "restore/load_account.h"
#include "restore/script_load.h"
#include "restore/target_database.h"

namespace restore {

static_assert(kMaxJobs == TLoadSchedule::kMaxLanes);

int DefaultJobs() {
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 4);
}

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
    // The account the tables and rows load as: made before the target is
    // touched, so that a login that may not make it changes nothing.
    std::optional<TLoadAccount> account;
    if (TrustArchive) {
        result.notes.push_back(
            "the archive was trusted (--trust-archive): its script was loaded with the login's "
            "own rights, its objects made with the definers it names");
    } else {
        try {
            account.emplace(c_, result.database);
            result.account = account->Name();
            result.notes.push_back("loaded as " + result.account + ", an account with rights on `" +
                                   result.database +
                                   "` alone, dropped at the end; objects made with the login as "
                                   "their definer");
        } catch (const EMySqlError& e) {
            if (!Drill)
                throw ERestoreFailed(
                    "the login may not make the account the script is loaded as (that needs "
                    "CREATE USER, and GRANT OPTION on `" +
                    result.database + "`): " + e.what() +
                    "; nothing was restored (--trust-archive loads it with the login's own "
                    "rights)");
            result.notes.push_back(
                "the drill was loaded with the login's own rights: the login may not make an "
                "account for it (" +
                std::string(e.what()) + "); objects made with the login as their definer");
        }
    }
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
    // The load's sessions: the account's, or the login's.
    const auto session = [&](TMySqlConnection& s) {
        s.SetLogin(c_);
        if (account) account->LogIn(s);
        s.Options.Charset = "utf8mb4";
        try {
            s.Open();
        } catch (const EMySqlError& e) {
            if (!account)
                throw ERestoreFailed(std::string("the server cannot be reached: ") + e.what());
            throw ERestoreFailed("the account " + result.account +
                                 " made for the load cannot log in: " + e.what());
        }
    };
    TMySqlConnection loader;
    session(loader);
    const TLoadCounts counts = LoadScript(
        loader, archive_, result.database, [this] { return Stopping(); },
        [this](const TLoadProgress& p) {
            progress_.packed_done = p.packed_done;
            progress_.table = p.table;
            progress_.rows = p.rows;
            Progress();
        },
        StatementTimeLimit, Jobs);
    result.rows = counts.rows;
    result.statements = counts.statements;
    // The objects, every row being in.
    TObjectChanges changes;
    {
        progress_.table.clear();
        Progress();
        TMySqlConnection settings;
        if (account) session(settings);
        TObjectOptions options;
        options.trusted = TrustArchive;
        options.drill = Drill;
        result.statements += MakeObjects(
            c_, account ? &settings : nullptr, archive_, result.database, options,
            [this] { return Stopping(); }, changes);
    }
    account.reset();

    if (!archive_.HasFingerprints()) {
        result.comparison.push_back(kNoFingerprints);
    } else {
        progress_.phase = TRestoreProgress::kComparing;
        try {
            CompareWithBackup(
                c_, result.database, archive_.Fingerprints(), changes,
                [this](const std::string& table) {
                    progress_.table = table;
                    Progress();
                },
                result, Jobs);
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
