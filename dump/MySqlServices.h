// The MySQL processor base of the dump writer: the loop over tables and
// views, table definitions and the rows of tables.  Its parts have headers of
// their own, included here for the processor's users: identifier rules
// (sql_identifiers.h), value literals (sql_literals.h), the settings pushed
// to it (dump_props.h), the reading session and the script's settings lines
// (dump_session.h), and how a table's rows are read and written
// (table_read_plan.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dump/DbDump.h"
#include "dump/dump_props.h"
#include "dump/dump_session.h"
#include "dump/sql_identifiers.h"
#include "dump/sql_literals.h"
#include "dump/table_read_plan.h"

// One table's entries in a schema's catalog.
struct TCatalogTable {
    std::string engine;  // "" for a view
    TTableKind kind;
    std::vector<TColumnInfo> columns;
    bool ambiguous = false;  // another table has the same name in the session's text
};
// The catalog of one database (information_schema's TABLES and COLUMNS of
// its tables), as a session of `charset` reads it.
struct TSchemaCatalog {
    std::string database;
    std::string charset;
    std::map<std::string, TCatalogTable> tables;  // by name, in the session's text
};

// A schema's catalog read once for several dump components that read one
// database side by side, each on a session of its own (TDbDump::
// SharedCatalog): the first that needs it reads it on its session, the
// others wait for it and use it as well.  The sessions are of one server,
// and a catalog is used only by those of the character set it was read in.
// Safe to use from several threads.
//
// Made for dumps that each read in a transaction of their own, all of one
// snapshot and kept open until every dump is done (`heldDefinitions`), it
// also keeps which tables one of them found as the catalog says (their
// definitions agreed with it) and began to read the rows of: the server
// then keeps each such table's definition as it is until those
// transactions end (a reader's metadata lock), and a dump of only the rows
// of such a table need not ask for its catalog entries again.
class TSharedSchemaCatalog {
  public:
    explicit TSharedSchemaCatalog(bool heldDefinitions = false)
        : held_definitions_(heldDefinitions) {}

    // The kept catalog when it is of `database` and `charset`; else the one
    // `read` gives (while the others wait), kept from then on.  A failure of
    // `read` keeps nothing and is thrown.
    std::shared_ptr<const TSchemaCatalog> Get(const std::string& database,
                                              const std::string& charset,
                                              const std::function<TSchemaCatalog()>& read);
    // Reads the catalog of `database` on `connection` as a dump on it would
    // read it (the columns on `columnsOn` at the same time, when given and
    // of the same character set), and keeps it: for a run with sessions
    // that are free before its dumps begin.  Throws EMySqlError when the
    // server refuses.
    // REQUIRES: the connections are open; nothing else reads on them
    // meanwhile.
    void ReadNow(TMySqlConnection& connection, const std::string& database,
                 TMySqlConnection* columnsOn = nullptr);

    // Notes that a dump found `table` of `catalog` as the catalog says and
    // began to read its rows; nothing unless made with `heldDefinitions`,
    // or when `catalog` is no longer the kept one.
    void Confirm(const TSchemaCatalog* catalog, const std::string& table);
    // True when Confirm noted `table` of `catalog`, the kept catalog.
    bool Confirmed(const TSchemaCatalog* catalog, const std::string& table);

  private:
    const bool held_definitions_;
    std::mutex mutex_;
    std::shared_ptr<const TSchemaCatalog> kept_;
    std::set<std::string> confirmed_;  // of kept_
};

// The MySQL processor base: session settings, the loop over tables and
// views, table definitions and table rows.
class TCustomMySqlDumpProcessor : public TDbDumpProcessor, public TMySqlDumpSettings {
  public:
    explicit TCustomMySqlDumpProcessor(TDbDump& owner);
    ~TCustomMySqlDumpProcessor() override;

    // The settings (TMySqlDumpSettings) are pushed by the component.

