// The table read plan, from catalog rows alone: no server.
#include "dump/table_read_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// A catalog row of table `db`.`t`.
TColumnInfo Col(std::string name, std::string type, std::string extra = "") {
    // The first assignment copies the argument and the second moves it, so the order matters: once
    // moved from, the string no longer reliably holds the name.
    TColumnInfo c;
    c.name = name;
    c.utf8_name = std::move(name);
    c.data_type = std::move(type);
    c.extra = std::move(extra);
    c.schema_utf8 = "db";
    c.table_utf8 = "t";
    return c;
}
// A varchar column with a character set of its own. When a session in the script's character set
// would not carry its text unchanged, the plan adds a second read of the column as raw bytes.
TColumnInfo Text(std::string name, std::string charset) {
    TColumnInfo c = Col(std::move(name), "varchar");
    c.charset = std::move(charset);
    return c;
}
// Sets the default as the text the catalog would show. A default that calls NEXTVAL makes the plan
// leave out LOCK TABLES.
TColumnInfo WithDefault(TColumnInfo c, std::string fallback) {
    c.default_value = std::move(fallback);
    return c;
}
// Marks the type as written with a scale, which tells DOUBLE(m,d) from plain DOUBLE. The flag
// alone does not widen a column: the cases expect a DECIMAL with scale to be read as it is.
TColumnInfo WithScale(TColumnInfo c) {
    c.has_scale = true;
    return c;
}
// A start or end column of system versioning, marked by its generation text, "ROW START" or "ROW
// END". The type decides how the table is read: timestamp columns mean history by time, which can
// be dumped, while bigint columns hold transaction ids, and then only current rows are read.
TColumnInfo Period(std::string name, std::string type, std::string generation) {
    TColumnInfo c = Col(std::move(name), std::move(type));
    c.generation = std::move(generation);
    return c;
}

// The braces fill versioned first and partitioned second; the empty pair leaves both false.
const TTableKind kPlain{};
const TTableKind kVersioned{true, false};
const TTableKind kVersionedPartitioned{true, true};

// Saves the session's value and switches the setting on in one statement. The old value has to be
// kept in the user variable here, because kHistoryOff puts back whatever that variable holds.
constexpr const char* kHistoryOn =
    "SET @OLD_SYSTEM_VERSIONING_INSERT_HISTORY=@@SYSTEM_VERSIONING_INSERT_HISTORY, "
    "SYSTEM_VERSIONING_INSERT_HISTORY=1;";
constexpr const char* kHistoryOff =
    "SET SYSTEM_VERSIONING_INSERT_HISTORY=@OLD_SYSTEM_VERSIONING_INSERT_HISTORY;";

// What a plan says, and the INSERT it gives for a read of `fields` fields.
struct Case {
    // Printed through SCOPED_TRACE, so a failure inside the shared loop names its case.
    const char* what;
    std::function<void(TTableReadSettings&)> set;
    TTableKind kind;
    std::vector<TColumnInfo> columns;
    // The number of fields in the result, handed to InsertShape separately from the catalog rows.
    // It can exceed the written columns when a text is read twice, or fall short of them, as in
    // the last case.
    int fields;
    std::string read;
    std::string prefix;
    std::vector<int> written;  // the fields each row writes
    // The three defaulted members describe a plain table without lock or key statements: nothing
    // before the rows, one empty line after them, and a count without FOR SYSTEM_TIME ALL. A case
    // with history has to give all three.
    Lines before = {};
    Lines after = {""};
    std::string count = "SELECT COUNT(*) FROM t";
};

// The settings each case starts from. History is writable, so a versioned table is read with its
// history unless a case turns that off, and utf8mb4 is the script's character set, so text in
// another set such as big5 or latin1 is a candidate for a second read.
TTableReadSettings Base() {
    TTableReadSettings s;
    s.name = "t";
    s.script_charset = "utf8mb4";
    s.history_writable = true;
    return s;
}

