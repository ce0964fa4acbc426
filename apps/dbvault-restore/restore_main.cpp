// dbvault-restore: puts a database back from a backup archive of dbvault,
// or proves with a drill that the archive restores.  See kUsage.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "age/signature.h"
#include "apps/dbvault-restore/store_archive.h"
#include "base/stop_signals.h"
#include "base/text_lines.h"
#include "mysql/login_file.h"
#include "restore/restore.h"
#include "restore/restore_report.h"

namespace {

const char kUsage[] =
    "usage: dbvault-restore ARCHIVE --database NAME [--replace] [options]\n"
    "       dbvault-restore ARCHIVE --drill [options]\n"
    "       dbvault-restore --list [s3://KOVA/ÖNEK]\n"
    "  ARCHIVE           bir dosya, ya da S3 deposundaki bir nesne: s3://KOVA/ANAHTAR\n"
    "                    (deponun girişi çalışma klasöründeki bulut.ini'nin [s3]\n"
    "                    bölümünden; nesne diske yazılmadan okunur)\n"
    "  --list            S3 deposundaki yedekleri boyut ve tarihleriyle listeler: kova\n"
    "                    ve önek bulut.ini'nin [s3] bölümünden ya da s3://KOVA/ÖNEK\n"
    "  --database NAME   restore into NAME (made when it does not exist); a database\n"
    "                    that holds tables is refused unless --replace is given\n"
    "  --replace         drop NAME first and make it again (same character set)\n"
    "  --drill           restore into a scratch database with a random name, compare\n"
    "                    it with the archive's fingerprints, drop it\n"
    "  --trust-archive   load with the login's own rights and keep the definers the\n"
    "                    archive names; without it the script's tables and rows are\n"
    "                    loaded as an account made for the restore with rights on the\n"
    "                    target alone, and its objects made with the login as definer\n"
    "  --identity FILE   the age identity file that opens an encrypted archive\n"
    "                    (ARCHIVE.zip.age); it must not be readable by group or others\n"
    "  --verify-with PUB arşivin imzası (ARCHIVE.zip.sig) bu Ed25519 ortak anahtarla\n"
    "                    (PEM, openssl pkey -pubout) doğrulanmadıkça geri yükleme\n"
    "                    yapılmaz; doğrulanan arşivin nesneleri yazdığı DEFINER'larla\n"
    "                    yapılır\n"
    "  --jobs N          betiği N oturumda yükler ve geri okuyup karşılaştırır\n"
    "                    (1-64; varsayılan: işlemci sayısı, en az 2, en çok 4)\n"
    "  --quiet, -q       no progress line on a terminal\n"
    "  --host H --port N --user U   the server's login; the password comes from\n"
    "                    MYSQL_PWD or --password-file FILE (first line; the file must\n"
    "                    not be readable by group or others).  Without --user the\n"
    "                    login is read from ip.txt in the working folder.\n"
    "exit status:\n"
    "  0        restored and equal to the backup (or an archive without fingerprints\n"
    "           restored)\n"
    "  1        could not restore: the server unreachable, the login or its rights\n"
    "           refused, the target refused\n"
    "           (S3: bulut.ini hatalı, depoya ulaşılamadı ya da depo girişi reddetti)\n"
    "  2        usage\n"
    "  3        restored but different from the backup\n"
    "  4        the archive cannot be opened or read, or it is damaged\n"
    "           (S3: anahtar depoda yok, ya da okuma yeniden denemelere rağmen kesildi)\n"
    "  5        a statement of the script failed on the server (its line named)\n"
    "  6        a statement of the script refused by the restore's check (its line named)\n"
    "  7        the identity file unusable: none given for an encrypted archive,\n"
    "           unreadable, readable by others, a public or an SSH key, or not the key\n"
    "           the archive was encrypted to\n"
    "  8        imza doğrulanmadı (--verify-with): arşivin imzası yok, başka bir\n"
    "           anahtarın, ya da arşiv imzalandıktan sonra değişmiş; hiçbir şey geri\n"
    "           yüklenmedi\n"
    "  130/143  stopped by SIGINT/SIGTERM\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::atomic<bool> g_stop{false};

void OnStopSignal(int) { g_stop = true; }

// --list: the archives in the store, one a line.
int ListStore(const std::string& url) {
    std::string bucket, prefix;
    if (!url.empty()) {
        const restoreapp::TStoreUrl parsed = restoreapp::ParseStoreUrl(url);
        bucket = parsed.bucket;
        prefix = parsed.key;
    }
    const cloud::S3Settings settings = restoreapp::StoreSettings(".", bucket);
    if (url.empty()) prefix = settings.key_prefix;
    cloud::S3Client store(settings);
    const std::vector<cloud::S3Object> archives = restoreapp::StoreArchives(store, prefix);
    for (const cloud::S3Object& o : archives)
        std::cout << restoreapp::ListingLine(settings.bucket, o) << "\n";
    if (archives.empty())
        std::cerr << "dbvault-restore: S3 deposu " << store.store() << ", s3://" << settings.bucket
                  << "/" << prefix << " altında yedek yok\n";
    return 0;
}

int Run(int argc, char** argv) {
    TMySqlConnection login;
    restore::TRestore r(login);
    r.Jobs = restore::DefaultJobs();
    bool quiet = false;
    std::optional<std::string> passwordFile;
    bool haveLogin = false;
    bool list = false;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw UsageError(flag + " needs a value");
            return args[++i];
        };
        if (flag == "--help" || flag == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (flag == "--database") {
            r.Database = value();
        } else if (flag == "--identity") {
            r.IdentityFile = value();
        } else if (flag == "--verify-with") {
            const std::string file = value();
            try {
                r.VerifyKey = age::VerifyKey::ReadFile(file);
            } catch (const age::SignatureError& e) {
                throw restore::ERestoreFailed(e.what());
            }
        } else if (flag == "--replace") {
            r.Replace = true;
        } else if (flag == "--trust-archive") {
            r.TrustArchive = true;
        } else if (flag == "--drill") {
            r.Drill = true;
        } else if (flag == "--list") {
            list = true;
        } else if (flag == "--jobs") {
            const std::string v = value();
            char* end = nullptr;
            const unsigned long jobs = std::strtoul(v.c_str(), &end, 10);
            if (v.empty() || *end || jobs < 1 ||
                jobs > static_cast<unsigned long>(restore::kMaxJobs))
                throw UsageError("--jobs 1 ile 64 arasında bir sayı ister, verilen: '" + v + "'");
            r.Jobs = static_cast<int>(jobs);
        } else if (flag == "--quiet" || flag == "-q") {
            quiet = true;
        } else if (flag == "--host") {
            login.Server = value();
        } else if (flag == "--port") {
            const std::string v = value();
            char* end = nullptr;
            const unsigned long port = std::strtoul(v.c_str(), &end, 10);
            if (v.empty() || *end || port == 0 || port > 65535)
                throw UsageError("--port needs a port number, got '" + v + "'");
            login.Port = static_cast<unsigned>(port);
        } else if (flag == "--user") {
            login.Username = value();
            haveLogin = true;
        } else if (flag == "--password-file") {
            passwordFile = value();
        } else if (!flag.empty() && flag[0] == '-') {
            throw UsageError("unknown option '" + flag + "'");
        } else if (r.Archive.empty()) {
            r.Archive = flag;
        } else {
            throw UsageError("one archive only");
        }
    }
    if (list) {
        if (r.Drill || !r.Database.empty() || r.Replace)
            throw UsageError("--list yalnız başına verilir (bir s3://KOVA/ÖNEK ile)");
        if (!r.Archive.empty() && !restoreapp::IsStoreUrl(r.Archive))
            throw UsageError("--list bir S3 adresi bekler (s3://KOVA/ÖNEK), '" + r.Archive +
                             "' değil");
        return ListStore(r.Archive);
    }
    if (r.Archive.empty()) throw UsageError("no archive named");
    if (r.Drill == !r.Database.empty()) throw UsageError("give either --database NAME or --drill");
    if (r.Drill && r.Replace) throw UsageError("--replace has no meaning in a drill");

