/*
 * Judges each site from the run records in its folder and renders a list of such judgements as
 * JSON, a text table or Prometheus gauges. SiteStatus does the reading: it loads deadlines and
 * records, settles the name and the last failure, has StateOf pick the state, and then shrinks the
 * history to small points. The renderers read no files; the JSON and the table call TrendOf, which
 * works from those points and not from the records' own history. The state is fixed when
 * SiteStatus runs, while ages come from the moment a renderer is given, so both need the same now
 * to agree.
 */
#include "status/site_status.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "base/ini_file.h"
#include "base/terminal_line.h"
#include "base/text.h"

namespace status {
namespace {

using json = nlohmann::ordered_json;

constexpr const char* kSettingsFile = "saklama.ini";
// Both roots end in a slash. SettingsFolder strips it from this one before comparing it with a
// parent path, and puts the site's name straight after the other.
constexpr const char* kRecordsRoot = "/var/lib/dbvault/";
constexpr const char* kSettingsRoot = "/etc/dbvault/";

using record::TimeText;

// Keeps the fraction, so a deadline is not stretched by truncation: 2 hours 6 minutes is 2.1,
// which is over a deadline of 2.
double Hours(TClock::duration d) {
    return std::chrono::duration<double, std::ratio<3600>>(d).count();
}

double Seconds(const record::TRunRecord& r) {
    return std::chrono::duration<double>(r.ended - r.started).count();
}

// Ages and durations to a tenth, changes to a hundredth, so the JSON reads
// well.
double Tenth(double v) { return std::round(v * 10) / 10; }
double Hundredth(double v) { return std::round(v * 100) / 100; }

// An outcome other than this exact word counts as a failure.
bool Succeeded(const record::TRunRecord& r) { return r.outcome == "success"; }

// A drill can run to its end and still find that the restore does not match, so both must hold.
// Without drill details the outcome alone decides.
bool DrillOk(const record::TRunRecord& r) { return Succeeded(r) && (!r.drill || r.drill->ok); }

// A path ending in a slash has an empty filename(), which would leave a site without a name. A
// lone "/" is kept, as stripping it would turn the root into an empty path.
std::string StripSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// A missing key gives the fallback, but a key with a bad value throws, so a typing error does not
// quietly become the default deadline.
unsigned ReadHours(const TIniFile& ini, const std::string& key, unsigned fallback) {
    std::optional<std::string> v = ini.Read("saklama", key);
    if (!v) return fallback;
    // The tests run in this order so that std::stoul sees nothing but one to six digits and can
    // neither throw nor overflow; the largest value accepted is 999999. "0" and "000" pass the
    // digit test and are refused by the last one.
    if (v->empty() || v->size() > 6 || v->find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(*v) == 0)
        throw std::runtime_error("Saklama ayar dosyası \"" + ini.Path() + "\": " + key +
                                 " değeri \"" + *v +
                                 "\" geçersiz; 1 ya da daha büyük bir tam "
                                 "sayı (saat) olmalı.");
    return unsigned(std::stoul(*v));
}

// "boyut +12%, süre -3%" of the last good backup against the ones before.
std::string TrendText(const TTrend& t) {
    // Takes a fraction: 0.12 gives "+12%". A small drop such as -0.004 rounds to "-0%", which is
    // shown as "+0%".
    auto percent = [](double change) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%+.0f%%", change * 100);
        return std::string(std::strcmp(buf, "-0%") == 0 ? "+0%" : buf);
    };
    std::string out;
    if (t.bytes_change) out = "boyut " + percent(*t.bytes_change);
    // Either change can be missing on its own, so the comma is written only after a size; a
    // duration alone reads "süre -3%".
    if (t.duration_change) out += (out.empty() ? "süre " : ", süre ") + percent(*t.duration_change);
    return out.empty() ? "-" : out;
}

std::string HoursText(double h) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f sa", h);
    return buf;
}

