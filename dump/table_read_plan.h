// The table read plan: how the rows of one table are read and written,
// decided from the table's catalog entries alone (information_schema.TABLES
// and COLUMNS) and the run's settings.  Which columns are written and how
// each is read (FLOAT widened to DOUBLE, text the session would change read
// a second time as its own bytes), what the SELECT is, which statements
// stand around the rows, how each INSERT starts, and where a statement or a
// transaction of them ends.  No server is asked: the processor reads the
// catalog, makes the plan and runs it (TCustomMySqlDumpProcessor).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dump/dump_props.h"

// The database and the object of a table's name in script form, each part
// unquoted; `defaultDatabase` when the name has no database part.
struct TTableName {
    std::string database;
    std::string object;
};
TTableName SplitTableName(std::string_view name, std::string_view defaultDatabase);

// The condition on information_schema's TABLE_SCHEMA and TABLE_NAME that
// finds the table.  `databaseLiteral` and `objectLiteral` are string
// literals escaped for the session.  With `exactCase` (the server keeps the
// letter case of names) the names must also match byte for byte as utf8mb4.
std::string CatalogCondition(const std::string& databaseLiteral, const std::string& objectLiteral,
                             bool exactCase);
// The table's row of information_schema.TABLES: TABLE_TYPE, CREATE_OPTIONS.
std::string TableCatalogSql(const std::string& condition);
// The table's rows of information_schema.COLUMNS in ordinal order, their
// fields in the order of TColumnInfo; GENERATION_EXPRESSION only when
// `versioned`.
std::string ColumnCatalogSql(const std::string& condition, bool versioned);

// The schema's rows of information_schema.TABLES (TABLE_NAME, TABLE_TYPE,
// CREATE_OPTIONS, ENGINE) and of COLUMNS (TABLE_NAME, then the fields of
// ColumnCatalogSql, by table and ordinal order; GENERATION_EXPRESSION only
// when `versioned`): the catalog of every table of a schema in two
// statements.  `databaseLiteral` as for CatalogCondition.
std::string SchemaTablesSql(const std::string& databaseLiteral, bool exactCase);
std::string SchemaColumnsSql(const std::string& databaseLiteral, bool exactCase, bool versioned);

// What the table's TABLE_TYPE and CREATE_OPTIONS say (letter case ignored).
struct TTableKind {
    bool versioned = false;    // SYSTEM VERSIONED
    bool partitioned = false;  // "partitioned" among the options
};
TTableKind TableKindOf(std::string_view tableType, std::string_view createOptions);

// One row of ColumnCatalogSql's result.
struct TColumnInfo {
    std::string name;                    // COLUMN_NAME, in the session's character set
    std::string utf8_name;               // CAST(COLUMN_NAME AS BINARY): the name as UTF-8
    std::string data_type;               // DATA_TYPE
    std::string extra;                   // EXTRA
    std::string schema_utf8;             // CAST(TABLE_SCHEMA AS BINARY)
    std::string table_utf8;              // CAST(TABLE_NAME AS BINARY)
    std::optional<std::string> charset;  // CHARACTER_SET_NAME; none for NULL
    std::string default_value;           // COLUMN_DEFAULT ("" for NULL)
    bool has_scale = false;              // NUMERIC_SCALE is not NULL
    std::string generation;              // GENERATION_EXPRESSION ("" unless versioned)
};

// True when `create`, the server's SHOW CREATE TABLE text of a base table,
// agrees with the catalog rows `columns` and `kind` read earlier on all a
// read plan depends on: the same columns in the same order, each with its
// type, generated or invisible, its character set, a default reading a
// sequence, ROW START / ROW END; the table versioned and partitioned alike.
// The catalog is not transactional: a table altered after it was read shows
// a definition that disagrees, and is then asked for again.  False whenever
// the text is not understood (the answer is only ever "surely the same").
bool DefinitionAgreesWithCatalog(std::string_view create, const TTableKind& kind,
                                 const std::vector<TColumnInfo>& columns);
// True when `create`, a SHOW CREATE TABLE text, is that of a base table of
// `engine` (as information_schema.TABLES spells it, letter for letter), not
// a view's or a sequence's; false whenever it is not understood.
bool DefinitionShowsTableOf(std::string_view create, std::string_view engine);

