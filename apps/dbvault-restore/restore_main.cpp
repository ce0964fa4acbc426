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
    "Kullanım: dbvault-restore ARŞİV --database AD [--replace] [seçenekler]\n"
    "          dbvault-restore ARŞİV --drill [seçenekler]\n"
    "          dbvault-restore --list [s3://KOVA/ÖNEK]\n"
    "  ARŞİV             bir dosya, ya da S3 deposundaki bir nesne: s3://KOVA/ANAHTAR\n"
    "                    (deponun girişi çalışma klasöründeki bulut.ini'nin [s3]\n"
    "                    bölümünden; nesne diske yazılmadan okunur)\n"
    "  --list            S3 deposundaki yedekleri boyut ve tarihleriyle listeler: kova\n"
    "                    ve önek bulut.ini'nin [s3] bölümünden ya da s3://KOVA/ÖNEK\n"
    "  --database AD     AD veritabanına geri yükle (yoksa oluşturulur); tablo tutan\n"
    "                    bir veritabanı --replace verilmedikçe reddedilir\n"
    "  --replace         AD'yi önce sil, aynı karakter kümesiyle yeniden oluştur\n"
    "  --drill           rastgele adlı geçici bir veritabanına geri yükle, arşivin\n"
    "                    parmak izleriyle karşılaştır, veritabanını sil\n"
    "  --trust-archive   betiği kullanıcının kendi yetkileriyle yükle, arşivin\n"
    "                    adlandırdığı tanımlayıcıları (definer) koru; bu seçenek\n"
    "                    olmadan betiğin tabloları ve satırları yalnızca hedef\n"
    "                    veritabanında yetkisi olan, geri yükleme için açılan bir\n"
    "                    hesapla yüklenir, nesneleri tanımlayıcısı kullanıcı olarak\n"
    "                    oluşturulur\n"
    "  --identity DOSYA  şifreli bir arşivi (ARŞİV.zip.age) açan age kimlik dosyası;\n"
    "                    grup ya da diğerleri tarafından okunamamalı\n"
    "  --verify-with PUB arşivin imzası (ARŞİV.zip.sig) bu Ed25519 ortak anahtarla\n"
    "                    (PEM, openssl pkey -pubout) doğrulanmadıkça geri yükleme\n"
    "                    yapılmaz; doğrulanan arşivin nesneleri yazdığı DEFINER'larla\n"
    "                    yapılır\n"
    "  --jobs N          betiği N oturumda yükler ve geri okuyup karşılaştırır\n"
    "                    (1-64; varsayılan: işlemci sayısı, en az 2, en çok 4)\n"
    "  --quiet, -q       terminalde ilerleme satırını gösterme\n"
    "  --host H --port N --user K   sunucunun kullanıcısı; parola MYSQL_PWD'den ya da\n"
    "                    --password-file DOSYA'dan (ilk satır; dosya grup ya da\n"
    "                    diğerleri tarafından okunamamalı) gelir.  --user verilmezse\n"
    "                    kullanıcı çalışma klasöründeki ip.txt'den okunur.\n"
    "  -h, --help        bu yardım\n"
    "Çıkış kodları:\n"
    "  0        geri yüklendi ve yedekle aynı (ya da parmak izi olmayan bir arşiv geri\n"
    "           yüklendi)\n"
    "  1        geri yüklenemedi: sunucuya ulaşılamıyor, kullanıcı ya da yetkileri\n"
    "           reddedildi, hedef reddedildi (S3: bulut.ini hatalı, depoya\n"
    "           ulaşılamadı ya da depo girişi reddetti)\n"
    "  2        komut satırı kullanılamıyor\n"
    "  3        geri yüklendi ama yedekten farklı\n"
    "  4        arşiv açılamıyor ya da okunamıyor, ya da bozuk (S3: anahtar depoda\n"
    "           yok, ya da okuma yeniden denemelere rağmen kesildi)\n"
    "  5        betiğin bir ifadesi sunucuda başarısız oldu (satırı belirtilir)\n"
    "  6        betiğin bir ifadesi geri yüklemenin denetiminde reddedildi (satırı\n"
    "           belirtilir)\n"
    "  7        kimlik dosyası kullanılamıyor: şifreli arşiv için verilmedi, okunamıyor,\n"
    "           başkalarınca okunabiliyor, bir açık anahtar ya da SSH anahtarı, ya da\n"
    "           arşivin şifrelendiği anahtar değil\n"
    "  8        imza doğrulanmadı (--verify-with): arşivin imzası yok, başka bir\n"
    "           anahtarın, ya da arşiv imzalandıktan sonra değişmiş; hiçbir şey geri\n"
    "           yüklenmedi\n"
    "  130/143  SIGINT/SIGTERM ile durduruldu\n";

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
            if (i + 1 >= args.size()) throw UsageError(flag + " bir değer ister");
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
                throw UsageError("--port değeri \"" + v +
                                 "\" geçersiz; 1 ile 65535 arasında bir sayı olmalı");
            login.Port = static_cast<unsigned>(port);
        } else if (flag == "--user") {
            login.Username = value();
            haveLogin = true;
        } else if (flag == "--password-file") {
            passwordFile = value();
        } else if (!flag.empty() && flag[0] == '-') {
            throw UsageError("bilinmeyen seçenek: " + flag);
        } else if (r.Archive.empty()) {
            r.Archive = flag;
        } else {
            throw UsageError("tek bir arşiv verilebilir");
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
    if (r.Archive.empty()) throw UsageError("arşiv verilmedi");
    if (r.Drill == !r.Database.empty())
        throw UsageError("ya --database AD ya da --drill verilmeli");
    if (r.Drill && r.Replace) throw UsageError("--replace bir denemede (--drill) anlamsız");

    if (restoreapp::IsStoreUrl(r.Archive)) {
        const restoreapp::TStoreUrl url = restoreapp::ParseStoreUrl(r.Archive);
        if (url.key.empty() || url.key.back() == '/')
            throw UsageError("'" + r.Archive + "' bir nesne adı vermiyor (s3://KOVA/ANAHTAR)");
        r.Source = restoreapp::StoreArchive(restoreapp::StoreSettings(".", url.bucket), url.key);
    }

    if (haveLogin) {
        if (passwordFile) {
            login.Password = settings::ReadPrivateFile(*passwordFile, "şifre dosyası");
            login.Password = login.Password.substr(0, login.Password.find_first_of("\r\n"));
        } else if (const char* pwd = std::getenv("MYSQL_PWD")) {
            login.Password = pwd;
        }
    } else {
        mysql::ReadLoginFile(login);
        r.LoginSource = mysql::LoginFileSource();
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
