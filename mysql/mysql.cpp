/*
 * Wraps the MySQL client library in a connection and a query that reads rows through it. The
 * connection opens on first use; statements without wanted rows go through Execute(), the others
 * through a query whose Open() already stands on the first row, so callers loop on Eof() and
 * Next(). Field values point into the client's row buffer instead of being copied, which ties them
 * to the current row. Client errors while connecting, executing or fetching are thrown as
 * EMySqlError. A streaming query occupies its connection until it is closed or read to the end.
 */
#include "mysql/mysql.h"

#include <errmsg.h>
#include <mysql.h>

#include <atomic>
#include <cstring>

#include "base/contract.h"
#include "base/text.h"

namespace {

struct MysqlCloser {
    void operator()(MYSQL* m) const { mysql_close(m); }
};
struct ResultFreer {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

// Takes the error from the handle, so it has to be called before another client call replaces it.
[[noreturn]] void Fail(MYSQL* m) { throw EMySqlError(mysql_errno(m), mysql_error(m)); }

}  // namespace

struct TMySqlConnection::Handle {
    std::unique_ptr<MYSQL, MysqlCloser> mysql;
};

struct TMySqlQuery::Result {
    std::unique_ptr<MYSQL_RES, ResultFreer> res;
};

TMySqlConnection::TMySqlConnection() : Port(MYSQL_PORT) {}

TMySqlConnection::~TMySqlConnection() { Close(); }

bool TMySqlConnection::Connected() const { return handle_ != nullptr; }

bool TMySqlConnection::Ping() noexcept { return handle_ && mysql_ping(handle_->mysql.get()) == 0; }

void* TMySqlConnection::Native() const { return handle_ ? handle_->mysql.get() : nullptr; }

// Does nothing when already open. The new handle stays in a local until the server has accepted
// it, so a failed attempt frees it and leaves the connection closed.
void TMySqlConnection::Open() {
    if (handle_) return;
    std::unique_ptr<MYSQL, MysqlCloser> m(mysql_init(nullptr));
    if (!m) throw EMySqlError(CR_OUT_OF_MEMORY, "MySQL client: out of memory");
    // Always TCP: "localhost" would otherwise mean the local socket.
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(m.get(), MYSQL_OPT_PROTOCOL, &protocol);
    unsigned timeout = ConnectionTimeout;
    mysql_optionsv(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    // Zero leaves the client library's own limits in place; any other value serves for both
    // reading and writing.
    if (ReadTimeout) {
        unsigned rt = ReadTimeout;
        mysql_optionsv(m.get(), MYSQL_OPT_READ_TIMEOUT, &rt);
        mysql_optionsv(m.get(), MYSQL_OPT_WRITE_TIMEOUT, &rt);
    }
    // No option files: the program's settings are the only ones that count.
    const char* charset = Options.UseUnicode        ? "utf8mb4"
                          : Options.Charset.empty() ? nullptr
                                                    : Options.Charset.c_str();
    // UseUnicode wins over Charset. With neither, the option is not set and the library's default
    // applies.
    if (charset) mysql_optionsv(m.get(), MYSQL_SET_CHARSET_NAME, charset);
    my_bool off = 0;
    mysql_optionsv(m.get(), MYSQL_REPORT_DATA_TRUNCATION, &off);
    const char* db = Database.empty() ? nullptr : Database.c_str();
    // CLIENT_MULTI_RESULTS lets a procedure call return several results, which Execute() and
    // TMySqlQuery::Open() then drain.
    if (!mysql_real_connect(m.get(), Server.c_str(), Username.c_str(), Password.c_str(), db, Port,
                            nullptr, CLIENT_MULTI_RESULTS))
        Fail(m.get());
    handle_ = std::make_unique<Handle>();
    handle_->mysql = std::move(m);
    // Counted across all connections of the process and starting at 1, so 0 can mean closed, and a
    // reopened connection gets a number different from its last.
    static std::atomic<uint64_t> sessions{0};
    session_ = ++sessions;
}

void TMySqlConnection::Close() noexcept {
    handle_.reset();
    clients_ = 0;
    session_ = 0;
}

void TMySqlConnection::CheckOpen() {
    if (!handle_) Open();
}

// Opens before counting, so a failed connection attempt leaves the count as it was.
void TMySqlConnection::ConnectClient() {
    CheckOpen();
    ++clients_;
}

void TMySqlConnection::ReleaseClient() noexcept {
    // Close() sets the count to zero while clients may still be registered; the test keeps their
    // later releases from taking it below zero. Reaching zero does not close the connection.
    if (clients_ > 0) --clients_;
}

// On an open connection the option changes only after the switch succeeded; on a closed one it is
// just kept for the next Open(). When turned off without a Charset, the session's current set is
// applied again.
void TMySqlConnection::SetUseUnicode(bool on) {
    if (handle_) {
        MYSQL* m = static_cast<MYSQL*>(Native());
        std::string charset = on ? "utf8mb4" : Options.Charset;
        if (charset.empty()) charset = mysql_character_set_name(m);
        if (mysql_set_character_set(m, charset.c_str())) Fail(m);
    }
    Options.UseUnicode = on;
}

std::string TMySqlConnection::CharacterSetName() const {
    return handle_ ? mysql_character_set_name(static_cast<MYSQL*>(Native())) : std::string();
}

std::string TMySqlConnection::ServerVersion() const {
    if (!handle_) return {};
    const char* v = mysql_get_server_info(static_cast<MYSQL*>(Native()));
    return v ? v : "";
}

unsigned long TMySqlConnection::ThreadId() const {
    return handle_ ? mysql_thread_id(static_cast<MYSQL*>(Native())) : 0;
}

// Reads the leading digits only: "10.6.12" gives 10. A closed connection has an empty version and
// gives 0.
int TMySqlConnection::ServerMajorVersion() const {
    std::string v = ServerVersion();
    int major = 0;
    for (char c : v) {
        if (c < '0' || c > '9') break;
        major = major * 10 + (c - '0');
    }
    return major;
}

std::string TMySqlConnection::ClientVersion() { return mysql_get_client_info(); }

uint64_t TMySqlConnection::Execute(std::string_view sql) {
    CheckOpen();
    MYSQL* m = static_cast<MYSQL*>(Native());
    if (mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size()))) Fail(m);
    // Has to be read before the results are drained, since the calls below change it. The client
    // reports -1 for a statement that returns rows, which becomes 0 here.
    const my_ulonglong affected = mysql_affected_rows(m);
    const uint64_t rows = affected == static_cast<my_ulonglong>(-1) ? 0 : affected;
    // Discard any result sets the statement produced.
    do {
        // A null result is an error only if the statement has columns; without columns it simply
        // returned no rows.
        if (MYSQL_RES* r = mysql_store_result(m))
            mysql_free_result(r);
        else if (mysql_field_count(m) != 0)
            Fail(m);
        // Zero means another result follows, -1 that there is none, and a positive value that a
        // later statement failed.
        int next = mysql_next_result(m);
        if (next > 0) Fail(m);
        if (next < 0) break;
    } while (true);
    return rows;
}

