// The settings files as the documentation prints them: every ```ini block
// of README.md and docs/settings.md, and every file of packaging/examples/
// (installed to /usr/share/doc/dbvault/examples/), loads with the loaders
// the programs use.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "backup/run_settings.h"
#include "base/ini_file.h"
#include "mysql/login_file.h"
#include "net/cloud_upload.h"
#include "tests/support/backup_fixture.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;

namespace {

// The ```ini blocks of a Markdown file, each with the line it starts on.
std::vector<std::pair<size_t, std::string>> IniBlocks(const std::string& path) {
    std::istringstream in(dbvtest::ReadFile(path));
    std::vector<std::pair<size_t, std::string>> blocks;
    std::string line;
    size_t number = 0;
    bool inside = false;
    while (std::getline(in, line)) {
        // Counted before the line is examined, so numbers start at 1 and a block carries the
        // number of its ```ini line.
        ++number;
        // The whole line must match, so an indented fence, or one with more text after ini, does
        // not open a block.
        if (!inside && line == "```ini") {
            inside = true;
            blocks.push_back({number, {}});
        } else if (inside && line.rfind("```", 0) == 0) {
            inside = false;
        } else if (inside) {
            // getline() drops the newline; it is put back so that the loaders see the block as
            // printed.
            blocks.back().second += line + "\n";
        }
    }
    // A missing closing fence would take the rest of the page into the block; this records the
    // failure and still returns what was read.
    EXPECT_FALSE(inside) << path << ": a block is not closed";
    return blocks;
}

// The mode is narrowed before the function returns, so a loader called afterwards finds the file
// at 0600.
void WritePrivate(const std::string& path, const std::string& text) {
    dbvtest::WriteFile(path, text);
    ::chmod(path.c_str(), 0600);
}

// A block that begins with the comment "; /etc/dbvault/<file>" is that
// file of one installation: the path under /etc/dbvault/.
std::optional<std::string> InstalledPath(const std::string& text) {
    const std::string start = "; /etc/dbvault/";
    if (text.rfind(start, 0) != 0) return std::nullopt;
    // The path ends at the first space, comma or newline: "; /etc/dbvault/sube1/bulut.ini, the
    // same in sube2/" gives "sube1/bulut.ini".
    const size_t end = text.find_first_of(" ,\n", start.size());
    return text.substr(start.size(), end - start.size());
}

// Loads `text` as the settings file its section names, in a folder of its
// own; a relative tls_ca or output_dir it names is made there.  Returns
// the section.
std::string Load(const std::string& text) {
    dbvtest::TempDir dir;
    // Declared after `dir` and so destroyed before it, while the folder still exists.
    backuptest::TCurrentDir cwd(dir.path());
    // Parsed here only to learn which file the text belongs to; the loader then reads the written
    // file itself.
    const TIniFile ini = TIniFile::FromText("x.ini", text);
    if (ini.Lines().empty() || ini.Lines().front().kind != TIniLine::kSection) {
        ADD_FAILURE() << "no section first:\n" << text;
        return {};
    }
    const std::string section = ini.Lines().front().section;
    // Both sections belong to bulut.ini, so a block that starts with either goes to the same
    // loader.
    if (section == "bulut" || section == "s3") {
        const std::string ca = ini.ReadString(section, "tls_ca");
        // An empty file stands in for the certificate. Only a relative name is created, because an
        // absolute one would lie outside the test's folder.
        if (!ca.empty() && fs::path(ca).is_relative()) dbvtest::WriteFile(dir / ca, "");
        WritePrivate(dir / "bulut.ini", text);
        // The settings are dropped, since only loading matters here; an exception goes up to the
        // caller, which records it.
        cloud::LoadCloudSettings(dir.path());
    } else if (section == "saklama") {
        const std::string out = ini.ReadString("saklama", "output_dir");
        if (!out.empty() && fs::path(out).is_relative()) fs::create_directories(dir / out);
        dbvtest::WriteFile(dir / "saklama.ini", text);
        backup::LoadRunSettings(dir / "saklama.ini");
    } else {
        ADD_FAILURE() << "a block of no settings file: [" << section << "]";
    }
    // The section is also the file's base name for bulut and saklama, which
    // EveryExampleFileLoadsAsInstalled relies on.
    return section;
}

TEST(SettingsExamples, EveryIniBlockOfTheDocumentationLoadsAsPrinted) {
    size_t blocks = 0;
    for (const char* page : {"README.md", "docs/settings.md"}) {
        for (const auto& [line, text] : IniBlocks(dbvtest::SourceDir() + "/" + page)) {
            SCOPED_TRACE(std::string(page) + ":" + std::to_string(line));
            if (InstalledPath(text)) continue;  // loaded together, below
            // Caught block by block, so one bad block does not hide the others.
            try {
                Load(text);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
            ++blocks;
        }
    }
    // Guards against a test that passes because it found nothing, for example after a change in
    // how the pages mark their blocks.
    EXPECT_GE(blocks, 2u) << "the bulut.ini and saklama.ini blocks of docs/settings.md";
}

// The comments after the values are comments, and the quoted password is
// what the quotes hold.
TEST(SettingsExamples, TheDocumentedBlocksMeanWhatTheySay) {
    std::optional<cloud::CloudSettings> cloudSettings;
    std::optional<backup::TRunSettings> runSettings;
    for (const auto& [line, text] : IniBlocks(dbvtest::SourceDir() + "/docs/settings.md")) {
        dbvtest::TempDir dir;
        backuptest::TCurrentDir cwd(dir.path());
        // Only blocks that begin with the section itself match; those that begin with an
        // /etc/dbvault/ comment belong to TheSitesSharingAFileLoadAsPrinted.
        if (text.rfind("[bulut]", 0) == 0) {
            WritePrivate(dir / "bulut.ini", text);
            dbvtest::WriteFile(dir / "operator-ftp.pem", "");
            cloudSettings = cloud::LoadCloudSettings(dir.path());
        } else if (text.rfind("[saklama]", 0) == 0) {
            dbvtest::WriteFile(dir / "saklama.ini", text);
            runSettings = backup::LoadRunSettings(dir / "saklama.ini");
        }
    }
    // Has to be an ASSERT: the lines below read through both optionals, which is undefined if the
    // page lacks one of the blocks.
    ASSERT_TRUE(cloudSettings && runSettings);
    EXPECT_EQ(cloudSettings->host, "bulut.example.com");
    // The semicolon is inside the quotes, so it is part of the password and does not start a
    // comment.
    EXPECT_EQ(cloudSettings->password, "PAROLA ;BURAYA");
    EXPECT_EQ(cloudSettings->tls, cloud::TlsMode::Try);
    EXPECT_EQ(cloudSettings->tls_pin, "sha256//BASE64...");
    EXPECT_EQ(cloudSettings->http_port, 80u);
    EXPECT_EQ(runSettings->keep.hourly, 24u);
    EXPECT_EQ(runSettings->keep.daily, 7u);
    EXPECT_EQ(runSettings->keep.weekly, 4u);
    EXPECT_EQ(runSettings->keep.monthly, 12u);
    EXPECT_EQ(runSettings->keep.yearly, 3u);
    // The remote policy has its own count: 30 daily archives there against 7 in `keep`.
    EXPECT_EQ(runSettings->RemotePolicy().daily, 30u);
    EXPECT_EQ(runSettings->pingUrl, "https://hc-ping.com/your-uuid");
}

TEST(SettingsExamples, EveryExampleFileLoadsAsInstalled) {
    const std::string examples = dbvtest::SourceDir() + "/packaging/examples";
    std::set<std::string> seen;
    for (const auto& entry : fs::directory_iterator(examples)) {
        const std::string name = entry.path().filename();
        const std::string text = dbvtest::ReadFile(entry.path());
        SCOPED_TRACE(name);
        // Recorded before loading, so a file that fails to load is not also reported as missing
        // from the set at the end.
        seen.insert(name);
        try {
            if (name == "bulut.ini" || name == "saklama.ini") {
                // Load() returns the first section, so "bulut" + ".ini" must give the file's own
                // name; a file holding the other file's settings fails here.
                EXPECT_EQ(Load(text) + ".ini", name);
            } else if (name == "ip.txt") {
                dbvtest::TempDir dir;
                backuptest::TCurrentDir cwd(dir.path());
                WritePrivate(dir / "ip.txt", text);
                TMySqlConnection login;
                // No path is passed, so ip.txt is found through the current directory set above.
                mysql::ReadLoginFile(login);
                EXPECT_EQ(login.Server, "db.example.com");
                EXPECT_EQ(login.Port, 3306u);
            } else if (name == "yedekleme.ini") {
                EXPECT_EQ(backup::LoadDatabaseName(entry.path(), false), "site34");
            } else {
                // A new example file needs a branch here and its name in the set below.
                ADD_FAILURE() << "an example no test loads";
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    EXPECT_EQ(seen, (std::set<std::string>{"bulut.ini", "ip.txt", "saklama.ini", "yedekleme.ini"}));
}

// The blocks that name their place under /etc/dbvault/ are one installation
// (the sites sharing a file): written there, "the same in <site>/" copied
// to that site, an absolute "/etc/dbvault/" in a value put under the test's
// folder; each site's files then load, and mean what the page says.
TEST(SettingsExamples, TheSitesSharingAFileLoadAsPrinted) {
    dbvtest::TempDir root;
    std::set<std::string> sites;
    for (const auto& [line, block] : IniBlocks(dbvtest::SourceDir() + "/docs/settings.md")) {
        const std::optional<std::string> path = InstalledPath(block);
        if (!path) continue;
        std::string text = block;
        // Only the 12 characters of "/etc/dbvault" are replaced; the equals sign before them and
        // the slash after them stay. With the root at /tmp/x, "=/etc/dbvault/ca.pem" becomes
        // "=/tmp/x/ca.pem".
        for (size_t at = 0; (at = text.find("=/etc/dbvault/", at)) != std::string::npos;)
            text.replace(at + 1, 12, root.path().string());
        std::vector<std::string> places = {*path};
        const std::string same = "the same in ";
        const size_t also = block.find(same);
        // The phrase counts only in the block's first line, where the path also stands.
        if (also != std::string::npos && also < block.find('\n')) {
            const size_t from = also + same.size();
            // The site is the text up to the next slash. For "sube1/bulut.ini" with "the same in
            // sube2/", `other` is "sube2" and the second place becomes "sube2/bulut.ini".
            const std::string other = block.substr(from, block.find('/', from) - from);
            places.push_back(other + path->substr(path->find('/')));
        }
        for (const std::string& place : places) {
            fs::create_directories(fs::path(root / place).parent_path());
            WritePrivate(root / place, text);
            // A file directly under the root has no slash in its place; it is shared and adds no
            // site.
            if (place.find('/') != std::string::npos)
                sites.insert(place.substr(0, place.find('/')));
        }
    }
    ASSERT_EQ(sites, (std::set<std::string>{"sube1", "sube2", "sube3"}));
    std::map<std::string, std::pair<cloud::CloudSettings, backup::TRunSettings>> read;
    for (const std::string& site : sites) {
        SCOPED_TRACE(site);
        const std::string folder = root / site;
        dbvtest::WriteFile(folder + "/yedekleme.ini", site + "\r\n");
        try {
            // Both loads must succeed before the pair is stored, so a site with one bad file is
            // missing from `read`.
            read.emplace(site, std::pair(cloud::LoadCloudSettings(folder),
                                         backup::LoadRunSettings(folder + "/saklama.ini")));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    // Stops here if a site did not load, because read.at() below throws for a missing one.
    ASSERT_EQ(read.size(), 3u);
    for (const std::string& site : sites) {
        SCOPED_TRACE(site);
        const auto& [cloudSettings, runSettings] = read.at(site);
        EXPECT_EQ(cloudSettings.host, "bulut.example.com");
        EXPECT_EQ(cloudSettings.tls, cloud::TlsMode::Yes);
        // sube3 has a user and a daily count of its own, while sube1 and sube2 have the same
        // values; this shows that a site's own setting wins without changing the others.
        EXPECT_EQ(cloudSettings.user, site == "sube3" ? "sube3" : "subeler");
        EXPECT_EQ(runSettings.keep.daily, site == "sube3" ? 30u : 7u);
        EXPECT_EQ(runSettings.keep.monthly, 12u);
        EXPECT_EQ(runSettings.RemotePolicy().daily, 30u);
        EXPECT_EQ(runSettings.pingUrl, "https://hc-ping.com/PING-ANAHTARI/" + site);
    }
}

}  // namespace
