#include "restore/restore.h"

#include <chrono>
#include <optional>

#include "base/scope_guard.h"
#include "mysql/login_file.h"
#include "restore/comparison.h"
#include "restore/load_account.h"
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
        throw ERestoreFailed(mysql::UnreachableText(c_, LoginSource, e.what()));
    }
    result.database = Drill ? ScratchName() : Database;
    if (result.database.empty()) throw ERestoreFailed("geri yüklenecek veritabanı belirtilmedi");
    // Every statement is checked against the target before it is touched.
    archive_.Check(Archive, IdentityFile, ScriptGuardOf(c_, result.database),
                   [this](uint64_t done, uint64_t total) {
                       progress_.packed_done = done;
                       progress_.packed_total = total;
                       Progress();
                   });
    if (Stopping())
        throw ERestoreStopped("geri yükleme başlamadan durduruldu; hiçbir şey geri yüklenmedi");
    // The account the tables and rows load as: made before the target is
    // touched, so that a login that may not make it changes nothing.
    std::optional<TLoadAccount> account;
    if (TrustArchive) {
        result.notes.push_back(
            "arşive güvenildi (--trust-archive): betiği kullanıcının kendi yetkileriyle "
            "yüklendi, nesneleri arşivin adlandırdığı tanımlayıcılarla (definer) oluşturuldu");
    } else {
        try {
            account.emplace(c_, result.database);
            result.account = account->Name();
            result.notes.push_back(result.account + " olarak yüklendi: yalnızca `" +
                                   result.database +
                                   "` üzerinde yetkisi olan, sonunda silinen bir hesap; nesnelerin "
                                   "tanımlayıcısı (definer) kullanıcı");
        } catch (const EMySqlError& e) {
            if (!Drill)
                throw ERestoreFailed(
                    "kullanıcı, betiğin yükleneceği hesabı oluşturamıyor (bunun için CREATE USER "
                    "ve `" +
                    result.database + "` üzerinde GRANT OPTION gerekir): " + e.what() +
                    "; hiçbir şey geri yüklenmedi (--trust-archive betiği kullanıcının kendi "
                    "yetkileriyle yükler)");
            result.notes.push_back(
                "deneme kullanıcının kendi yetkileriyle yüklendi: kullanıcı onun için bir hesap "
                "oluşturamıyor (" +
                std::string(e.what()) + "); nesnelerin tanımlayıcısı (definer) kullanıcı");
        }
    }
    try {
        PrepareTarget(c_, result.database, Drill, Replace, archive_.Fingerprints().charset,
                      archive_.Fingerprints().collation);
    } catch (const EMySqlError& e) {
        throw ERestoreFailed("`" + result.database + "` veritabanı hazırlanamadı: " + e.what());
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
            if (!account) throw ERestoreFailed(mysql::UnreachableText(c_, LoginSource, e.what()));
            throw ERestoreFailed("yükleme için oluşturulan " + result.account +
                                 " hesabı oturum açamıyor: " + e.what());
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
        StatementTimeLimit);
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
                result);
        } catch (const EMySqlError& e) {
            throw ERestoreFailed("geri yüklenen `" + result.database +
                                 "` veritabanı okunamadı: " + e.what());
        }
    }
    if (!dropped) {
        try {
            dropScratch();
        } catch (const EMySqlError& e) {
            throw ERestoreFailed("denemenin `" + result.database +
                                 "` veritabanı silinemedi: " + e.what());
        }
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

}  // namespace restore
