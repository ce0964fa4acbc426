// dbvault-status run as a program on site folders whose records were
// written with record::WriteRecord at times in the past: the rows, the
// order, the exit codes, the JSON and the node_exporter text.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
// GCC 12 takes a member of <regex>'s automaton for one used unset (its bug
// 105562, mended in GCC 13): a false warning in the library's own code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <set>
#include <thread>

#include "record/run_record.h"
#include "status/site_status.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using nlohmann::json;

namespace {

const std::string kProgram = dbvtest::BinDir() + "/dbvault-status";

// Builds a record that ended `hoursAgo` hours before now, which is how the tests age a site
// without waiting. Fractions work: 0.5 means half an hour ago. Whatever the kind or outcome, the
// record carries an archive; callers that need another size, upload list or exit code change the
// returned value.
record::TRunRecord Record(const std::string& site, const std::string& kind, double hoursAgo,
                          const std::string& outcome) {
    record::TRunRecord r;
    r.kind = kind;
    r.program = "dbvault-run";
    r.version = "1.0";
    r.site = site;
    // Multiplying hours(1) by a double gives a floating-point duration, which does not convert
    // implicitly to the clock's integer ticks, so the cast is needed.
    r.ended = system_clock::now() - duration_cast<system_clock::duration>(hours(1) * hoursAgo);
    // Ninety seconds is the run length that the JSON's duration_seconds and the duration gauge are
    // later checked against.
    r.started = r.ended - seconds(90);
    r.outcome = outcome;
    // Every outcome other than "success" gets 4. MakeSites overwrites it with 5 for the failed
    // upload, so the tests can tell that the code comes from the record.
    r.exit_code = outcome == "success" ? 0 : 4;
    if (outcome != "success") r.message = site + " bağlantı kurulamadı";
    // The size depends on the length of the name in bytes, so sites differ: "taze" has four,
    // giving the 1004 that the JSON and the gauge are checked for.
    r.archive = record::TArchiveInfo{site + ".zip", 1000 + site.size(), std::string(64, 'b')};
    if (kind == "drill")
        r.drill = record::TDrillResult{outcome == "success", r.exit_code, 30, site + ".zip", ""};
    return r;
}

// One site of the test set. The name serves as the site name in the records and as the name of its
// folder, so a site with no records can still be found by it in the output.
struct Site {
    std::string name;
    std::string state;  // expected
    std::string folder;
};

// The ten sites, one of each outcome, in folders of `dir`.
std::vector<Site> MakeSites(const dbvtest::TempDir& dir) {
    std::vector<Site> sites;
    // Creates the folder even when no record follows; "hic_calismadi" relies on this to be an
    // existing but empty site.
    auto folder = [&](const std::string& name) {
        const fs::path p = dir.path() / name;
        fs::create_directories(p);
        return p.string();
    };
    // Writes the records in the order given, so a later backup follows an earlier one as it would
    // in real use. `ini` becomes the folder's saklama.ini; when empty no file is written and the
    // default deadlines apply.
    auto add = [&](const std::string& name, const std::string& state,
                   std::vector<record::TRunRecord> records, const std::string& ini = "") {
        Site s{name, state, folder(name)};
        for (const auto& r : records) record::WriteRecord(s.folder, r);
        if (!ini.empty()) std::ofstream(s.folder + "/saklama.ini") << ini;
        sites.push_back(s);
    };
    // Uploaded by an earlier version, whose record did not say where.
    record::TRunRecord uploaded = Record("taze", "backup", 1, "success");
    // The fourth field, the location, is left empty. A plain status ignores that, but with
    // --remote it makes this the one site of the ten that is checked and cannot be listed.
    uploaded.uploads = {{"bulut", true, "", "", ""}};
    add("taze", "ok", {uploaded, Record("taze", "drill", 5, "success")});
    // Five hours is past the default backup deadline of 2 hours, while the drill is well within
    // its own of 48, so lateness is the sole reason for the state.
    add("gec", "late",
        {Record("gec", "backup", 5, "success"), Record("gec", "drill", 4, "success")});
    // A site allowed a day: five hours is on time.  Its name needs the
    // text format's escapes.
    add("gunluk\"x\\y", "ok",
        {Record("gunluk\"x\\y", "backup", 5, "success"),
         Record("gunluk\"x\\y", "drill", 4, "success")},
        "[saklama]\nen_gec=24\n");
    // The success 1.5 hours ago would still be on time; the newer failure is what makes the site
    // failing. Both must stay visible, as last_success and last_failure.
    add("hatali", "failing",
        {Record("hatali", "backup", 1.5, "success"), Record("hatali", "drill", 3, "success"),
         Record("hatali", "backup", 0.5, "failure")});
    add("denenmemis", "never_drilled", {Record("denenmemis", "backup", 1, "success")});
    add("deneme_hatali", "drill_failed",
        {Record("deneme_hatali", "backup", 1, "success"),
         Record("deneme_hatali", "drill", 1, "failure")});
    // The backup is on time and the drill succeeded, but 50 hours ago against the 48 allowed, so
    // its age alone decides the state.
    add("deneme_gec", "drill_late",
        {Record("deneme_gec", "backup", 1, "success"),
         Record("deneme_gec", "drill", 50, "success")},
        "[saklama]\nen_gec_deneme=48\n");
    // The upload failed: the archive is here, not on the target.
    record::TRunRecord noCopy = Record("uzak_yok", "backup", 0.2, "failure");
    // Replaces the 4 set by Record, so that last_failure must show the code of this record.
    noCopy.exit_code = 5;
    noCopy.uploads = {
        {"bulut", false, "Bağlantı reddedildi", "ftp://127.0.0.1:21/dbler/uzak_yok/", ""}};
    add("uzak_yok", "failing", {Record("uzak_yok", "backup", 1.2, "success"), noCopy});
    add("hic_calismadi", "never_ran", {});
    add("bozuk", "failing", {Record("bozuk", "backup", 1, "success")});
    // Opening the stream truncates the good record just written and leaves JSON that breaks off
    // after a comma. This has to come right after the add of "bozuk", because sites.back() must
    // still be that site.
    std::ofstream(sites.back().folder + "/dbvault-last-backup.json") << "{\"format\":1,";
    return sites;
}

// `before` holds the options and is taken by value, so the program can be put in front and the
// folders behind without touching the caller's list.
std::vector<std::string> Args(const std::vector<Site>& sites, std::vector<std::string> before) {
    before.insert(before.begin(), kProgram);
    for (const Site& s : sites) before.push_back(s.folder);
    return before;
}

// Worst first: the position in this list is the rank that the order of the JSON's sites is checked
// against, 0 for "failing" up to 6 for "ok".
const std::vector<std::string> kOrder = {"failing",    "late",          "never_ran", "drill_failed",
                                         "drill_late", "never_drilled", "ok"};

// Exit code 4 comes from the failing sites, yet the JSON must still be complete: an unreadable
// record is named on standard error and does not stop the other sites from being reported.
TEST(StatusProgram, TenSitesGiveTheirStatesWorstFirst) {
    dbvtest::TempDir dir;
    const std::vector<Site> sites = MakeSites(dir);
    const dbvtest::CommandResult r = dbvtest::Run(Args(sites, {"--json"}));
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("dbvault-last-backup.json"), std::string::npos) << r.err;
    const json j = json::parse(r.out);
    EXPECT_EQ(j["format"], 1);
    EXPECT_TRUE(std::regex_match(j["generated"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    ASSERT_EQ(j["sites"].size(), sites.size());
    std::map<std::string, json> byName;
    size_t lastRank = 0;
    std::string lastName;
    for (const json& s : j["sites"]) {
        const std::string name = s["site"], state = s["state"];
        byName[name] = s;
        // A state missing from kOrder gives kOrder.size(), which the assertion below turns into a
        // failure instead of a bogus rank.
        const size_t rank = std::find(kOrder.begin(), kOrder.end(), state) - kOrder.begin();
        ASSERT_LT(rank, kOrder.size()) << state;
        // Ranks may not fall, and within a rank the names must strictly rise in byte order:
        // "bozuk", "hatali", "uzak_yok" among the failing. Being strict, it also catches a site
        // listed twice. The first site passes because any name is greater than the empty lastName.
        EXPECT_TRUE(rank > lastRank || (rank == lastRank && name > lastName))
            << name << " after " << lastName;
        lastRank = rank;
        lastName = name;
    }
    for (const Site& s : sites) {
        // Asserted first because operator[] on the map would add a null entry for an absent name
        // and hide the real cause.
        ASSERT_TRUE(byName.count(s.name)) << s.name;
        EXPECT_EQ(byName[s.name]["state"], s.state) << s.name;
        EXPECT_EQ(byName[s.name]["folder"], s.folder) << s.name;
    }
    const json& fresh = byName["taze"];
    // This folder has no saklama.ini, so these two are the default deadlines.
    EXPECT_EQ(fresh["deadline_hours"], 2);
    EXPECT_EQ(fresh["drill_deadline_hours"], 48);
    // The age is measured when the program runs, a little after the record was made; 0.2 hours
    // leaves 12 minutes for a slow machine.
    EXPECT_NEAR(fresh["last_success"]["age_hours"].get<double>(), 1.0, 0.2);
    EXPECT_EQ(fresh["last_success"]["archive"], "taze.zip");
    EXPECT_EQ(fresh["last_success"]["bytes"], 1004);
    EXPECT_EQ(fresh["last_success"]["duration_seconds"], 90);
    EXPECT_TRUE(fresh["last_failure"].is_null());
    EXPECT_EQ(fresh["last_drill"]["ok"], true);
    EXPECT_NEAR(fresh["last_drill"]["age_hours"].get<double>(), 5.0, 0.2);
    EXPECT_EQ(fresh["remote"]["checked"], false);
    EXPECT_TRUE(fresh["remote"]["has_newest"].is_null());
    // The entries come in the order MakeSites wrote them, backup then drill, although the drill
    // ended four hours before the backup.
    ASSERT_EQ(fresh["history"].size(), 2u);
    EXPECT_EQ(fresh["history"][0]["kind"], "backup");
    EXPECT_EQ(fresh["history"][1]["kind"], "drill");

    // Taken from the site's own saklama.ini, in contrast to the default of 2 above.
    EXPECT_EQ(byName["gunluk\"x\\y"]["deadline_hours"], 24);
    const json& failing = byName["hatali"];
    EXPECT_EQ(failing["last_failure"]["exit_code"], 4);
    EXPECT_EQ(failing["last_failure"]["message"], "hatali bağlantı kurulamadı");
    EXPECT_NEAR(failing["last_success"]["age_hours"].get<double>(), 1.5, 0.2);
    EXPECT_EQ(byName["uzak_yok"]["last_failure"]["exit_code"], 5);
    EXPECT_EQ(byName["deneme_hatali"]["last_drill"]["ok"], false);
    EXPECT_TRUE(byName["hic_calismadi"]["last_success"].is_null());
    EXPECT_TRUE(byName["hic_calismadi"]["history"].empty());
    EXPECT_NE(byName["bozuk"]["last_failure"]["message"].get<std::string>().find(
                  "dbvault-last-backup.json"),
              std::string::npos);
}

// Standard output must hold the header and one line per site, nothing more; the complaint about
// the broken record therefore may not appear there.
TEST(StatusProgram, TheTableHasARowPerSiteInTurkish) {
    dbvtest::TempDir dir;
    const std::vector<Site> sites = MakeSites(dir);
    const dbvtest::CommandResult r = dbvtest::Run(Args(sites, {}));
    EXPECT_EQ(r.status, 4) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), sites.size() + 1) << r.out;
    EXPECT_EQ(lines[0].rfind("Veritabanı", 0), 0u) << lines[0];
    const std::map<std::string, std::string> words = {{"failing", "başarısız"},
                                                      {"late", "gecikmiş"},
                                                      {"never_ran", "hiç çalışmadı"},
                                                      {"drill_failed", "deneme başarısız"},
                                                      {"drill_late", "deneme gecikmiş"},
                                                      {"never_drilled", "hiç denenmedi"},
                                                      {"ok", "tamam"}};
    for (const Site& s : sites) {
        // The search starts after the header. The space after the name keeps a site from matching
        // the row of another whose name merely begins with the same letters.
        auto row = std::find_if(lines.begin() + 1, lines.end(), [&](const std::string& l) {
            return l.rfind(s.name + " ", 0) == 0;
        });
        ASSERT_NE(row, lines.end()) << s.name << "\n" << r.out;
        // Two spaces on each side mark a whole cell. Without them "başarısız" would also match
        // "deneme başarısız", where just one space precedes it.
        EXPECT_NE(row->find("  " + words.at(s.state) + "  "), std::string::npos) << *row;
    }
}

// With --remote, over sites whose records name no location to list: what
// was looked for and why not, and the same states and exit code.
TEST(StatusProgram, TheTenSitesWithRemoteSayWhatWasLookedFor) {
    dbvtest::TempDir dir;
    const std::vector<Site> sites = MakeSites(dir);
    const dbvtest::CommandResult r = dbvtest::Run(Args(sites, {"--remote", "--json"}));
    EXPECT_EQ(r.status, 4) << r.err;
    std::map<std::string, json> byName;
    // Kept in a variable because the loop below refers into it; looping directly over a member of
    // the parse result would leave the reference to a destroyed temporary.
    const json document = json::parse(r.out);
    for (const json& s : document["sites"]) byName[s["site"]] = s;
    for (const Site& s : sites) {
        SCOPED_TRACE(s.name);
        const json& remote = byName[s.name]["remote"];
        EXPECT_EQ(byName[s.name]["state"], s.state);
        EXPECT_TRUE(remote["has_newest"].is_null());
        // Only this site's last good backup names an upload. "uzak_yok" has one too, but on the
        // failed run, and its earlier good backup has none, so it falls in the other branch.
        if (s.name == "taze") {
            EXPECT_EQ(remote["checked"], true);
            EXPECT_EQ(remote["message"],
                      "bulut: kayıtta arşivin gittiği yer yok (eski bir sürümün kaydı)");
            ASSERT_EQ(remote["targets"].size(), 1u);
            EXPECT_EQ(remote["targets"][0]["location"], "");
        } else {
            EXPECT_EQ(remote["checked"], false);
            // A good backup uploaded nowhere says so; no good backup, nothing.
            const bool good = !byName[s.name]["last_success"].is_null() && s.name != "bozuk";
            // "hic_calismadi" has no last success and expects an empty message. "bozuk" is
            // excluded by name, so its message must be empty whatever its last_success shows.
            EXPECT_EQ(remote["message"],
                      good ? "son başarılı yedek bir uzak hedefe yüklenmedi" : "");
        }
    }
    // The reason must also reach standard error, prefixed with the site's name, even though it
    // changes neither state nor exit code.
    EXPECT_NE(r.err.find("taze: bulut: kayıtta arşivin gittiği yer yok"), std::string::npos)
        << r.err;
}

TEST(StatusProgram, TheWorstStateGivesTheExitCode) {
    dbvtest::TempDir dir;
    const std::vector<Site> all = MakeSites(dir);
    // Selects sites by name from the full set, keeping their order there.
    auto pick = [&](std::set<std::string> names) {
        std::vector<Site> out;
        for (const Site& s : all)
            if (names.count(s.name)) out.push_back(s);
        // Guards against a misspelt name quietly shrinking a case. It is EXPECT because ASSERT
        // returns without a value, which does not compile in a lambda that returns a vector.
        EXPECT_EQ(out.size(), names.size());
        return out;
    };
    struct Case {
        std::set<std::string> sites;
        int code;
    };
    // The codes are not ranked by their numbers: a late or never-run site (3) outweighs a late
    // drill (5), and a failing one (4) outweighs both. So "gec" with "deneme_hatali" gives 3, and
    // adding "hatali" makes it 4.
    const Case cases[] = {
        {{"taze", "gunluk\"x\\y"}, 0},
        {{"taze", "deneme_gec"}, 5},
        {{"denenmemis"}, 5},
        {{"deneme_hatali", "gec"}, 3},
        {{"hic_calismadi", "deneme_gec"}, 3},
        {{"gec", "hatali", "deneme_hatali"}, 4},
        {{"bozuk", "taze"}, 4},
    };
    for (const Case& c : cases) {
        const dbvtest::CommandResult r = dbvtest::Run(Args(pick(c.sites), {}));
        EXPECT_EQ(r.status, c.code) << *c.sites.begin() << "\n" << r.out << r.err;
    }
    // Usage errors have a code of their own, 2: an unknown option, and --prometheus without the
    // file name it needs.
    EXPECT_EQ(dbvtest::Run({kProgram, "--bilinmeyen"}).status, 2);
    EXPECT_EQ(dbvtest::Run({kProgram, "--prometheus"}).status, 2);
}

// The rules of the text format that node_exporter's textfile collector
// reads: per family one HELP and one TYPE before its samples, the samples of
// a family together, names and labels well formed, values numbers, no
// series twice, a final line feed.
std::string TextFormatFault(const std::string& text) {
    // The fault is returned as text, empty when there is none, so a failed expectation prints the
    // offending line. The final line feed is checked here because getline below would no longer
    // show whether it was there.
    if (text.empty() || text.back() != '\n') return "no final line feed";
    const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) (.*))");
    const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (gauge|counter|untyped))");
    // Accepts exactly one label and no timestamp. Inside the value a quote, backslash or n must
    // follow a backslash, and a bare quote or backslash does not match. The raw string needs its
    // own delimiter because the pattern itself contains a parenthesis followed by a quote.
    const std::regex sample(
        R"re(([a-zA-Z_:][a-zA-Z0-9_:]*)\{([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\\n]|\\[\\"n])*)"\} (-?[0-9.e+]+|NaN|[+-]Inf))re");
    std::set<std::string> helped, typed, finished, series;
    std::string current;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, help)) {
            if (!helped.insert(m[1]).second) return "HELP twice: " + line;
            if (m[2].str().find('\\') != std::string::npos) return "HELP with a backslash: " + line;
        } else if (std::regex_match(line, m, type)) {
            if (!typed.insert(m[1]).second) return "TYPE twice: " + line;
            if (!helped.count(m[1])) return "TYPE before HELP: " + line;
        } else if (std::regex_match(line, m, sample)) {
            const std::string name = m[1];
            if (!typed.count(name)) return "sample before its TYPE: " + line;
            // A family counts as finished once a sample of another one appears. For samples a, b,
            // a: reaching b finishes a, and the second a is then reported as split.
            if (name != current) {
                if (!current.empty()) finished.insert(current);
                if (finished.count(name)) return "family split: " + line;
                current = name;
            }
            // The label value is compared as written, still escaped, so the same site given twice
            // in a family collides.
            if (!series.insert(name + "{" + m[3].str() + "}").second) return "twice: " + line;
            // Copied into a string because `end` points into it. The pattern lets through text
            // such as 1.2.3, of which strtod reads 1.2 and stops at the second dot; anything left
            // over is a fault.
            const std::string value = m[4];
            char* end = nullptr;
            std::strtod(value.c_str(), &end);
            if (*end) return "value: " + line;
        } else {
            // Also reached by an empty line and by comments other than HELP and TYPE, so the
            // checker is stricter than a general reader of the format would be.
            return "not a line of the format: " + line;
        }
    }
    return "";
}

