// Our thin layer over MariaDB Connector/C: one connection and forward-only
// queries with the column metadata the dump writer and the backup tool need.
// mysql.h is included by mysql.cpp only.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A failure of the client library; what() is the library's own error text.
class EMySqlError : public std::runtime_error {
  public:
    EMySqlError(unsigned code, const std::string& text) : std::runtime_error(text), code_(code) {}
    unsigned Code() const { return code_; }

  private:
    unsigned code_;
};

// MySQL protocol type codes (the column type as the client/server protocol numbers it).
enum TMySqlType : int {
    mtDecimal = 0,
    mtTiny = 1,
    mtShort = 2,
    mtLong = 3,
    mtFloat = 4,
    mtDouble = 5,
    mtNull = 6,
    mtTimestamp = 7,
    mtLongLong = 8,
    mtInt24 = 9,
    mtDate = 10,
    mtTime = 11,
    mtDateTime = 12,
    mtYear = 13,
    mtNewDate = 14,
    mtVarChar = 15,
    mtBit = 16,
    mtNewDecimal = 246,
    mtEnum = 247,
    mtSet = 248,
    mtTinyBlob = 249,
    mtMediumBlob = 250,
    mtLongBlob = 251,
    mtBlob = 252,
    mtVarString = 253,
    mtString = 254,
    mtGeometry = 255
};

struct TMySqlConnectionOptions {
    std::string Charset;      // connection character set, e.g. "latin5"; empty: library default
    bool UseUnicode = false;  // text travels as UTF-8 (utf8mb4) instead of Charset
    bool CheckBackslashes = false;  // ask the server whether backslash escapes are on
};

class TMySqlQuery;

// One connection to a MySQL/MariaDB server, always over TCP (also for
// "localhost").  Settings are plain fields; they take effect at Open().
class TMySqlConnection {
  public:
    TMySqlConnection();
    ~TMySqlConnection();
    TMySqlConnection(const TMySqlConnection&) = delete;
    TMySqlConnection& operator=(const TMySqlConnection&) = delete;

    std::string Server = "localhost";
    std::string Username;
    std::string Password;
    std::string Database;
    unsigned Port;                    // the client library's default (3306)
    unsigned ConnectionTimeout = 15;  // seconds
    unsigned ReadTimeout = 0;         // seconds, 0: none
    TMySqlConnectionOptions Options;

    // Takes the server, port, user and password of `other` (not its
    // database or options).
    void SetLogin(const TMySqlConnection& other) {
        Server = other.Server;
        Port = other.Port;
        Username = other.Username;
        Password = other.Password;
    }

    // Connects with the settings above.  Does nothing when already connected.
    // Throws EMySqlError with the library's text.
    void Open();
    // Disconnects; never throws.  Open queries of this connection become unusable.
    void Close() noexcept;
    // True from a successful Open() until Close().  It does not ask the
    // server: after the server has dropped the link (restart, KILL, timeout)
    // the connection still counts as connected, every statement fails with
    // EMySqlError (2006 "server has gone away" or 2013 "Lost connection"),
    // and nothing reconnects by itself; Close() and Open() make a new link.
    bool Connected() const;
    // Asks the server whether the link still works (one round trip).  False
    // when it does not or when not connected; never throws and never
    // reconnects.
    bool Ping() noexcept;

    // Connect for a client: opens the connection when it is closed and counts
    // the user.  ReleaseClient uncounts it; the connection stays open.
    void ConnectClient();
    void ReleaseClient() noexcept;
    int ClientCount() const { return clients_; }

    // Switches the Unicode mode; on an open connection the session character
    // set changes at once (utf8mb4 when on, Options.Charset when off).  When
    // the server refuses the change, Options.UseUnicode keeps its old value.
    void SetUseUnicode(bool on);

    std::string ServerVersion() const;  // e.g. "10.11.19-MariaDB-0+deb12u1"
    // The server's id of this connection (what KILL takes); 0 when closed.
    unsigned long ThreadId() const;
    // A number of its own for each link Open() makes, unique in the process
    // (another server may give the same ThreadId); 0 when closed.  What is
    // learned of a session is kept with it.
    uint64_t Session() const { return session_; }
    int ServerMajorVersion() const;      // the number before the first dot
    static std::string ClientVersion();  // the client library's version text
    // True unless Options.CheckBackslashes is set and the session's sql_mode
    // contains NO_BACKSLASH_ESCAPES.
    bool BackslashEscapes();

