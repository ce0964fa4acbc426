// A series of runs on one session (TMySqlDumpSeries), as the backup run
// dumps a database table by table: the same script as runs of their own,
// in few statements, and a table altered after the series read the catalog
// is written as it is now.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dump/tests/dump_test_util.h"

namespace {

using namespace dumptest;

// The statements the session has sent so far (its own count, not the
// server's).
long Questions(TMySqlConnection& c) {
    TMySqlQuery q(c);
    q.SQL = "SHOW SESSION STATUS LIKE 'Questions'";
    q.Open();
    const long n = std::stol(q.Field(1).AsString());
    q.Close();
    return n;
}

class DumpSeries : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        c_ = Connect(db_.name());
        dump_.SetConnection(c_.get());
        dump_.SetObjects({doTables, doData});
        dump_.Options().GenerateHeader = false;
        dump_.Options().AddDrop = false;
        dump_.MySqlOptions().SetHexBlob(true);
    }

    // The script of `table` alone.
    std::string DumpOne(const std::string& table) {
        dump_.SetTableNames(TMySqlIdentifiers::Quote(table));
        dump_.Backup();
        return dump_.SQL().Text();
    }

    dbvtest::ScratchDatabase db_{"dseries"};
    std::unique_ptr<TMySqlConnection> c_;
    TMySqlDump dump_;
};

TEST_F(DumpSeries, SmallTablesCostFewStatementsEachAndWriteTheSameScript) {
    constexpr int kTables = 30;
    std::string make;
    for (int i = 1; i <= kTables; ++i)
        make += "CREATE TABLE t" + std::to_string(i) +
                " (id INT PRIMARY KEY, ad VARCHAR(20), f FLOAT, d DOUBLE(8,2), "
                "g INT AS (id * 2) VIRTUAL, h INT INVISIBLE) DEFAULT CHARSET=latin5 "
                "SELECT seq AS id, CONCAT('ad ', seq) AS ad, seq / 3 AS f, seq / 7 AS d, seq AS h "
                "FROM seq_1_to_5;";
    db_.Exec(make);
    std::vector<std::string> alone;
    for (int i = 1; i <= kTables; ++i) alone.push_back(DumpOne("t" + std::to_string(i)));

    const long before = Questions(*c_);
    std::vector<std::string> inSeries;
    {
        TMySqlDumpSeries series(dump_);
        for (int i = 1; i <= kTables; ++i) inSeries.push_back(DumpOne("t" + std::to_string(i)));
        series.End();
    }
    const long sent = Questions(*c_) - before - 1;  // less the count's own question
    EXPECT_EQ(inSeries, alone) << "a run in a series writes what it writes alone";
    // Per table: its definition and its rows; the session and the catalog
    // once.
    EXPECT_LE(sent, 2 * kTables + 8) << sent << " statements for " << kTables << " tables";

    // One run over all the tables: the definition and the rows of each.
    dump_.SetTableNames("");
    const long beforeOne = Questions(*c_);
    dump_.Backup();
    const long sentOne = Questions(*c_) - beforeOne - 1;
    EXPECT_LE(sentOne, 2 * kTables + 8) << sentOne << " statements for " << kTables << " tables";
}

// The catalog is not transactional: a table altered after the series read
// it must be read by its definition of now, exactly as a run of its own
// reads it.
TEST_F(DumpSeries, TableAlteredAfterTheCatalogWasReadIsWrittenAsItIsNow) {
    const char* cases[] = {
        "ALTER TABLE b ADD COLUMN w INT DEFAULT 5",
        "ALTER TABLE b DROP COLUMN s",
        "ALTER TABLE b RENAME COLUMN v TO vv",
        "ALTER TABLE b MODIFY v FLOAT",
        "ALTER TABLE b MODIFY v INT INVISIBLE",
        "ALTER TABLE b ADD COLUMN g INT AS (v + 1) VIRTUAL",
        "ALTER TABLE b MODIFY s VARCHAR(10) CHARACTER SET big5",
        "ALTER TABLE b ENGINE=MyISAM, ADD COLUMN x DOUBLE(9,3) DEFAULT 1.5",
        // Its rows now live in another table: no data section.
        "CREATE TABLE m (id INT PRIMARY KEY, v INT, s VARCHAR(10)) ENGINE=MyISAM;"
        "INSERT INTO m VALUES (7, 7, 'm'); DROP TABLE b;"
        "CREATE TABLE b (id INT PRIMARY KEY, v INT, s VARCHAR(10)) ENGINE=MRG_MyISAM UNION=(m)",
        // A view now: not written among the tables.
        "DROP TABLE b; CREATE VIEW b AS SELECT 1 AS id",
    };
    for (const char* change : cases) {
        SCOPED_TRACE(change);
        db_.Exec(
            "DROP VIEW IF EXISTS b; DROP TABLE IF EXISTS a, b, m;"
            "CREATE TABLE a (id INT PRIMARY KEY);"
            "CREATE TABLE b (id INT PRIMARY KEY, v INT, s VARCHAR(10)) DEFAULT CHARSET=latin5;"
            "INSERT INTO a VALUES (1); INSERT INTO b VALUES (1, 2, 'ab'), (2, NULL, NULL);");
        std::string altered;
        {
            TMySqlDumpSeries series(dump_);
            DumpOne("a");  // the series reads the catalog here
            db_.Exec(change);
            altered = DumpOne("b");
            series.End();
        }
        EXPECT_EQ(altered, DumpOne("b"));
    }
}

