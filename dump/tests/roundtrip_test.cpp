// Scripts written by the dump writer, loaded back into a fresh database with
// the mariadb client, must reproduce the source data exactly.
#include <gtest/gtest.h>

#include <functional>

#include "dump/tests/dump_test_util.h"

namespace {

using namespace dumptest;

class RoundTrip : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        CreateAllTypes(src_);
        src_.Exec(
            "CREATE TABLE empty_t (id INT PRIMARY KEY, v VARCHAR(10)) DEFAULT CHARSET=latin5");
        src_.Exec("CREATE TABLE `order items` (id INT PRIMARY KEY, `select` VARCHAR(10))");
        src_.Exec("INSERT INTO `order items` VALUES (1, 'x'), (2, NULL)");
        src_.Exec("CREATE VIEW v_all AS SELECT id, vc FROM alltypes WHERE id < 50");
    }

    // Dumps `src_` with the connection `c` and `dump`, loads into `dst_`, compares.
    void Check(TMySqlDump& dump, TMySqlConnection& c, bool binaryMode = false) {
        dump.SetConnection(&c);
        dump.Backup();
        ASSERT_NO_THROW(Load(dump.SQL().Text(), dst_.name(), binaryMode));
        for (const char* t : {"alltypes", "empty_t", "order items"})
            ExpectSameTable(src_.name(), dst_.name(), t);
        EXPECT_EQ(dbvtest::Sql("SELECT COUNT(*), SUM(id) FROM v_all", dst_.name()),
                  dbvtest::Sql("SELECT COUNT(*), SUM(id) FROM v_all", src_.name()));
    }

    dbvtest::ScratchDatabase src_{"dsrc"};
    dbvtest::ScratchDatabase dst_{"ddst"};
};

struct OptionCase {
    const char* label;
    std::function<void(TMySqlDump&)> set;
};

TEST_F(RoundTrip, OptionCombinations) {
    const OptionCase cases[] = {
        {"component defaults", [](TMySqlDump&) {}},
        {"hex blobs, keys off, complete insert, quoted names",
         [](TMySqlDump& d) {
             d.MySqlOptions().SetHexBlob(true);
             d.MySqlOptions().SetDisableKeys(true);
             d.Options().CompleteInsert = true;
             d.Options().QuoteNames = true;
         }},
        {"one row per statement, batches of 3, REPLACE, no locks",
         [](TMySqlDump& d) {
             d.MySqlOptions().SetUseExtSyntax(false);
             d.MySqlOptions().SetCommitBatchSize(3);
             d.MySqlOptions().SetInsertType(itReplaceInto);
             d.MySqlOptions().SetAddLock(false);
         }},
        {"extended with BEGIN/COMMIT, INSERT IGNORE, fields as strings",
         [](TMySqlDump& d) {
             d.MySqlOptions().SetCommitBatchSize(100);
             d.MySqlOptions().SetInsertType(itInsertIgnore);
             d.MySqlOptions().SetFieldsAsString(true);
         }},
        {"fields as strings with hex blobs, no header",
         [](TMySqlDump& d) {
             d.MySqlOptions().SetFieldsAsString(true);
             d.MySqlOptions().SetHexBlob(true);
             d.Options().GenerateHeader = false;
         }},
    };
    for (const auto& oc : cases) {
        SCOPED_TRACE(oc.label);
        auto c = Connect(src_.name());
        TMySqlDump dump;
        oc.set(dump);
        Check(dump, *c);
        dbvtest::Sql("DROP DATABASE `" + dst_.name() + "`; CREATE DATABASE `" + dst_.name() + "`");
    }
}

// The backup tool's way: one run per table, each table given as one quoted
// name, tables and data only, no header, no drop, hex blobs, lines streamed
// through a sink; the per-table scripts are concatenated.
TEST_F(RoundTrip, BackupToolSettingsStreamedPerTable) {
    auto c = Connect(src_.name());
    TMySqlDump dump;
    dump.SetConnection(c.get());
    dump.SetObjects({doTables, doData});
    dump.Options().GenerateHeader = false;
    dump.Options().AddDrop = false;
    dump.MySqlOptions().SetHexBlob(true);
    std::string script;
    dump.SQL().SetLineSink([&](std::string_view line) {
        script.append(line);
        script.append("\r\n");
    });
    for (const std::string& t : c->GetTableNames()) {
        dump.SetTableNames(TMySqlIdentifiers::Quote(t));
        dump.Backup();
        EXPECT_EQ(dump.SQL().Count(), 0);  // nothing kept with a sink
    }
    ASSERT_NO_THROW(Load(script, dst_.name()));
    for (const char* t : {"alltypes", "empty_t", "order items"})
        ExpectSameTable(src_.name(), dst_.name(), t);
}