std::string TMySqlConnection::EscapeString(std::string_view bytes) {
    CheckOpen();
    // At worst each byte is escaped to two, and the client adds a terminator: 3 bytes need room
    // for 7. The returned length leaves the terminator out.
    std::string out(bytes.size() * 2 + 1, '\0');
    unsigned long n =
        mysql_real_escape_string(static_cast<MYSQL*>(Native()), out.data(), bytes.data(),
                                 static_cast<unsigned long>(bytes.size()));
    out.resize(n);
    return out;
}

// A statement without a result set gives an empty list, because Open() then leaves eof_ set.
std::vector<std::string> TMySqlConnection::FirstColumn(const std::string& sql) {
    TMySqlQuery q(*this);
    q.SQL = sql;
    q.Open();
    std::vector<std::string> names;
    for (; !q.Eof(); q.Next()) names.push_back(q.Field(0).AsString());
    return names;
}

// Without CheckBackslashes the answer is true and no query is sent; otherwise the session's mode
// is asked for on each call.
bool TMySqlConnection::BackslashEscapes() {
    if (!Options.CheckBackslashes) return true;
    auto mode = FirstColumn("SELECT @@session.sql_mode");
    return mode.empty() || mode[0].find("NO_BACKSLASH_ESCAPES") == std::string::npos;
}

