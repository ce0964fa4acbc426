/*
 * Prepares what the backup tests run against and checks what comes out. ArchiveOfRun carries the
 * main path: WriteConfig puts the login and database files in a folder, the program runs there,
 * and FilesIn finds the archive it left. That archive can then go through the ZIP readers, through
 * WithoutRunFigures together with the run's report, or through AlteredArchive to get a changed
 * copy. Fingerprint turns a database into text, so that two states can be compared as strings.
 * TTestBucket and TCurrentDir tie a bucket and the working directory to an object's life.
 */
#include "tests/support/backup_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>

#include "backup/run_progress.h"
#include "backup/script_writer.h"
#include "base/codepage.h"
#include "zip/ZipReader.h"

namespace backuptest {

TCurrentDir::TCurrentDir(const std::string& dir) {
    previous_ = std::filesystem::current_path().string();
    // If dir can't be entered, this throws and the destructor never runs, which is right because
    // nothing has changed yet. The working directory belongs to the whole process, so nested
    // objects must end in reverse order.
    std::filesystem::current_path(dir);
}

TCurrentDir::~TCurrentDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, since an exception leaving a
    // destructor would end the test program.
    std::filesystem::current_path(previous_, ec);
}

std::string ServerLine() {
    auto s = dbvtest::Server();
    return s.host + ":" + std::to_string(s.port);
}

void WriteLoginFile(const std::string& dir, const std::string& password) {
    auto s = dbvtest::Server();
    WritePrivateFile(dir + "/ip.txt", ServerLine() + "\r\n" + s.user + "\r\n" + password + "\r\n");
}

