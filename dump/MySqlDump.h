// The MySQL dump component TMySqlDump and its processor TMySqlDumpProcessor.
//
// Typical use (one table streamed to a file; `out` is any writer):
//
//   TMySqlDump dump;
//   dump.SetConnection(&connection);          // Options.Charset = "latin5"
//   dump.SetObjects({doTables, doData});
//   dump.Options().GenerateHeader = false;
//   dump.Options().AddDrop = false;
//   dump.MySqlOptions().SetHexBlob(true);
//   dump.SQL().SetLineSink([&](std::string_view line) { out.write(line); out.write("\r\n"); });
//   dump.SetTableNames("`my table`");          // one name, quoted when it needs it
//   dump.Backup();                             // throws EMySqlError on a server error
//
// Lines hold the bytes of the session's character set as the server sent
// them (the connection's Charset, or utf8mb4 in Unicode mode; the script's
// SET NAMES line names it); nothing is re-encoded.  Each line is written by
// the caller followed by CR LF, and nothing else is changed: a statement is
// cut at each LF, and a line may end in or hold a CR (in a name,
// TDbDumpProcessor::AddLine), which the mariadb client then loads back
// exactly.  One item kind holds an embedded CR LF: a row line that
// closes an extended INSERT when CommitBatchSize > 0 (";\r\nCOMMIT;").
// Without a sink, SQL() keeps the lines of the last run.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dump/DbDump.h"
#include "dump/MySqlServices.h"

class TMySqlDump;

// Object kinds a run writes.  The set is one byte, bit n for ordinal n.
enum TMySqlDumpObject : uint8_t {
    doDatabase,     // CREATE DATABASE / USE (and DROP DATABASE with AddDrop)
    doUsers,        // the first GRANT of every account of mysql.user
    doStoredProcs,  // procedures and functions
    doTables,       // table (and view) definitions
    doData,         // table rows
    doViews,        // view definitions
    doTriggers,     // triggers, after all tables
    doEvents        // events, after the triggers
};

class TMySqlDumpObjects {
  public:
    constexpr TMySqlDumpObjects() = default;
    constexpr TMySqlDumpObjects(std::initializer_list<TMySqlDumpObject> objects) {
        for (auto o : objects) bits_ |= static_cast<uint8_t>(1u << o);
    }
    static constexpr TMySqlDumpObjects FromByte(uint8_t bits) {
        TMySqlDumpObjects s;
        s.bits_ = bits;
        return s;
    }
    constexpr bool Contains(TMySqlDumpObject o) const { return bits_ & (1u << o); }
    constexpr uint8_t Bits() const { return bits_; }
    constexpr bool operator==(const TMySqlDumpObjects&) const = default;

  private:
    uint8_t bits_ = 0;
};

// The MySQL options.  Each setter stores the value and, when it changed and a
// processor exists, pushes it to the processor.
class TMySqlDumpOptions : public TDbDumpOptions {
  public:
    explicit TMySqlDumpOptions(TMySqlDump& owner);

    // LOCK TABLES ... WRITE before and UNLOCK TABLES after the rows of a table.
    bool AddLock() const { return add_lock_; }
    void SetAddLock(bool value);
    // ALTER TABLE ... DISABLE KEYS before and ENABLE KEYS after the rows.
    bool DisableKeys() const { return disable_keys_; }
    void SetDisableKeys(bool value);
    // Values of the binary character set (BINARY, VARBINARY, BLOBs, spatial
    // values) written as 0x....; text columns never, whatever their collation.
    bool HexBlob() const { return hex_blob_; }
    void SetHexBlob(bool value);
    // Several rows per INSERT, cut near 16 KiB.
    bool UseExtSyntax() const { return use_ext_syntax_; }
    void SetUseExtSyntax(bool value);
    // INSERT DELAYED; also suppresses the table locks.
    bool UseDelayedIns() const { return use_delayed_ins_; }
    void SetUseDelayedIns(bool value);
    // Above 0: BEGIN / COMMIT around rows (per extended statement, or per
    // CommitBatchSize single-row statements).
    int32_t CommitBatchSize() const { return commit_batch_size_; }
    void SetCommitBatchSize(int32_t value);
    // INSERT, INSERT IGNORE or REPLACE.
    TMySqlInsertType InsertType() const { return insert_type_; }
    void SetInsertType(TMySqlInsertType value);
    // Read every column except BLOB, TEXT and GEOMETRY ones as text (BIT
    // values then come as their raw bytes in quotes).
    bool FieldsAsString() const { return fields_as_string_; }
    void SetFieldsAsString(bool value);

    void Assign(const TDbDumpOptions& source) override;

  private:
    void Push(int identifier, const TDumpPropValue& value);

