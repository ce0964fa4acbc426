// The database-neutral half of the SQL dump writer: the script text list, the
// options every dump has, the dump component TDbDump and the processor base
// TDbDumpProcessor that does the work of one run.
//
// The component only holds settings and starts runs; a processor created on
// demand (and kept between runs) writes the script.  Everything here is
// single-threaded: a component, its processor and its connection are used by
// the thread that calls Backup().
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>
#include <vector>

#include "base/contract.h"
#include "mysql/mysql.h"

class TDbDump;
class TDbDumpProcessor;
class TMySqlIdentifiers;
class TSharedSchemaCatalog;

// ---------------------------------------------------------------------------
// TSqlLines: the script text.
//
// An ordered list of text lines in the script's character set, one script
// line per item, without line terminators (the COMMIT that closes an
// extended INSERT shares an item with its row after a CR LF, and an item
// may end in, or hold, a CR: TDbDumpProcessor::AddLine).  A reader
// that wants one text joins the items with CR LF and ends it with CR LF
// (Text()).
//
// Line sink: a caller that wants to stream a script to disk instead of
// holding it installs a sink with SetLineSink().  While a sink is installed,
// Add() hands every line to the sink at once and keeps nothing, so Count()
// stays 0 during a run and memory does not grow with the script.  Without a
// sink the list keeps every line.
//
// Long lines in parts: a line that holds a large value comes as leading
// parts (AddPart) and its last part (Add).  A caller that installed a part
// sink too receives the leading parts as they come, so that such a line is
// never held whole; otherwise the parts are joined and the line is passed on
// (or kept) whole, as if it had come in one Add().
class TSqlLines {
  public:
    // Receives one line (no terminator), or a leading part of one.  The view
    // is valid only during the call.
    using TLineSink = std::function<void(std::string_view line)>;

    TSqlLines() = default;
    TSqlLines(const TSqlLines&) = delete;
    TSqlLines& operator=(const TSqlLines&) = delete;

    // Appends one item (or passes it to the sink); after AddPart, the last
    // part of the item.
    void Add(std::string_view line);
    // A leading part of an item: the item goes on with the next AddPart or
    // Add.
    void AddPart(std::string_view part);
    // Removes every kept item and a line begun with AddPart.  A sink is not
    // told anything.
    void Clear();
    int Count() const { return static_cast<int>(lines_.size()); }
    const std::string& operator[](int index) const { return lines_.at(static_cast<size_t>(index)); }
    const std::vector<std::string>& Lines() const { return lines_; }

    // The kept items joined with CR LF, with a final CR LF; "" when empty.
    std::string Text() const;
    // Replaces the items by the lines of `text` (cut at CR LF, CR or LF).
    void SetText(std::string_view text);
    // Copies the other list's items; does nothing when both give the same
    // Text().  Observers see one change.
    void Assign(const TSqlLines& source);

    // Update bracket: OnChange is called once at the outermost EndUpdate when
    // anything changed inside, instead of once per change.
    void BeginUpdate() { ++update_count_; }
    void EndUpdate();
    int UpdateCount() const { return update_count_; }
    std::function<void(TSqlLines& sender)> OnChange;

    // Installs (or, with an empty function, removes) the line sink, and the
    // sink of the leading parts of a line (used only with a line sink; the
    // line's last part goes to the line sink).
    void SetLineSink(TLineSink sink, TLineSink partSink = {}) {
        sink_ = std::move(sink);
        part_sink_ = sink_ ? std::move(partSink) : TLineSink();
    }
    bool HasLineSink() const { return static_cast<bool>(sink_); }

  private:
    void AddWhole(std::string_view line);
    void Changed();

    std::vector<std::string> lines_;
    TLineSink sink_;
    TLineSink part_sink_;
    std::string pending_;  // the leading parts of a line no part sink took
    int update_count_ = 0;
    bool changed_in_update_ = false;
};

// ---------------------------------------------------------------------------
// Events.

enum TErrorAction { eaAbort, eaFail, eaException, eaContinue };

// Progress of a run.  ObjectNum is the 0-based position of the object in the
// run's name list (skipped entries counted), ObjectCount the list's length.
using TDbBackupProgressEvent = std::function<void(TDbDump& Sender, const std::string& ObjectName,
                                                  int ObjectNum, int ObjectCount, int Percent)>;
// Part of the published interface; no operation raises it.
using TDbRestoreProgressEvent = std::function<void(TDbDump& Sender, int Percent)>;
// Part of the published interface; no operation raises it.
using TOnErrorEvent = std::function<void(TDbDump& Sender, const std::exception& E,
                                         const std::string& SQL, TErrorAction& Action)>;

// ---------------------------------------------------------------------------
// TDbDumpOptions: the options every dump has.  Plain fields without side
// effects; the processor reads them from the component when it needs them.
class TDbDumpOptions {
  public:
    explicit TDbDumpOptions(TDbDump& owner) : owner_(&owner) {}
    virtual ~TDbDumpOptions() = default;
    TDbDumpOptions(const TDbDumpOptions&) = delete;
    TDbDumpOptions& operator=(const TDbDumpOptions&) = delete;