void WritePrivateFile(const std::string& path, std::string_view bytes) {
    dbvtest::WriteFile(path, bytes);
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

void WriteConfig(const std::string& dir, const std::string& database, bool utf8) {
    WriteLoginFile(dir, dbvtest::Server().password);
    // Only the database name is converted; with utf8 set its bytes go in untouched.
    dbvtest::WriteFile(dir + "/yedekleme.ini",
                       (utf8 ? database : codepage::Utf8ToCp1254(database)) + "\r\n");
}

namespace {

std::string RunOk(const std::vector<std::string>& argv) {
    auto r = dbvtest::Run(argv);
    // Throws rather than recording a test failure, so callers never parse the output of a failed
    // command.
    if (r.status != 0)
        throw std::runtime_error(argv[0] + " failed (" + std::to_string(r.status) + "): " + r.err +
                                 r.out);
    return r.out;
}

}  // namespace

std::vector<std::string> ZipMembers(const std::string& archive) {
    std::string out = RunOk({"/usr/bin/python3", "-c",
                             "import sys,zipfile\n"
                             "for n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)",
                             archive});
    std::vector<std::string> names;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
}

std::string ZipMember(const std::string& archive, const std::string& member) {
    return RunOk({"/usr/bin/python3", "-c",
                  "import sys,zipfile\n"
                  "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))",
                  archive, member});
}

// Uses EXPECT, not ASSERT, so all three tools give their verdict even when the first rejects the
// archive.
void ExpectArchiveSound(const std::string& archive) {
    auto unzip = dbvtest::Run({"unzip", "-t", archive});
    EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
    auto py = dbvtest::Run({"/usr/bin/python3", "-c",
                            "import sys,zipfile\n"
                            "z=zipfile.ZipFile(sys.argv[1]); r=z.testzip()\n"
                            "sys.exit(0 if r is None else 1)",
                            archive});
    EXPECT_EQ(py.status, 0) << py.out << py.err;
    auto sz = dbvtest::Run({"7zz", "t", archive});
    EXPECT_EQ(sz.status, 0) << sz.out << sz.err;
}

std::string Fingerprint(const std::string& database, const SqlRunner& sql) {
    std::string tables =
        sql("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = '" + database +
                "' AND TABLE_TYPE = 'BASE TABLE' ORDER BY TABLE_NAME",
            "");
    std::string result;
    std::istringstream in(tables);
    for (std::string table; std::getline(in, table);) {
        std::string cols =
            sql("SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = '" +
                    database + "' AND TABLE_NAME = '" + table + "' ORDER BY ORDINAL_POSITION",
                "");
        std::string select;
        std::istringstream cin(cols);
        for (std::string col; std::getline(cin, col);) {
            if (!select.empty()) select += ", ";
            // HEX yields only hexadecimal digits, so the word NULL can't be mistaken for a value,
            // and an empty string stays distinct as an empty field.
            select += "IFNULL(HEX(`" + col + "`), 'NULL')";
        }
        std::string quoted;
        for (char c : table) {
            // A backtick inside a quoted identifier is written twice: a`b becomes a``b.
            if (c == '`') quoted += '`';
            quoted += c;
        }
        // ORDER BY 1 sorts on the first selected expression, the hexadecimal text of the first
        // column. A numeric 16 gives '10' and so comes before 2, which gives '2'.
        result += "== " + table + "\n" +
                  sql("SELECT " + select + " FROM `" + quoted + "` ORDER BY 1", database);
    }
    return result;
}

std::string WithoutRunFigures(const std::string& report, const std::string& archive,
                              char separator) {
    std::string text = report;
    // Without this, rfind would find the closing newline and the last line would look empty.
    // "A\nB\n" becomes "A\nB", the cut falls at 1, B is checked and "A\n" is returned.
    if (separator == '\n' && text.ends_with('\n')) text.pop_back();
    const size_t cut = text.rfind(separator);
    if (cut == std::string::npos) {
        ADD_FAILURE() << "no line with the size and duration in: " << report;
        return report;
    }
    const std::string last = text.substr(cut + 1);
    const std::string expected =
        "Arşiv boyutu: " + backup::FormatSize(std::filesystem::file_size(archive)) + ", süre: ";
    EXPECT_TRUE(last.starts_with(expected)) << last << " (expected " << expected << "...)";
    // substr throws when its start lies past the end, so min keeps a too short last line an
    // ordinary test failure.
    const std::string duration = last.substr(std::min(last.size(), expected.size()));
    EXPECT_TRUE(duration.size() == 5 && duration[2] == ':' &&
                duration.find_first_not_of("0123456789:") == std::string::npos)
        << duration;
    return text.substr(0, cut) + (separator == '\n' ? "\n" : "");
}

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename();
        // The name must match at both ends, so the dbvault-run copy that ArchiveOfRun puts in the
        // folder is still listed.
        if (name.starts_with("dbvault-") &&
            (name.ends_with(".json") || name == "dbvault-history.jsonl"))
            continue;  // the runs' records (record/run_record.h)
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string ArchiveOfRun(const std::string& dir, const std::string& database) {
    WriteConfig(dir, database);
    const std::string program = dir + "/dbvault-run";
    std::filesystem::copy_file(dbvtest::BinDir() + "/dbvault-run", program,
                               std::filesystem::copy_options::overwrite_existing);
    const auto r = dbvtest::Run({program, "--quiet"}, {}, {}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status != 0) return "";
    // FilesIn sorts, so with several archives in the folder the first by name is returned.
    for (const std::string& f : FilesIn(dir))
        if (f.ends_with(".zip")) return dir + "/" + f;
    ADD_FAILURE() << "dbvault-run made no archive in " << dir;
    return "";
}

std::string AlteredArchive(const std::string& archive, const std::string& work,
                           const std::function<void(std::string&)>& edit) {
    const za::TZipReader reader(archive);
    // Only the first member is carried over; at() throws if the archive has none.
    const za::TZipMember& m = reader.Members().at(0);
    std::string script;
    // Appending gathers the whole script however many pieces Extract hands over, so edit sees it
    // complete.
    reader.Extract(m, [&](const char* d, size_t n) { script.append(d, n); });
    edit(script);
    std::filesystem::create_directories(work);
    const std::string member = work + "/" + m.name;
    dbvtest::WriteFile(member, script);
    const std::string out = work + "/a.zip";
    // -j drops the folder part of the path, so the member is stored without the work prefix.
    const auto r = dbvtest::Run({"/usr/bin/zip", "-q", "-j", out, member});
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
}

TTestBucket::TTestBucket(const std::string& stem) {
    // Shared by all objects in the process, so two buckets made by one program differ even if the
    // random numbers agree. The pid separates programs running at once, as in 4321-0-77120.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    unique_ = std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
              std::to_string(rd() % 100000);
    const dbvtest::S3Store store = dbvtest::S3StoreOfServices();
    settings_.endpoint = store.endpoint;
    settings_.region = store.region;
    settings_.access_key = store.access_key;
    settings_.secret_key = store.secret_key;
    settings_.bucket = stem + "-" + unique_;
    // Must come last, because Client() reads settings_. If it throws, the destructor doesn't run
    // and no emptying is tried.
    Client().CreateBucket();
}

TTestBucket::~TTestBucket() {
    // Nothing may escape a destructor, so a store error becomes a test failure that names the
    // bucket. The objects are deleted, while the bucket itself stays.
    try {
        cloud::S3Client store = Client();
        std::vector<std::string> keys;
        for (const auto& o : store.List("")) keys.push_back(o.key);
        store.Delete(keys);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the bucket " << settings_.bucket << " was not emptied: " << e.what();
    }
}

cloud::S3Client TTestBucket::Client() const {
    cloud::S3Options o;
    o.retry_waits = {std::chrono::milliseconds(100)};
    return cloud::S3Client(settings_, o);
}

std::string TTestBucket::IniBlock(const std::string& secret, const std::string& extra,
                                  const std::string& endpoint) const {
    return "[s3]\nendpoint=" + (endpoint.empty() ? settings_.endpoint : endpoint) +
           "\nregion=" + settings_.region + "\nbucket=" + settings_.bucket +
           "\naccess_key=" + settings_.access_key + "\nsecret_key=" + secret + "\n" + extra;
}

}  // namespace backuptest

namespace backup {

std::string CollectedScriptFileBytes(const std::vector<std::vector<std::string>>& tables) {
    // The text opens with the UTF-8 byte order mark, so no tables at all still give three bytes.
    // Tables {a, b} and {c} give the mark, then a, b, a blank line, c and a blank line, each ended
    // by CR LF.
    std::string text = "\xEF\xBB\xBF";
    for (const auto& table : tables) {
        for (const auto& line : table) text += line + "\r\n";
        text += "\r\n";
    }
    return text;
}

}  // namespace backup