// Turkish names of the states, for the table.
const char* StateText(TState s) {
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a state is added. The return after the switch serves values outside the enum.
    switch (s) {
        case TState::kFailing:
            return "başarısız";
        case TState::kLate:
            return "gecikmiş";
        case TState::kNeverRan:
            return "hiç çalışmadı";
        case TState::kDrillFailed:
            return "deneme başarısız";
        case TState::kDrillLate:
            return "deneme gecikmiş";
        case TState::kNeverDrilled:
            return "hiç denenmedi";
        case TState::kOk:
            return "tamam";
    }
    return "";
}

// The width of `s` on a terminal: its UTF-8 characters.
size_t Width(const std::string& s) {
    size_t n = 0;
    // Counts the bytes that are not continuation bytes (10xxxxxx): "yaş" is four bytes, but the
    // second byte of its last letter is skipped, which gives 3.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Line feeds and tabs would break the table's rows and columns, so they become spaces before the
// width is measured.
std::string OneLine(std::string s, size_t max) {
    std::replace(s.begin(), s.end(), '\n', ' ');
    std::replace(s.begin(), s.end(), '\t', ' ');
    if (Width(s) <= max) return s;
    // Asks for one column less than max to leave room for the ellipsis: a limit of 60 gives up to
    // 59 columns of text and the mark.
    return text::FitToColumns(s, int(max) - 1) + "…";
}

}  // namespace

// The page finds its word and colour by these names, so a name changed here must change in kStates
// of status_page.cpp too, or its rows turn grey and drop out of the summary.
const char* StateName(TState s) {
    switch (s) {
        case TState::kFailing:
            return "failing";
        case TState::kLate:
            return "late";
        case TState::kNeverRan:
            return "never_ran";
        case TState::kDrillFailed:
            return "drill_failed";
        case TState::kDrillLate:
            return "drill_late";
        case TState::kNeverDrilled:
            return "never_drilled";
        case TState::kOk:
            return "ok";
    }
    return "";
}

// Works on the text of the path and does not touch the disk. "/var/lib/dbvault/shop/" gives
// "/etc/dbvault/shop/", while "/var/lib/dbvault/a/b" has another parent and gives itself. Both
// returns end in a slash.
std::string SettingsFolder(const std::string& folder) {
    // The trailing slash goes first, else parent_path() would be the folder itself. Normalising
    // then lets a spelling such as "/var/lib/dbvault/./shop" match the root as well.
    const std::filesystem::path p = std::filesystem::path(StripSlash(folder)).lexically_normal();
    if (p.parent_path() == StripSlash(kRecordsRoot) && !p.filename().empty())
        return kSettingsRoot + p.filename().string() + "/";
    return StripSlash(folder) + "/";
}

void ReadDeadlines(const std::string& settingsFolder, unsigned& deadline, unsigned& drillDeadline) {
    std::string dir = settingsFolder;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    const TIniFile ini(dir + kSettingsFile);
    // The first deadline is already stored when the second key throws, so a caller that catches
    // the error keeps it.
    deadline = ReadHours(ini, "en_gec", kDefaultDeadlineHours);
    drillDeadline = ReadHours(ini, "en_gec_deneme", kDefaultDrillDeadlineHours);
}

// The first test that hits decides, so the order is the precedence: trouble with backups hides
// trouble with drills, and a site that is late with a failed drill is kLate.
TState StateOf(const TSiteStatus& s, TClock::time_point now) {
    if (!s.error.empty()) return TState::kFailing;
    const record::TSiteRecords& r = s.records;
    if (!r.last_backup) return TState::kNeverRan;
    if (!Succeeded(*r.last_backup)) return TState::kFailing;
    // The age counts from the end of the last good backup and must exceed the deadline: at exactly
    // 2.0 hours with a deadline of 2 the site is not late.
    if (!r.good_backup || Hours(now - r.good_backup->ended) > s.deadline_hours)
        return TState::kLate;
    if (!r.last_drill) return TState::kNeverDrilled;
    if (!DrillOk(*r.last_drill)) return TState::kDrillFailed;
    // Reached only by a drill that succeeded, so an old failed drill stays kDrillFailed however
    // much time passes.
    if (Hours(now - r.last_drill->ended) > s.drill_deadline_hours) return TState::kDrillLate;
    return TState::kOk;
}