std::vector<std::string> TMySqlConnection::GetTableNames() { return FirstColumn("SHOW TABLES"); }

std::vector<std::string> TMySqlConnection::GetStoredProcNames() {
    return FirstColumn(
        "SELECT ROUTINE_NAME FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = DATABASE() "
        "ORDER BY ROUTINE_TYPE, ROUTINE_NAME");
}

std::vector<std::string> TMySqlConnection::GetTriggerNames() {
    return FirstColumn(
        "SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE() "
        "ORDER BY EVENT_OBJECT_TABLE, ACTION_ORDER");
}

// ---------------------------------------------------------------------------

bool TMySqlField::IsBinary() const { return (Flags & BINARY_FLAG) != 0; }

// The bytes come with the highest first: 01 02 gives 1 * 256 + 2 = 258. A 64-bit value with its
// top bit set comes out negative.
int64_t TMySqlField::AsBit() const {
    uint64_t v = 0;
    for (unsigned char c : AsBytes()) v = (v << 8) | c;
    return static_cast<int64_t>(v);
}

TMySqlQuery::TMySqlQuery(TMySqlConnection& connection) : connection_(&connection) {}

TMySqlQuery::~TMySqlQuery() { Close(); }

void TMySqlQuery::SetConnection(TMySqlConnection& connection) {
    // The old result must be freed while its own connection is still the current one.
    Close();
    connection_ = &connection;
}

void TMySqlQuery::Close() noexcept {
    // Freeing a streaming result reads and drops its remaining rows, so the
    // connection is usable again afterwards.
    result_.reset();
    fields_.clear();
    active_ = false;
    eof_ = true;
    rec_no_ = 0;
}

void TMySqlQuery::Open() {
    Close();
    connection_->CheckOpen();
    MYSQL* m = static_cast<MYSQL*>(connection_->Native());
    if (mysql_real_query(m, SQL.data(), static_cast<unsigned long>(SQL.size()))) Fail(m);
    // A streamed result is fetched from the server row by row and keeps the connection busy; a
    // stored one is held whole in the client, which Locate() needs in order to seek.
    MYSQL_RES* res = Streaming ? mysql_use_result(m) : mysql_store_result(m);
    if (!res) {
        if (mysql_field_count(m) != 0) Fail(m);
        active_ = true;  // a statement without rows
        // Drain further results of a multi-result statement (procedure calls).
        while (mysql_next_result(m) == 0) {
            if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
        }
        return;
    }
    result_ = std::make_unique<Result>();
    result_->res.reset(res);
    unsigned n = mysql_num_fields(res);
    MYSQL_FIELD* f = mysql_fetch_fields(res);
    fields_.resize(n);
    for (unsigned i = 0; i < n; ++i) {
        TMySqlField& d = fields_[i];
        d.Name.assign(f[i].name, f[i].name_length);
        d.OrgName.assign(f[i].org_name, f[i].org_name_length);
        d.Table.assign(f[i].table, f[i].table_length);
        d.OrgTable.assign(f[i].org_table, f[i].org_table_length);
        d.DataType = f[i].type;
        d.Flags = f[i].flags;
        d.CharsetNr = f[i].charsetnr;
        d.Length = f[i].length;
        d.Decimals = f[i].decimals;
    }
    active_ = true;
    Fetch();
}

