// dbvault-status: one row per site from the records its runs left
// (record/run_record.h): the last good archive and its age against the
// site's deadline, the last failure, the last drill.  As a table, as JSON
// (--json), in node_exporter's textfile format (--prometheus FILE) and as a
// page (--html FILE); with --remote, whether the newest archive is on its
// remote targets.  The exit code says the worst state found.
#include <glob.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "apps/dbvault-status/remote_copy.h"
#include "base/replace_file.h"
#include "status/site_status.h"
#include "status/status_page.h"

namespace {

// Returned for bad options and also when an output file cannot be written.
constexpr int kUsageCode = 2;

// Goes to stdout for --help and to stderr after a usage error. The 10 seconds and 8 sites in it
// are written out by hand, so they must change together with kListingBound and kSitesListedAtOnce.
constexpr const char* kHelp =
    "Kullanım: dbvault-status [seçenekler] [KLASÖR...]\n"
    "Her sitenin arşiv klasöründeki çalışma kayıtlarını okur, site başına bir satır\n"
    "yazar: son başarılı yedek ve yaşı, son hata, son geri yükleme denemesi.\n"
    "Klasör verilmezse /var/lib/dbvault/ altındaki her klasör okunur.\n"
    "\n"
    "  --json                tabloyu değil, JSON çıktısını yaz\n"
    "  --prometheus FILE     node_exporter'ın textfile biçiminde ölçümleri FILE'a yaz\n"
    "  --html FILE           durumu tek bir HTML sayfası olarak FILE'a yaz\n"
    "  --remote              her sitenin en yeni arşivini yüklendiği uzak hedeflerde de\n"
    "                        ara (bulut.ini'nin girişiyle; her liste en çok 10 saniye,\n"
    "                        aynı anda 8 site)\n"
    "  -h, --help            bu yardım\n"
    "\n"
    "Süreler: saklama.ini'de en_gec (saat, varsayılan 2) ve en_gec_deneme (saat,\n"
    "varsayılan 48); /var/lib/dbvault/SITE/ için /etc/dbvault/SITE/saklama.ini okunur.\n"
    "\n"
    "Çıkış kodları:\n"
    "  0  her site zamanında\n"
    "  2  kullanım hatası ya da bir dosya yazılamadı\n"
    "  3  bir site gecikmiş ya da hiç çalışmamış\n"
    "  4  bir sitenin son yedeği başarısız\n"
    "  5  bir sitede geri yükleme denemesi hiç yapılmamış, başarısız ya da gecikmiş\n"
    "  6  --remote ile: bir sitenin en yeni arşivi uzak hedeflerinden birinde yok\n"
    "  (birden çoğunda: 4, sonra 3, sonra 6, sonra 5)\n";

// An empty prometheus or html path means that output was not asked for. The outputs are
// independent, so one run can write both files and print JSON too.
struct TOptions {
    bool json = false;
    bool remote = false;
    bool help = false;
    std::string prometheus;
    std::string html;
    std::vector<std::string> folders;
};

// Throws at the first argument it cannot take, so a --help after a bad option is not reached. When
// an option with a value is repeated, the last value stands.
TOptions ParseOptions(int argc, char** argv) {
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves the loop's own i forward, so the value is not read again as an argument: in
        // "--html p.html /a", i goes from 1 to 2 here and the loop goes on at 3. The next argument
        // is taken whatever it looks like, so "--html --json" names a file "--json".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(arg + " bir değer ister");
            return argv[++i];
        };
        // Names are matched whole, so "--html=p.html" ends as an unknown option. A single "-"
        // passes the length test below and counts as a folder.
        if (arg == "--json")
            o.json = true;
        else if (arg == "--remote")
            o.remote = true;
        else if (arg == "--help" || arg == "-h")
            o.help = true;
        else if (arg == "--prometheus")
            o.prometheus = value();
        else if (arg == "--html")
            o.html = value();
        else if (arg.size() > 1 && arg[0] == '-')
            throw std::runtime_error("bilinmeyen seçenek: " + arg);
        else
            o.folders.push_back(arg);
    }
    return o;
}

// Every folder under /var/lib/dbvault/, sorted.
std::vector<std::string> DefaultFolders() {
    // Zeroed so that globfree has a valid structure to work on even when glob finds nothing or
    // fails.
    glob_t g{};
    std::vector<std::string> out;
    // The closing slash in the pattern limits the matches to directories and stays on each path.
    // Without flags glob sorts its matches and skips names that begin with a dot. No match and a
    // failed glob both give an empty list.
    if (::glob("/var/lib/dbvault/*/", 0, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
    ::globfree(&g);
    return out;
}

// The status of each folder, read on a few threads: with hundreds of sites
// the reading of their histories is most of the time.
std::vector<status::TSiteStatus> ReadSites(const std::vector<std::string>& folders,
                                           status::TClock::time_point now) {
    // Sized before the threads start, so each one fills its own element without growing the
    // vector, and the results keep the order of the folders.
    std::vector<status::TSiteStatus> sites(folders.size());
    status::RunOnThreads(folders.size(),
                         [&](size_t i) { sites[i] = status::SiteStatus(folders[i], now); });
    return sites;
}

// ReplaceFile's result is 0 on success and otherwise an error number, which becomes part of the
// exception's text. Mode 0644 lets other accounts read the file.
void WriteFile(const std::string& path, const std::string& text) {
    if (int err = files::ReplaceFile(path, text, 0644))
        throw std::runtime_error("\"" + path + "\" yazılamadı: " + std::strerror(err));
}

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dbvault-status: %s\n%s", e.what(), kHelp);
        return kUsageCode;
    }
    if (options.help) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (options.folders.empty()) options.folders = DefaultFolders();

    // Taken once and passed to every step that needs the time, so the table, the JSON and the
    // metrics measure ages from the same moment.
    const auto now = status::TClock::now();
    std::vector<status::TSiteStatus> sites = ReadSites(options.folders, now);
    if (options.remote)
        status::CheckRemoteCopies(sites, status::kListingBound, status::kSitesListedAtOnce);
    status::SortWorstFirst(sites);

    try {
        std::string json;
        // The page is built from the JSON text, so it is needed for --html even when the table is
        // what gets printed.
        if (options.json || !options.html.empty()) json = status::StatusJson(sites, now);
        if (!options.prometheus.empty())
            WriteFile(options.prometheus, status::PrometheusText(sites, now));
        if (!options.html.empty()) WriteFile(options.html, status::StatusPage(json));
        // Printed after the files are written: if one of them fails, nothing reaches stdout and
        // the run ends with 2, whatever state the sites are in.
        std::fputs(options.json ? json.c_str() : status::StatusTable(sites, now).c_str(), stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dbvault-status: %s\n", e.what());
        return kUsageCode;
    }
    // A site that could not be read reports only that error. The comparison with true holds for a
    // missing archive and for an unset answer alike, so a target that could not be listed is also
    // named on stderr.
    for (const status::TSiteStatus& s : sites)
        if (!s.error.empty())
            std::fprintf(stderr, "dbvault-status: %s\n", s.error.c_str());
        else if (s.remote.checked && s.remote.has_newest != true)
            std::fprintf(stderr, "dbvault-status: %s: %s\n", s.site.c_str(),
                         s.remote.message.c_str());
    return status::ExitCode(sites);
}