    if (restoreapp::IsStoreUrl(r.Archive)) {
        const restoreapp::TStoreUrl url = restoreapp::ParseStoreUrl(r.Archive);
        if (url.key.empty() || url.key.back() == '/')
            throw UsageError("'" + r.Archive + "' bir nesne adı vermiyor (s3://KOVA/ANAHTAR)");
        r.Source = restoreapp::StoreArchive(restoreapp::StoreSettings(".", url.bucket), url.key);
    }

    if (haveLogin) {
        if (passwordFile) {
            login.Password = settings::ReadPrivateFile(*passwordFile, "password file");
            login.Password = login.Password.substr(0, login.Password.find_first_of("\r\n"));
        } else if (const char* pwd = std::getenv("MYSQL_PWD")) {
            login.Password = pwd;
        }
    } else {
        mysql::ReadLoginFile(login);
    }

    sys::TStopSignals signals(OnStopSignal);
    r.StopFlag = &g_stop;

    std::optional<restore::TProgressLine> line;
    if (!quiet && ::isatty(2)) line.emplace(2);
    if (line) r.OnProgress = [&](const restore::TRestoreProgress& p) { line->Show(p); };
    try {
        const restore::TRestoreResult result = r.Run();
        if (line) line->Clear();
        std::cout << restore::ReportText(result, r.Drill);
        return result.Status();
    } catch (const restore::ERestoreStopped& e) {
        if (line) line->Clear();
        std::cerr << "dbvault-restore: " << e.what() << "\n";
        const int sig = sys::TStopSignals::Received();
        return 128 + (sig ? sig : SIGINT);
    } catch (...) {
        if (line) line->Clear();
        throw;
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "dbvault-restore: " << e.what() << "\n" << kUsage;
        return restore::rsUsage;
    } catch (const std::invalid_argument& e) {
        std::cerr << "dbvault-restore: " << e.what() << "\n" << kUsage;
        return restore::rsUsage;
    } catch (const restore::ERestoreFailed& e) {
        std::cerr << "dbvault-restore: " << e.what() << "\n";
        return e.Status();
    } catch (const std::exception& e) {
        std::cerr << "dbvault-restore: " << e.what() << "\n";
        return restore::rsCouldNotRun;
    }
}
