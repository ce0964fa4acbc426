// The run record's files on real folders: what is written is read back, a
// reader never sees a file half replaced, the history stays bounded, and a
// damaged file is named.
#include "record/run_record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// A record with every field filled. `n` sets the site and the start time, one hour apart, so that
// tests can tell records from each other.
record::TRunRecord Sample(const std::string& outcome, int n = 0) {
    record::TRunRecord r;
    r.kind = "backup";
    r.program = "dbvault-run";
    r.version = "1.2.3";
    r.site = "şube_" + std::to_string(n);
    // Whole seconds, since the files keep no fraction and ExpectSame compares the times exactly.
    r.started = system_clock::from_time_t(1'700'000'000 + n * 3600);
    r.ended = r.started + seconds(75);
    r.outcome = outcome;
    r.exit_code = outcome == "success" ? 0 : 4;
    // Quotes, a line break and a backslash all need escaping in JSON; a raw line break would also
    // split the record over two history lines.
    r.message = outcome == "success" ? "" : "Bağlantı kurulamadı: \"tırnak\"\n\\ ikinci satır";
    // The size, like the row count below, is above 4294967295, so a 32-bit step on the way would
    // show.
    r.archive =
        record::TArchiveInfo{"şube_2027-01-02_0300.zip", 123456789012ull, std::string(64, 'a')};
    r.tables = 42;
    r.rows = 9'000'000'000ull;
    // One upload that worked and one that failed, the second without a stored name.
    r.uploads = {{"bulut", true, "", "ftp://yedek.example:21/dbler/şube/", "a.zip.age"},
                 {"s3", false, "403", "s3://kova/dbler/şube/", ""}};
    r.removed = {"eski_1.zip", "ftp:eski_2.zip"};
    r.drill = record::TDrillResult{true, 0, 12.5, "şube_2027-01-01_0300.zip", ""};
    return r;
}

void ExpectSame(const record::TRunRecord& a, const record::TRunRecord& b) {
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.program, b.program);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.site, b.site);
    EXPECT_EQ(a.started, b.started);
    EXPECT_EQ(a.ended, b.ended);
    EXPECT_EQ(a.outcome, b.outcome);
    EXPECT_EQ(a.exit_code, b.exit_code);
    EXPECT_EQ(a.message, b.message);
    // An ASSERT, not an EXPECT: it leaves this function before an empty optional is dereferenced.
    // The upload counts and the drill are guarded the same way, the counts so that the loop cannot
    // index past the end of `b`.
    ASSERT_EQ(a.archive.has_value(), b.archive.has_value());
    if (a.archive) {
        EXPECT_EQ(a.archive->name, b.archive->name);
        EXPECT_EQ(a.archive->bytes, b.archive->bytes);
        EXPECT_EQ(a.archive->sha256, b.archive->sha256);
    }
    EXPECT_EQ(a.tables, b.tables);
    EXPECT_EQ(a.rows, b.rows);
    ASSERT_EQ(a.uploads.size(), b.uploads.size());
    for (size_t i = 0; i < a.uploads.size(); ++i) {
        EXPECT_EQ(a.uploads[i].target, b.uploads[i].target);
        EXPECT_EQ(a.uploads[i].ok, b.uploads[i].ok);
        EXPECT_EQ(a.uploads[i].message, b.uploads[i].message);
        EXPECT_EQ(a.uploads[i].location, b.uploads[i].location);
        EXPECT_EQ(a.uploads[i].name, b.uploads[i].name);
    }
    EXPECT_EQ(a.removed, b.removed);
    ASSERT_EQ(a.drill.has_value(), b.drill.has_value());
    if (a.drill) {
        EXPECT_EQ(a.drill->ok, b.drill->ok);
        EXPECT_EQ(a.drill->exit_code, b.drill->exit_code);
        EXPECT_DOUBLE_EQ(a.drill->seconds, b.drill->seconds);
        EXPECT_EQ(a.drill->archive, b.drill->archive);
        EXPECT_EQ(a.drill->message, b.drill->message);
    }
}

// A file that cannot be opened gives "", so the searches made on the text then fail.
std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RunRecord, MissingFilesAreNoRecords) {
    dbvtest::TempDir dir;
    const record::TSiteRecords s = record::ReadRecords(dir.path());
    EXPECT_FALSE(s.last_backup || s.good_backup || s.last_drill || s.good_drill);
    EXPECT_TRUE(s.history.empty());
}