    // The script header and the comment block before each object.
    bool GenerateHeader = true;
    // DROP statements before definitions; TRUNCATE before rows when the
    // definitions are not written.
    bool AddDrop = true;
    // Quote every identifier, not only those that need it.
    bool QuoteNames = false;
    // Write the column list in every INSERT.
    bool CompleteInsert = false;

    // Copies the options.  Throws std::invalid_argument when `source` is not
    // of this object's class (an impossible assignment).
    virtual void Assign(const TDbDumpOptions& source);

    TDbDump& Owner() const { return *owner_; }

  protected:
    void AssignBase(const TDbDumpOptions& source);

  private:
    TDbDump* owner_;
};

// What GetProcessorClass() names: how to recognise and how to make a processor.
struct TDbDumpProcessorClass {
    const char* Name = nullptr;
    bool (*IsInstance)(const TDbDumpProcessor& processor) = nullptr;
    std::unique_ptr<TDbDumpProcessor> (*Create)(TDbDump& owner) = nullptr;
};

// A value pushed to a processor with SetProp / read with GetProp: Booleans as
// bool, CommitBatchSize as a 32-bit integer, InsertType as a byte.
using TDumpPropValue = std::variant<bool, int32_t, uint8_t>;

// ---------------------------------------------------------------------------
// TDbDump: the database-neutral dump component.  Instantiate TMySqlDump.
class TDbDump {
  public:
    TDbDump();
    virtual ~TDbDump();
    TDbDump(const TDbDump&) = delete;
    TDbDump& operator=(const TDbDump&) = delete;

    // Runs one backup into SQL(): connects the connection for a client, makes
    // sure a processor of the right class exists, lets it write the script
    // and always releases the connection again.  Any failure propagates after
    // the release; SQL() then holds the text written up to the failure,
    // without the closing lines.
    // Throws std::runtime_error("Connection is not defined") when no
    // connection is set (SQL() is then untouched), EMySqlError for a
    // statement the server rejects.
    void Backup();

    // Copies TableNames (as text), the connection, the text of SQL, Debug and
    // the options.  Throws std::invalid_argument for another class.
    virtual void Assign(const TDbDump& source);

    // The database to dump.  Not owned; must outlive the component or be
    // reset with SetConnection(nullptr) before it is destroyed.
    TMySqlConnection* Connection() const { return connection_; }
    void SetConnection(TMySqlConnection* connection) { connection_ = connection; }

    // The script text of the last run (see TSqlLines).
    TSqlLines& SQL() { return sql_; }
    const TSqlLines& SQL() const { return sql_; }
    void SetSQL(const TSqlLines& lines) { sql_.Assign(lines); }

    TDbDumpOptions& Options() {
        DBV_CHECK(options_ != nullptr);
        return *options_;
    }
    const TDbDumpOptions& Options() const {
        DBV_CHECK(options_ != nullptr);
        return *options_;
    }

    // Stored and copied by Assign; no backup step reads it.
    bool Debug = false;

    // Table names.  Writing parses the text: trimmed, cut at every "," and
    // ";" (quotes do not protect these), each piece trimmed and reduced to its
    // plain unquoted form (each dot-separated part unquoted, except a part
    // holding a dot or a backtick, which stays quoted), empty pieces dropped,
    // duplicates kept.  Reading joins the plain names with ", ",
    // each part in backticks only where it needs them.  An empty list means
    // "every table and view of the current database".
    virtual std::string TableNames() const;
    virtual void SetTableNames(std::string_view text);
    // The plain names, as stored.
    const std::vector<std::string>& TableNameList() const { return table_names_; }
    // Sets the list itself, each entry taken whole, never parsed: a name that
    // holds ".", ",", ";" or blanks must come quoted, and then stays one name.
    void SetTableNameList(std::vector<std::string> names) { table_names_ = std::move(names); }

    TDbBackupProgressEvent OnBackupProgress;
    // Receives the value list of every row written, exactly as the INSERT
    // holds it (the text between the row's parentheses), in one or more
    // parts in order: a row holding a large value is written (and given
    // here) in pieces as it is formatted.  `last` is true on the row's final
    // call, whose part may be empty.  The view is valid only during the
    // call.  For a content fingerprint taken as the rows are read.
    std::function<void(std::string_view part, bool last)> OnRowWritten;
    // Receives the definition of every base table of the connection's
    // database whose definition the run writes, as SHOW CREATE TABLE showed
    // it on the reading session (time zone +00:00), with that session's
    // sql_mode; `table` plain, as the catalog spells it.  The views are
    // valid only during the call.  For the definitions' fingerprints, which
    // then need not be asked for again.
    std::function<void(const std::string& table, std::string_view create, std::string_view sqlMode)>
        OnTableDefinition;
    // The condition every row read must meet (the text of a WHERE clause,
    // UTF-8), empty for every row: a table is read in parts, each by a dump
    // of its own on a session of its own, by ranges of its key.
    std::string RowCondition;
    // The catalog of the connection's database shared with other dumps that
    // read it side by side on sessions of their own (none: each run, or
    // series, reads its own).  See TSharedSchemaCatalog.
    std::shared_ptr<TSharedSchemaCatalog> SharedCatalog;
    TDbRestoreProgressEvent OnRestoreProgress;
    TOnErrorEvent OnError;