    // Runs the frame of a run with the reading session set for it: time zone
    // +00:00 and a known sql_mode, put back afterwards on every path.  The
    // script declares the connection's character set, or utf8mb4 while the
    // connection is in Unicode mode (whose utf8mb4 session the run reads
    // through); the connection's settings are not changed.
    //
    // Inside a series (BeginSeries) the session is set once for the whole
    // series instead, and the catalog of the connection's database is read
    // once for all its runs.
    void Backup() override;
    // Begins a series of runs (Backup() calls) on the connection's current
    // session: the reading session is set now, as Backup() would set it,
    // and put back by EndSeries (or when the processor goes); the tables'
    // catalog entries are read at the first table of the series, for every
    // table of the database at once.  A run on another session (the link
    // was opened again) sets its own as outside a series.
    // REQUIRES: the connection is open; no series is going on.
    void BeginSeries();
    // Puts the session of the series back.  Throws EMySqlError when the
    // server refuses; nothing when no series is going on.
    void EndSeries();
    std::unique_ptr<TMySqlQuery> CreateQuery() override;
    void AddSettings() override;
    void RestoreSettings() override;
    void BackupObjects() override;
    bool SetProp(int identifier, const TDumpPropValue& value) override;
    bool GetProp(int identifier, TDumpPropValue& value) const override;

    // Appends a line that carries values, its bytes as read (not cut at LF);
    // after AddDataPart, the line's last part.
    void AddDataLine(std::string_view line);
    // A leading part of a line that carries values (see TSqlLines::AddPart).
    void AddDataPart(std::string_view part);

    bool UnicodeMode() const { return unicode_; }
    const std::string& ScriptCharset() const { return script_charset_; }

    // True when `name` (script form) is a view, by the run's status listing.
    // Names are compared exactly when the server keeps their letter case
    // (lower_case_table_names 0), else ignoring ASCII case.
    bool IsView(const std::string& name, const std::vector<std::string>& runNames);
    // True when the object IsView() looked up last has an engine whose rows
    // live elsewhere (MERGE, FEDERATED, CONNECT, SPIDER): no data section.
    bool RowsLiveElsewhere() const;
    // Definition section, then (unless `withData` is false) data section, of
    // one object.
    void BackupTable(std::string name, int position, bool isView, bool withData = true);

  protected:
    void BackupTablesAndViews();
    // The positions `views` (into `entries`) in the order the views can be
    // restored: each after the views its definition reads.
    template <class E>
    std::vector<size_t> ViewOrder(const std::vector<E>& entries, const std::vector<size_t>& views);
    // The data section of one table: its read plan made and run.
    void BackupTableData(const std::string& name, int position);
    // The read plan of the table `settings` names, from the server's catalog:
    // from the schema's catalog read once for the run (or series) when the
    // table's definition read just before (`definition`, its SHOW CREATE
    // text, "" when none was read) agrees with it, else asked for the table
    // alone.
    // A table whose rows a dump sharing the catalog began to read after
    // finding its definition as the catalog says (TSharedSchemaCatalog::
    // Confirmed) is planned by the catalog alone: the rows of a table read
    // in parts on several sessions cost one statement a part.
    TTableReadPlan ReadPlan(const TTableReadSettings& settings, std::string_view definition);
    void WriteExtendedRows(TMySqlQuery& query, const std::string& name, int position,
                           int64_t rowCount, const std::string& prefix);
    void WriteSingleRows(TMySqlQuery& query, const std::string& name, int position,
                         int64_t rowCount, const std::string& prefix);
    // Appends " (", the row's values and ")" to `out`, which holds the
    // line's text so far.  Once `out` holds kRowPieceSize bytes or more, in
    // the middle of a value too, its text goes out as a leading part of the
    // line (AddDataPart) and `out` is emptied.  Returns the length of the
    // row's text: what went out and what `out` gained.
    size_t AppendRow(std::string& out, const TMySqlQuery& query, const std::vector<int>& columns);
    // Runs `sql` on the reading dataset and returns column `column` of its
    // first row ("" when there is none); the dataset is closed afterwards.
    std::string FirstValue(const std::string& sql, int column);
    TEscapeSettings EscapeSettings() const;
    // The SQL mode the script sets for its tables and rows.
    std::string ScriptSqlMode() const;
    // `bytes` as a string literal for a statement sent to the server, escaped
    // by the client library for the session's character set and sql_mode
    // (the script's own escaping may differ from the session's).
    std::string ServerString(std::string_view bytes);
    int ListLength() const { return list_length_; }
    // The statement (without its end) that makes a view, routine, trigger or
    // event under the character set and collation it was made with
    // (`client`, `connection`, as SHOW CREATE gives them), or "" when those
    // are the script's own.  A text with other than ASCII characters is read
    // in the script's character set whatever `client` says: its bytes are
    // the script's (UTF-8 bytes also read as utf8mb3 when they need no four).
    // After the object, ScriptCharsetSetting() puts the script's back.
    // REQUIRES: ReadScriptCollation() was called in this run, outside an
    // open query of Query().
    void ReadScriptCollation();
    std::string ObjectCharsetSetting(const std::string& client, const std::string& connection,
                                     std::string_view text);
    std::string ScriptCharsetSetting() const;

