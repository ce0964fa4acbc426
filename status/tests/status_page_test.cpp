/*
 * Builds small status documents as JSON in memory, renders each through status::StatusPage and
 * checks the returned HTML by searching its text. Tests start from a baseline site, change the
 * field under test, wrap the sites in a format 1 document and look either at the whole page or at
 * one site's row cut out of it. Nothing is shared between tests, so they can run in any order. The
 * expectations pin exact Turkish wording, attribute order and rounded chart numbers, so a change
 * to the page's markup or texts has to be made here too.
 */
#include "status/status_page.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
// GCC 12 takes a member of <regex>'s automaton for one used unset (its bug
// 105562, mended in GCC 13): a false warning in the library's own code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// The search resumes one character after each match, so overlapping matches would count too. The
// patterns rely on exact endings: `<rect class="bar"` with its closing quote leaves out `bar
// fail`, while `class="bar` without it takes in both.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// One history record of kind backup. The time is passed on as plain text and need not be a real
// date: the full-history test uses t0, t1 and so on as labels it can find again.
json Backup(const std::string& at, bool ok, uint64_t bytes, double seconds) {
    return {{"at", at},
            {"kind", "backup"},
            {"ok", ok},
            {"bytes", bytes},
            {"duration_seconds", seconds}};
}

// A site as the status writes one that is on time.
json OkSite(const std::string& name) {
    // The numbers agree with each other and with the generated time in PageOf, 06:00: a success at
    // 02:00 is 4 hours old, a drill at 04:00 is 2. The history holds three backups, the middle one
    // failed with 0 bytes, and one drill that the charts must leave out. 1572864 bytes are 1.5
    // times 1048576, which the tests expect as 1,5 MB. Changing a value here moves the
    // expectations of several tests.
    return {{"site", name},
            {"folder", "/var/lib/dbvault/" + name},
            {"state", "ok"},
            {"deadline_hours", 48},
            {"drill_deadline_hours", 72},
            {"last_success",
             {{"at", "2027-01-02T02:00:00Z"},
              {"age_hours", 4.0},
              {"archive", name + "_20270102_0200.zip"},
              {"bytes", 1572864},
              {"duration_seconds", 75}}},
            {"last_failure", nullptr},
            {"last_drill",
             {{"at", "2027-01-02T04:00:00Z"},
              {"ok", true},
              {"age_hours", 2.0},
              {"archive", name + "_20270102_0200.zip"}}},
            {"remote", {{"checked", true}, {"has_newest", true}, {"message", ""}}},
            {"history",
             {Backup("2026-12-31T02:00:00Z", true, 1048576, 60),
              Backup("2027-01-01T02:00:00Z", false, 0, 12),
              {{"at", "2027-01-01T04:00:00Z"},
               {"kind", "drill"},
               {"ok", true},
               {"bytes", 1048576},
               {"duration_seconds", 90}},
              Backup("2027-01-02T02:00:00Z", true, 1572864, 75)}}};
}

// A site whose timer never ran: no record at all.
json NeverRan(const std::string& name) {
    // The history is spelled json::array() because an empty brace pair in this place would become
    // null, not an empty list.
    return {{"site", name},
            {"folder", "/etc/dbvault/" + name},
            {"state", "never_ran"},
            {"deadline_hours", 48},
            {"drill_deadline_hours", 72},
            {"last_success", nullptr},
            {"last_failure", nullptr},
            {"last_drill", nullptr},
            {"remote", {{"checked", false}, {"has_newest", nullptr}, {"message", ""}}},
            {"history", json::array()}};
}

// Goes through dump(), so the page gets serialized text as it would from a file, and a test's
// strings must be valid UTF-8 or dump() throws. Empty braces as the argument make an empty vector,
// hence an empty sites array.
std::string PageOf(const std::vector<json>& sites) {
    json doc = {{"format", 1}, {"generated", "2027-01-02T06:00:00Z"}, {"sites", sites}};
    return status::StatusPage(doc.dump());
}

// The text of one site's row: from its <tr> to the next.
std::string RowOf(const std::string& page, const std::string& site) {
    // Starting at the first site row keeps a match from coming out of the page's head or summary.
    // With no such row, start is npos, the next search fails as well and the result is empty.
    const size_t start = page.find("<tr class=\"site ");
    // The name is looked for as given, unescaped, so a site whose name holds markup characters
    // cannot be found through this helper.
    const size_t at = page.find("data-site=\"" + site + "\"", start);
    if (at == std::string::npos) return {};
    // Steps back from the attribute to the opening of its own row, so the result starts with `<tr`
    // and callers can test the row's class at position 0. The 5 below is the length of `</tr>`,
    // which stays part of the result.
    const size_t begin = page.rfind("<tr", at);
    return page.substr(begin, page.find("</tr>", at) + 5 - begin);
}