// A table read in parts on sessions of one snapshot, sharing a catalog
// made for it: the first part reads the definition and confirms the
// catalog's entry, and every other part is planned by the catalog alone,
// its rows in one statement, each part written as a run of its own writes
// it.  A table no session has begun to read is still asked for, and is
// written as it is now when it was altered after the catalog was read.
TEST_F(DumpSeries, PartsOfATableInOneSnapshotCostOneStatementEach) {
    db_.Exec(
        "CREATE TABLE big (id INT PRIMARY KEY, ad VARCHAR(20), f FLOAT, g INT AS (id * 2) "
        "VIRTUAL, h INT INVISIBLE, b BLOB) DEFAULT CHARSET=latin5 SELECT seq AS id, "
        "CONCAT('ad ', seq) AS ad, seq / 3 AS f, seq AS h, UNHEX('00FF') AS b FROM seq_1_to_40;"
        "CREATE TABLE later (id INT PRIMARY KEY, v INT) SELECT seq AS id, seq AS v "
        "FROM seq_1_to_4;");
    const std::vector<std::string> parts = {"`id` <= 10", "`id` > 10 AND `id` <= 20",
                                            "`id` > 20 AND `id` <= 30", "`id` > 30"};
    const auto part = [&](TMySqlDump& dump, const std::string& table, size_t k) {
        dump.SetObjects(k == 0 ? TMySqlDumpObjects{doTables, doData} : TMySqlDumpObjects{doData});
        dump.SetTableNames(TMySqlIdentifiers::Quote(table));
        dump.RowCondition = parts[k];
        dump.Backup();
        return dump.SQL().Text();
    };
    std::vector<std::string> alone;
    for (size_t k = 0; k < parts.size(); ++k) alone.push_back(part(dump_, "big", k));

    const auto catalog = std::make_shared<TSharedSchemaCatalog>(true);
    struct Session {
        std::unique_ptr<TMySqlConnection> c;
        TMySqlDump dump;
        std::unique_ptr<TMySqlDumpSeries> series;
    };
    std::vector<Session> sessions(2);
    for (Session& s : sessions) {
        s.c = Connect(db_.name());
        s.dump.SetConnection(s.c.get());
        s.dump.Options().GenerateHeader = false;
        s.dump.Options().AddDrop = false;
        s.dump.MySqlOptions().SetHexBlob(true);
        s.dump.SharedCatalog = catalog;
        s.series = std::make_unique<TMySqlDumpSeries>(s.dump);
    }
    catalog->ReadNow(*sessions[0].c, db_.name());
    // Altered after the catalog was read, before any session read it.
    db_.Exec("ALTER TABLE later ADD COLUMN w INT DEFAULT 5");
    for (Session& s : sessions) s.c->Execute("START TRANSACTION WITH CONSISTENT SNAPSHOT");
    EXPECT_EQ(part(sessions[0].dump, "big", 0), alone[0]);
    sessions[1].dump.RowCondition = "`id` > 2";
    sessions[1].dump.SetObjects({doData});
    sessions[1].dump.SetTableNames("later");
    sessions[1].dump.Backup();
    const std::string later = sessions[1].dump.SQL().Text();
    for (size_t k = 1; k < parts.size(); ++k) {
        TMySqlConnection& c = *sessions[k % 2].c;
        const long before = Questions(c);
        EXPECT_EQ(part(sessions[k % 2].dump, "big", k), alone[k]) << parts[k];
        EXPECT_EQ(Questions(c) - before - 1, 1) << "statements for " << parts[k];
    }
    for (Session& s : sessions) {
        s.series->End();
        s.c->Execute("COMMIT");
        s.dump.SetConnection(nullptr);
    }
    dump_.RowCondition = "`id` > 2";
    dump_.SetObjects({doData});
    dump_.SetTableNames("later");
    dump_.Backup();
    EXPECT_EQ(later, dump_.SQL().Text());
    EXPECT_NE(later.find(",5)"), std::string::npos) << later;
}

}  // namespace