TEST(RunRecord, WhatIsWrittenIsReadBackAndAFailureKeepsTheLastGood) {
    dbvtest::TempDir dir;
    record::TRunRecord good = Sample("success", 1);
    record::WriteRecord(dir.path(), good);
    record::TRunRecord bad = Sample("failure", 2);
    // Cleared so that the null archive, the null drill and the empty upload list go through the
    // files as well.
    bad.archive.reset();
    bad.drill.reset();
    bad.uploads.clear();
    record::WriteRecord(dir.path(), bad);
    record::TRunRecord drill = Sample("success", 3);
    // The kind picks the file names, so this record must leave both backup files as they are while
    // it fills both drill files.
    drill.kind = "drill";
    drill.program = "dbvault-restore";
    record::WriteRecord(dir.path(), drill);

    const record::TSiteRecords s = record::ReadRecords(dir.path());
    ASSERT_TRUE(s.last_backup && s.good_backup && s.last_drill && s.good_drill);
    ExpectSame(*s.last_backup, bad);
    ExpectSame(*s.good_backup, good);
    ExpectSame(*s.last_drill, drill);
    ExpectSame(*s.good_drill, drill);
    // Both kinds share one history, in the order they were written.
    ASSERT_EQ(s.history.size(), 3u);
    ExpectSame(s.history[0], good);
    ExpectSame(s.history[1], bad);
    ExpectSame(s.history[2], drill);

    // The fields as other programs read them.
    const std::string text = Read(fs::path(dir.path()) / "dbvault-last-backup.json");
    EXPECT_NE(text.find("\"format\":1"), std::string::npos) << text;
    // The last backup is `bad`, with n = 2: 1700000000 is 2023-11-14 22:13:20 UTC, and two hours
    // more pass midnight.
    EXPECT_NE(text.find("\"started\":\"2023-11-15T00:13:20Z\""), std::string::npos) << text;
    // Matches "75" and "75.0" alike, as the number is a double.
    EXPECT_NE(text.find("\"duration_seconds\":75"), std::string::npos) << text;
    EXPECT_NE(text.find("\"archive\":null"), std::string::npos) << text;
}

// A record of a version before the uploads named their location: read, with
// location and name empty.
TEST(RunRecord, AnOlderRecordsUploadsHaveNoLocation) {
    dbvtest::TempDir dir;
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // ReadRecords opens the file.
    std::ofstream(fs::path(dir.path()) / "dbvault-good-backup.json")
        << R"({"format":1,"kind":"backup","program":"dbvault-run","version":"1.0","site":"s",)"
           R"("started":"2027-01-02T10:00:00Z","ended":"2027-01-02T10:01:00Z",)"
           R"("duration_seconds":60,"outcome":"success","exit_code":0,"message":"",)"
           R"("archive":{"name":"s.zip","bytes":10,"sha256":"ab"},"tables":1,"rows":2,)"
           R"("uploads":[{"target":"bulut","ok":true,"message":""}],"removed":[],"drill":null})"
        << "\n";
    const record::TSiteRecords s = record::ReadRecords(dir.path());
    ASSERT_TRUE(s.good_backup);
    ASSERT_EQ(s.good_backup->uploads.size(), 1u);
    EXPECT_EQ(s.good_backup->uploads[0].target, "bulut");
    EXPECT_TRUE(s.good_backup->uploads[0].ok);
    EXPECT_EQ(s.good_backup->uploads[0].location, "");
    EXPECT_EQ(s.good_backup->uploads[0].name, "");
}