TEST(StatusPage, IsOneStaticDocument) {
    const std::string page = PageOf({OkSite("bordro")});
    // rfind with position 0 can match at the very start alone, which makes it a starts-with test:
    // even a blank line before the doctype would fail.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("<html lang=\"tr\">"), std::string::npos);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page.find("<h1>Sitelerin durumu</h1>"), std::string::npos);
    // No script, nothing fetched: no element or attribute that loads or runs.
    for (const char* loads : {"<script", "<link", "<img", "<iframe", "src=", "href=", "url(",
                              "@import", "javascript:"}) {
        EXPECT_EQ(page.find(loads), std::string::npos) << loads;
    }
    // Looks for inline event handlers such as ` onclick=`. The leading whitespace is needed so
    // that a longer word ending in the same letters, such as `icon=`, does not match.
    EXPECT_FALSE(std::regex_search(page, std::regex("\\son[a-z]+=")));
    // The policy has the browser refuse loads by default, a second barrier should a loading
    // element slip into the page. Matching the name and the content in one string ties the value
    // to this very header.
    EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none'"),
              std::string::npos);
}

// Every text the document carries is untrusted: a failure's message is what
// a server said, a folder or an archive name is what a file system holds.
// Each field in turn holds markup; the page shows it as text, and no element
// of it reaches the page.
TEST(StatusPage, EscapesEveryTextOfTheDocument) {
    // Holds the five characters with a meaning in HTML (< > & and both quotes), plus closing tags
    // that would end the cell and the row if they came through raw.
    const std::string hostile = "<script>alert(\"x\")</script> & 'q' </td></tr>";
    const std::string shown =
        "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;q&#39; "
        "&lt;/td&gt;&lt;/tr&gt;";
    // A plain function pointer is enough because the lambdas below capture nothing. Each one
    // overwrites a single field of a fresh baseline site.
    struct Case {
        const char* field;
        void (*put)(json& site, const std::string& text);
    };
    const Case cases[] = {
        {"failure message",
         [](json& s, const std::string& t) {
             // The baseline's last_failure is null, so the whole object is built here; the other
             // cases replace a value that already exists.
             s["last_failure"] = {{"at", "2027-01-01T02:00:00Z"}, {"exit_code", 3}, {"message", t}};
         }},
        {"site name", [](json& s, const std::string& t) { s["site"] = t; }},
        {"folder", [](json& s, const std::string& t) { s["folder"] = t; }},
        {"state", [](json& s, const std::string& t) { s["state"] = t; }},
        {"archive", [](json& s, const std::string& t) { s["last_success"]["archive"] = t; }},
        {"drill archive", [](json& s, const std::string& t) { s["last_drill"]["archive"] = t; }},
        {"remote message", [](json& s, const std::string& t) { s["remote"]["message"] = t; }},
        {"time of a success", [](json& s, const std::string& t) { s["last_success"]["at"] = t; }},
        {"time in the history", [](json& s, const std::string& t) { s["history"][0]["at"] = t; }},
    };
    for (const auto& c : cases) {
        json site = OkSite("bordro");
        c.put(site, hostile);
        const std::string page = PageOf({site});
        EXPECT_EQ(page.find("<script"), std::string::npos) << c.field;
        EXPECT_EQ(page.find("alert(\"x\")"), std::string::npos) << c.field;
        // The letter matters: the page has single quotes of its own, in the policy's 'none', so a
        // search for a bare quote would fail on a correct page.
        EXPECT_EQ(page.find("'q'"), std::string::npos) << c.field;
        // The absence checks above would also pass if the page dropped the field. This one
        // requires the text to be there in escaped form.
        EXPECT_NE(page.find(shown), std::string::npos) << c.field;
        // The row stays one row: the markup in the text closed nothing.
        EXPECT_EQ(Count(page, "<tr class=\"site "), 1u) << c.field;
        EXPECT_EQ(Count(page, "</tr>"), 2u) << c.field;  // the heading's and the site's
    }
}