    // The processor of the last run, or null before the first run.
    TDbDumpProcessor* Processor() const { return processor_.get(); }

    // The header text of a run (lines ended by CR LF).
    virtual std::string GetHeader();

  protected:
    friend class TDbDumpProcessor;

    // Must be called by the constructor of the most derived class, so that
    // CreateOptions() makes the options of that class (Options() checks that
    // it was called).
    void InitOptions() { options_ = CreateOptions(); }

    virtual TDbDumpProcessorClass GetProcessorClass() const;
    // Replaces the processor when `processor` differs from the current one.
    virtual void SetProcessor(std::unique_ptr<TDbDumpProcessor> processor);
    virtual std::unique_ptr<TDbDumpOptions> CreateOptions();
    // Step 1 of Backup: throws without a connection, else connects for a client.
    virtual void BeginConnection();
    void EndConnection() noexcept;
    void CheckProcessor();

    // Parses / formats a name list text (rules at TableNames()).
    static void ParseNameList(std::string_view text, std::vector<std::string>& names);
    static std::string FormatNameList(const std::vector<std::string>& names);

    std::vector<std::string> table_names_;

  private:
    std::unique_ptr<TDbDumpProcessor> processor_;
    TMySqlConnection* connection_ = nullptr;
    TSqlLines sql_;
    std::unique_ptr<TDbDumpOptions> options_;
};

// ---------------------------------------------------------------------------
// `text` for a "-- " comment line: CR and LF written as \r and \n.
std::string CommentText(std::string_view text);

// TDbDumpProcessor: does the work of one Backup of its owner.
class TDbDumpProcessor {
  public:
    explicit TDbDumpProcessor(TDbDump& owner);
    virtual ~TDbDumpProcessor();
    TDbDumpProcessor(const TDbDumpProcessor&) = delete;
    TDbDumpProcessor& operator=(const TDbDumpProcessor&) = delete;

    TDbDump& Owner() const { return *owner_; }

    // Appends `line` to the owner's SQL(), cut at every LF (a name or a
    // statement the server gave may hold one); a CR stays where it is, also
    // the CR of a CR LF, which then ends an item.  Items joined with CR LF
    // load back as the line's exact bytes: the mariadb client drops one CR
    // before each LF it reads, the one the join added.
    virtual void AddLine(std::string_view line);
    // The frame of a run: CheckTables, clear SQL, header, settings, objects,
    // closing settings; the update bracket of SQL is always closed.
    virtual void Backup();
    virtual void CheckTables() {}
    virtual std::unique_ptr<TMySqlQuery> CreateQuery();
    virtual std::unique_ptr<TMySqlQuery> CreateDataQuery() { return CreateQuery(); }
    virtual void AddSettings() {}
    virtual void RestoreSettings() {}
    virtual void BackupObjects() {}
    // The identifier rules of the reading dataset.  Throws std::logic_error
    // before the dataset exists.
    virtual const TMySqlIdentifiers& GetSQLInfo() const;
    // "" stays ""; otherwise quoted when QuoteNames is set or the name needs
    // quotes, else unchanged.
    virtual std::string QuoteName(std::string_view name) const;
    // Stores / reads a setting pushed by the component.  Throws
    // std::logic_error naming the identifier when it is not a known one.
    virtual bool SetProp(int identifier, const TDumpPropValue& value);
    virtual bool GetProp(int identifier, TDumpPropValue& value) const;

    // Splits `text` at CR LF, CR and LF and appends each line; text after the
    // last break is a line only when it is not empty.
    void AddLines(std::string_view text);
    // Substitutes `argument` for the "%s" of `format`, then AddLines.  The
    // format is a comment block: a CR or LF in `argument` is written as the
    // two characters \r or \n, so that no part of it leaves the comment.
    void AddFormatted(std::string_view format, std::string_view argument);
    void AddHeader();
    // Re-attaches the reading dataset to the owner's connection or creates it.
    void CheckQuery();
    // Calls the owner's OnBackupProgress when it is assigned.
    void Progress(const std::string& name, int num, int count, int percent);

  protected:
    // The reading dataset.  REQUIRES: CheckQuery() has run in this processor.
    TMySqlQuery& Query() const {
        DBV_CHECK(query_ != nullptr);
        return *query_;
    }
    TSqlLines& Lines() const { return owner_->SQL(); }
    TMySqlConnection& Connection() const;

  private:
    TDbDump* owner_;
    std::unique_ptr<TMySqlQuery> query_;
};
