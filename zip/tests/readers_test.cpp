// What a person gets who extracts our archives on Linux with the common
// readers: names, bytes, permissions and modification times, for a tree made
// in one time zone and extracted in others.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/support/test_env.h"
#include "zip/tests/zip_test_util.h"

namespace fs = std::filesystem;

namespace {

struct TreeFile {
    std::string name;  // UTF-8, relative to the tree
    fs::perms mode;
    int64_t mtime;  // seconds since 1970, UTC
    // The local time readers that fall back to the MS-DOS time show, for a
    // time the extended timestamp cannot carry; empty when it can.
    std::string dosFallback;
};

std::string LongName() {
    std::string name;
    for (int i = 0; i < 120; ++i) name += "ş";  // 240 bytes, 120 in CP857
    return name + ".sql";
}

const std::vector<TreeFile>& Tree() {
    static const std::vector<TreeFile> tree = {
        // Turkish letters CP857 holds: stored in CP857 without bit 11.
        {"İzmir_şube.sql", fs::perms(0600), 1719824400, ""},  // 2024-07-01 09:00 UTC, summer
        {"Çağrı ÖĞÜ.txt", fs::perms(0755), 1705314600, ""},   // 2024-01-15 10:30 UTC, winter
        // The Turkish lira sign is in neither CP857 nor 1254: UTF-8, bit 11.
        {"fiyat_₺.txt", fs::perms(0444), 1705314600, ""},
        {"日本語_😀.txt", fs::perms(0644), 170812800, ""},  // 1975-06-01, before 1980
        {LongName(), fs::perms(0600), 2214216000, ""},     // 2040-03-01, after 2038
        {"alt/Öğrenci.csv", fs::perms(0644), 4418398800, "2107-12-31 23:59:58"},  // 2110
        {"alt/eski.txt", fs::perms(0644), -157766400, "1980-01-01 00:00:00"},     // 1965
    };
    return tree;
}

std::string Content(const TreeFile& f) { return "içerik of " + f.name + "\n"; }

// What each reader makes of the Unix mode of a member from an MS-DOS host
// (the version-made-by host stays MS-DOS, so that Windows readers see the
// names, attributes and times they always saw).
fs::perms ExpectedMode(const std::string& reader, fs::perms source) {
    const bool readOnly = (source & fs::perms::owner_write) == fs::perms::none;
    const auto ro = fs::perms(0444);
    // Info-ZIP unzip takes the mode from the high 16 bits of the attributes,
    // without the execute bits for an MS-DOS host.
    if (reader == "unzip") return source & ~fs::perms(0111);
    // 7-Zip reads the Unix mode only from a Unix host; it keeps the MS-DOS
    // read-only bit and otherwise creates files 0666 less the umask.
    if (reader == "7zz") return readOnly ? ro : fs::perms(0644);
    // libarchive also takes only the read-only bit from an MS-DOS host; it
    // gives 0664, less the umask unless it runs as root.
    if (reader == "bsdtar")
        return readOnly ? ro : geteuid() == 0 ? fs::perms(0664) : fs::perms(0644);
    return source;
}

std::string Shell(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class ReadersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        src_ = tmp_ / "kaynak";
        for (const TreeFile& f : Tree()) {
            const std::string path = src_ + "/" + f.name;
            fs::create_directories(fs::path(path).parent_path());
            dbvtest::WriteFile(path, Content(f));
            fs::permissions(path, f.mode);
            fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                          std::chrono::sys_seconds(std::chrono::seconds(f.mtime))));
        }
        archive_ = tmp_ / "agac.zip";
        // Made in Istanbul.
        const auto r =
            dbvtest::Run({"/usr/bin/env", "TZ=Europe/Istanbul", dbvtest::BinDir() + "/dbvault-zip",
                          archive_, src_ + "/*.*", "--base-dir", src_});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Extracts the archive into a new folder with `command` (a shell line run
    // in that folder) under `tz`; returns the folder.
    std::string Extract(const std::string& reader, const std::string& command,
                        const std::string& tz) {
        const std::string dir = tmp_ / (reader + "-" + tz.substr(tz.find('/') + 1));
        fs::create_directories(dir);
        const auto r = dbvtest::Run({"/usr/bin/env", "TZ=" + tz, "LC_ALL=C.UTF-8", "/bin/sh", "-c",
                                     "umask 022 && cd " + Shell(dir) + " && " + command});
        EXPECT_EQ(r.status, 0) << reader << ": " << r.out << r.err;
        return dir;
    }

    // Seconds since 1970 of a local time in `tz`.
    static int64_t LocalToUtc(const std::string& local, const std::string& tz) {
        const auto r = dbvtest::Run({"/usr/bin/env", "TZ=" + tz, "/bin/date", "-d", local, "+%s"});
        return std::stoll(r.out);
    }

    dbvtest::TempDir tmp_;
    std::string src_;
    std::string archive_;
};