TEST(StatusPage, ControlBytesOfAMessageAreReplaced) {
    json site = OkSite("bordro");
    // The literal spells 13 bytes, ü and ç taking two each, so length 14 also carries its closing
    // NUL into the message. The expected text ends at the mark for 0x7F and does not cover that
    // NUL. A hex escape takes in every hex digit after it, so a letter from a to f must not follow
    // \x01 directly.
    site["last_failure"] = {{"at", "2027-01-01T02:00:00Z"},
                            {"exit_code", 3},
                            {"message", std::string("bir\x01iki\nüç\x7f", 14)}};
    const std::string page = PageOf({site});
    // EF BF BD is U+FFFD, the replacement character, one for each control byte. The newline
    // between the words is kept as it is.
    EXPECT_NE(page.find("bir\xEF\xBF\xBDiki\nüç\xEF\xBF\xBD"), std::string::npos);
}

// The status sorts the sites; the page keeps its order, whatever the names.
TEST(StatusPage, RowsKeepTheDocumentsOrder) {
    // The names run z, a, m, e, neither ascending nor descending, so a page that sorted its rows
    // by name would be caught.
    json failing = OkSite("zeytin");
    failing["state"] = "failing";
    json late = OkSite("armut");
    late["state"] = "late";
    const std::string page = PageOf({failing, late, NeverRan("muz"), OkSite("elma")});
    const std::vector<std::string> order = {"zeytin", "armut", "muz", "elma"};
    size_t last = 0;
    for (const auto& name : order) {
        const size_t at = page.find("data-site=\"" + name + "\"");
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, last) << name;
        last = at;
    }
    EXPECT_EQ(Count(page, "<tr class=\"site "), 4u);
    // The summary counts them by state, worst first.
    EXPECT_NE(page.find("<li class=\"s-failing\">1 başarısız</li><li class=\"s-late\">1 "
                        "gecikmiş</li><li class=\"s-never_ran\">1 hiç çalışmadı</li><li "
                        "class=\"s-ok\">1 yolunda</li>"),
              std::string::npos)
        << page;
}

// Each state is shown by its word and by its colour (the row's class, which
// the style colours); a state the page does not know is shown by its name.
TEST(StatusPage, EachStateHasItsWordAndColour) {
    // The class has a column of its own because it cannot be derived for an unknown state: paused
    // gives s-other, while its word is the state's own name.
    const struct {
        const char* state;
        const char* word;
        const char* cls;
    } cases[] = {
        {"ok", "yolunda", "s-ok"},
        {"late", "gecikmiş", "s-late"},
        {"failing", "başarısız", "s-failing"},
        {"never_ran", "hiç çalışmadı", "s-never_ran"},
        {"never_drilled", "hiç denenmedi", "s-never_drilled"},
        {"drill_failed", "deneme başarısız", "s-drill_failed"},
        {"drill_late", "deneme gecikmiş", "s-drill_late"},
        {"paused", "paused", "s-other"},  // a later status's state
    };
    for (const auto& c : cases) {
        json site = OkSite("bordro");
        site["state"] = c.state;
        const std::string row = RowOf(PageOf({site}), "bordro");
        // The closing quote after the class makes the match exact, so the row carries its one
        // state class and nothing more.
        EXPECT_EQ(row.rfind(std::string("<tr class=\"site ") + c.cls + "\"", 0), 0u)
            << c.state << "\n"
            << row;
        EXPECT_NE(row.find(std::string("<span class=\"word\">") + c.word + "</span>"),
                  std::string::npos)
            << c.state;
        // A known state needs a rule in the page's style that gives its word a background. The
        // class name alone would pass the check above and still show no colour.
        if (std::string(c.cls) != "s-other") {
            const std::string page = PageOf({site});
            EXPECT_NE(page.find(std::string("tr.s-") + c.state + " .word{background:#"),
                      std::string::npos)
                << c.state;
        }
    }
}

