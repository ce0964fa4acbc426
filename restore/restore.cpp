/*
 * Carries out one restore, or a drill into a scratch database, steered from the login's connection
 * c_. Run checks the archive first, then settles which account loads it, prepares the target,
 * loads the rows, makes the objects and compares the outcome with the archive's fingerprints. Each
 * step adds its findings to the result, while progress_ is edited in place and passed to
 * OnProgress, so a value one step leaves there stays until another changes it.
 */
#include "restore/restore.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

#include "base/scope_guard.h"
#include "base/text.h"
#include "mysql/login_file.h"
#include "restore/comparison.h"
#include "restore/load_account.h"
#include "restore/script_load.h"
#include "restore/target_database.h"

namespace restore {
namespace {

constexpr const char* kAsWrittenDefiners =
    "; nesneler arşivin yazdığı DEFINER'larla yapıldı (imza doğrulandı)";

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The report's line on the archive's signature.
std::string SignatureNote(const std::string& archive,
                          const std::optional<age::ArchiveSignature>& signature) {
    if (signature) {
        std::string note = "imzalayan: " + signature->key_id;
        // The name signed is the plain archive's; a copy renamed since says so.
        std::string plain = BaseName(age::SignaturePath(archive));
        // Relies on SignaturePath ending in a suffix of exactly four characters; a longer or
        // shorter one would make the comparison below report a renamed archive.
        plain.resize(plain.size() - 4);  // ".sig"
        if (signature->archive != plain) note += " (imzalanan arşiv: " + signature->archive + ")";
        return note;
    }
    // Tests only that the signature file exists; it is not read here. This separates a signature
    // nobody checked from an archive that has none.
    if (::access(age::SignaturePath(archive).c_str(), F_OK) == 0)
        return "imza denetlenmedi: arşivin imzası var, ama doğrulayacak ortak anahtar verilmedi "
               "(--verify-with)";
    return "imzasız: arşivin imzası yok";
}

// The account a DEFINER clause names, as CURRENT_USER() gives one:
// "user@host", unquoted.
std::string DefinerAccount(std::string_view clause) {
    // DEFINER=`app`@`%` becomes app@%, the form CURRENT_USER() returns, so the two can be compared
    // as plain strings. A clause without "=" gives an empty string. Blanks are dropped outside
    // quotes and kept inside them.
    size_t i = clause.find('=');
    i = i == std::string_view::npos ? clause.size() : i + 1;
    std::string out;
    while (i < clause.size()) {
        const char c = clause[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '`' || c == '\'' || c == '"') {
            for (++i; i < clause.size(); ++i) {
                // A doubled quote inside a quoted name stands for one: `a``b` gives a`b. A single
                // one ends the quoted part.
                if (clause[i] == c) {
                    if (i + 1 < clause.size() && clause[i + 1] == c) {
                        out += c;
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += clause[i];
            }
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// The objects the restore made with the login as definer where the archive
// names another, with the definer the archive wrote; "" where none.
std::string ReplacedDefinersNote(TMySqlConnection& c, const TObjectChanges& changes) {
    std::string login;
    try {
        TMySqlQuery q(c);
        q.SQL = "SELECT CURRENT_USER()";
        q.Open();
        login = q.Field(0).AsString();
        q.Close();
    } catch (const EMySqlError&) {
        // Then every replaced definer is named.
    }
    std::string list;
    for (const auto& [object, change] : changes) {
        // An empty definer means the object was changed in some other way. A definer that is the
        // login itself is left out too, since replacing it with the login changed nothing.
        if (change.definer.empty() || DefinerAccount(change.definer) == login) continue;
        list += (list.empty() ? "" : ", ") + object.first + " " +
                text::BacktickQuoted(object.second) + " (" + change.definer + ")";
    }
    if (list.empty()) return "";
    return "arşiv doğrulanmadığı için başka bir DEFINER'ı olan nesneler geri yükleyen girişle "
           "yapıldı: " +
           list;
}

}  // namespace

// The two limits are declared apart; if they differed, a job count within kMaxJobs could fail the
// lane check in the schedule's constructor.
static_assert(kMaxJobs == TLoadSchedule::kMaxLanes);

int DefaultJobs() {
    // hardware_concurrency() may return 0 when the count is unknown, which becomes 2, as does 1; 3
    // stays 3 and 16 becomes 4.
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 4);
}

void TRestore::Progress() {
    if (OnProgress) OnProgress(progress_);
}

TRestoreResult TRestore::Run() {
    const auto started = std::chrono::steady_clock::now();
    TRestoreResult result;
    progress_ = TRestoreProgress{};
    // No default database is asked for at login, since the target need not exist yet.
    c_.Database.clear();
    c_.Options.Charset = "utf8mb4";
    c_.Options.UseUnicode = false;
    try {
        c_.Open();
    } catch (const EMySqlError& e) {
        throw ERestoreFailed(mysql::UnreachableText(c_, LoginSource, e.what()));
    }
    // A drill ignores Database and works under a name of its own, so the check for an empty name
    // matters to a real restore.
    result.database = Drill ? ScratchName() : Database;
    if (result.database.empty()) throw ERestoreFailed("geri yüklenecek veritabanı belirtilmedi");
    // Every statement is checked against the target before it is touched,
    // and the signature with the key given.
    const auto checked = [this](uint64_t done, uint64_t total) {
        progress_.packed_done = done;
        progress_.packed_total = total;
        Progress();
    };
    const age::VerifyKey* key = VerifyKey ? &*VerifyKey : nullptr;
    TScriptGuard guard = ScriptGuardOf(c_, result.database);
    // A procedure that runs a text it builds is made only where the
    // archive's origin is proved (the signature, checked in this same
    // reading) or vouched for.
    guard.dynamic_sql = TrustArchive || key;
    // A source that can be opened takes precedence over the Archive path; the guard, the progress
    // callback and the key are the same either way.
    if (Source.open)
        archive_.Check(Source, IdentityFile, guard, checked, key);
    else
        archive_.Check(Archive, IdentityFile, guard, checked, key);
    // Looked at before the account and the target are made, so the message that nothing was
    // restored holds.
    if (Stopping())
        throw ERestoreStopped("geri yükleme başlamadan durduruldu; hiçbir şey geri yüklenmedi");
    result.notes.push_back(SignatureNote(Archive, archive_.Signature()));
    // Objects keep the definers an archive names only where its origin is
    // proved (or vouched for).
    const bool authentic = archive_.Signature().has_value();
    if (authentic) result.signer = archive_.Signature()->key_id;
    const std::string definers =
        authentic ? kAsWrittenDefiners : "; nesnelerin tanımlayıcısı (definer) kullanıcı";
    // The account the tables and rows load as: made before the target is
    // touched, so that a login that may not make it changes nothing.
    std::optional<TLoadAccount> account;
    // Decides whose rights the script runs with. A trusted archive loads as the login; otherwise
    // an account is made for the run. An empty account from here on means that the login itself
    // loads.
    if (TrustArchive) {
        result.notes.push_back(
            "arşive güvenildi (--trust-archive): betiği kullanıcının kendi yetkileriyle "
            "yüklendi, nesneleri arşivin adlandırdığı tanımlayıcılarla (definer) oluşturuldu");
    } else {
        try {
            // If the constructor throws, the optional stays empty, which is what lets a drill
            // carry on as the login below.
            account.emplace(c_, result.database);
            result.account = account->Name();
            result.notes.push_back(result.account + " olarak yüklendi: yalnızca `" +
                                   result.database +
                                   "` üzerinde yetkisi olan, sonunda silinen bir hesap" + definers);
        } catch (const EMySqlError& e) {
            // A real restore ends here with its target untouched; a drill goes on with the login's
            // own rights and says so in its notes.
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
                std::string(e.what()) + ")" + definers);
        }
    }
    try {
        // The character set and collation come from the archive's fingerprints and not from the
        // server's defaults.
        PrepareTarget(c_, result.database, Drill, Replace, archive_.Fingerprints().charset,
                      archive_.Fingerprints().collation);
    } catch (const EMySqlError& e) {
        throw ERestoreFailed("`" + result.database + "` veritabanı hazırlanamadı: " + e.what());
    }
    // The drill's scratch database goes whatever happens.
    bool dropped = !Drill;
    auto dropScratch = [&] {
        // Set before the drop is tried, so that a drop that fails is not tried again by the guard
        // below.
        dropped = true;
        progress_.phase = TRestoreProgress::kDropping;
        Progress();
        DropScratch(c_, result.database);
    };
    // For a real restore dropped starts out true, so a failed one leaves its target as it stands.
    // The exceptions are swallowed because this runs while another may be unwinding the stack,
    // where a second one would end the process.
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
        // SetLogin comes first: it brings the server along with the login's user and password, and
        // LogIn then replaces just those two. The other order would log in as the login again.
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
        StatementTimeLimit, Jobs);
    result.rows = counts.rows;
    result.statements = counts.statements;
    // The objects, every row being in.
    TObjectChanges changes;
    {
        progress_.table.clear();
        Progress();
        // Opened only when there is an account; without one MakeObjects gets a null pointer. The
        // enclosing block ends this session's life before the account is dropped, as the account's
        // sessions should be closed by then.
        TMySqlConnection settings;
        if (account) session(settings);
        TObjectOptions options;
        options.trusted = TrustArchive || authentic;
        options.drill = Drill;
        result.statements += MakeObjects(
            c_, account ? &settings : nullptr, archive_, result.database, options,
            [this] { return Stopping(); }, changes);
    }
    // The load is over, so the account is dropped now and the comparison runs with the login's own
    // rights.
    account.reset();
    // Where the archive is trusted or its signature was verified, definers were kept as written
    // and there is nothing to list.
    if (!TrustArchive && !authentic) {
        const std::string note = ReplacedDefinersNote(c_, changes);
        if (!note.empty()) result.notes.push_back(note);
    }

    if (!archive_.HasFingerprints()) {
        result.comparison.push_back(kNoFingerprints);
    } else {
        progress_.phase = TRestoreProgress::kComparing;
        // Tables of more rows than the comparison reads whole.
        constexpr uint64_t kLargeRows = 8 << 20;
        // The limit is measured on row_bytes, 8 << 20 = 8388608, and a section of exactly that
        // size counts. Each section is measured by itself: two of 5000000 for one table do not
        // make it large. A table with several large sections is listed once.
        std::vector<std::string> large;
        for (const TScriptSection& section : archive_.Plan().Sections())
            if (!section.table.empty() && section.row_bytes >= kLargeRows &&
                std::find(large.begin(), large.end(), section.table) == large.end())
                large.push_back(section.table);
        try {
            CompareWithBackup(
                c_, result.database, archive_.Fingerprints(), changes,
                [this](const std::string& table) {
                    progress_.table = table;
                    Progress();
                },
                result, Jobs, large);
        } catch (const EMySqlError& e) {
            // Only a failure to read ends the run here; differences found are recorded in the
            // result and do not throw.
            throw ERestoreFailed("geri yüklenen `" + result.database +
                                 "` veritabanı okunamadı: " + e.what());
        }
    }
    // On the way to success the drop is done here and not left to the guard, which would hide its
    // failure: a scratch database left behind must be reported.
    if (!dropped) {
        try {
            dropScratch();
        } catch (const EMySqlError& e) {
            throw ERestoreFailed("denemenin `" + result.database +
                                 "` veritabanı silinemedi: " + e.what());
        }
    }
    // Counts everything since Run began, the archive check and a drill's final drop included.
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

}  // namespace restore
