// The page as a browser reads it: headless Chromium opens the page of ten
// sites (every state, a hostile failure message) and its DOM is read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "status/status_page.h"
#include "tests/support/test_env.h"

namespace {

using json = nlohmann::json;

std::string Chromium() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/chromium";
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(StatusPageInBrowser, EverySiteHasItsRowAndBothCharts) {
    const std::string browser = Chromium();
    if (browser.empty()) GTEST_SKIP() << "chromium is not installed";

    const std::string fixture =
        dbvtest::ReadFile(dbvtest::SourceDir() + "/status/tests/ten_sites.json");
    const json doc = json::parse(fixture);
    dbvtest::TempDir dir;
    dbvtest::WriteFile(dir / "durum.html", status::StatusPage(fixture));

    // A profile, home and caches of the test's own: nothing shared with
    // another browser on the machine.
    const auto r =
        dbvtest::Run({"/usr/bin/timeout", "120", browser, "--headless", "--no-sandbox",
                      "--disable-gpu", "--no-first-run", "--user-data-dir=" + (dir / "profile"),
                      "--dump-dom", "file://" + (dir / "durum.html")},
                     {},
                     {"HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir / "config"),
                      "XDG_CACHE_HOME=" + (dir / "cache")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string& dom = r.out;
    ASSERT_NE(dom.find("<h1>Sitelerin durumu</h1>"), std::string::npos) << dom.substr(0, 2000);

    // The rows in the document's order, each holding its two charts.  The
    // DOM is what the browser built: a tag left open or markup let through
    // a message would move the charts out of their row or add a row.
    ASSERT_EQ(doc["sites"].size(), 10u);
    EXPECT_EQ(Count(dom, "<tr class=\"site "), 10u);
    size_t last = 0;
    for (const auto& site : doc["sites"]) {
        const std::string name = site["site"];
        const std::string state = site["state"];
        const size_t at = dom.find("<tr class=\"site s-" + state + "\" data-site=\"" + name + "\"");
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, last) << name << " out of order";
        last = at;
        const size_t end = dom.find("</tr>", at);
        ASSERT_NE(end, std::string::npos) << name;
        const std::string row = dom.substr(at, end - at);
        EXPECT_EQ(Count(row, "<svg class=\"chart chart-size\""), 1u) << name;
        EXPECT_EQ(Count(row, "<svg class=\"chart chart-duration\""), 1u) << name;
        EXPECT_EQ(Count(row, "</svg>"), 2u) << name;
        EXPECT_EQ(Count(row, "<td"), 8u) << name;
        size_t backups = 0, failed = 0;
        for (const auto& h : site["history"])
            if (h["kind"] == "backup") {
                ++backups;
                if (!h["ok"].get<bool>()) ++failed;
            }
        if (backups == 0) {
            EXPECT_EQ(Count(row, "kayıt yok"), 2u) << name;
        } else {
            // Each backup is a bar of the duration chart; a failed one on
            // its band in both charts.
            EXPECT_EQ(Count(row, "<rect class=\"bar") - Count(row, "<rect class=\"bar fail\""),
                      2 * (backups - failed))
                << name;
            EXPECT_EQ(Count(row, "<rect class=\"failband\""), 2 * failed) << name;
        }
    }

    // The hostile message of the fixture is text in its cell: no element
    // was made of it.
    EXPECT_EQ(dom.find("<script"), std::string::npos);
    EXPECT_NE(dom.find("Sunucu yanıtı: &lt;script&gt;alert(\"x\")&lt;/script&gt; &amp; "
                       "'tırnak' &lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;"),
              std::string::npos);
}

}  // namespace
