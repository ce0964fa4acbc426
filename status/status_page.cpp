/*
 * Turns the status JSON into one HTML page that carries its own styles and charts; it is text in
 * and text out. StatusPage parses the document, insists on format 1, counts the states for the
 * summary and lets SiteRow build a table row for each site object. The lenient readers at the top
 * give an empty value for what is absent, so an incomplete site still fills its row. Strings from
 * the document pass through Escaped on their way into the markup. The kStates table links a
 * state's name to its word and colour for the rows, the summary and the stylesheet alike.
 */
#include "status/status_page.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/terminal_line.h"
#include "base/text.h"

namespace status {

namespace {

using json = nlohmann::json;

// Text for HTML, in an element or in a quoted attribute.  Control bytes
// other than tab and line break would be parse errors: each shows as U+FFFD.
std::string Escaped(std::string_view s) {
    std::string clean;
    clean.reserve(s.size());
    for (char c : s) {
        // The cast matters where char is signed: the bytes of a letter such as "ş" would be
        // negative and count as control bytes. A carriage return is replaced too.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') || c == 0x7f)
            clean += "\xEF\xBF\xBD";
        else
            clean += c;
    }
    return text::MarkupEscaped(clean);
}

// Fields of the document, read leniently: a field that is missing, null or
// of another type is empty (the page shows what it has).
const json* Object(const json& o, const char* key) {
    // The pointer leads into the document and not to a copy, so it is good only while the document
    // lives.
    auto it = o.find(key);
    return it != o.end() && it->is_object() ? &*it : nullptr;
}

std::string String(const json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double Number(const json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_number() ? it->get<double>() : 0;
}

// Number gives 0 for a missing field as well; callers that must tell that from a real 0 ask here
// first.
bool Has(const json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_number();
}

uint64_t Bytes(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number()) return 0;
    // Read directly because a double holds whole numbers exactly only up to 2^53. Other numbers go
    // through a double, where negative ones become 0, since converting them to an unsigned type is
    // undefined.
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    const double d = it->get<double>();
    return d > 0 ? static_cast<uint64_t>(d) : 0;
}

// "12 dakika önce", "5 saat önce", "3 gün 4 saat önce".
std::string AgeText(double hours) {
    // Written as a negation so that NaN is caught along with negative ages, which appear when a
    // record's time lies after the document's.
    if (!(hours >= 0)) hours = 0;
    // Each step cuts the fraction off: 0.5 hours is 30 minutes and 47.9 hours is 47.
    if (hours < 1) return std::to_string(static_cast<int>(hours * 60)) + " dakika önce";
    if (hours < 48) return std::to_string(static_cast<int>(hours)) + " saat önce";
    // For 76.5 hours, 76 / 24 is 3 days and 76 % 24 is 4 hours. At 72 the remainder is 0 and the
    // hours are left out.
    const auto whole = static_cast<long long>(hours);
    std::string s = std::to_string(whole / 24) + " gün";
    if (whole % 24) s += " " + std::to_string(whole % 24) + " saat";
    return s + " önce";
}

// "2027-01-02T03:04:05Z" as "2027-01-02 03:04 UTC" in a <time> element;
// a text of another shape as it is.
std::string TimeHtml(const std::string& at) {
    if (at.empty()) return "?";
    // The length test comes first and keeps the indexing and the substr calls within the text.
    const bool utc = at.size() == 20 && at[10] == 'T' && at[19] == 'Z';
    const std::string shown = utc ? at.substr(0, 10) + " " + at.substr(11, 5) + " UTC" : at;
    // The attribute keeps the full time with its seconds, while the reader sees minutes.
    return "<time datetime=\"" + Escaped(at) + "\">" + Escaped(shown) + "</time>";
}

std::string Coordinate(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// The key is the name in the JSON and, after "s-", a CSS class, so it must stay usable as one.
// Word and colour go into the page as they are, without escaping.
struct TStateLook {
    const char* key;
    const char* word;
    const char* colour;
};

// The states worst first, as the status sorts them.
constexpr TStateLook kStates[] = {
    {"failing", "başarısız", "#c62828"},
    {"late", "gecikmiş", "#e65100"},
    {"never_ran", "hiç çalışmadı", "#6a1b9a"},
    {"drill_failed", "deneme başarısız", "#ad1457"},
    {"drill_late", "deneme gecikmiş", "#f9a825"},
    {"never_drilled", "hiç denenmedi", "#8d6e63"},
    {"ok", "yolunda", "#2e7d32"},
};

// Gives null for an unknown state, which the callers must handle.
const TStateLook* LookOf(const std::string& state) {
    for (const auto& s : kStates)
        if (state == s.key) return &s;
    return nullptr;
}

// A state the page does not know is shown by its own name, in grey.
std::string StateClass(const std::string& state) {
    // Only names from the table become part of a class; another text might hold spaces or quotes
    // and would split or end the attribute.
    return LookOf(state) ? "s-" + state : "s-other";
}

std::string StateWord(const std::string& state) {
    const TStateLook* look = LookOf(state);
    return look ? look->word : Escaped(state.empty() ? "?" : state);
}

// One backup as the charts need it. The time stays text, since it is only shown in a tooltip.
struct TPoint {
    std::string at;
    bool ok = false;
    uint64_t bytes = 0;
    double seconds = 0;
};

// The backups of a site's history, oldest first as the document has them.
std::vector<TPoint> BackupPoints(const json& site) {
    std::vector<TPoint> points;
    auto it = site.find("history");
    if (it == site.end() || !it->is_array()) return points;
    for (const auto& h : *it) {
        if (!h.is_object()) continue;
        // An entry without a kind counts as a backup; drills are left out because their durations
        // would distort the charts.
        const std::string kind = String(h, "kind");
        if (!kind.empty() && kind != "backup") continue;
        auto ok = h.find("ok");
        // A missing or non-boolean ok counts as a failed run. Negative durations become 0, so no
        // bar gets a negative height.
        points.push_back({String(h, "at"), ok != h.end() && ok->is_boolean() && ok->get<bool>(),
                          Bytes(h, "bytes"), std::max(0.0, Number(h, "duration_seconds"))});
    }
    return points;
}

enum class TChart { kSize, kDuration };

// The viewBox has the same size as the image, so one unit in the drawing is one pixel.
constexpr double kChartWidth = 180, kChartHeight = 44;

// A bar per backup, oldest on the left, heights against the largest value;
// a failed run stands on a red band the height of the chart, its bar red.
std::string Chart(const std::vector<TPoint>& points, TChart which) {
    const bool size = which == TChart::kSize;
    const char* cls = size ? "chart chart-size" : "chart chart-duration";
    const char* name = size ? "Arşiv boyutu" : "Çalışma süresi";
    // The two helpers make the same choice, so bar heights and their texts come from the same
    // field.
    auto value = [&](const TPoint& p) { return size ? static_cast<double>(p.bytes) : p.seconds; };
    auto valueText = [&](const TPoint& p) {
        return size ? text::FormatSize(p.bytes) : text::ClockText(p.seconds);
    };
    std::string svg = "<figure class=\"chart\"><svg class=\"" + std::string(cls) +
                      "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Coordinate(kChartWidth) +
                      "\" height=\"" + Coordinate(kChartHeight) + "\" viewBox=\"0 0 " +
                      Coordinate(kChartWidth) + " " + Coordinate(kChartHeight) +
                      "\" role=\"img\" aria-label=\"" + name + "\">";
    svg += "<rect class=\"frame\" x=\"0\" y=\"0\" width=\"" + Coordinate(kChartWidth) +
           "\" height=\"" + Coordinate(kChartHeight) + "\"/>";
    // Leaves before the division by the number of points and before points.back(), which both need
    // at least one.
    if (points.empty()) {
        svg += "<text x=\"" + Coordinate(kChartWidth / 2) + "\" y=\"" +
               Coordinate(kChartHeight / 2 + 4) + "\" text-anchor=\"middle\">kayıt yok</text>";
        return svg + "</svg></figure>";
    }
    double top = 0;
    for (const auto& p : points) top = std::max(top, value(p));
    // With 2 units of padding at each edge, 44 leaves 40 for the tallest bar.
    const double pad = 2, inner = kChartHeight - 2 * pad;
    // Each run gets an equal slot. With 10 runs it is 176 / 10 = 17.6 wide and the bar 80% of
    // that, 14.08; the lower bound of 0.5 keeps bars visible when there are hundreds.
    const double step = (kChartWidth - 2 * pad) / static_cast<double>(points.size());
    const double width = std::max(step * 0.8, 0.5);
    size_t failed = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const TPoint& p = points[i];
        // Centres the bar in its slot: the first of 10 starts at 2 + (17.6 - 14.08) / 2 = 3.76.
        const double x = pad + step * static_cast<double>(i) + (step - width) / 2;
        std::string title = "<title>" + Escaped(p.at) + ": " + valueText(p) +
                            (p.ok ? "" : " (başarısız)") + "</title>";
        // The band is added before the bar because SVG paints later shapes over earlier ones. Both
        // carry the title, so the tooltip appears wherever the pointer rests on the run.
        if (!p.ok) {
            ++failed;
            svg += "<rect class=\"failband\" x=\"" + Coordinate(x) + "\" y=\"" + Coordinate(pad) +
                   "\" width=\"" + Coordinate(width) + "\" height=\"" + Coordinate(inner) + "\">" +
                   title + "</rect>";
        }
        // A value of 50 against a largest of 200 gives 50 / 200 * 40 = 10. The lower bound of 1
        // keeps tiny values visible, and testing top avoids dividing by 0 when all are 0. As y
        // grows downwards, the bar starts at 2 + 40 - 10 = 32 to stand on the base line.
        const double h = top > 0 ? std::max(1.0, value(p) / top * inner) : 1.0;
        // A failed run with no size or duration shows its band alone; a good one gets at least the
        // one-unit bar.
        if (p.ok || value(p) > 0)
            svg += "<rect class=\"" + std::string(p.ok ? "bar" : "bar fail") + "\" x=\"" +
                   Coordinate(x) + "\" y=\"" + Coordinate(pad + inner - h) + "\" width=\"" +
                   Coordinate(width) + "\" height=\"" + Coordinate(h) + "\">" + title + "</rect>";
    }
    // The size of the last archive made; the duration of the last run.
    const TPoint* latest = &points.back();
    // Searches back from the newest run for a good one. When none is good, the last run stays,
    // whatever its size.
    if (size)
        for (auto it = points.rbegin(); it != points.rend(); ++it)
            if (it->ok) {
                latest = &*it;
                break;
            }
    // Failed runs count here as they do for top, so the caption names the tallest bar. Of equal
    // values the later wins, which does not change the text.
    TPoint largest;
    for (const auto& p : points)
        if (value(p) >= value(largest)) largest = p;
    std::string caption =
        "son " + valueText(*latest) + ", " + (size ? "en büyük " : "en uzun ") + valueText(largest);
    if (failed) caption += ", " + std::to_string(failed) + " başarısız";
    return svg + "</svg><figcaption>" + caption + "</figcaption></figure>";
}

std::string SuccessCell(const json& site) {
    const json* s = Object(site, "last_success");
    // A null in the JSON is not an object, so a site that never succeeded ends here just like one
    // without the field.
    if (!s) return "<td class=\"success none\">yok</td>";
    std::string cell = "<td class=\"success\">" + TimeHtml(String(*s, "at"));
    if (Has(*s, "age_hours"))
        cell += " <span class=\"age\">(" + AgeText(Number(*s, "age_hours")) + ")</span>";
    const std::string archive = String(*s, "archive");
    if (!archive.empty()) cell += "<div class=\"archive\">" + Escaped(archive) + "</div>";
    cell += "<div class=\"figures\">" + text::FormatSize(Bytes(*s, "bytes")) + ", " +
            text::ClockText(Number(*s, "duration_seconds")) + "</div>";
    return cell + "</td>";
}

std::string FailureCell(const json& site) {
    const json* f = Object(site, "last_failure");
    if (!f) return "<td class=\"failure none\">yok</td>";
    std::string cell = "<td class=\"failure\">" + TimeHtml(String(*f, "at"));
    // Tests for the presence of the code and not for its value, so a 0 is shown too; the status
    // writes that when a site's records or settings could not be read.
    if (Has(*f, "exit_code"))
        cell += " <span class=\"code\">çıkış kodu " +
                std::to_string(static_cast<long long>(Number(*f, "exit_code"))) + "</span>";
    const std::string message = String(*f, "message");
    if (!message.empty()) cell += "<div class=\"msg\">" + Escaped(message) + "</div>";
    return cell + "</td>";
}

std::string DrillCell(const json& site) {
    const json* d = Object(site, "last_drill");
    if (!d) return "<td class=\"drill none\">yok</td>";
    auto ok = d->find("ok");
    // A drill without a boolean ok is shown as failed, so a gap in the document does not pass for
    // success.
    const bool good = ok != d->end() && ok->is_boolean() && ok->get<bool>();
    std::string cell = "<td class=\"drill\">" + TimeHtml(String(*d, "at"));
    if (Has(*d, "age_hours"))
        cell += " <span class=\"age\">(" + AgeText(Number(*d, "age_hours")) + ")</span>";
    cell += good ? "<div class=\"good\">başarılı</div>" : "<div class=\"bad\">başarısız</div>";
    const std::string archive = String(*d, "archive");
    if (!archive.empty()) cell += "<div class=\"archive\">" + Escaped(archive) + "</div>";
    return cell + "</td>";
}

std::string RemoteCell(const json& site) {
    const json* r = Object(site, "remote");
    std::string cell = "<td class=\"remote\">";
    auto checked = r ? r->find("checked") : json::const_iterator();
    // The test of r comes first, so the placeholder iterator made for a missing object is not
    // compared or read.
    if (!r || checked == r->end() || !checked->is_boolean() || !checked->get<bool>()) {
        cell += "<div class=\"unknown\">denetlenmedi</div>";
    } else {
        auto has = r->find("has_newest");
        // Three outcomes are told apart: true, false, and null or absent, which means the answer
        // is not known.
        if (has != r->end() && has->is_boolean())
            cell += has->get<bool>() ? "<div class=\"good\">en yeni arşiv uzakta var</div>"
                                     : "<div class=\"bad\">en yeni arşiv uzakta yok</div>";
        else
            cell += "<div class=\"unknown\">bilinmiyor</div>";
    }
    // Taken outside the branches, so a message is shown even when no check was made.
    const std::string message = r ? String(*r, "message") : std::string();
    if (!message.empty()) cell += "<div class=\"msg\">" + Escaped(message) + "</div>";
    return cell + "</td>";
}

std::string DeadlineText(const json& site) {
    std::string s;
    if (Has(site, "deadline_hours"))
        s += "sınır " + std::to_string(static_cast<long long>(Number(site, "deadline_hours"))) +
             " saat";
    // The two limits are independent, and the comma needs the first: both together read "sınır 2
    // saat, deneme sınırı 48 saat".
    if (Has(site, "drill_deadline_hours"))
        s += std::string(s.empty() ? "" : ", ") + "deneme sınırı " +
             std::to_string(static_cast<long long>(Number(site, "drill_deadline_hours"))) + " saat";
    return s.empty() ? "" : "<div class=\"deadline\">" + s + "</div>";
}

std::string SiteRow(const json& site) {
    const std::string name = String(site, "site");
    const std::string state = String(site, "state");
    // Read once and shared by the two charts, which therefore show the same runs at the same
    // places.
    const auto points = BackupPoints(site);
    // The data attributes keep the name and state as the document has them, even where the visible
    // word is a translation or "?".
    std::string row = "<tr class=\"site " + StateClass(state) + "\" data-site=\"" + Escaped(name) +
                      "\" data-state=\"" + Escaped(state) + "\">";
    row += "<td class=\"name\"><div class=\"site-name\">" + Escaped(name.empty() ? "?" : name) +
           "</div>";
    const std::string folder = String(site, "folder");
    if (!folder.empty()) row += "<div class=\"folder\">" + Escaped(folder) + "</div>";
    row += "</td>";
    row += "<td class=\"state\"><span class=\"word\">" + StateWord(state) + "</span>" +
           DeadlineText(site) + "</td>";
    // These cells must stay in the order of the headings that StatusPage writes.
    row += SuccessCell(site) + FailureCell(site) + DrillCell(site) + RemoteCell(site);
    row += "<td class=\"charts\">" + Chart(points, TChart::kSize) + "</td><td class=\"charts\">" +
           Chart(points, TChart::kDuration) + "</td>";
    return row + "</tr>\n";
}

std::string Style() {
    std::string css =
        "body{font-family:'DejaVu Sans',Arial,sans-serif;font-size:13px;margin:16px;"
        "color:#212121;background:#fafafa}"
        "h1{font-size:20px;margin:0 0 4px}"
        "p.generated{margin:0 0 8px;color:#616161}"
        "ul.summary{list-style:none;padding:0;margin:0 0 12px;display:flex;gap:8px;"
        "flex-wrap:wrap}"
        "ul.summary li{padding:2px 8px;border-radius:10px;color:#fff}"
        "table{border-collapse:collapse;width:100%;background:#fff}"
        "th,td{border-bottom:1px solid #e0e0e0;padding:6px 8px;text-align:left;"
        "vertical-align:top}"
        "th{background:#eeeeee;font-weight:bold}"
        "tr.site td.name{border-left:6px solid #9e9e9e}"
        ".site-name{font-weight:bold}"
        ".folder,.archive,.figures,.deadline,.age,.code{color:#616161;font-size:12px}"
        ".msg{white-space:pre-wrap;overflow-wrap:break-word;max-width:28em;font-size:12px}"
        "td.failure{min-width:14em}td.remote{min-width:10em}"
        "td.none,.unknown{color:#9e9e9e}"
        ".good{color:#2e7d32}.bad{color:#c62828;font-weight:bold}"
        "td.state .word{display:inline-block;padding:2px 8px;border-radius:10px;white-space:nowrap;"
        "color:#fff;background:#9e9e9e;font-weight:bold}"
        "figure.chart{margin:0 0 4px}"
        "figcaption{font-size:11px;color:#616161}"
        "svg.chart .frame{fill:#f5f5f5;stroke:#e0e0e0}"
        "svg.chart .bar{fill:#1565c0}svg.chart .bar.fail{fill:#c62828}"
        "svg.chart .failband{fill:#ffcdd2}"
        "svg.chart text{font-size:11px;fill:#9e9e9e}"
        "p.note{color:#616161;font-size:12px}";
    // These rules must follow the general ones: "tr.s-late .word" and "td.state .word" weigh the
    // same in CSS, so the later one wins, and the row borders work alike. A row of class s-other
    // matches none of them and keeps the grey.
    for (const auto& s : kStates) {
        const std::string c = s.colour;
        css += "tr.s-" + std::string(s.key) + " td.name{border-left-color:" + c + "}";
        css += "tr.s-" + std::string(s.key) + " .word{background:" + c + "}";
        css += "li.s-" + std::string(s.key) + "{background:" + c + "}";
    }
    return css;
}

}  // namespace

std::string StatusPage(const std::string& statusJson) {
    json doc;
    try {
        doc = json::parse(statusJson);
    } catch (const json::exception& e) {
        // Callers get a std::runtime_error for a parse failure just as for a wrong format, and
        // need not know the JSON library.
        throw std::runtime_error(std::string("Durum belgesi okunamadı: ") + e.what());
    }
    // The format is checked strictly, unlike the other fields: with another layout the lenient
    // readers would give a page of blanks instead of an error.
    if (!doc.is_object() || !Has(doc, "format") || Number(doc, "format") != 1)
        throw std::runtime_error("Durum belgesinin biçimi tanınmıyor (format 1 bekleniyordu)");
    auto sitesIt = doc.find("sites");
    // A missing or wrongly typed list becomes an empty one, which leads to the page without sites
    // and not to an error.
    const json sites = sitesIt != doc.end() && sitesIt->is_array() ? *sitesIt : json::array();

    // The policy stops the browser from loading or running anything but the inline styles. A
    // script, image or web font added to the page would be blocked until the policy names it; the
    // charts work because they are SVG inside the markup.
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"tr\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>dbvault: sitelerin durumu</title>\n<style>" +
        Style() + "</style>\n</head>\n<body>\n<h1>Sitelerin durumu</h1>\n";
    page += "<p class=\"generated\">Oluşturulma: " + TimeHtml(String(doc, "generated")) + " · " +
            std::to_string(sites.size()) + " site</p>\n";

    std::vector<std::string> states;
    // Skips entries that are not objects, as the loop over the rows does, so the summary counts
    // rows that are shown.
    for (const auto& site : sites)
        if (site.is_object()) states.push_back(String(site, "state"));
    std::string summary;
    // Going through the table puts the worst state first and leaves out those with no sites.
    // States the table does not have are not summed up here, though their rows appear.
    for (const auto& s : kStates) {
        const auto n = std::count(states.begin(), states.end(), s.key);
        if (n)
            summary += "<li class=\"s-" + std::string(s.key) + "\">" + std::to_string(n) + " " +
                       s.word + "</li>";
    }
    if (!summary.empty()) page += "<ul class=\"summary\">" + summary + "</ul>\n";

    // Also taken when the list holds entries but no objects, so a table without rows is not
    // written.
    if (states.empty()) return page + "<p class=\"empty\">Hiç site yok.</p>\n</body>\n</html>\n";
    page +=
        "<table class=\"sites\">\n<thead><tr><th>Site</th><th>Durum</th>"
        "<th>Son başarılı yedek</th><th>Son hata</th><th>Son deneme</th><th>Uzak kopya</th>"
        "<th>Arşiv boyutu</th><th>Çalışma süresi</th></tr></thead>\n<tbody>\n";
    // Rows keep the order of the document; nothing is sorted here.
    for (const auto& site : sites)
        if (site.is_object()) page += SiteRow(site);
    page +=
        "</tbody>\n</table>\n<p class=\"note\">Grafikler: kayıtlı yedeklemeler, soldan sağa "
        "eskiden yeniye; kırmızı: başarısız çalışma.</p>\n</body>\n</html>\n";
    return page;
}

}  // namespace status