TEST(StatusPage, OneSiteShowsItsLastSuccessFailureDrillAndRemote) {
    json site = OkSite("bordro");
    site["last_failure"] = {{"at", "2027-01-01T02:00:12Z"},
                            {"exit_code", 3},
                            {"message", "Veritabanı sunucusuna bağlanılamadı"}};
    const std::string page = PageOf({site});
    EXPECT_EQ(Count(page, "<tr class=\"site "), 1u);
    EXPECT_NE(page.find("1 site</p>"), std::string::npos);
    const std::string row = RowOf(page, "bordro");
    // Expected texts follow from the baseline: 1572864 bytes become 1,5 MB with a decimal comma,
    // 75 seconds become 01:15, and times lose their seconds and gain UTC. The datetime attribute
    // keeps the original text.
    for (const char* shown : {
             "<time datetime=\"2027-01-02T02:00:00Z\">2027-01-02 02:00 UTC</time>",
             "(4 saat önce)",
             "bordro_20270102_0200.zip",
             "1,5 MB, 01:15",
             "çıkış kodu 3",
             "<div class=\"msg\">Veritabanı sunucusuna bağlanılamadı</div>",
             "<time datetime=\"2027-01-02T04:00:00Z\">2027-01-02 04:00 UTC</time> "
             "<span class=\"age\">(2 saat önce)</span><div class=\"good\">başarılı</div>",
             "en yeni arşiv uzakta var",
             "sınır 48 saat, deneme sınırı 72 saat",
         }) {
        EXPECT_NE(row.find(shown), std::string::npos) << shown << "\n" << row;
    }
}

TEST(StatusPage, RemoteCopyByWhatTheListingFound) {
    // has_newest has three values: true, false, and null for a listing that was made but gave no
    // answer, where the message tells why. With checked false, or with the whole remote object
    // null, the page says it was not checked.
    const struct {
        json remote;
        const char* shown;
    } cases[] = {
        {{{"checked", true}, {"has_newest", true}, {"message", ""}}, "en yeni arşiv uzakta var"},
        {{{"checked", true}, {"has_newest", false}, {"message", "ftp.ornek.net:21 /yedek"}},
         "<div class=\"bad\">en yeni arşiv uzakta yok</div>"
         "<div class=\"msg\">ftp.ornek.net:21 /yedek</div>"},
        {{{"checked", true}, {"has_newest", nullptr}, {"message", "zaman aşımı"}},
         "<div class=\"unknown\">bilinmiyor</div><div class=\"msg\">zaman aşımı</div>"},
        {{{"checked", false}, {"has_newest", nullptr}, {"message", ""}}, "denetlenmedi"},
        {nullptr, "denetlenmedi"},
    };
    for (const auto& c : cases) {
        json site = OkSite("bordro");
        site["remote"] = c.remote;
        EXPECT_NE(RowOf(PageOf({site}), "bordro").find(c.shown), std::string::npos)
            << c.remote.dump();
    }
}

// Below 1 hour the age is in minutes (0.25 is 15), below 48 in hours, from there in days.
// Fractions are cut, not rounded: 47.9 stays 47 hours, and 77.5 is 3 days (72 hours) and 5 hours.
// Zero hours are left out, as in 48, and a negative age shows as 0 minutes.
TEST(StatusPage, AgesInMinutesHoursAndDays) {
    const struct {
        double hours;
        const char* shown;
    } cases[] = {
        {0.25, "(15 dakika önce)"}, {1, "(1 saat önce)"},          {47.9, "(47 saat önce)"},
        {48, "(2 gün önce)"},       {77.5, "(3 gün 5 saat önce)"}, {-1, "(0 dakika önce)"},
    };
    for (const auto& c : cases) {
        json site = OkSite("bordro");
        // Just the age changes, while the time of the success stays, so the page must print the
        // given age and not compute one. The row also holds the drill's "(2 saat önce)", a text no
        // case here may expect, as it would match regardless.
        site["last_success"]["age_hours"] = c.hours;
        EXPECT_NE(RowOf(PageOf({site}), "bordro").find(c.shown), std::string::npos) << c.hours;
    }
}