TEST_F(ReadersTest, NamesBytesModesAndTimesAsTheSourceOrTheReadersLimit) {
    const struct {
        std::string reader;
        std::string command;
    } readers[] = {
        {"unzip", "unzip -q " + Shell(archive_)},
        {"7zz", "7zz x -y -bd " + Shell(archive_) + " >/dev/null"},
        {"bsdtar", "bsdtar -xf " + Shell(archive_)},
    };
    for (const std::string tz : {"UTC", "Europe/Berlin"}) {
        for (const auto& r : readers) {
            const std::string dir = Extract(r.reader, r.command, tz);
            size_t files = 0;
            for (const auto& entry : fs::recursive_directory_iterator(dir))
                files += entry.is_regular_file();
            EXPECT_EQ(files, Tree().size()) << r.reader << " " << tz;
            for (const TreeFile& f : Tree()) {
                const std::string at = r.reader + " " + tz + " " + f.name;
                const std::string path = dir + "/" + f.name;
                struct stat st;
                ASSERT_EQ(::stat(path.c_str(), &st), 0) << at << ": not extracted under its name";
                EXPECT_EQ(dbvtest::ReadFile(path), Content(f)) << at;
                const fs::perms mode = fs::perms(st.st_mode & 0777);
                EXPECT_EQ(mode, ExpectedMode(r.reader, f.mode)) << at;
                if (r.reader == "unzip") {  // never wider than the source
                    EXPECT_EQ(mode & ~f.mode, fs::perms::none) << at;
                }
                // The extended timestamp holds 1970 to 2106 exactly; outside
                // it every reader shows the MS-DOS time, read as local time.
                int64_t expected = f.dosFallback.empty() ? f.mtime : LocalToUtc(f.dosFallback, tz);
                // unzip counts 2100 as a leap year: its MS-DOS dates after
                // February 2100 come out one day late.
                if (r.reader == "unzip" && f.dosFallback.rfind("2107", 0) == 0) expected += 86400;
                EXPECT_EQ(static_cast<int64_t>(st.st_mtime), expected) << at;
            }
        }
    }
}

// Python's zipfile reads names without bit 11 as code page 437 and does not
// look at the Unicode Path field, and its extraction sets neither modes nor
// times: the bytes of each name are the CP857 (or, with bit 11, UTF-8) form,
// the MS-DOS time is the Istanbul local time, and the content is exact.
TEST_F(ReadersTest, PythonZipfileReadsBytesAndTheMsDosFields) {
    const char kScript[] = R"PY(
import sys, zipfile, os, time
path, dest = sys.argv[1], sys.argv[2]
expected = {}
for a in sys.argv[3:]:
    name, mtime = a.rsplit('|', 1)
    expected[name] = int(mtime)
os.environ['TZ'] = 'Europe/Istanbul'
time.tzset()
with zipfile.ZipFile(path) as z:
    if z.testzip() is not None:
        sys.exit('testzip failed')
    z.extractall(dest)
    for info in z.infolist():
        if info.is_dir():
            continue
        name = info.filename
        if not info.flag_bits & 0x800:
            name = name.encode('cp437').decode('cp857')
        if name not in expected:
            sys.exit('unexpected member %r' % name)
        with open(os.path.join(dest, info.filename), 'rb') as f:
            if f.read() != ('içerik of ' + name + '\n').encode():
                sys.exit('content of %r' % name)
        t = expected.pop(name)
        lt = time.localtime(t)
        want = (max(lt.tm_year, 1980), lt.tm_mon, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec // 2 * 2)
        if lt.tm_year < 1980:
            want = (1980, 1, 1, 0, 0, 0)
        if lt.tm_year > 2107:
            want = (2107, 12, 31, 23, 59, 58)
        if info.date_time != want:
            sys.exit('time of %r: %r, expected %r' % (name, info.date_time, want))
if expected:
    sys.exit('missing %r' % sorted(expected))
print('ok')
)PY";
    std::vector<std::string> argv{"/usr/bin/python3", "-c", kScript, archive_, tmp_ / "python"};
    for (const TreeFile& f : Tree()) argv.push_back(f.name + "|" + std::to_string(f.mtime));
    const auto r = dbvtest::Run(argv);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