// The run's settings that shape a table's read.
struct TTableReadSettings {
    std::string name;               // the table in script form
    std::string script_charset;     // "" when the script declares none
    bool history_writable = false;  // the server takes a script's history rows
    bool truncate = false;          // emptied before its rows (AddDrop without CREATE)
    bool complete_insert = false;   // INSERTs name their columns
    bool quote_names = false;       // every name in the script quoted
    bool add_lock = false;
    bool use_delayed_ins = false;
    bool disable_keys = false;
    TMySqlInsertType insert_type = itInsert;
    std::string row_condition;  // "" or a condition every row read must meet
};

struct TTableReadPlan {
    struct TColumn {
        std::string name;     // in the session's character set, for the script
        std::string utf8;     // quoted, as UTF-8, for the read
        std::string charset;  // the character set of a text that needs its bytes read
    };
    // The field of the read holding a column's own bytes when the session's
    // text would change them (NULL when it would not), or -1; with the
    // column's character set.
    struct TRawText {
        int field = -1;
        std::string charset;
    };
    // How the fields of the read map to the values of each INSERT.
    enum class TColumnSource {
        kWritten,     // the written columns, named in the INSERT's column list
        kResultOwn,   // the result's own table columns, named by the result
        kLeadingAll,  // the leading fields (the written ones, or all of them)
    };

    std::vector<TColumn> written;    // the columns the INSERTs carry, in order
    std::vector<TRawText> raw_text;  // one for each of `written`
    bool versioned = false;
    bool with_history = false;  // every version of every row is read and written
    // Lines before the rows: the table emptied (none unless truncating).
    std::vector<std::string> truncate_lines;
    // Lines that close the section when the table turns out to hold no rows.
    std::vector<std::string> empty_table_lines;
    std::string count_sql;  // the rows' count, for the progress percentages
    std::string read_sql;   // the read of the rows
    // read_sql names the table as the catalog spells it (UTF-8): a name
    // outside the session's character set needs a UTF-8 client for it.
    bool utf8_read = false;
    std::vector<std::string> before_rows;  // after the read's first row came
    std::vector<std::string> after_rows;   // after the last row, "" last
    std::string insert_start;              // "INSERT INTO name" and the like
    TColumnSource source = TColumnSource::kLeadingAll;
};

// The plan for a table of kind `kind` whose catalog gives `columns` (none
// when the catalog does not know the table: then SELECT * is read as it
// comes).  Generated columns are left out; invisible ones are written with
// a column list; FLOAT and DOUBLE(m,d) are read widened ("+ 0e0"); a
// system-versioned table is read FOR SYSTEM_TIME ALL with its ROW START and
// ROW END times when the server takes them and they are times.
TTableReadPlan PlanTableRead(const TTableReadSettings& settings, const TTableKind& kind,
                             const std::vector<TColumnInfo>& columns);

// The start of every INSERT (up to " VALUES") and the fields written for
// each row, once the read's result has `fieldCount` fields.  `ownFields`
// (TMySqlQuery::UpdatableFields) and their names `ownNames` are read only
// for TColumnSource::kResultOwn.
struct TInsertShape {
    std::string prefix;
    std::vector<int> columns;
};
TInsertShape InsertShape(const TTableReadPlan& plan, const TTableReadSettings& settings,
                         int fieldCount, const std::vector<int>& ownFields,
                         const std::vector<std::string>& ownNames);

// Where an extended INSERT ends: after the first row for which the running
// length plus twice that row's length passes 16384 bytes, so that
// statements stay near 16 KiB without a look-ahead; and after the last row.
class TExtendedStatement {
  public:
    static constexpr int64_t kLimit = 16384;
    // A statement begins with a prefix of `prefixSize` bytes.
    void Begin(size_t prefixSize) { length_ = static_cast<int64_t>(prefixSize) + 2; }
    // Counts a row of `rowLength` bytes; true when the statement ends after
    // it (`last`: no row follows).
    // REQUIRES: Begin() has run for this statement.
    bool EndsAfter(int64_t rowLength, bool last) {
        length_ += rowLength + 2;
        return last || length_ > kLimit - 2 * rowLength;
    }

  private:
    int64_t length_ = 0;
};

// Single-row INSERTs in transactions of `batch` rows (none when `batch` is
// 0 or less): row `recNo` (from 1) opens one, and ends one when it is the
// batch's last or the table's (`last`).
inline bool BeginsBatch(int64_t recNo, int64_t batch) {
    return batch > 0 && (recNo - 1) % batch == 0;
}
inline bool EndsBatch(int64_t recNo, int64_t batch, bool last) {
    return batch > 0 && (recNo % batch == 0 || last);
}
