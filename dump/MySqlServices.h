// MySQL services of the dump writer: identifier rules, value literals and the
// processor base that writes the session settings and the rows of tables.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dump/DbDump.h"

class TMySqlField;

// The MySQL identifier conventions: the backtick is the quote character.
// None of these operations fails; they only transform text.  Letter case is
// never changed.
class TMySqlIdentifiers {
  public:
    // At least two characters, first and last both "`", both '"' or both "'".
    static bool IsQuoted(std::string_view name);
    // A quoted name unchanged; otherwise in backticks, inner backticks doubled.
    static std::string Quote(std::string_view name);
    // The text inside the first quoted run (doubled quotes reduced, anything
    // after the closing quote dropped); unquoted names and a quoted empty
    // name come back unchanged.
    static std::string UnQuote(std::string_view name);
    // False for ""; true when the first character is not an ASCII letter or a
    // later one is not an ASCII letter, digit, "_" or "$".
    static bool QuotesNeeded(std::string_view name);
    // Cuts at unquoted dots, walking from the end; the result is in name
    // order (catalog, database, object) and keeps the parts' quotes.
    static std::vector<std::string> SplitObjectName(std::string_view name);
    // The dot after the first part of a qualified name, or npos: for a name
    // that starts with a backtick, the dot right after its closing backtick
    // (doubled backticks inside are part of the name); otherwise the first dot.
    static size_t QualifierDot(std::string_view name);
    // The stored form of a name list entry: each dot-separated part
    // unquoted, except a part that holds a dot or a backtick, which keeps
    // (or gets) its quotes so that the entry still reads as the same name.
    static std::string PlainName(std::string_view name);
    // Normalises each dot-separated part: with `unquote` a part is unquoted
    // and then quoted only when `quoteAll` is set and it needs quotes; without
    // it a part is quoted when `quoteAll` is set or it needs quotes.
    static std::string NormalizeName(std::string_view name, bool quoteAll, bool unquote);
};

// How the script writes string bodies.
struct TEscapeSettings {
    bool BackslashEscapes = true;  // the connection's backslash-escapes flag
    std::string ScriptCharset;     // the run's script character set
};

// The body of a '...' literal for `bytes`, appended to `out`: with backslash
// escapes NUL, LF, CR, Ctrl-Z, '"', "'" and "\" are escaped with a backslash;
// without, "'" is doubled.  Every other byte is copied.
void AppendEscaped(std::string& out, std::string_view bytes, const TEscapeSettings& settings);
std::string EscapeString(std::string_view bytes, const TEscapeSettings& settings);
// "'" + EscapeString(bytes) + "'".
std::string QuoteString(std::string_view bytes, const TEscapeSettings& settings);

// How a value is written.
struct TLiteralSettings {
    TEscapeSettings Escape;
    bool HexBlob = false;
    bool FieldsAsString = false;
};

// Where the text of a long value goes while it is written, so that it is
// never held whole: whenever `out` holds `At` bytes or more in the middle of
// a value, `Spill` is called, which takes the text out of `out` (and leaves
// it empty).
struct TValueSpill {
    size_t At = 0;
    std::function<void()> Spill;
};

// Appends the literal of one column of the current row to `out`; with
// `spill`, a long value goes to it in pieces (the bytes in order are the
// same).
void AddFieldValue(std::string& out, const TMySqlField& field, const TLiteralSettings& settings,
                   const TValueSpill* spill = nullptr);

// True when every value a text column of character set `columnCharset` can
// hold is the same after it is converted to `sessionCharset` and back, so
// that the script may carry it as text of the session.  The single-byte sets
// with unmapped codes (cp1250's 0x81, bytes 0x80 and up in ascii) and the
// Far-East multi-byte sets (big5's 0xC840, user-defined areas) do not survive
// even a utf8mb4 session; a session in any other character set keeps only
// its own.  Names are the server's (as information_schema gives them).
bool TextSurvivesSession(std::string_view columnCharset, std::string_view sessionCharset);

// Appends "_<charset> 0x<hex digits>" for `bytes` (a text value given by its
// own bytes, which the server keeps unchanged whatever the session's
// character set), or '' for no bytes; with `spill`, in pieces.
void AppendIntroducedHex(std::string& out, std::string_view charset, std::string_view bytes,
                         const TValueSpill* spill = nullptr);

// Property identifiers pushed by TMySqlDump (see TMySqlDump's setters).
enum TMySqlDumpProp : int {
    dpIncludeTables = 104,
    dpIncludeViews = 105,
    dpIncludeData = 106,
    dpAddLock = 107,
    dpDisableKeys = 108,
    dpHexBlob = 109,
    dpUseExtSyntax = 110,
    dpUseDelayedIns = 111,
    dpCommitBatchSize = 112,
    dpInsertType = 113,
    dpFieldsAsString = 36,
};

enum TMySqlInsertType : uint8_t { itInsert, itInsertIgnore, itReplaceInto };

// The MySQL processor base: session settings, the loop over tables and
// views, table definitions and table rows.
class TCustomMySqlDumpProcessor : public TDbDumpProcessor {
  public:
    explicit TCustomMySqlDumpProcessor(TDbDump& owner);
    ~TCustomMySqlDumpProcessor() override;

    // Settings pushed by the component (values at construction).
    bool IncludeTables = false;
    bool IncludeViews = false;
    bool IncludeData = true;
    bool AddLock = false;
    bool DisableKeys = false;
    bool HexBlob = false;
    bool UseExtSyntax = false;
    bool UseDelayedIns = false;
    int32_t CommitBatchSize = 0;
    TMySqlInsertType InsertType = itInsert;
    bool FieldsAsString = false;

    // Runs the frame of a run with the reading session set for it: time zone
    // +00:00 and a known sql_mode, put back afterwards on every path.  The
    // script declares the connection's character set, or utf8mb4 while the
    // connection is in Unicode mode (whose utf8mb4 session the run reads
    // through); the connection's settings are not changed.
    void Backup() override;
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
    void BackupTableData(const std::string& name, int position);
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

    TLiteralSettings literal_;

  private:
    // The size at which a row's text so far goes out as a part of its line.
    static constexpr size_t kRowPieceSize = 256 << 10;

    bool unicode_ = false;
    std::string script_charset_;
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
    std::string row_buffer_;
    std::vector<int> columns_;  // the columns written for each row of the current table
    // For each of columns_: the field holding the value's own bytes when
    // the session's text would change it (NULL when it would not), or -1;
    // with the column's character set.
    struct TRawText {
        int field = -1;
        std::string charset;
    };
    std::vector<TRawText> raw_text_;
};