namespace {

// The link opened again during a series: its runs set their own session, as
// runs outside a series do, and the series' end leaves the new session's
// settings alone.
TEST_F(DumpSeries, LinkOpenedAgainLeavesTheNewSessionAsItWas) {
    db_.Exec(
        "CREATE TABLE a (id INT PRIMARY KEY, t TIMESTAMP NULL); INSERT INTO a VALUES (1, "
        "'2024-05-06 07:08:09')");
    const std::string alone = DumpOne("a");
    TMySqlDumpSeries series(dump_);
    c_->Close();
    c_->Open();
    c_->Execute("SET SESSION time_zone = '+03:00', sql_mode = 'ANSI_QUOTES'");
    EXPECT_EQ(DumpOne("a"), alone);
    series.End();
    TMySqlQuery q(*c_);
    q.SQL = "SELECT @@session.time_zone, @@session.sql_mode";
    q.Open();
    EXPECT_EQ(q.Field(0).AsString(), "+03:00");
    EXPECT_EQ(q.Field(1).AsString(), "ANSI_QUOTES");
}

// Dumps side by side on sessions of their own, one catalog shared among
// them: it is read once, by whichever needs it first, and every table is
// written as a run of its own writes it.  A session of another character
// set reads its own.
TEST_F(DumpSeries, SessionsSharingOneCatalogReadItOnceAndWriteTheSameScripts) {
    constexpr int kTables = 12, kSessions = 4;
    std::string make;
    for (int i = 1; i <= kTables; ++i)
        make += "CREATE TABLE t" + std::to_string(i) +
                " (id INT PRIMARY KEY, ad VARCHAR(20), f FLOAT, g INT AS (id * 2) VIRTUAL, "
                "h INT INVISIBLE) DEFAULT CHARSET=latin5 SELECT seq AS id, CONCAT('ad ', seq) "
                "AS ad, seq / 3 AS f, seq AS h FROM seq_1_to_5;";
    db_.Exec(make);
    const auto name = [](int i) { return "t" + std::to_string(i); };
    std::vector<std::string> alone;
    for (int i = 1; i <= kTables; ++i) alone.push_back(DumpOne(name(i)));
    auto unicode = Connect(db_.name(), "utf8mb4");
    TMySqlDump own;
    own.SetConnection(unicode.get());
    own.SetObjects({doTables, doData});
    own.Options().GenerateHeader = false;
    own.Options().AddDrop = false;
    own.SetTableNames("t1");
    own.Backup();
    const std::string unicodeAlone = own.SQL().Text();

    const auto catalog = std::make_shared<TSharedSchemaCatalog>();
    struct Session {
        std::unique_ptr<TMySqlConnection> c;
        TMySqlDump dump;
        std::vector<std::string> scripts;
        long sent = 0;
    };
    std::vector<Session> sessions(kSessions);
    for (Session& s : sessions) {
        s.c = Connect(db_.name());
        s.dump.SetConnection(s.c.get());
        s.dump.SetObjects({doTables, doData});
        s.dump.Options().GenerateHeader = false;
        s.dump.Options().AddDrop = false;
        s.dump.MySqlOptions().SetHexBlob(true);
        s.dump.SharedCatalog = catalog;
    }
    {
        std::vector<std::thread> threads;
        for (int k = 0; k < kSessions; ++k)
            threads.emplace_back([&, k] {
                Session& s = sessions[k];
                const long before = Questions(*s.c);
                TMySqlDumpSeries series(s.dump);
                for (int i = 1 + k; i <= kTables; i += kSessions) {
                    s.dump.SetTableNames(TMySqlIdentifiers::Quote(name(i)));
                    s.dump.Backup();
                    s.scripts.push_back(s.dump.SQL().Text());
                }
                series.End();
                s.sent = Questions(*s.c) - before - 1;
            });
        for (auto& t : threads) t.join();
    }
    long sent = 0;
    for (int k = 0; k < kSessions; ++k) {
        sent += sessions[k].sent;
        for (size_t j = 0; j < sessions[k].scripts.size(); ++j)
            EXPECT_EQ(sessions[k].scripts[j], alone[k + j * kSessions])
                << name(k + 1 + j * kSessions);
    }
    // Per table its definition and its rows, per session its settings set
    // and put back; the catalog's two statements once for all.
    EXPECT_LE(sent, 2 * kTables + 4 * kSessions + 2) << sent << " statements";

    own.SharedCatalog = catalog;
    {
        TMySqlDumpSeries series(own);
        own.Backup();
        series.End();
    }
    EXPECT_EQ(own.SQL().Text(), unicodeAlone) << "a session of another character set";
    for (Session& s : sessions) s.dump.SetConnection(nullptr);
    own.SetConnection(nullptr);
}

}  // namespace