// Both charts have a bar per backup (drills are not runs of the backup), the
// failed ones on a red band; the failed run's size is not drawn (it made no
// archive), its duration is.
TEST(StatusPage, ChartsHaveABarPerBackupFailedOnesMarked) {
    const std::string row = RowOf(PageOf({OkSite("bordro")}), "bordro");
    const size_t size = row.find("<svg class=\"chart chart-size\"");
    const size_t duration = row.find("<svg class=\"chart chart-duration\"");
    ASSERT_NE(size, std::string::npos);
    ASSERT_NE(duration, std::string::npos);
    // Each chart is cut out at its own closing tag, so that the counts below do not mix the two.
    const std::string sizeChart = row.substr(size, row.find("</svg>", size) - size);
    const std::string durationChart = row.substr(duration, row.find("</svg>", duration) - duration);
    EXPECT_EQ(Count(sizeChart, "<rect class=\"bar\""), 2u);
    EXPECT_EQ(Count(sizeChart, "<rect class=\"bar fail\""), 0u);
    EXPECT_EQ(Count(sizeChart, "<rect class=\"failband\""), 1u);
    EXPECT_EQ(Count(durationChart, "<rect class=\"bar\""), 2u);
    EXPECT_EQ(Count(durationChart, "<rect class=\"bar fail\""), 1u);
    EXPECT_EQ(Count(durationChart, "<rect class=\"failband\""), 1u);
    // The tallest bar is the largest value; the others against it.
    EXPECT_NE(sizeChart.find("y=\"2.0\" width=\"46.9\" height=\"40.0\""), std::string::npos)
        << sizeChart;
    // The largest size, 1572864, gets the full height of 40.0, so 1048576 gets 40 × 2/3 = 26.7.
    EXPECT_NE(sizeChart.find("height=\"26.7\""), std::string::npos) << sizeChart;  // 1 of 1,5 MB
    EXPECT_NE(row.find("<figcaption>son 1,5 MB, en büyük 1,5 MB, 1 "
                       "başarısız</figcaption>"),
              std::string::npos);
    EXPECT_NE(row.find("<figcaption>son 01:15, en uzun 01:15, 1 "
                       "başarısız</figcaption>"),
              std::string::npos);
    EXPECT_NE(durationChart.find("<title>2027-01-01T02:00:00Z: 00:12 (başarısız)</title>"),
              std::string::npos);
}

// A failed last run made no archive: the size shown is the last archive's.
TEST(StatusPage, SizeCaptionIsOfTheLastArchiveMade) {
    json site = OkSite("bordro");
    // The added run failed after 3 seconds and comes last. The size caption must pass over it to
    // the 1,5 MB before it, while the duration caption takes it: last 00:03, longest still 01:15.
    // In the baseline last and largest are equal, so only a case like this tells them apart.
    site["history"].push_back(Backup("2027-01-03T02:00:00Z", false, 0, 3));
    const std::string row = RowOf(PageOf({site}), "bordro");
    EXPECT_NE(row.find("<figcaption>son 1,5 MB, en büyük 1,5 MB, 2 başarısız</figcaption>"),
              std::string::npos)
        << row;
    EXPECT_NE(row.find("<figcaption>son 00:03, en uzun 01:15, 2 başarısız</figcaption>"),
              std::string::npos)
        << row;
}

// The 500 records a folder keeps fit in the chart: every bar inside its
// frame, none of zero width.
TEST(StatusPage, AFullHistoryFitsInTheChart) {
    json site = OkSite("bordro");
    site["history"] = json::array();
    // Runs whose index leaves 3 when divided by 7 fail and have 0 bytes. The rest differ slightly
    // in size and duration, so bars of many heights are checked.
    for (int i = 0; i < 500; ++i)
        site["history"].push_back(
            Backup("t" + std::to_string(i), i % 7 != 3, i % 7 != 3 ? 1000 + i : 0, 10 + i));
    const std::string row = RowOf(PageOf({site}), "bordro");
    // Captures the shape's class, its four numbers and the run's index from the title. A shape
    // written with other attributes or in another order would not match, which the total at the
    // end of the test notices.
    const std::regex bar(
        "<rect class=\"(bar|bar fail|failband)\" x=\"([0-9.]+)\" y=\"([0-9.]+)\" "
        "width=\"([0-9.]+)\" height=\"([0-9.]+)\"><title>t([0-9]+):");
    size_t shapes = 0;
    for (std::sregex_iterator it(row.begin(), row.end(), bar), end; it != end; ++it, ++shapes) {
        const double x = std::stod((*it)[2]), y = std::stod((*it)[3]);
        const double w = std::stod((*it)[4]), h = std::stod((*it)[5]);
        EXPECT_GE(x, 0) << (*it)[0];
        // The frame is 180 by 44. The extra 0.1 allows for x and width each being rounded up by as
        // much as 0.05 when written with one decimal.
        EXPECT_LE(x + w, 180.1) << (*it)[0];
        EXPECT_GE(y, 0) << (*it)[0];
        EXPECT_LE(y + h, 44.1) << (*it)[0];
        // 500 runs leave 180 / 500 = 0.36 for each, so a bar thinner than 0.05 would be written as
        // 0.0 and vanish.
        EXPECT_GT(w, 0) << (*it)[0];
        EXPECT_GT(h, 0) << (*it)[0];
    }
    // A bar per run in the duration chart, per good run in the size chart,
    // and a band per failed run in both.
    const size_t failed = 500 / 7 + (500 % 7 > 3 ? 1 : 0);
    // 500 is 71 full rounds of 7 with 3 left over, whose remainders are 0, 1 and 2, so no further
    // failure: 71 failed and 429 good. That gives 858 plain bars, 71 failed bars and 142 bands.
    EXPECT_EQ(Count(row, "<rect class=\"bar\""), 2 * (500 - failed));
    EXPECT_EQ(Count(row, "<rect class=\"bar fail\""), failed);
    EXPECT_EQ(Count(row, "<rect class=\"failband\""), 2 * failed);
    // 858 + 71 + 142 = 1071, the same as 1000 + 71. Equality proves that the pattern matched each
    // shape counted above, so none escaped the bounds checks in the loop.
    EXPECT_EQ(shapes, 1000 + failed);
}