    TLiteralSettings literal_;

  private:
    // The size at which a row's text so far goes out as a part of its line.
    static constexpr size_t kRowPieceSize = 256 << 10;

    // The entry of `table` in the schema's catalog (read now if it was not),
    // or null when the table is not one it can answer for.
    const TCatalogTable* CatalogEntry(const TTableName& table);
    // The entry of `table` when this session is in a series and the shared
    // catalog has it confirmed (TSharedSchemaCatalog::Confirmed), else null.
    const TCatalogTable* ConfirmedEntry(const TTableName& table);
    // The catalog of `database`, read with `q` (on a session of the
    // character set `charset`); its columns with `columnsQuery` on a thread
    // of its own meanwhile, when given (a session of the same character set).
    static TSchemaCatalog ReadSchemaCatalog(TMySqlQuery& q, const std::string& database,
                                            const std::string& charset, TMySqlQuery* columnsQuery);
    friend class TSharedSchemaCatalog;
    // The catalog of `where`, asked for one table.
    void ReadTableCatalog(const std::string& where, TTableKind& kind,
                          std::vector<TColumnInfo>& columns);
    // One row of ColumnCatalogSql's fields, from field `first` of the query.
    static TColumnInfo ColumnInfoOf(const TMySqlQuery& q, int first, bool versioned);

    bool unicode_ = false;
    std::string script_charset_;
    std::string script_collation_;  // what SET NAMES script_charset_ gives; read when needed
    std::unique_ptr<TMySqlQuery> status_;
    std::string status_engine_;      // the engine of the last object IsView() found
    bool exact_case_names_ = false;  // the server keeps the letter case of names
    // The server lets a script write the ROW START and ROW END times of a
    // system-versioned table's rows (MariaDB 10.11 on).  Asked once of each
    // session (a backup run dumps table by table on one): the session the
    // answer came from (TMySqlConnection::Session).
    bool history_writable_ = false;
    uint64_t history_session_ = 0;
    int list_length_ = 0;
    // The session set for a series, and the session it was set on.
    std::unique_ptr<TDumpSession> series_;
    uint64_t series_session_ = 0;
    // The catalog of the connection's database, read at most once per run
    // (or series), at the first table whose definition was read; or the one
    // the owner shares with other dumps (TDbDump::SharedCatalog).
    std::shared_ptr<const TSchemaCatalog> catalog_;
    std::string definition_;  // the SHOW CREATE text of the table being written
    // The table being written was planned by its definition agreeing with
    // the shared catalog: confirmed there once its rows are being read.
    std::string confirm_;
    std::string row_buffer_;
    std::vector<int> columns_;  // the columns written for each row of the current table
    // For each of columns_: the field holding the value's own bytes when
    // the session's text would change it (NULL when it would not), or -1;
    // with the column's character set.
    std::vector<TTableReadPlan::TRawText> raw_text_;
    // For each of columns_, the read's fields and the way its values are
    // written, for the read `row_query_` (none: to be worked out again, as
    // each of WriteExtendedRows and WriteSingleRows sets it at its start).
    struct TRowColumn {
        const TMySqlField* field = nullptr;
        TLiteralKind kind = TLiteralKind::kQuoted;
        const TMySqlField* raw = nullptr;  // the field of its own bytes, or none
        const std::string* raw_charset = nullptr;
    };
    std::vector<TRowColumn> row_columns_;
    const TMySqlQuery* row_query_ = nullptr;
};