TEST(StatusProgram, PrometheusTextFollowsTheFormat) {
    dbvtest::TempDir dir;
    const std::vector<Site> sites = MakeSites(dir);
    const std::string file = dir / "dbvault.prom";
    const dbvtest::CommandResult r = dbvtest::Run(Args(sites, {"--prometheus", file}));
    EXPECT_EQ(r.status, 4) << r.err;
    std::ifstream in(file);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(TextFormatFault(text), "") << text;
    for (const char* family :
         {"dbvault_last_success_timestamp_seconds", "dbvault_archive_bytes",
          "dbvault_run_duration_seconds", "dbvault_last_drill_success", "dbvault_late"}) {
        EXPECT_NE(text.find(std::string("# HELP ") + family + " "), std::string::npos) << family;
        EXPECT_NE(text.find(std::string("# TYPE ") + family + " gauge\n"), std::string::npos);
    }
    EXPECT_NE(text.find("dbvault_late{site=\"gec\"} 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("dbvault_late{site=\"taze\"} 0\n"), std::string::npos) << text;
    // A site that never ran counts as late in the gauge, though its state has a different name.
    EXPECT_NE(text.find("dbvault_late{site=\"hic_calismadi\"} 1\n"), std::string::npos) << text;
    // Unescaped, the file must read gunluk\"x\\y inside the quotes: the quote and the backslash of
    // the name each gain a backslash.
    EXPECT_NE(text.find("dbvault_late{site=\"gunluk\\\"x\\\\y\"} 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("dbvault_last_drill_success{site=\"deneme_hatali\"} 0\n"),
              std::string::npos);
    EXPECT_NE(text.find("dbvault_last_drill_success{site=\"taze\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("dbvault_archive_bytes{site=\"taze\"} 1004\n"), std::string::npos);
    EXPECT_NE(text.find("dbvault_run_duration_seconds{site=\"taze\"} 90\n"), std::string::npos);
    // With no backup there is no size, and the sample must be left out, not given as 0.
    EXPECT_EQ(text.find("dbvault_archive_bytes{site=\"hic_calismadi\"}"), std::string::npos);
    // The checker itself tells a breach.
    EXPECT_NE(TextFormatFault("x{site=\"a\"} 1\n"), "");
    // The quote after a is not escaped, so the label value ends there and the rest fits no
    // pattern.
    EXPECT_NE(TextFormatFault("# HELP x h\n# TYPE x gauge\nx{site=\"a\"b\"} 1\n"), "");
    EXPECT_NE(TextFormatFault("# HELP x h\n# TYPE x gauge\nx{site=\"a\"} 1"), "");
    EXPECT_EQ(TextFormatFault("# HELP x h\n# TYPE x gauge\nx{site=\"a\\\"\"} 1\n"), "");

    // An additional check by Prometheus's own tool, run when it is installed; elsewhere the test
    // rests on TextFormatFault alone.
    if (std::system("command -v promtool >/dev/null 2>&1") == 0) {
        // promtool reads the metrics from standard input, hence the shell. The path is passed as
        // $0 and quoted, so no character in it is taken as shell syntax.
        const dbvtest::CommandResult check =
            dbvtest::Run({"/bin/sh", "-c", "promtool check metrics < \"$0\"", file});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
}

TEST(StatusProgram, ARecordWrittenWhileTheStatusReadsIsNeverHalfRead) {
    dbvtest::TempDir dir;
    const std::string folder = dir / "yazilan";
    fs::create_directories(folder);
    // Both records exist before the writer starts, so the site is "ok" from the first read on and
    // any other exit code points to a bad read.
    record::WriteRecord(folder, Record("yazilan", "backup", 0.1, "success"));
    record::WriteRecord(folder, Record("yazilan", "drill", 0.1, "success"));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Even rounds replace the drill record and odd ones the backup, so both files keep
        // changing under the reader.
        for (int i = 0; !done; ++i) {
            record::TRunRecord r = Record("yazilan", i % 2 ? "backup" : "drill", 0.1, "success");
            // The length differs from round to round (0, 37, 74 and so on, below 3000), so mixing
            // an old and a new record would leave cut or surplus text.
            r.message = std::string(i * 37 % 3000, 'm');
            record::WriteRecord(folder, r);
        }
    });
    for (int i = 0; i < 40; ++i) {
        const dbvtest::CommandResult r = dbvtest::Run({kProgram, "--json", folder});
        if (r.status != 0) {
            // Not an ASSERT: returning here would destroy a thread that is still joinable, which
            // ends the whole test program. The break leads to the join below.
            ADD_FAILURE() << r.status << " " << r.err;
            break;
        }
        EXPECT_NO_THROW(json::parse(r.out));
    }
    // Must come before the join, since the writer loops until it sees the flag. The join in turn
    // must come before `dir`, `folder` and `done` go out of scope, as the writer uses them.
    done = true;
    writer.join();
}

}  // namespace

namespace {

// A good backup of `bytes` that took `seconds`, `hoursAgo`.
record::TRunRecord Good(double hoursAgo, uint64_t bytes, int seconds) {
    record::TRunRecord r = Record("egilim", "backup", hoursAgo, "success");
    r.archive->bytes = bytes;
    // Moves the start and keeps the end, so the run lasts exactly `seconds`. The type is written
    // in full because the parameter hides its name.
    r.started = r.ended - std::chrono::seconds(seconds);
    return r;
}

}  // namespace

// The trend compares the last good backup with the medians of the good ones
// before it; failures, drills and the last one itself do not count.
TEST(StatusTrend, LastGoodBackupAgainstTheMediansBeforeIt) {
    // This failure has no archive, and the drill below has a size of 1 that would show if it were
    // counted: with the 200 of the good backup the median would be 100.5, and the expected -50%
    // would become about 0%.
    record::TRunRecord failed = Record("egilim", "backup", 2.5, "failure");
    failed.archive.reset();
    record::TRunRecord drill = Record("egilim", "drill", 2.2, "success");
    drill.archive->bytes = 1;
    // In "grew" the sizes 100, 900, 100 have the median 100, so 150 is +50%; a mean would be
    // pulled up by the 900. With an even count, 200 and 300 give 250, so 250 is +0%. A median size
    // of 0 allows no percentage, so that part is dropped and the duration remains.
    const struct {
        const char* what;
        // Oldest first, the order in which they are added to the history.
        std::vector<record::TRunRecord> before;
        record::TRunRecord last;
        const char* cell;
    } cases[] = {
        {"the first backup", {}, Good(1, 100, 10), "-"},
        {"steady", {Good(3, 100, 10), Good(2, 100, 10)}, Good(1, 100, 10), "boyut +0%, süre +0%"},
        {"grew",
         {Good(4, 100, 10), Good(3, 900, 90), Good(2, 100, 10)},
         Good(1, 150, 5),
         "boyut +50%, süre -50%"},
        {"even count: the mean of the middle two",
         {Good(5, 100, 10), Good(4, 200, 20), Good(3, 300, 30), Good(2, 400, 40)},
         Good(1, 250, 25),
         "boyut +0%, süre +0%"},
        {"failures and drills left out",
         {Good(3, 200, 20), failed, drill},
         Good(1, 100, 30),
         "boyut -50%, süre +50%"},
        {"earlier sizes of 0", {Good(2, 0, 10)}, Good(1, 100, 20), "süre +100%"},
    };
    for (const auto& c : cases) {
        status::TSiteStatus s;
        s.site = "egilim";
        // The history and the records are filled by hand and the library called directly, with no
        // files or program run. The last backup goes in at the end of the history as well, so the
        // trend has to leave it out of its own medians.
        for (const record::TRunRecord& h : c.before) s.history.push_back(status::PointOf(h));
        s.history.push_back(status::PointOf(c.last));
        s.records.good_backup = s.records.last_backup = c.last;
        const std::string table = status::StatusTable({s}, system_clock::now());
        const std::string row = table.substr(table.find('\n') + 1);
        // The double spaces demand the whole cell: "süre +100%" alone would not match a cell that
        // also had a size part, where one space precedes "süre".
        EXPECT_NE(row.find("  " + std::string(c.cell) + "  "), std::string::npos) << c.what << "\n"
                                                                                  << table;
        const json j = json::parse(status::StatusJson({s}, system_clock::now()));
        const json& trend = j["sites"][0]["trend"];
        // The size change must be null exactly when the cell has no "boyut" part: for the first
        // backup and for earlier sizes of 0.
        EXPECT_EQ(trend["bytes_change"].is_null(),
                  std::string(c.cell).find("boyut") == std::string::npos)
            << c.what << " " << trend;
        // The duration change is null just for the first backup, so the case with sizes of 0
        // proves that the two values are decided separately.
        EXPECT_EQ(trend["duration_change"].is_null(), std::string(c.cell) == "-") << c.what;
    }
}