THistoryPoint PointOf(const record::TRunRecord& r) {
    THistoryPoint p;
    p.started = r.started;
    p.ended = r.ended;
    p.backup = r.kind == "backup";
    // A kind other than "backup" is judged as a drill. A run without an archive leaves bytes
    // unset, which TrendOf skips instead of taking it for a size of 0.
    p.ok = p.backup ? Succeeded(r) : DrillOk(r);
    if (r.archive) p.bytes = r.archive->bytes;
    return p;
}

TSiteStatus SiteStatus(const std::string& folder, TClock::time_point now) {
    TSiteStatus s;
    s.folder = folder;
    // The folder's name stands in until a record gives a better one, and stays when the records
    // cannot be read.
    s.site = std::filesystem::path(StripSlash(folder)).filename().string();
    try {
        // When the settings throw, the records are not read at all: they stay empty, the error
        // alone makes the site failing, and the output shows no last success.
        ReadDeadlines(SettingsFolder(folder), s.deadline_hours, s.drill_deadline_hours);
        s.records = record::ReadRecords(folder, kHistoryShown);
    } catch (const std::exception& e) {
        s.error = e.what();
    }
    const record::TSiteRecords& r = s.records;
    // The first of these records that names a site wins, with the last backup asked first.
    for (const auto* one : {&r.last_backup, &r.good_backup, &r.last_drill})
        if (*one && !(*one)->site.empty()) {
            s.site = (*one)->site;
            break;
        }
    if (r.last_backup && !Succeeded(*r.last_backup)) {
        s.last_failure = r.last_backup;
    } else {
        // The history runs oldest first, so walking it backwards meets the newest failure first. A
        // failure older than the kHistoryShown records read is not found.
        for (auto it = r.history.rbegin(); it != r.history.rend(); ++it)
            if (it->kind == "backup" && !Succeeded(*it)) {
                s.last_failure = *it;
                break;
            }
    }
    s.state = StateOf(s, now);
    // Of the history only the trend is kept: a thousand sites' weeks of
    // whole records would take some hundreds of megabytes.
    s.history.reserve(r.history.size());
    // r refers to s.records, so the points must be made before the next step empties that history.
    for (const record::TRunRecord& h : r.history) s.history.push_back(PointOf(h));
    // Swapping with an empty temporary frees the memory at once; clear() would keep the vector's
    // capacity for as long as the site lives.
    std::vector<record::TRunRecord>().swap(s.records.history);
    return s;
}

TTrend TrendOf(const TSiteStatus& s) {
    const record::TSiteRecords& r = s.records;
    TTrend t;
    if (!r.good_backup) return t;
    std::vector<double> bytes, durations;
    // The strict comparison by end time keeps the last good backup out of the medians it is
    // measured against.
    for (const THistoryPoint& h : s.history)
        if (h.backup && h.ok && h.ended < r.good_backup->ended) {
            // A backup without an archive still gives a duration, so the two medians can rest on
            // different numbers of runs.
            if (h.bytes) bytes.push_back(double(*h.bytes));
            durations.push_back(std::chrono::duration<double>(h.ended - h.started).count());
        }
    // Reorders the vector it is given, which is harmless as each one is used for a single call.
    // The empty case must leave first, since before[mid] needs an element.
    auto change = [](std::vector<double>& before, double last) -> std::optional<double> {
        if (before.empty()) return std::nullopt;
        const size_t mid = before.size() / 2;
        // After nth_element the values ahead of mid are no larger than before[mid], so the largest
        // of them is the other middle value of an even count. For 10, 20, 30, 40 these are 30 and
        // 20, the median is 25, and a last value of 30 gives 0.2.
        std::nth_element(before.begin(), before.begin() + mid, before.end());
        double median = before[mid];
        if (before.size() % 2 == 0)
            median = (median + *std::max_element(before.begin(), before.begin() + mid)) / 2;
        if (median <= 0) return std::nullopt;
        return last / median - 1;
    };
    if (r.good_backup->archive)
        t.bytes_change = change(bytes, double(r.good_backup->archive->bytes));
    t.duration_change = change(durations, Seconds(*r.good_backup));
    return t;
}