    bool add_lock_ = true;
    bool disable_keys_ = false;
    bool hex_blob_ = false;
    bool use_ext_syntax_ = true;
    bool use_delayed_ins_ = false;
    int32_t commit_batch_size_ = 0;
    TMySqlInsertType insert_type_ = itInsert;
    bool fields_as_string_ = false;
};

// The MySQL dump component: the one to instantiate.
class TMySqlDump : public TDbDump {
  public:
    TMySqlDump();
    ~TMySqlDump() override;

    // Default {doTables, doData, doViews}.
    TMySqlDumpObjects Objects() const { return objects_; }
    void SetObjects(TMySqlDumpObjects objects);

    TMySqlDumpOptions& MySqlOptions() { return static_cast<TMySqlDumpOptions&>(Options()); }
    const TMySqlDumpOptions& MySqlOptions() const {
        return static_cast<const TMySqlDumpOptions&>(Options());
    }

    std::string TableNames() const override;
    void SetTableNames(std::string_view text) override;
    // Same parsing and formatting rules as TableNames.
    std::string StoredProcNames() const { return FormatNameList(proc_names_); }
    void SetStoredProcNames(std::string_view text) { ParseNameList(text, proc_names_); }
    const std::vector<std::string>& StoredProcNameList() const { return proc_names_; }
    std::string TriggerNames() const { return FormatNameList(trigger_names_); }
    void SetTriggerNames(std::string_view text) { ParseNameList(text, trigger_names_); }
    const std::vector<std::string>& TriggerNameList() const { return trigger_names_; }

    // Also copies Objects, StoredProcNames and TriggerNames.
    void Assign(const TDbDump& source) override;

    std::string GetHeader() override;

  protected:
    friend class TMySqlDumpOptions;
    friend class TMySqlDumpSeries;
    TDbDumpProcessorClass GetProcessorClass() const override;
    void SetProcessor(std::unique_ptr<TDbDumpProcessor> processor) override;
    std::unique_ptr<TDbDumpOptions> CreateOptions() override;

  private:
    void PushAll();

    TMySqlDumpObjects objects_{doTables, doData, doViews};
    std::vector<std::string> proc_names_;
    std::vector<std::string> trigger_names_;
};

// Several runs of one dump component on one session, as a backup run dumps
// a database table by table inside its snapshot: the reading session is set
// once for them all and put back by End() (or the destructor, which drops a
// failure to), and the catalog of the connection's database is read once,
// at the series' first table, for every table (TCustomMySqlDumpProcessor::
// BeginSeries).  Every run writes the same script as it would alone.
// REQUIRES: the dump's connection is open; statements sent on the session
// between the runs need none of its own time zone and sql_mode.
class TMySqlDumpSeries {
  public:
    // Throws EMySqlError when the server refuses the session's settings.
    explicit TMySqlDumpSeries(TMySqlDump& dump);
    ~TMySqlDumpSeries();
    TMySqlDumpSeries(const TMySqlDumpSeries&) = delete;
    TMySqlDumpSeries& operator=(const TMySqlDumpSeries&) = delete;

    // Puts the session back.  Throws EMySqlError when the server refuses.
    void End();

  private:
    TMySqlDump& dump_;
    bool ended_ = false;
};

// The MySQL processor: database, users and routines before the tables,
// triggers and events after them.  Routines, triggers and events are
// written as the server shows them, each under its own SQL mode, so that
// they load back exactly (WriteShownObjects).
class TMySqlDumpProcessor : public TCustomMySqlDumpProcessor {
  public:
    explicit TMySqlDumpProcessor(TMySqlDump& owner);

    void BackupObjects() override;

    TMySqlDump& MySqlOwner() const { return *mysql_owner_; }

  protected:
    // An object whose definition SHOW CREATE gives: kind ("PROCEDURE",
    // "FUNCTION", "TRIGGER", "EVENT"), plain name, the result's column that
    // holds the CREATE statement.
    struct TShownObject {
        std::string kind;
        std::string name;
        std::string createColumn;
    };

    void BackupDatabase();
    void BackupUsers();
    void BackupStoredProcs();
    std::vector<TShownObject> TriggerList();
    std::vector<TShownObject> EventList();
    // One section for `objects` (nothing when it is empty): each created from
    // the server's SHOW CREATE text, unchanged, under the SQL mode (and, for
    // an event, the time zone) it was defined with, between DELIMITER $$ and
    // DELIMITER ;.  Throws when the server shows no definition (no right to
    // see it).
    void WriteShownObjects(const std::vector<TShownObject>& objects);
    // Every row of `sql`, as text, on the reading dataset.
    std::vector<std::vector<std::string>> Rows(const std::string& sql);

  private:
    TMySqlDump* mysql_owner_;
};