TEST(StatusPage, EmptyHistoryStillHasBothChartsSayingSo) {
    json site = OkSite("bordro");
    site["history"] = json::array();
    const std::string row = RowOf(PageOf({site}), "bordro");
    EXPECT_EQ(Count(row, "<svg class=\"chart chart-size\""), 1u);
    EXPECT_EQ(Count(row, "<svg class=\"chart chart-duration\""), 1u);
    EXPECT_EQ(Count(row, "kayıt yok"), 2u);
    // Without the closing quote this covers plain and failed bars alike.
    EXPECT_EQ(Count(row, "class=\"bar"), 0u);
}

TEST(StatusPage, ASiteThatNeverRan) {
    const std::string page = PageOf({NeverRan("yeni_sube"), OkSite("bordro")});
    const std::string row = RowOf(page, "yeni_sube");
    ASSERT_FALSE(row.empty());
    EXPECT_NE(row.find("<span class=\"word\">hiç çalışmadı</span>"), std::string::npos);
    // The three cells are matched as one string, so they must also be neighbours in this order.
    EXPECT_NE(row.find("<td class=\"success none\">yok</td><td class=\"failure none\">yok</td>"
                       "<td class=\"drill none\">yok</td>"),
              std::string::npos)
        << row;
    EXPECT_NE(row.find("denetlenmedi"), std::string::npos);
    EXPECT_EQ(Count(row, "kayıt yok"), 2u);
    // Fields left out are as null: the page shows what it has.
    json bare = {{"site", "yalın"}, {"state", "never_ran"}};
    // The folder, deadlines, remote and history are missing here altogether; the page must still
    // be made, without throwing.
    const std::string barePage = PageOf({bare});
    EXPECT_NE(RowOf(barePage, "yalın").find("hiç çalışmadı"), std::string::npos);
}

TEST(StatusPage, NoSites) {
    // With no sites the page shows a sentence in place of the table, so not even a heading row is
    // left.
    const std::string page = PageOf({});
    EXPECT_NE(page.find("Hiç site yok."), std::string::npos);
    EXPECT_NE(page.find("0 site</p>"), std::string::npos);
    EXPECT_EQ(page.find("<table"), std::string::npos);
}

// Text that does not parse gets one message, followed by details that are not compared, hence the
// prefix test. Parsed JSON gets the other when it is not an object, lacks format, or has a format
// other than the number 1; the string "1" is refused too.
TEST(StatusPage, RefusesWhatIsNotTheStatusOfFormatOne) {
    const struct {
        const char* document;
        const char* said;
    } cases[] = {
        {"", "Durum belgesi okunamadı: "},
        {"{\"format\":1,\"sites\":[", "Durum belgesi okunamadı: "},
        {"[]", "Durum belgesinin biçimi tanınmıyor (format 1 bekleniyordu)"},
        {"{\"sites\":[]}", "Durum belgesinin biçimi tanınmıyor (format 1 bekleniyordu)"},
        {"{\"format\":2,\"sites\":[]}",
         "Durum belgesinin biçimi tanınmıyor (format 1 bekleniyordu)"},
        {"{\"format\":\"1\",\"sites\":[]}",
         "Durum belgesinin biçimi tanınmıyor (format 1 bekleniyordu)"},
    };
    for (const auto& c : cases) {
        try {
            status::StatusPage(c.document);
            // Records the failure and goes on, so the remaining documents are still tried.
            ADD_FAILURE() << c.document;
        } catch (const std::runtime_error& e) {
            // The handler takes std::runtime_error, from which the JSON library's own exceptions
            // do not derive. A parse error passed on unchanged would leave the loop and fail the
            // test.
            EXPECT_EQ(std::string(e.what()).rfind(c.said, 0), 0u) << c.document << ": " << e.what();
        }
    }
}

}  // namespace