void SortWorstFirst(std::vector<TSiteStatus>& sites) {
    std::stable_sort(sites.begin(), sites.end(), [](const TSiteStatus& a, const TSiteStatus& b) {
        // Compares the enumerators themselves, so moving one in TState reorders the output. The
        // folder separates sites that share a name.
        if (a.state != b.state) return a.state < b.state;
        if (a.site != b.site) return a.site < b.site;
        return a.folder < b.folder;
    });
}

int ExitCode(const std::vector<TSiteStatus>& sites) {
    int code = 0;
    // A remote that was not checked or could not be listed has no value here, and does not count
    // as missing.
    const bool remoteMissing = std::any_of(sites.begin(), sites.end(), [](const TSiteStatus& s) {
        return s.remote.has_newest.has_value() && !*s.remote.has_newest;
    });
    for (const TSiteStatus& s : sites) {
        switch (s.state) {
            case TState::kFailing:
                // Nothing outranks a failing site, so the remaining ones need not be looked at.
                return 4;
            case TState::kLate:
            case TState::kNeverRan:
                // Overwrites a 5 from an earlier site, while a drill sets 5 only over 0; a late
                // site and an undrilled one therefore give 3 in either order.
                code = 3;
                break;
            case TState::kDrillFailed:
            case TState::kDrillLate:
            case TState::kNeverDrilled:
                if (code == 0) code = 5;
                break;
            case TState::kOk:
                break;
        }
    }
    // Comes after the loop because it depends on the final code: it replaces 0 and 5 but leaves 3
    // alone.
    if (remoteMissing && (code == 0 || code == 5)) code = 6;
    return code;
}

namespace {

// The object type keeps its keys in the order they are added, so the order of these statements is
// the order in the output.
json SiteJson(const TSiteStatus& s, TClock::time_point now) {
    const record::TSiteRecords& r = s.records;
    json j;
    j["site"] = s.site;
    j["folder"] = s.folder;
    j["state"] = StateName(s.state);
    j["deadline_hours"] = s.deadline_hours;
    j["drill_deadline_hours"] = s.drill_deadline_hours;
    if (r.good_backup) {
        const record::TRunRecord& g = *r.good_backup;
        j["last_success"] = {{"at", TimeText(g.ended)},
                             {"age_hours", Tenth(Hours(now - g.ended))},
                             {"archive", g.archive ? g.archive->name : ""},
                             {"bytes", g.archive ? g.archive->bytes : 0},
                             {"duration_seconds", Tenth(Seconds(g))}};
    } else {
        j["last_success"] = nullptr;
    }
    // A failed run is reported first. A read error has no run behind it, so it takes the present
    // time and exit code 0, with the error as its message.
    if (s.last_failure)
        j["last_failure"] = {{"at", TimeText(s.last_failure->ended)},
                             {"exit_code", s.last_failure->exit_code},
                             {"message", s.last_failure->message}};
    else if (!s.error.empty())
        j["last_failure"] = {{"at", TimeText(now)}, {"exit_code", 0}, {"message", s.error}};
    else
        j["last_failure"] = nullptr;
    if (r.last_drill) {
        const record::TRunRecord& d = *r.last_drill;
        j["last_drill"] = {
            {"at", TimeText(d.ended)},
            {"ok", DrillOk(d)},
            {"age_hours", Tenth(Hours(now - d.ended))},
            {"archive", d.drill ? d.drill->archive : (d.archive ? d.archive->name : "")}};
    } else {
        j["last_drill"] = nullptr;
    }
    const TTrend trend = TrendOf(s);
    // A default json value is null, which keeps "nothing to compare with" apart from a change of
    // 0.
    j["trend"] = {
        {"bytes_change", trend.bytes_change ? json(Hundredth(*trend.bytes_change)) : json()},
        {"duration_change",
         trend.duration_change ? json(Hundredth(*trend.duration_change)) : json()}};
    auto hasNewest = [](const std::optional<bool>& v) { return v ? json(*v) : json(); };
    j["remote"] = {{"checked", s.remote.checked},
                   {"has_newest", hasNewest(s.remote.has_newest)},
                   {"message", s.remote.message},
                   {"targets", json::array()}};
    for (const TRemoteTarget& t : s.remote.targets)
        j["remote"]["targets"].push_back({{"target", t.target},
                                          {"location", t.location},
                                          {"name", t.name},
                                          {"has_newest", hasNewest(t.has_newest)},
                                          {"message", t.message}});
    // Set to an array before the loop so that a site without history gives [] and not null; the
    // remote targets above are treated the same way.
    j["history"] = json::array();
    for (const THistoryPoint& h : s.history)
        j["history"].push_back(
            {{"at", TimeText(h.ended)},
             {"kind", h.backup ? "backup" : "drill"},
             {"ok", h.ok},
             {"bytes", h.bytes.value_or(0)},
             {"duration_seconds",
              Tenth(std::chrono::duration<double>(h.ended - h.started).count())}});
    return j;
}

}  // namespace

