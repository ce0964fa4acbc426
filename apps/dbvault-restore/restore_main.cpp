// dbvault-restore: puts a database back from a backup archive of dbvault,
// or proves with a drill that the archive restores.  See kUsage.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "age/signature.h"
#include "apps/dbvault-restore/newest_archive.h"
#include "apps/dbvault-restore/store_archive.h"
#include "base/stop_signals.h"
#include "base/text_lines.h"
#include "mysql/login_file.h"
#include "record/run_record.h"
#include "restore/restore.h"
#include "restore/restore_report.h"

namespace {

// Goes to standard output for --help and to standard error after a usage error. The range 1-64
// also stands in the message for --jobs, while the check uses restore::kMaxJobs, so all three must
// change together.
const char kUsage[] =
    "Kullanım: dbvault-restore ARŞİV --database AD [--replace] [seçenekler]\n"
    "          dbvault-restore ARŞİV --drill [seçenekler]\n"
    "          dbvault-restore --drill --newest KLASÖR|s3://KOVA/ÖNEK/ [--record KLASÖR]\n"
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
    "  --newest KLASÖR   ARŞİV yerine KLASÖR'deki (ya da s3://KOVA/ÖNEK/ altındaki) en\n"
    "                    yeni arşivi dene: adındaki tarih ve saate göre, çalışma\n"
    "                    klasöründeki yedekleme.ini'nin veritabanının arşivleri arasından\n"
    "  --record KLASÖR   denemenin sonucunu KLASÖR'e kaydet (dbvault-last-drill.json,\n"
    "                    başarılıysa dbvault-good-drill.json, dbvault-history.jsonl)\n"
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
    "           yok, ya da okuma yeniden denemelere rağmen kesildi; --newest: klasörde\n"
    "           ya da önek altında arşiv yok)\n"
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

// Marks a fault of the command line; StatusOf gives it rsUsage and asks for the usage text.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The link between the signal handler and the running restore, which gets its address as StopFlag.
// It is global because a signal handler is a plain function and can carry no state.
std::atomic<bool> g_stop{false};

// Does nothing but set the flag: printing or closing a connection is not permitted inside a signal
// handler. The restore notices the flag and ends by throwing ERestoreStopped.
void OnStopSignal(int) { g_stop = true; }

// --list: the archives in the store, one a line.
int ListStore(const std::string& url) {
    // Both stay empty without a URL; the bucket then comes from the settings, as the prefix does
    // below.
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
    // The notice goes to standard error, so a program reading the list sees no lines at all. An
    // empty store is not a failure: the status stays 0.
    if (archives.empty())
        std::cerr << "dbvault-restore: S3 deposu " << store.store() << ", s3://" << settings.bucket
                  << "/" << prefix << " altında yedek yok\n";
    return 0;
}

// The exit status main gives for the exception `error`, and the text it
// prints after "dbvault-restore: ".  `usage` tells whether kUsage follows.
int StatusOf(const std::exception_ptr& error, std::string& text, bool& usage) {
    // Throws the stored exception again to sort it by type. The derived types must stand before
    // std::exception, which would otherwise take them all. Both main and the recording branch of
    // Run ask here, so the status in a record is the one the process ends with.
    usage = false;
    try {
        std::rethrow_exception(error);
    } catch (const UsageError& e) {
        text = e.what();
        usage = true;
        return restore::rsUsage;
    } catch (const std::invalid_argument& e) {
        text = e.what();
        usage = true;
        return restore::rsUsage;
    } catch (const restore::ERestoreFailed& e) {
        text = e.what();
        // The exception carries its own exit status, which lets one handler serve the different
        // restore faults.
        return e.Status();
    } catch (const std::exception& e) {
        text = e.what();
        return restore::rsCouldNotRun;
    }
}

// --newest: the newest archive of the working folder's database in
// `where`, a folder or "s3://BUCKET/PREFIX/", as an argument of the
// restore; `site` is set to its database.
std::string NewestOf(const std::string& where, std::string& site) {
    // Empty when the working folder has no yedekleme.ini; NewestArchive then considers the
    // archives of any database.
    site = restoreapp::WorkingFolderSite();
    std::optional<std::string> newest;
    std::string prefix;
    if (restoreapp::IsStoreUrl(where)) {
        const restoreapp::TStoreUrl url = restoreapp::ParseStoreUrl(where);
        const cloud::S3Settings settings = restoreapp::StoreSettings(".", url.bucket);
        cloud::S3Client store(settings);
        // The store gives full keys, so the bucket alone is put in front of the chosen one. A
        // folder gives bare names and needs the whole folder path.
        std::vector<std::string> keys;
        for (const cloud::S3Object& o : restoreapp::StoreArchives(store, url.key))
            keys.push_back(o.key);
        newest = restoreapp::NewestArchive(keys, site);
        prefix = "s3://" + settings.bucket + "/";
    } else {
        newest = restoreapp::NewestArchive(restoreapp::FolderFileNames(where), site);
        // Joining with an empty part gives exactly one slash at the end, whether the folder was
        // given as "/b" or "/b/".
        prefix = (std::filesystem::path(where) / "").string();
    }
    // Finding nothing is an error and not an empty success: a drill that tried no archive must not
    // look like one that passed.
    if (!newest)
        throw restore::EArchiveFault("\"" + where + "\" altında " +
                                     (site.empty() ? "" : "\"" + site + "\" veritabanının ") +
                                     "yedek arşivi yok; deneme yapılmadı");
    // With no database configured, the chosen archive's own name tells which one the record is
    // about.
    if (site.empty()) site = restoreapp::ArchiveSite(*newest);
    return prefix + *newest;
}

// Writes the record of a drill into `folder`; false (with the reason on
// stderr) when it cannot be written.
bool WriteDrillRecord(const std::string& folder, record::TRunRecord r) {
    // Works on its own copy of the record, so the caller's stays as it was. The outcome is derived
    // from exit_code, which has to be set beforehand.
    r.kind = "drill";
    r.program = "dbvault-restore";
    r.version = DBV_VERSION;
    // A process stopped by a signal ends with 128 plus its number: 130 for SIGINT, 143 for
    // SIGTERM. A restore that differs from its backup has a nonzero status and counts as a
    // failure.
    r.outcome = r.exit_code == 0                                              ? "success"
                : r.exit_code == 128 + SIGINT || r.exit_code == 128 + SIGTERM ? "stopped"
                                                                              : "failure";
    // A failed write is returned and not thrown, so it cannot hide the result of the drill itself.
    try {
        record::WriteRecord(folder, r);
        return true;
    } catch (const std::exception& e) {
        std::cerr << "dbvault-restore: deneme kaydı yazılamadı: " << e.what() << "\n";
        return false;
    }
}

// Reads the arguments, refuses combinations that make no sense, and then finds the archive, logs
// in and restores inside perform. With --record, perform is wrapped so that a result, a stop and
// an exception all end in a written record.
int Run(int argc, char** argv) {
    // Declared before r, so it is destroyed after it. The flags and the login step go on filling
    // it after r has been built on it.
    TMySqlConnection login;
    restore::TRestore r(login);
    // Set before the arguments are read, so --jobs can replace it.
    r.Jobs = restore::DefaultJobs();
    bool quiet = false;
    std::optional<std::string> passwordFile;
    // It is --user that decides where the login comes from; --host or --port alone still leave it
    // to the login file.
    bool haveLogin = false;
    bool list = false;
    std::optional<std::string> newest, recordFolder;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Moves the loop's index past the value, so the value is not read as a flag. The form
        // "--flag=value" is not split here and ends as an unknown option.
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
            // The key is read while the arguments are parsed, so an unusable one stops the program
            // before any archive or server is touched. The exception is changed to a type whose
            // status StatusOf can ask for.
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
        } else if (flag == "--newest") {
            newest = value();
        } else if (flag == "--record") {
            recordFolder = value();
        } else if (flag == "--jobs") {
            const std::string v = value();
            char* end = nullptr;
            const unsigned long jobs = std::strtoul(v.c_str(), &end, 10);
            // The empty text needs its own test, as end then points at the terminator. strtoul
            // accepts a minus sign and wraps: "-1" becomes the largest unsigned long and fails the
            // upper bound.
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
            // Refuses 0 and anything from 65536 up as well as trailing characters, so the cast
            // below cannot lose part of the number.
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
            // An archive file whose name begins with '-' must therefore be written as "./-name".
            throw UsageError("bilinmeyen seçenek: " + flag);
        } else if (r.Archive.empty()) {
            r.Archive = flag;
        } else {
            throw UsageError("tek bir arşiv verilebilir");
        }
    }
    // Handled ahead of the other checks because a listing needs no target and no database login.
    // The positional argument serves as the store's URL here, and may be missing.
    if (list) {
        if (r.Drill || !r.Database.empty() || r.Replace || newest || recordFolder)
            throw UsageError("--list yalnız başına verilir (bir s3://KOVA/ÖNEK ile)");
        if (!r.Archive.empty() && !restoreapp::IsStoreUrl(r.Archive))
            throw UsageError("--list bir S3 adresi bekler (s3://KOVA/ÖNEK), '" + r.Archive +
                             "' değil");
        return ListStore(r.Archive);
    }
    if (newest && !r.Archive.empty())
        throw UsageError("--newest arşivi kendisi seçer; ayrıca bir arşiv verilmez");
    if ((newest || recordFolder) && !r.Drill)
        throw UsageError(std::string(newest ? "--newest" : "--record") +
                         " yalnız bir denemeyle (--drill) verilir");
    if (r.Archive.empty() && !newest) throw UsageError("arşiv verilmedi");
    // True when both or neither were given: a drill with a database compares true with true, no
    // choice at all false with false.
    if (r.Drill == !r.Database.empty())
        throw UsageError("ya --database AD ya da --drill verilmeli");
    if (r.Drill && r.Replace) throw UsageError("--replace bir denemede (--drill) anlamsız");

    // Filled step by step while the run goes on, so a record written after a failure still holds
    // what was known by then.
    record::TRunRecord done;
    done.started = std::chrono::system_clock::now();
    std::string stopped;  // the text of a drill stopped on request
    // A lambda so that the same steps can run bare or under the recording try. It returns the exit
    // status; faults leave it as exceptions, while a stop on request is turned into a status.
    auto perform = [&]() -> int {
        if (newest) {
            // The chosen archive takes the place of one given by hand, and the rest treats both
            // alike.
            r.Archive = NewestOf(*newest, done.site);
            std::cout << "En yeni arşiv: " << r.Archive << "\n";
        } else if (recordFolder) {
            // Needed for the record alone. The working folder's setting comes first, and the
            // archive's name serves when there is none.
            done.site = restoreapp::WorkingFolderSite();
            if (done.site.empty() && restoreapp::IsArchiveKey(r.Archive))
                done.site = restoreapp::ArchiveSite(r.Archive);
        }
        if (restoreapp::IsStoreUrl(r.Archive)) {
            const restoreapp::TStoreUrl url = restoreapp::ParseStoreUrl(r.Archive);
            // An empty key or one ending in '/' names a bucket or a prefix, which can be listed
            // but not restored.
            if (url.key.empty() || url.key.back() == '/')
                throw UsageError("'" + r.Archive + "' bir nesne adı vermiyor (s3://KOVA/ANAHTAR)");
            // Gives the restore the stored object to read from; r.Archive keeps the URL.
            r.Source =
                restoreapp::StoreArchive(restoreapp::StoreSettings(".", url.bucket), url.key);
            done.archive =
                record::TArchiveInfo{url.key.substr(url.key.rfind('/') + 1), r.Source.size, ""};
        } else if (recordFolder) {
            std::error_code error;
            // The form with an error_code does not throw on a missing file. The size is recorded
            // as 0 and the run goes on, so the fault is reported by the restore and not by this
            // bookkeeping.
            const auto size = std::filesystem::file_size(r.Archive, error);
            done.archive = record::TArchiveInfo{
                std::filesystem::path(r.Archive).filename().string(), error ? 0 : size, ""};
        }

        if (haveLogin) {
            // The file wins over MYSQL_PWD when both are present.
            if (passwordFile) {
                login.Password = settings::ReadPrivateFile(*passwordFile, "şifre dosyası");
                // Keeps the first line without its ending: "pw\r\n" gives "pw". With no line break
                // find_first_of returns npos and the whole text stays.
                login.Password = login.Password.substr(0, login.Password.find_first_of("\r\n"));
            } else if (const char* pwd = std::getenv("MYSQL_PWD")) {
                login.Password = pwd;
            }
        } else {
            // Without --user the whole login comes from the login file, and r is told its source.
            mysql::ReadLoginFile(login);
            r.LoginSource = mysql::LoginFileSource();
        }

        // Set up once the archive and the login are settled; a signal before this point does not
        // reach g_stop. The object has to stay in scope for as long as r.Run works.
        sys::TStopSignals signals(OnStopSignal);
        r.StopFlag = &g_stop;

        std::optional<restore::TProgressLine> line;
        // Shown on a terminal and on standard error, so a log gets no progress text and the report
        // on standard output stays whole.
        if (!quiet && ::isatty(2)) line.emplace(2);
        // The callback refers to a local variable of this lambda, so r.Run must not be called once
        // perform has returned.
        if (line) r.OnProgress = [&](const restore::TRestoreProgress& p) { line->Show(p); };
        try {
            const restore::TRestoreResult result = r.Run();
            // Clears the progress line before anything is printed, here and in both handlers, so
            // that no text lands on top of it.
            if (line) line->Clear();
            std::cout << restore::ReportText(result, r.Drill);
            done.rows = result.rows;
            // Only an equal result counts as passed; a restore that went through but differs from
            // the backup is kept with its own status.
            done.drill = record::TDrillResult{result.Status() == restore::rsEqual, result.Status(),
                                              result.seconds, "", ""};
            // Differences are a result and not an exception, so the record's message is put
            // together here.
            if (result.differences)
                done.message =
                    "geri yüklendi ama yedekten farklı: " + std::to_string(result.differences) +
                    " fark";
            return result.Status();
        } catch (const restore::ERestoreStopped& e) {
            if (line) line->Clear();
            std::cerr << "dbvault-restore: " << e.what() << "\n";
            stopped = e.what();
            const int sig = sys::TStopSignals::Received();
            // SIGINT stands in when no signal number is known, which gives 130.
            return 128 + (sig ? sig : SIGINT);
        } catch (...) {
            if (line) line->Clear();
            throw;
        }
    };
    // Nothing to record: exceptions go straight to main.
    if (!recordFolder) return perform();

    int status = 0;
    std::exception_ptr error;
    try {
        status = perform();
        // A stopped drill returns normally, so its text reaches the record this way and not
        // through the handler below.
        if (!stopped.empty()) done.message = stopped;
    } catch (...) {
        // Kept so the record can be written first and the exception passed on afterwards; main
        // then prints its text and takes the same status from StatusOf.
        error = std::current_exception();
        bool usage = false;
        status = StatusOf(error, done.message, usage);
    }
    done.ended = std::chrono::system_clock::now();
    done.exit_code = status;
    // Empty when the restore threw or was stopped. The record then gets a failed drill whose
    // duration runs from before the search for the archive to now.
    if (!done.drill)
        done.drill = record::TDrillResult{
            false, status, std::chrono::duration<double>(done.ended - done.started).count(), "",
            done.message};
    // Empty when the run failed before an archive was settled on.
    done.drill->archive = done.archive ? done.archive->name : "";
    done.drill->message = done.message;
    const bool recorded = WriteDrillRecord(*recordFolder, done);
    if (error) std::rethrow_exception(error);
    // A drill that passed but could not be recorded gives rsCouldNotRun, as the asked-for record
    // is missing. A status other than 0 is kept even then: 3 stays 3.
    return recorded || status != 0 ? status : restore::rsCouldNotRun;
}

}  // namespace

// Turns whatever leaves Run into one message on standard error and an exit status; the usage text
// follows when the command line was at fault.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (...) {
        std::string text;
        bool usage = false;
        const int status = StatusOf(std::current_exception(), text, usage);
        std::cerr << "dbvault-restore: " << text << "\n" << (usage ? kUsage : "");
        return status;
    }
}