// With backslash escapes off the script doubles quotes only; the script's
// own SQL_MODE line must then keep NO_BACKSLASH_ESCAPES, or a backslash in a
// value would be read as an escape on load.
TEST_F(RoundTrip, BackslashEscapesOff) {
    auto c = Connect(src_.name());
    c->Options.CheckBackslashes = true;
    c->Execute("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
    TMySqlDump dump;
    Check(dump, *c, true);
    bool modeLine = false;
    for (const auto& l : dump.SQL().Lines())
        modeLine |= l ==
                    "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, "
                    "SQL_MODE='NO_AUTO_VALUE_ON_ZERO,ALLOW_INVALID_DATES,NO_BACKSLASH_ESCAPES' */;";
    EXPECT_TRUE(modeLine);
}

// Data only with AddDrop: TRUNCATE replaces rows already in the target.
TEST_F(RoundTrip, DataOnlyTruncatesFirst) {
    auto c = Connect(src_.name());
    for (const char* t : {"alltypes", "empty_t", "`order items`"}) {
        dst_.Exec(std::string("CREATE TABLE ") + t + " LIKE `" + src_.name() + "`." + t);
        dst_.Exec(std::string("INSERT INTO ") + t + " (id) VALUES (999999)");
    }
    TMySqlDump dump;
    dump.SetObjects({doData});
    dump.SetConnection(c.get());
    dump.Backup();
    ASSERT_NO_THROW(Load(dump.SQL().Text(), dst_.name()));
    for (const char* t : {"alltypes", "empty_t", "order items"})
        ExpectSameTable(src_.name(), dst_.name(), t);
}

// Data only with AddDrop over system-versioned tables, which take no
// TRUNCATE: what the target held goes, its history too, and every version of
// the source's rows comes back with its times.  A table versioned by
// transaction ids gets its current rows (the ids are the target's own).
TEST_F(RoundTrip, DataOnlyReplacesVersionedTables) {
    src_.Exec(
        "CREATE TABLE sv (id INT, v INT) WITH SYSTEM VERSIONING;"
        "INSERT INTO sv VALUES (1, 10), (2, 20);"
        "UPDATE sv SET v = 11 WHERE id = 1;"
        "DELETE FROM sv WHERE id = 2;"
        "CREATE TABLE trx (id INT, v INT,"
        " s BIGINT UNSIGNED GENERATED ALWAYS AS ROW START INVISIBLE,"
        " e BIGINT UNSIGNED GENERATED ALWAYS AS ROW END INVISIBLE,"
        " PERIOD FOR SYSTEM_TIME (s, e)) ENGINE=InnoDB WITH SYSTEM VERSIONING;"
        "INSERT INTO trx VALUES (1, 1);"
        "UPDATE trx SET v = 2;");
    for (const char* t : {"sv", "trx"}) {
        dst_.Exec(std::string("CREATE TABLE ") + t + " LIKE `" + src_.name() + "`." + t);
        dst_.Exec(std::string("INSERT INTO ") + t + " (id, v) VALUES (7, 70)");
        dst_.Exec(std::string("UPDATE ") + t + " SET v = 71");
    }
    auto c = Connect(src_.name());
    TMySqlDump dump;
    dump.SetObjects({doData});
    dump.SetTableNameList({"sv", "trx"});
    dump.SetConnection(c.get());
    dump.Backup();
    ASSERT_NO_THROW(Load(dump.SQL().Text(), dst_.name()));
    const std::string versions =
        "SET time_zone = '+00:00'; SELECT id, v, row_start, row_end FROM sv "
        "FOR SYSTEM_TIME ALL ORDER BY row_start, id";
    EXPECT_EQ(dst_.Exec(versions), src_.Exec(versions));
    EXPECT_EQ(dst_.Exec("SELECT id, v FROM trx FOR SYSTEM_TIME ALL"), "1\t2\n");
}

// INSERT DELAYED needs an engine that has it.
TEST_F(RoundTrip, DelayedInsertsOnMyIsam) {
    src_.Exec(
        "CREATE TABLE my (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=MyISAM DEFAULT CHARSET=latin5");
    src_.Exec("INSERT INTO my SELECT seq, CONCAT('\xFE', seq) FROM seq_1_to_300");
    auto c = Connect(src_.name());
    TMySqlDump dump;
    dump.SetConnection(c.get());
    dump.SetTableNames("my");
    dump.MySqlOptions().SetUseDelayedIns(true);
    dump.Backup();
    for (const auto& l : dump.SQL().Lines()) EXPECT_EQ(l.find("LOCK TABLES"), std::string::npos);
    ASSERT_NO_THROW(Load(dump.SQL().Text(), dst_.name()));
    // Delayed rows are queued; FLUSH makes them visible.
    dbvtest::Sql("FLUSH TABLES", dst_.name());
    ExpectSameTable(src_.name(), dst_.name(), "my");
}

}  // namespace