TEST(RunRecord, HistoryKeepsTheLast500) {
    dbvtest::TempDir dir;
    // Runs 0 to 502: the three oldest drop out and the history begins at 3. Every seventh run
    // fails, so failures are seen to count towards the 500 too.
    for (int i = 0; i < 503; ++i)
        record::WriteRecord(dir.path(), Sample(i % 7 ? "success" : "failure", i));
    const record::TSiteRecords s = record::ReadRecords(dir.path());
    ASSERT_EQ(s.history.size(), 500u);
    EXPECT_EQ(s.history.front().site, "şube_3");
    EXPECT_EQ(s.history.back().site, "şube_502");
    EXPECT_EQ(s.last_backup->site, "şube_502");

    // None, one, a few, exactly all, and more than there are. For 7 the first record is 503 - 7 =
    // 496; for 900 the count stops at 500 and the first is 3 again.
    for (size_t last : {size_t(0), size_t(1), size_t(7), size_t(500), size_t(900)}) {
        const record::TSiteRecords tail = record::ReadRecords(dir.path(), last);
        ASSERT_EQ(tail.history.size(), std::min<size_t>(last, 500)) << last;
        // With 0 the history is empty, and front() and back() may not be called.
        if (last) {
            EXPECT_EQ(tail.history.back().site, "şube_502");
            EXPECT_EQ(tail.history.front().site,
                      "şube_" + std::to_string(503 - std::min<size_t>(last, 500)));
        }
    }
}

TEST(RunRecord, ADamagedFileIsNamed) {
    struct Case {
        std::string file;
        std::string text;
    };
    // In turn: JSON cut short, no JSON at all, a format number that is not known, and a history
    // line that parses but has no format.
    const Case cases[] = {
        {"dbvault-last-backup.json", "{\"format\":1,\"kind\":"},
        {"dbvault-good-drill.json", "not json"},
        {"dbvault-last-drill.json", "{\"format\":2}"},
        {"dbvault-history.jsonl", "{}\n"},
    };
    for (const Case& c : cases) {
        dbvtest::TempDir dir;
        // Sound files are written first, so the damaged one is the only possible cause of the
        // error. This run is a backup, so in the two drill cases the file exists only through the
        // next line.
        record::WriteRecord(dir.path(), Sample("success"));
        std::ofstream(fs::path(dir.path()) / c.file, std::ios::binary) << c.text;
        try {
            record::ReadRecords(dir.path());
            ADD_FAILURE() << c.file << " read without error";
        } catch (const std::runtime_error& e) {
            // The message must hold the file's name; its other words are free to change.
            EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << e.what();
        }
    }
}

TEST(RunRecord, AnUnwritableFolderIsNamed) {
    dbvtest::TempDir dir;
    // Two levels that do not exist. The path in the error begins with this folder, so finding it
    // in the message is enough.
    const std::string missing = dir.path().string() + "/yok/alt";
    try {
        record::WriteRecord(missing, Sample("success"));
        ADD_FAILURE() << "written into a missing folder";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
}

TEST(RunRecord, AReaderNeverSeesAHalfWrittenFile) {
    dbvtest::TempDir dir;
    // Written before the reader starts, so from its first pass on a missing record or an empty
    // history is an error.
    record::WriteRecord(dir.path(), Sample("success", 0));
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<bool> failed{false};
    // A plain string is enough: only the reader writes it, and join() puts that before the main
    // thread's look at it.
    std::string failure;  // the reader's, looked at after join()
    std::thread reader([&] {
        while (!done) {
            try {
                const record::TSiteRecords s = record::ReadRecords(dir.path());
                // A replace that removed the old file before the new one was in place would show
                // up here, as ReadRecords takes a missing file for no record.
                if (!s.last_backup || s.history.empty()) {
                    failure = "a record vanished";
                    failed = true;
                    return;
                }
                ++reads;
            } catch (const std::exception& e) {
                failure = e.what();
                failed = true;
                return;
            }
        }
    });
    // Stops early once the reader has failed. Two of three runs succeed, so the good file is
    // replaced under the reader as well.
    for (int i = 1; i < 300 && !failed; ++i) {
        record::TRunRecord r = Sample(i % 3 ? "success" : "failure", i);
        // Records of different lengths, so a half file would not parse.
        r.message = std::string(i * 13 % 4000, 'x');
        record::WriteRecord(dir.path(), r);
    }
    // The reader gets at least a few reads in, however loaded the machine.
    const auto deadline = steady_clock::now() + seconds(30);
    while (reads < 5 && !failed && steady_clock::now() < deadline) std::this_thread::yield();
    // Set only after the wait, since the reader leaves its loop as soon as it sees it.
    done = true;
    reader.join();
    EXPECT_EQ(failure, "");
    // Without this the test would also pass if the reader had hardly run.
    EXPECT_GE(reads, 5);
}

}  // namespace