// Moves to the next row by pointing the fields at the client's buffer. These pointers must not be
// used after the next fetch or Close().
void TMySqlQuery::Fetch() {
    MYSQL_RES* res = result_->res.get();
    MYSQL_ROW row = mysql_fetch_row(res);
    if (!row) {
        MYSQL* m = static_cast<MYSQL*>(connection_->Native());
        // Stored rows are already in memory, so only while streaming can a missing row mean a lost
        // connection or a server error instead of the end.
        if (Streaming && mysql_errno(m)) {
            // Built before Close(), because freeing the result talks to the server and may replace
            // the error.
            EMySqlError e(mysql_errno(m), mysql_error(m));
            Close();
            throw e;
        }
        eof_ = true;
        for (auto& f : fields_) {
            f.data_ = nullptr;
            f.size_ = 0;
        }
        return;
    }
    unsigned long* lengths = mysql_fetch_lengths(res);
    for (size_t i = 0; i < fields_.size(); ++i) {
        // A null pointer marks SQL NULL; an empty string has a pointer and length 0.
        fields_[i].data_ = row[i];
        fields_[i].size_ = lengths[i];
    }
    eof_ = false;
    ++rec_no_;
}

void TMySqlQuery::Next() {
    if (!active_ || eof_ || !result_) return;
    Fetch();
}

// The first match wins when names repeat. The pointer leads into fields_ and is good only until
// the query is closed or reopened.
const TMySqlField* TMySqlQuery::FindField(std::string_view name) const {
    for (auto& f : fields_)
        if (text::AsciiEqualsNoCase(f.Name, name)) return &f;
    return nullptr;
}

const TMySqlField& TMySqlQuery::FieldByName(std::string_view name) const {
    if (const TMySqlField* f = FindField(name)) return *f;
    throw std::runtime_error("Field '" + std::string(name) + "' not found");
}

// Takes the first field's table as the target, so for t.a, an expression and t.b the result is 0
// and 2. If the first field is itself an expression, its table is empty and nothing is returned.
std::vector<int> TMySqlQuery::UpdatableFields() const {
    std::vector<int> out;
    if (fields_.empty()) return out;
    const std::string& table = fields_[0].OrgTable;
    for (size_t i = 0; i < fields_.size(); ++i)
        if (!fields_[i].OrgTable.empty() && fields_[i].OrgTable == table)
            out.push_back(static_cast<int>(i));
    return out;
}

// Searches from the first row, not from the current one, and moves the query to the first match.
bool TMySqlQuery::Locate(std::string_view field, std::string_view value, bool ignoreCase) {
    DBV_CHECK(!Streaming);
    if (!active_ || !result_) return false;
    const TMySqlField* f = FindField(field);
    if (!f) return false;
    size_t index = static_cast<size_t>(f - fields_.data());
    MYSQL_RES* res = result_->res.get();
    my_ulonglong rows = mysql_num_rows(res);
    for (my_ulonglong r = 0; r < rows; ++r) {
        mysql_data_seek(res, r);
        MYSQL_ROW row = mysql_fetch_row(res);
        unsigned long* lengths = mysql_fetch_lengths(res);
        std::string_view cell(row[index] ? row[index] : "", lengths[index]);
        // A NULL cell never matches, not even an empty value.
        if (row[index] && (ignoreCase ? text::AsciiEqualsNoCase(cell, value) : cell == value)) {
            for (size_t i = 0; i < fields_.size(); ++i) {
                fields_[i].data_ = row[i];
                fields_[i].size_ = lengths[i];
            }
            eof_ = false;
            rec_no_ = static_cast<int64_t>(r) + 1;
            return true;
        }
    }
    // Not found: go back to where we were.
    if (!eof_ && rec_no_ > 0) {
        // The search has moved the client's cursor, so the current row is fetched again: at record
        // 3 it seeks to index 2, and the next Fetch() then yields record 4.
        mysql_data_seek(res, static_cast<my_ulonglong>(rec_no_ - 1));
        MYSQL_ROW row = mysql_fetch_row(res);
        unsigned long* lengths = mysql_fetch_lengths(res);
        for (size_t i = 0; i < fields_.size(); ++i) {
            fields_[i].data_ = row[i];
            fields_[i].size_ = lengths[i];
        }
    } else {
        mysql_data_seek(res, rows);
    }
    return false;
}