// The calling thread takes part, so one thread means none is started. The work must not throw: an
// exception leaving a started thread ends the program.
void RunOnThreads(size_t count, const std::function<void(size_t)>& work, size_t threads) {
    // hardware_concurrency() may return 0 when the number is unknown, hence the lower bound of 1.
    if (threads == 0)
        threads = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
    threads = std::min(threads, count);
    std::atomic<size_t> next{0};
    auto loop = [&] {
        // The atomic increment hands each index to one thread, and a slow item holds up only the
        // thread that took it. With a count of 0 the loop ends at once.
        for (size_t i; (i = next++) < count;) work(i);
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(loop);
    loop();
    // The threads use next, count and work by reference, so they must finish before this function
    // returns.
    for (std::thread& t : pool) t.join();
}

std::string StatusJson(const std::vector<TSiteStatus>& sites, TClock::time_point now) {
    // Each site's object is made on its own thread: with hundreds of sites
    // and their histories, making the text is as long as reading the files.
    std::vector<std::string> parts(sites.size());
    RunOnThreads(sites.size(), [&](size_t i) {
        // Threads write to different elements of a vector that is not resized, so no lock is
        // needed. With the replace handler bad UTF-8 in a message becomes U+FFFD; the default
        // handler would throw inside a thread.
        parts[i] = SiteJson(sites[i], now).dump(-1, ' ', false, json::error_handler_t::replace);
    });
    std::string out = "{\"format\":1,\"generated\":\"" + TimeText(now) + "\",\"sites\":[\n";
    for (size_t i = 0; i < parts.size(); ++i)
        out += parts[i] + (i + 1 < parts.size() ? ",\n" : "\n");
    return out + "]}\n";
}

std::string StatusTable(const std::vector<TSiteStatus>& sites, TClock::time_point now) {
    std::vector<std::vector<std::string>> rows = {{"Veritabanı", "Durum", "Son başarılı yedek",
                                                   "Yaş", "Boyut", "Eğilim", "Son deneme",
                                                   "Uzak kopya", "Son hata"}};
    // A row must get as many cells as the heading, in the same order: the widths below are sized
    // by the heading and indexed by cell.
    for (const TSiteStatus& s : sites) {
        const record::TSiteRecords& r = s.records;
        std::vector<std::string> row = {s.site, StateText(s.state)};
        if (r.good_backup) {
            row.push_back(TimeText(r.good_backup->ended));
            row.push_back(HoursText(Hours(now - r.good_backup->ended)));
            row.push_back(r.good_backup->archive ? text::FormatSize(r.good_backup->archive->bytes)
                                                 : "-");
        } else {
            row.insert(row.end(), {"-", "-", "-"});
        }
        row.push_back(TrendText(TrendOf(s)));
        if (r.last_drill)
            row.push_back(std::string(DrillOk(*r.last_drill) ? "başarılı " : "başarısız ") +
                          HoursText(Hours(now - r.last_drill->ended)));
        else
            row.push_back("-");
        if (!s.remote.checked)
            row.push_back("-");
        else if (!s.remote.has_newest)
            row.push_back("bilinmiyor");
        else
            row.push_back(*s.remote.has_newest ? "var" : "yok");
        // A read error comes before a failed run, and has neither a time nor an exit code to show.
        if (!s.error.empty())
            row.push_back(OneLine(s.error, 60));
        else if (s.last_failure)
            row.push_back(TimeText(s.last_failure->ended) + " (" +
                          std::to_string(s.last_failure->exit_code) + ") " +
                          OneLine(s.last_failure->message, 60));
        else
            row.push_back("-");
        rows.push_back(std::move(row));
    }
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Pads by hand because string lengths count bytes: "Yaş" in a column 5 wide gets 5 - 3
            // + 2 = 4 spaces. The last cell is not padded, so lines have no trailing blanks.
            if (i + 1 < row.size()) line += std::string(widths[i] - Width(row[i]) + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}

std::string PrometheusLabel(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string PrometheusText(const std::vector<TSiteStatus>& sites, TClock::time_point now) {
    struct Family {
        const char* name;
        const char* help;
    };
    // 17 significant digits keep a double exact and print a size such as 1234567890 in full, where
    // the default of 6 would round it.
    auto number = [](double v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", v);
        return std::string(buf);
    };
    std::string out;
    // Writes the HELP and TYPE lines once and then the samples of all sites together, as the text
    // format wants a metric's lines in one group. A site whose function returns nothing gets no
    // sample.
    auto family = [&](const Family& f, auto valueOf) {
        out += std::string("# HELP ") + f.name + " " + f.help + "\n";
        out += std::string("# TYPE ") + f.name + " gauge\n";
        for (const TSiteStatus& s : sites)
            if (std::optional<double> v = valueOf(s))
                out += std::string(f.name) + "{site=\"" + PrometheusLabel(s.site) + "\"} " +
                       number(*v) + "\n";
    };
    family({"dbvault_last_success_timestamp_seconds",
            "Sitenin son başarılı yedeğinin bittiği an (Unix zamanı, saniye)."},
           [](const TSiteStatus& s) -> std::optional<double> {
               if (!s.records.good_backup) return std::nullopt;
               return double(TClock::to_time_t(s.records.good_backup->ended));
           });
    family({"dbvault_archive_bytes", "Son başarılı yedeğin arşivinin boyutu (bayt)."},
           [](const TSiteStatus& s) -> std::optional<double> {
               if (!s.records.good_backup || !s.records.good_backup->archive) return std::nullopt;
               return double(s.records.good_backup->archive->bytes);
           });
    family({"dbvault_run_duration_seconds", "Son başarılı yedeğin süresi (saniye)."},
           [](const TSiteStatus& s) -> std::optional<double> {
               if (!s.records.good_backup) return std::nullopt;
               return Tenth(Seconds(*s.records.good_backup));
           });
    // Unlike the gauges above, this one gives a sample for each site: one that was never drilled
    // reports 0 and does not vanish.
    family({"dbvault_last_drill_success",
            "Son geri yükleme denemesi başarılıysa 1, başarısızsa ya da hiç yapılmadıysa 0."},
           [](const TSiteStatus& s) -> std::optional<double> {
               return s.records.last_drill && DrillOk(*s.records.last_drill) ? 1 : 0;
           });
    family({"dbvault_late",
            "Sitenin son başarılı yedeği en_gec saatinden eskiyse ya da hiç yoksa 1, değilse 0."},
           [&](const TSiteStatus& s) -> std::optional<double> {
               // Looks at the age alone and not at the state, so a site whose last run failed
               // reports 1 here only once its good backup is too old.
               const auto& g = s.records.good_backup;
               return !g || Hours(now - g->ended) > s.deadline_hours ? 1 : 0;
           });
    family({"dbvault_remote_has_newest",
            "Sitenin en yeni başarılı arşivi yüklendiği her uzak hedefte bulunduysa 1, "
            "birinde yoksa 0 (yalnız --remote ile)."},
           [](const TSiteStatus& s) -> std::optional<double> {
               if (!s.remote.checked || !s.remote.has_newest) return std::nullopt;
               return *s.remote.has_newest ? 1 : 0;
           });
    return out;
}

}  // namespace status