// Each case changes the base settings, plans the read from its catalog rows and then derives the
// INSERT for a result of the given width. The read, the count, the surrounding statements, the
// INSERT prefix and the written fields are checked together, because they have to agree: a column
// list that names other columns than the fields written would put values in the wrong place.
TEST(TableReadPlan, Cases) {
    auto none = [](TTableReadSettings&) {};
    const std::vector<Case> cases = {
        {"plain columns: SELECT *, no column list",
         none,
         kPlain,
         {Col("id", "int"), Col("v", "varchar")},
         2,
         "SELECT * FROM `db`.`t`",
         "INSERT INTO t VALUES",
         {0, 1}},
        {"complete inserts name the written columns",
         [](auto& s) { s.complete_insert = true; },
         kPlain,
         {Col("id", "int"), Col("a b", "int")},
         2,
         "SELECT * FROM `db`.`t`",
         "INSERT INTO t(id, `a b`) VALUES",
         {0, 1}},
        {"quoted names",
         [](auto& s) { s.complete_insert = s.quote_names = true; },
         kPlain,
         {Col("id", "int")},
         1,
         "SELECT * FROM `db`.`t`",
         "INSERT INTO t(`id`) VALUES",
         {0}},
        {"generated columns are not read, the others are listed",
         none,
         kPlain,
         {Col("id", "int"), Col("g", "int", "VIRTUAL GENERATED"),
          Col("s", "int", "STORED GENERATED"), Col("p", "int", "PERSISTENT GENERATED")},
         1,
         "SELECT `id` FROM `db`.`t`",
         "INSERT INTO t(id) VALUES",
         {0}},
        {"invisible columns are read by name and listed",
         none,
         kPlain,
         {Col("id", "int"), Col("h", "int", "INVISIBLE")},
         2,
         "SELECT `id`,`h` FROM `db`.`t`",
         "INSERT INTO t(id, h) VALUES",
         {0, 1}},
        {"FLOAT and DOUBLE(m,d) widened, plain DOUBLE not; no column list",
         none,
         kPlain,
         {Col("f", "float"), WithScale(Col("d2", "double")), Col("d", "double"),
          WithScale(Col("n", "decimal"))},
         4,
         "SELECT `f` + 0e0,`d2` + 0e0,`d`,`n` FROM `db`.`t`",
         "INSERT INTO t VALUES",
         {0, 1, 2, 3}},
        {"a backtick in a name is doubled in the read",
         none,
         kPlain,
         {Col("a`b", "float")},
         1,
         "SELECT `a``b` + 0e0 FROM `db`.`t`",
         "INSERT INTO t VALUES",
         {0}},
        {"text the session would change is read again as its bytes, after the written",
         none,
         kPlain,
         {Col("id", "int"), Text("b", "BIG5"), Text("l", "latin1")},
         4,
         "SELECT `id`,`b`,`l`,IF(CAST(`b` AS BINARY) = CAST(CONVERT(CONVERT(`b` USING utf8mb4) "
         "USING big5) AS BINARY), NULL, CAST(`b` AS BINARY)) FROM `db`.`t`",
         "INSERT INTO t VALUES",
         {0, 1, 2}},
        {"no script character set: no second read",
         [](auto& s) { s.script_charset.clear(); },
         kPlain,
         {Text("b", "big5")},
         1,
         "SELECT * FROM `db`.`t`",
         "INSERT INTO t VALUES",
         {0}},
        {"versioned by time: history read with the server's period columns",
         none,
         kVersioned,
         {Col("id", "int")},
         3,
         "SELECT `id`,`row_start`,`row_end` FROM `db`.`t` FOR SYSTEM_TIME ALL WHERE "
         "`row_start` < `row_end`",
         "INSERT INTO t(id, row_start, row_end) VALUES",
         {0, 1, 2},
         {kHistoryOn},
         {kHistoryOff, ""},
         "SELECT COUNT(*) FROM t FOR SYSTEM_TIME ALL"},
        {"versioned by time with named period columns",
         none,
         kVersioned,
         {Col("id", "int"), Period("rs", "timestamp", "ROW START"),
          Period("re", "timestamp", "ROW END")},
         3,
         "SELECT `id`,`rs`,`re` FROM `db`.`t` FOR SYSTEM_TIME ALL WHERE `rs` < `re`",
         "INSERT INTO t(id, rs, re) VALUES",
         {0, 1, 2},
         {kHistoryOn},
         {kHistoryOff, ""},
         "SELECT COUNT(*) FROM t FOR SYSTEM_TIME ALL"},
        {"versioned by transaction id: current rows only, the ids left to the server",
         none,
         kVersioned,
         {Col("id", "int"), Period("rs", "bigint", "ROW START"), Period("re", "bigint", "ROW END")},
         1,
         "SELECT * FROM `db`.`t`",
         "INSERT INTO t VALUES",
         {0}},
        {"a server that takes no history: current rows only",
         [](auto& s) { s.history_writable = false; },
         kVersioned,
         {Col("id", "int")},
         1,
         "SELECT * FROM `db`.`t`",
         "INSERT INTO t VALUES",
         {0}},
        {"a row condition",
         [](auto& s) { s.row_condition = "id > 1"; },
         kPlain,
         {Col("id", "int")},
         1,
         "SELECT * FROM `db`.`t` WHERE (id > 1)",
         "INSERT INTO t VALUES",
         {0}},
        {"a row condition with history",
         [](auto& s) { s.row_condition = "id > 1"; },
         kVersioned,
         {Col("id", "int")},
         3,
         "SELECT `id`,`row_start`,`row_end` FROM `db`.`t` FOR SYSTEM_TIME ALL WHERE "
         "`row_start` < `row_end` AND (id > 1)",
         "INSERT INTO t(id, row_start, row_end) VALUES",
         {0, 1, 2},
         {kHistoryOn},
         {kHistoryOff, ""},
         "SELECT COUNT(*) FROM t FOR SYSTEM_TIME ALL"},
        {"lock and keys: in this order around the rows",
         [](auto& s) { s.add_lock = s.disable_keys = true; },
         kVersioned,
         {Col("id", "int")},
         3,
         "SELECT `id`,`row_start`,`row_end` FROM `db`.`t` FOR SYSTEM_TIME ALL WHERE "
         "`row_start` < `row_end`",
         "INSERT INTO t(id, row_start, row_end) VALUES",
         {0, 1, 2},
         {kHistoryOn, "LOCK TABLES t WRITE;", "/*!40000 ALTER TABLE t DISABLE KEYS */;"},
         {"/*!40000 ALTER TABLE t ENABLE KEYS */;", "UNLOCK TABLES;", kHistoryOff, ""},
         "SELECT COUNT(*) FROM t FOR SYSTEM_TIME ALL"},
        {"delayed inserts take no lock",
         [](auto& s) { s.add_lock = s.use_delayed_ins = true; },
         kPlain,
         {Col("id", "int")},
         1,
         "SELECT * FROM `db`.`t`",
         "INSERT DELAYED INTO t VALUES",
         {0}},
        {"a default that reads a sequence: no lock",
         [](auto& s) { s.add_lock = true; },
         kPlain,
         {WithDefault(Col("id", "int"), "NEXTVAL(`db`.`s1`)")},
         1,
         "SELECT * FROM `db`.`t`",
         "INSERT INTO t VALUES",
         {0}},
        {"a partitioned versioned table: no lock",
         [](auto& s) { s.add_lock = true; },
         kVersionedPartitioned,
         {Col("id", "int")},
         3,
         "SELECT `id`,`row_start`,`row_end` FROM `db`.`t` FOR SYSTEM_TIME ALL WHERE "
         "`row_start` < `row_end`",
         "INSERT INTO t(id, row_start, row_end) VALUES",
         {0, 1, 2},
         {kHistoryOn},
         {kHistoryOff, ""},
         "SELECT COUNT(*) FROM t FOR SYSTEM_TIME ALL"},
        {"INSERT IGNORE",
         [](auto& s) { s.insert_type = itInsertIgnore; },
         kPlain,
         {Col("id", "int")},
         1,
         "SELECT * FROM `db`.`t`",
         "INSERT IGNORE INTO t VALUES",
         {0}},
        {"REPLACE DELAYED",
         [](auto& s) {
             // Both settings are changed, since the delayed keyword is chosen apart from the verb
             // and follows it: REPLACE DELAYED INTO.
             s.insert_type = itReplaceInto;
             s.use_delayed_ins = true;
         },
         kPlain,
         {Col("id", "int")},
         1,
         "SELECT * FROM `db`.`t`",
         "REPLACE DELAYED INTO t VALUES",
         {0}},
        {"an unknown insert type writes INSERT",
         [](auto& s) { s.insert_type = static_cast<TMySqlInsertType>(7); },
         kPlain,
         {Col("id", "int")},
         1,
         "SELECT * FROM `db`.`t`",
         "INSERT INTO t VALUES",
         {0}},
        {"no catalog rows: SELECT * by the script's name, every field",
         none,
         kPlain,
         {},
         3,
         "SELECT * FROM t",
         "INSERT INTO t VALUES",
         {0, 1, 2}},
        {"no catalog rows, complete inserts: the result's own columns",
         [](auto& s) { s.complete_insert = true; },
         kPlain,
         {},
         3,
         "SELECT * FROM t",
         "INSERT INTO t(a, `b c`) VALUES",
         {0, 2}},
        {"a read with fewer fields than written columns writes the fields there are",
         [](auto& s) { s.complete_insert = true; },
         kPlain,
         {Col("a", "int"), Col("b", "int")},
         1,
         "SELECT * FROM `db`.`t`",
         "INSERT INTO t(a, b) VALUES",
         {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so that a setting changed by one case cannot reach the next.
        TTableReadSettings s = Base();
        c.set(s);
        const TTableReadPlan plan = PlanTableRead(s, c.kind, c.columns);
        EXPECT_EQ(plan.read_sql, c.read);
        EXPECT_EQ(plan.count_sql, c.count);
        EXPECT_EQ(plan.before_rows, c.before);
        EXPECT_EQ(plan.after_rows, c.after);
        // No case sets truncate, so neither list may hold a line here; the Truncate test covers
        // the other side.
        EXPECT_TRUE(plan.truncate_lines.empty());
        EXPECT_TRUE(plan.empty_table_lines.empty());
        // Only a plan made from catalog rows reads with the UTF-8 names. Without rows it falls
        // back to SELECT * from the name as the script writes it.
        EXPECT_EQ(plan.utf8_read, !c.columns.empty());
        // The two lists run in parallel: a written column without a second read still has its
        // raw_text entry.
        EXPECT_EQ(plan.raw_text.size(), plan.written.size());
        // The last two arguments stand for the result's own usable fields and their names. They
        // count only when there are no catalog rows and complete inserts are on: of three fields,
        // 0 and 2 are then written as a and `b c`. With catalog rows the column list comes from
        // the plan.
        const TInsertShape shape = InsertShape(plan, s, c.fields, {0, 2}, {"a", "b c"});
        EXPECT_EQ(shape.prefix, c.prefix);
        EXPECT_EQ(shape.columns, c.written);
    }
}

// The second read of a text's bytes: which written column it stands for,
// at which field, in which character set (as the server names it, lower
// case).
TEST(TableReadPlan, RawTextFields) {
    // The generated column g is not read, so a, id, u and c take fields 0 to 3. The second reads
    // follow in column order: a gets field 4 and c gets field 5.
    const TTableReadPlan plan =
        PlanTableRead(Base(), kPlain,
                      {Text("a", "big5"), Col("id", "int"), Col("g", "int", "VIRTUAL GENERATED"),
                       Text("u", "utf8mb3"), Text("c", "CP1250")});
    // These have to be assertions that stop the test, because the lines below index into the list.
    ASSERT_EQ(plan.written.size(), 4u);
    ASSERT_EQ(plan.raw_text.size(), 4u);
    EXPECT_EQ(plan.raw_text[0].field, 4);
    EXPECT_EQ(plan.raw_text[0].charset, "big5");
    // An int column has no character set, so there are no bytes to read again; -1 says so.
    EXPECT_EQ(plan.raw_text[1].field, -1);
    EXPECT_EQ(plan.raw_text[2].field, -1);  // utf8mb3 survives a utf8mb4 session
    EXPECT_EQ(plan.raw_text[3].field, 5);
    // The catalog row says CP1250; the plan gives the name in lower case.
    EXPECT_EQ(plan.raw_text[3].charset, "cp1250");
    // A latin5 session keeps only its own character set.
    TTableReadSettings latin5 = Base();
    // Two columns are written here, at fields 0 and 1, so the only second read, that of b, lands
    // at field 2. Text in latin5 comes through a latin5 session unchanged and needs none.
    latin5.script_charset = "latin5";
    const TTableReadPlan other =
        PlanTableRead(latin5, kPlain, {Text("a", "latin5"), Text("b", "latin1")});
    EXPECT_EQ(other.raw_text[0].field, -1);
    EXPECT_EQ(other.raw_text[1].field, 2);
    // The inner CONVERT goes to the session's character set and the outer one back to the
    // column's. Comparing the result with the original bytes shows whether the trip loses
    // anything.
    EXPECT_NE(other.read_sql.find("CONVERT(CONVERT(`b` USING latin5) USING latin1)"),
              std::string::npos)
        << other.read_sql;
}

TEST(TableReadPlan, Truncate) {
    struct {
        TTableKind kind;
        // For a versioned table the order of the two statements matters: DELETE turns the current
        // rows into history, so DELETE HISTORY has to come second to remove those as well.
        Lines lines;
    } cases[] = {
        {kPlain, {"TRUNCATE TABLE t;"}},
        // A versioned table takes no TRUNCATE.
        {kVersioned, {"DELETE FROM t;", "DELETE HISTORY FROM t;"}},
    };
    for (const auto& c : cases) {
        TTableReadSettings s = Base();
        s.truncate = true;
        const TTableReadPlan plan = PlanTableRead(s, c.kind, {Col("id", "int")});
        EXPECT_EQ(plan.truncate_lines, c.lines);
        // With truncate set, a table without rows still gets one empty line, whereas the cases
        // without truncate expect no line at all.
        EXPECT_EQ(plan.empty_table_lines, Lines{""});
    }
}

// Checks the helpers around the plan: splitting a table name, the catalog queries, and the table
// kind taken from the catalog's type and options.
TEST(TableReadPlan, NamesAndCatalog) {
    struct {
        const char* name;
        const char* database;
        const char* object;
    } cases[] = {
        {"t", "cur", "t"},           {"`t`", "cur", "t"},
        {"other.t", "other", "t"},   {"`a.b`.`c``d`", "a.b", "c`d"},
        {"`db`.`x.y`", "db", "x.y"},
    };
    // A name without a database takes the current one, "cur". Only a dot outside backticks
    // separates the parts, and a doubled backtick inside them becomes one: `a.b`.`c``d` gives a.b
    // and c`d.
    for (const auto& c : cases) {
        const TTableName n = SplitTableName(c.name, "cur");
        EXPECT_EQ(n.database, c.database) << c.name;
        EXPECT_EQ(n.object, c.object) << c.name;
    }
    // The names are passed as finished SQL literals, quotes included, and go into the condition as
    // they are.
    EXPECT_EQ(CatalogCondition("'d'", "'t'", false), "TABLE_SCHEMA = 'd' AND TABLE_NAME = 't'");
    // With the last argument set, the condition must contain a comparison of the name's utf8mb4
    // bytes. Bytes tell T from t, which a comparison under a case-insensitive collation does not.
    EXPECT_NE(CatalogCondition("'d'", "'t'", true)
                  .find("CAST(TABLE_NAME AS BINARY) = CAST(CONVERT('t' USING utf8mb4) AS BINARY)"),
              std::string::npos);
    // The generation expression may be asked for only when the flag is set. The " FROM" in the
    // second search text also pins it as the last selected column.
    EXPECT_EQ(ColumnCatalogSql("w", false).find("GENERATION_EXPRESSION"), std::string::npos);
    EXPECT_NE(ColumnCatalogSql("w", true).find(", GENERATION_EXPRESSION FROM"), std::string::npos);

    // Versioned and partitioned are found independently, the first from the type and the second
    // from the options. The type is matched in either case, and "partitioned" counts after other
    // options as well.
    struct {
        const char* type;
        const char* options;
        bool versioned;
        bool partitioned;
    } kinds[] = {
        {"BASE TABLE", "", false, false},
        {"SYSTEM VERSIONED", "", true, false},
        {"system versioned", "PARTITIONED", true, true},
        {"BASE TABLE", "row_format=FIXED partitioned", false, true},
        {"VIEW", "", false, false},
    };
    for (const auto& k : kinds) {
        const TTableKind kind = TableKindOf(k.type, k.options);
        EXPECT_EQ(kind.versioned, k.versioned) << k.type << " " << k.options;
        EXPECT_EQ(kind.partitioned, k.partitioned) << k.type << " " << k.options;
    }
}

// Rows per extended INSERT for rows of one length each, after a 20-byte
// prefix: a statement ends after the row that takes the running length past
// 16384 less twice that row's length.
TEST(TableReadPlan, ExtendedStatementsEndNear16KiB) {
    // For rows of 5000 bytes the running length after one row is 22 + 5002 = 5024, below 16384 -
    // 10000 = 6384, so the statement goes on; after two it is 10026 and the statement ends. Rows
    // of 8000 bytes leave a limit of only 384, which the first row already passes.
    struct {
        int64_t row;
        int rows;
        std::vector<int> statements;  // rows in each statement
    } cases[] = {
        {100, 400, {159, 159, 82}},  // 22 + 159 * 102 > 16384 - 200
        {5000, 5, {2, 2, 1}},
        {8000, 3, {1, 1, 1}},  // a row of half the limit stands alone
        {10, 1, {1}},          // the last row ends its statement
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        std::vector<int> statements;
        TExtendedStatement s;
        bool open = false;
        // Begin() starts the count at the prefix length and is called only when no statement is
        // open. EndsAfter() has to be called once for each row, in order, since that call is how
        // the statement learns the row's length.
        for (int r = 0; r < c.rows; ++r) {
            if (!open) {
                s.Begin(20);
                statements.push_back(0);
                open = true;
            }
            ++statements.back();
            // The second argument marks the table's last row, which ends the statement however
            // short it is.
            if (s.EndsAfter(c.row, r + 1 == c.rows)) open = false;
        }
        EXPECT_EQ(statements, c.statements);
    }
}

// Draws each run as a string, so that a BEGIN without its COMMIT shows at once. With batches of 3
// and 7 rows, BEGIN comes before rows 1, 4 and 7 and COMMIT after rows 3, 6 and 7. A batch size of
// zero or less writes neither.
TEST(TableReadPlan, SingleRowTransactions) {
    struct {
        int64_t batch;
        int rows;
        std::string shape;  // B: BEGIN before the row, C: COMMIT after it
    } cases[] = {
        {0, 3, "rrr"},   {-1, 2, "rr"},  {1, 2, "BrCBrC"}, {3, 7, "BrrrCBrrrCBrC"},
        {3, 3, "BrrrC"}, {5, 2, "BrrC"},  // the table's last row ends the batch
    };
    for (const auto& c : cases) {
        std::string shape;
        // Record numbers start at 1; counting from 0 would shift the batch borders.
        for (int64_t recNo = 1; recNo <= c.rows; ++recNo) {
            if (BeginsBatch(recNo, c.batch)) shape += 'B';
            shape += 'r';
            // When the last row also fills its batch, as with 3 rows in batches of 3, there is
            // still a single COMMIT.
            if (EndsBatch(recNo, c.batch, recNo == c.rows)) shape += 'C';
        }
        EXPECT_EQ(shape, c.shape) << c.batch << " " << c.rows;
    }
}

}  // namespace

namespace {

// What the server's SHOW CREATE TABLE shows, checked against catalog rows
// read earlier: any change a plan depends on makes them disagree.
TEST(DefinitionAgreesWithCatalog, OnlyAnUnchangedDefinitionAgrees) {
    // The text mixes what the comparison has to sort out: `ad` names no character set and takes
    // the table's latin5, `b``q` has a doubled backtick, and the PRIMARY KEY line is not a column.
    const std::string create =
        "CREATE TABLE `t` (\n"
        "  `id` int(11) NOT NULL,\n"
        "  `ad` varchar(20) DEFAULT NULL,\n"
        "  `b``q` varchar(5) CHARACTER SET big5 COLLATE big5_chinese_ci DEFAULT NULL,\n"
        "  `d` double(8,2) DEFAULT NULL,\n"
        "  `g` int(11) GENERATED ALWAYS AS (`id` * 2) VIRTUAL,\n"
        "  `h` int(11) DEFAULT NULL INVISIBLE,\n"
        "  PRIMARY KEY (`id`)\n"
        ") ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci";
    // In the order of the definition. The changes below pick columns by index, so a column
    // inserted here would shift what they alter.
    const std::vector<TColumnInfo> catalog = {Col("id", "int"),
                                              Text("ad", "latin5"),
                                              Text("b`q", "big5"),
                                              WithScale(Col("d", "double")),
                                              Col("g", "int", "VIRTUAL GENERATED"),
                                              Col("h", "int", "INVISIBLE")};
    // The empty kind means neither versioned nor partitioned, which matches a definition that
    // mentions neither.
    EXPECT_TRUE(DefinitionAgreesWithCatalog(create, {}, catalog));
    struct Case {
        const char* what;
        // Alters one thing in a copy of the catalog rows or in the kind, so that a failure points
        // to the one difference that went unnoticed.
        std::function<void(std::vector<TColumnInfo>&, TTableKind&)> change;
    };
    // The type "var" is a true prefix of varchar, so the comparison must cover the whole type
    // name. The case "the table's charset" changes a column that inherits its set, so the default
    // at the end of the definition has to be looked at too.
    const Case cases[] = {
        {"a column more", [](auto& c, auto&) { c.push_back(Col("w", "int")); }},
        {"a column less", [](auto& c, auto&) { c.pop_back(); }},
        {"renamed", [](auto& c, auto&) { c[1].name = "ad2"; }},
        {"another type", [](auto& c, auto&) { c[0].data_type = "float"; }},
        {"a prefix of the type", [](auto& c, auto&) { c[1].data_type = "var"; }},
        {"double without scale", [](auto& c, auto&) { c[3].has_scale = false; }},
        {"not generated", [](auto& c, auto&) { c[4].extra = ""; }},
        {"not invisible", [](auto& c, auto&) { c[5].extra = ""; }},
        {"another charset", [](auto& c, auto&) { c[2].charset = "utf8mb4"; }},
        {"the table's charset", [](auto& c, auto&) { c[1].charset = "utf8mb4"; }},
        {"a charset where none was", [](auto& c, auto&) { c[0].charset = "big5"; }},
        {"a sequence default", [](auto& c, auto&) { c[0].default_value = "nextval(`s`)"; }},
        {"versioned", [](auto&, auto& k) { k.versioned = true; }},
        {"partitioned", [](auto&, auto& k) { k.partitioned = true; }},
    };
    for (const Case& k : cases) {
        // A fresh copy, because the change works in place and the next case needs the agreeing
        // rows again.
        std::vector<TColumnInfo> columns = catalog;
        TTableKind kind;
        k.change(columns, kind);
        EXPECT_FALSE(DefinitionAgreesWithCatalog(create, kind, columns)) << k.what;
    }
    // A sequence has no column list, and there are no catalog rows either. Two empty lists must
    // not pass for agreement.
    EXPECT_FALSE(DefinitionAgreesWithCatalog("CREATE SEQUENCE `s` start with 1", {}, {}));
    EXPECT_FALSE(DefinitionAgreesWithCatalog("", {}, catalog));
}

}  // namespace

namespace {

// The engine name must match as a whole and must belong to a table definition.
TEST(DefinitionShowsTableOf, TheEngineOfABaseTableOnly) {
    const std::string table =
        "CREATE TABLE `t` (\n  `id` int(11) NOT NULL\n) ENGINE=InnoDB DEFAULT CHARSET=latin5";
    EXPECT_TRUE(DefinitionShowsTableOf(table, "InnoDB"));
    EXPECT_FALSE(DefinitionShowsTableOf(table, "MyISAM"));
    // A mere beginning of the engine's name does not match, and neither does an empty name.
    EXPECT_FALSE(DefinitionShowsTableOf(table, "Inno"));
    EXPECT_FALSE(DefinitionShowsTableOf(table, ""));
    // Here the engine name is the last thing in the text, so the end of the text has to close it
    // just as a space does.
    EXPECT_TRUE(DefinitionShowsTableOf("CREATE TABLE `m` (\n  `id` int(11)\n) ENGINE=MRG_MyISAM",
                                       "MRG_MyISAM"));
    EXPECT_FALSE(DefinitionShowsTableOf("CREATE ALGORITHM=UNDEFINED VIEW `v` AS select 1 AS `id`",
                                        "InnoDB"));
    // The engine clause is there, but the statement creates a sequence. The kind of statement has
    // to be checked as well as the clause.
    EXPECT_FALSE(DefinitionShowsTableOf(
        "CREATE SEQUENCE `s` start with 1 minvalue 1 maxvalue 9 increment by 1 cache 1000 "
        "nocycle ENGINE=InnoDB",
        "InnoDB"));
    // An engine named only in a column's comment is not the table's.
    EXPECT_FALSE(DefinitionShowsTableOf(
        "CREATE TABLE `t` (\n  `c` int COMMENT ' ENGINE=InnoDB '\n) ENGINE=Aria", "InnoDB"));
}

}  // namespace