    // Runs a statement that returns no rows (or whose rows are discarded).
    // Returns the rows it changed (inserted, for an INSERT).
    uint64_t Execute(std::string_view sql);
    // Escapes bytes for use inside a '...' literal under the session's
    // character set and sql_mode (mysql_real_escape_string).
    std::string EscapeString(std::string_view bytes);

    // Names in the current database, in the server's order, unquoted.
    std::vector<std::string> GetTableNames();       // tables and views
    std::vector<std::string> GetStoredProcNames();  // procedures and functions
    std::vector<std::string> GetTriggerNames();

    // The session character set currently in force ("latin5", "utf8mb4", ...).
    std::string CharacterSetName() const;

  private:
    friend class TMySqlQuery;
    struct Handle;
    void* Native() const;  // MYSQL*, opened
    void CheckOpen();
    std::vector<std::string> FirstColumn(const std::string& sql);

    std::unique_ptr<Handle> handle_;
    int clients_ = 0;
    uint64_t session_ = 0;
};

// One column of the current row of an open query.  Value accessors are valid
// until the query moves to the next row or closes.
class TMySqlField {
  public:
    std::string Name;      // column name (alias) of the result
    std::string OrgName;   // column name in its table
    std::string Table;     // table (alias) of the column
    std::string OrgTable;  // table the column belongs to; empty for computed columns
    int DataType = 0;      // TMySqlType
    unsigned Flags = 0;    // protocol column flags
    unsigned CharsetNr = 0;
    unsigned long Length = 0;  // declared display length
    unsigned Decimals = 0;

    bool IsBinary() const;  // the protocol's BINARY flag
    bool IsNull() const { return data_ == nullptr; }
    // The value's bytes as the server sent them ("" for NULL).
    std::string_view AsBytes() const { return {data_ ? data_ : "", size_}; }
    std::string AsString() const { return std::string(AsBytes()); }
    // A BIT value as an unsigned number of up to 64 bits (big-endian bytes).
    int64_t AsBit() const;

  private:
    friend class TMySqlQuery;
    const char* data_ = nullptr;
    size_t size_ = 0;
};

// A query on a connection.  Streaming queries (the default) read rows one at
// a time from the server without keeping them: nothing else may run on the
// connection until the query is closed or at its end.  Stored queries fetch
// the whole (small) result at Open and may stay open while other statements run.
class TMySqlQuery {
  public:
    explicit TMySqlQuery(TMySqlConnection& connection);
    ~TMySqlQuery();
    TMySqlQuery(const TMySqlQuery&) = delete;
    TMySqlQuery& operator=(const TMySqlQuery&) = delete;

    std::string SQL;        // statement text
    bool Streaming = true;  // false: stored mode

    void SetConnection(TMySqlConnection& connection);  // re-attach (closes first)
    TMySqlConnection& Connection() const { return *connection_; }

    // Runs SQL and positions on the first row.  A statement without a result
    // set gives an open, empty query.  Throws EMySqlError.
    void Open();
    void Close() noexcept;
    bool Active() const { return active_; }
    bool Eof() const { return eof_; }
    void Next();
    int64_t RecNo() const { return rec_no_; }  // 1 for the first row; 0 when empty
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    const TMySqlField& Field(int index) const { return fields_.at(static_cast<size_t>(index)); }
    const TMySqlField* FindField(std::string_view name) const;    // case-insensitive, or null
    const TMySqlField& FieldByName(std::string_view name) const;  // throws when absent
    const std::vector<TMySqlField>& Fields() const { return fields_; }

    // Indexes of the columns that belong to the queried table (its updatable
    // columns): those whose original table is the first column's original
    // table.  For a plain read of one table: all its columns in table order.
    std::vector<int> UpdatableFields() const;

    // Moves to the first row whose column `field` equals `value`, ignoring
    // ASCII case unless `ignoreCase` is false; false (and position unchanged)
    // when none.  REQUIRES: a stored query (Streaming false).
    bool Locate(std::string_view field, std::string_view value, bool ignoreCase = true);

  private:
    void Fetch();
    struct Result;
    TMySqlConnection* connection_;
    std::unique_ptr<Result> result_;
    std::vector<TMySqlField> fields_;
    bool active_ = false;
    bool eof_ = true;
    int64_t rec_no_ = 0;
};
