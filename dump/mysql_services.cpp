#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/scope_guard.h"
#include "base/text.h"
#include "dump/MySqlServices.h"
#include "mysql/mysql.h"

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Words that cannot stand bare as a table or column name in a statement the
// writer sends or writes (SHOW CREATE TABLE, SELECT ... FROM, LOCK TABLES,
// INSERT INTO t(...) VALUES, ...): MariaDB's reserved words (those of its
// information_schema.KEYWORDS that fail bare in one of these places; VALUE
// only fails in INSERT INTO value VALUES), words older MariaDB releases
// reserved, and the words MySQL 5.7 and 8.0 reserve (8.0 added CUBE,
// CUME_DIST, DENSE_RANK, EMPTY, EXCEPT, FIRST_VALUE, FUNCTION, GROUPING,
// GROUPS, JSON_TABLE, LAG, LAST_VALUE, LATERAL, LEAD, NTH_VALUE, NTILE, OF,
// OVER, PERCENT_RANK, RANK, RECURSIVE, ROW, ROWS, ROW_NUMBER, SYSTEM, WINDOW,
// ARRAY, MEMBER and, in 8.0.31, INTERSECT).  Quoting a word that needs no
// quotes is harmless; a missing one breaks the dump or its restore.
// Sorted (ASCII), upper case.
constexpr std::string_view kReservedWords[] = {
    "ACCESSIBLE",
    "ADD",
    "ALL",
    "ALTER",
    "ANALYZE",
    "AND",
    "ARRAY",
    "AS",
    "ASC",
    "ASENSITIVE",
    "BEFORE",
    "BETWEEN",
    "BIGINT",
    "BINARY",
    "BLOB",
    "BOTH",
    "BY",
    "CALL",
    "CASCADE",
    "CASE",
    "CHANGE",
    "CHAR",
    "CHARACTER",
    "CHECK",
    "COLLATE",
    "COLUMN",
    "CONDITION",
    "CONSTRAINT",
    "CONTINUE",
    "CONVERT",
    "CREATE",
    "CROSS",
    "CUBE",
    "CUME_DIST",
    "CURRENT_DATE",
    "CURRENT_ROLE",
    "CURRENT_TIME",
    "CURRENT_TIMESTAMP",
    "CURRENT_USER",
    "CURSOR",
    "DATABASE",
    "DATABASES",
    "DAY_HOUR",
    "DAY_MICROSECOND",
    "DAY_MINUTE",
    "DAY_SECOND",
    "DEC",
    "DECIMAL",
    "DECLARE",
    "DEFAULT",
    "DELAYED",
    "DELETE",
    "DELETE_DOMAIN_ID",
    "DENSE_RANK",
    "DESC",
    "DESCRIBE",
    "DETERMINISTIC",
    "DISTINCT",
    "DISTINCTROW",
    "DIV",
    "DOUBLE",
    "DO_DOMAIN_IDS",
    "DROP",
    "DUAL",
    "EACH",
    "ELSE",
    "ELSEIF",
    "EMPTY",
    "ENCLOSED",
    "ESCAPED",
    "EXCEPT",
    "EXISTS",
    "EXIT",
    "EXPLAIN",
    "FALSE",
    "FETCH",
    "FIRST_VALUE",
    "FLOAT",
    "FLOAT4",
    "FLOAT8",
    "FOR",
    "FORCE",
    "FOREIGN",
    "FROM",
    "FULLTEXT",
    "FUNCTION",
    "GENERAL",
    "GENERATED",
    "GRANT",
    "GROUP",
    "GROUPING",
    "GROUPS",
    "HAVING",
    "HIGH_PRIORITY",
    "HOUR_MICROSECOND",
    "HOUR_MINUTE",
    "HOUR_SECOND",
    "IF",
    "IGNORE",
    "IGNORE_DOMAIN_IDS",
    "IGNORE_SERVER_IDS",
    "IN",
    "INDEX",
    "INFILE",
    "INNER",
    "INOUT",
    "INSENSITIVE",
    "INSERT",
    "INT",
    "INT1",
    "INT2",
    "INT3",
    "INT4",
    "INT8",
    "INTEGER",
    "INTERSECT",
    "INTERVAL",
    "INTO",
    "IO_AFTER_GTIDS",
    "IO_BEFORE_GTIDS",
    "IS",
    "ITERATE",
    "JOIN",
    "JSON_TABLE",
    "KEY",
    "KEYS",
    "KILL",
    "LAG",
    "LAST_VALUE",
    "LATERAL",
    "LEAD",
    "LEADING",
    "LEAVE",
    "LEFT",
    "LIKE",
    "LIMIT",
    "LINEAR",
    "LINES",
    "LOAD",
    "LOCALTIME",
    "LOCALTIMESTAMP",
    "LOCK",
    "LONG",
    "LONGBLOB",
    "LONGTEXT",
    "LOOP",
    "LOW_PRIORITY",
    "MASTER_BIND",
    "MASTER_DEMOTE_TO_REPLICA",
    "MASTER_DEMOTE_TO_SLAVE",
    "MASTER_HEARTBEAT_PERIOD",
    "MASTER_SSL_VERIFY_SERVER_CERT",
    "MATCH",
    "MAXVALUE",
    "MEDIUMBLOB",
    "MEDIUMINT",
    "MEDIUMTEXT",
    "MEMBER",
    "MIDDLEINT",
    "MINUTE_MICROSECOND",
    "MINUTE_SECOND",
    "MOD",
    "MODIFIES",
    "NATURAL",
    "NOT",
    "NO_WRITE_TO_BINLOG",
    "NTH_VALUE",
    "NTILE",
    "NULL",
    "NUMERIC",
    "OF",
    "OFFSET",
    "ON",
    "OPTIMIZE",
    "OPTIMIZER_COSTS",
    "OPTION",
    "OPTIONALLY",
    "OR",
    "ORDER",
    "OUT",
    "OUTER",
    "OUTFILE",
    "OVER",
    "PAGE_CHECKSUM",
    "PARSE_VCOL_EXPR",
    "PARTITION",
    "PERCENT_RANK",
    "PORTION",
    "POSITION",
    "PRECISION",
    "PRIMARY",
    "PROCEDURE",
    "PURGE",
    "RANGE",
    "RANK",
    "READ",
    "READS",
    "READ_WRITE",
    "REAL",
    "RECURSIVE",
    "REFERENCES",
    "REF_SYSTEM_ID",
    "REGEXP",
    "RELEASE",
    "RENAME",
    "REPEAT",
    "REPLACE",
    "REQUIRE",
    "RESIGNAL",
    "RESTRICT",
    "RETURN",
    "RETURNING",
    "REVOKE",
    "RIGHT",
    "RLIKE",
    "ROW",
    "ROWS",
    "ROW_NUMBER",
    "SCHEMA",
    "SCHEMAS",
    "SECOND_MICROSECOND",
    "SELECT",
    "SENSITIVE",
    "SEPARATOR",
    "SET",
    "SHOW",
    "SIGNAL",
    "SLOW",
    "SMALLINT",
    "SPATIAL",
    "SPECIFIC",
    "SQL",
    "SQLEXCEPTION",
    "SQLSTATE",
    "SQLWARNING",
    "SQL_BIG_RESULT",
    "SQL_BUFFER_RESULT",
    "SQL_CACHE",
    "SQL_CALC_FOUND_ROWS",
    "SQL_NO_CACHE",
    "SQL_SMALL_RESULT",
    "SSL",
    "STARTING",
    "STATS_AUTO_RECALC",
    "STATS_PERSISTENT",
    "STATS_SAMPLE_PAGES",
    "STORED",
    "STRAIGHT_JOIN",
    "SYSTEM",
    "TABLE",
    "TERMINATED",
    "THEN",
    "TINYBLOB",
    "TINYINT",
    "TINYTEXT",
    "TO",
    "TRAILING",
    "TRIGGER",
    "TRUE",
    "UNDO",
    "UNION",
    "UNIQUE",
    "UNLOCK",
    "UNSIGNED",
    "UPDATE",
    "USAGE",
    "USE",
    "USING",
    "UTC_DATE",
    "UTC_TIME",
    "UTC_TIMESTAMP",
    "VALUE",
    "VALUES",
    "VARBINARY",
    "VARCHAR",
    "VARCHARACTER",
    "VARYING",
    "VIRTUAL",
    "WHEN",
    "WHERE",
    "WHILE",
    "WINDOW",
    "WITH",
    "WRITE",
    "XOR",
    "YEAR_MONTH",
    "ZEROFILL",
};

static_assert(std::is_sorted(std::begin(kReservedWords), std::end(kReservedWords)));

bool IsReservedWord(std::string_view name) {
    if (name.size() > 32) return false;
    char upper[32];
    for (size_t i = 0; i < name.size(); ++i)
        upper[i] = (name[i] >= 'a' && name[i] <= 'z') ? static_cast<char>(name[i] - 32) : name[i];
    return std::binary_search(std::begin(kReservedWords), std::end(kReservedWords),
                              std::string_view(upper, name.size()));
}

// Escapes of the backslash mode; 0 means "copy the byte".
constexpr std::array<char, 256> MakeEscapeTable() {
    std::array<char, 256> t{};
    t[0x00] = '0';
    t[0x0A] = 'n';
    t[0x0D] = 'r';
    t[0x1A] = 'Z';
    t['"'] = '"';
    t['\''] = '\'';
    t['\\'] = '\\';
    return t;
}
constexpr std::array<char, 256> kEscape = MakeEscapeTable();

// The first byte from `p` on that takes an escape in the backslash mode, or
// `end`: sixteen bytes at a time where the processor has SSE2.
const char* NextToEscape(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i escaped[] = {_mm_set1_epi8(0),    _mm_set1_epi8('\n'), _mm_set1_epi8('\r'),
                               _mm_set1_epi8(0x1A), _mm_set1_epi8('"'),  _mm_set1_epi8('\''),
                               _mm_set1_epi8('\\')};
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hits = _mm_setzero_si128();
        for (const __m128i& e : escaped) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, e));
        if (const int mask = _mm_movemask_epi8(hits)) return p + __builtin_ctz(mask);
    }
#endif
    while (p < end && !kEscape[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

bool IsNumericType(int type) {
    switch (type) {
        case mtDecimal:
        case mtTiny:
        case mtShort:
        case mtLong:
        case mtFloat:
        case mtDouble:
        case mtLongLong:
        case mtInt24:
        case mtYear:
        case mtNewDecimal:
            return true;
        default:
            return false;
    }
}

bool IsDateType(int type) {
    switch (type) {
        case mtTimestamp:
        case mtDate:
        case mtTime:
        case mtDateTime:
        case mtNewDate:
            return true;
        default:
            return false;
    }
}

// The character set number of "binary".  Only values of this character set
// (BINARY, VARBINARY, BLOBs, spatial values) are raw bytes; a text column
// with a _bin collation carries the BINARY flag too, but its bytes are text
// in the session's character set.
constexpr unsigned kBinaryCharsetNr = 63;

// True when a value of `f` is a binary string that may be written in hex.
bool IsBinaryString(const TMySqlField& f) {
    if (f.CharsetNr != kBinaryCharsetNr) return false;
    switch (f.DataType) {
        case mtVarChar:
        case mtVarString:
        case mtString:
        case mtTinyBlob:
        case mtMediumBlob:
        case mtLongBlob:
        case mtBlob:
        case mtGeometry:
            return true;
        default:
            return false;
    }
}

// The two hexadecimal digits of each byte value.
constexpr std::array<std::array<char, 2>, 256> MakeHexPairs() {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::array<std::array<char, 2>, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = {kDigits[b >> 4], kDigits[b & 15]};
    return t;
}
constexpr auto kHexPairs = MakeHexPairs();

void AppendHexDigits(std::string& out, std::string_view bytes) {
    size_t at = out.size();
    out.resize(at + bytes.size() * 2);
    char* p = out.data() + at;
    for (unsigned char b : bytes) {
        std::memcpy(p, kHexPairs[b].data(), 2);
        p += 2;
    }
}

// Input bytes of a value formatted between two looks at a spill: their
// text is at most twice as long.
constexpr size_t kSpillSlice = 128 << 10;

// append(out, bytes) for a value's bytes, a slice at a time when a spill is
// given, so that `out` is handed to it as it fills.
template <class Append>
void AppendSliced(std::string& out, std::string_view bytes, const TValueSpill* spill,
                  Append append) {
    if (spill) {
        while (bytes.size() > kSpillSlice) {
            append(out, bytes.substr(0, kSpillSlice));
            bytes.remove_prefix(kSpillSlice);
            if (out.size() >= spill->At) spill->Spill();
        }
    }
    append(out, bytes);
}

bool AsBool(const TDumpPropValue& v) {
    return std::visit([](auto x) { return static_cast<bool>(x); }, v);
}
int32_t AsInt(const TDumpPropValue& v) {
    return std::visit([](auto x) { return static_cast<int32_t>(x); }, v);
}

}  // namespace

// ---------------------------------------------------------------------------
// Identifier rules

bool TMySqlIdentifiers::IsQuoted(std::string_view name) {
    if (name.size() < 2) return false;
    char f = name.front(), l = name.back();
    return f == l && (f == '`' || f == '"' || f == '\'');
}

std::string TMySqlIdentifiers::Quote(std::string_view name) {
    if (IsQuoted(name)) return std::string(name);
    std::string out;
    out.reserve(name.size() + 2);
    out += '`';
    for (char c : name) {
        if (c == '`') out += '`';
        out += c;
    }
    out += '`';
    return out;
}

std::string TMySqlIdentifiers::UnQuote(std::string_view name) {
    if (!IsQuoted(name)) return std::string(name);
    char q = name.front();
    std::string out;
    for (size_t i = 1; i < name.size(); ++i) {
        if (name[i] == q) {
            if (i + 1 < name.size() && name[i + 1] == q) {
                out += q;
                ++i;
                continue;
            }
            break;
        }
        out += name[i];
    }
    if (out.empty()) return std::string(name);
    return out;
}

bool TMySqlIdentifiers::QuotesNeeded(std::string_view name) {
    if (name.empty()) return false;
    if (!IsAsciiLetter(name[0])) return true;
    for (size_t i = 1; i < name.size(); ++i) {
        char c = name[i];
        if (!IsAsciiLetter(c) && !IsDigit(c) && c != '_' && c != '$') return true;
    }
    return IsReservedWord(name);
}

std::vector<std::string> TMySqlIdentifiers::SplitObjectName(std::string_view name) {
    std::vector<std::string> parts;
    bool inside = false;
    size_t end = name.size();
    for (size_t i = name.size(); i-- > 0;) {
        char c = name[i];
        if (c == '`') {
            inside = !inside;
        } else if (c == '.' && !inside) {
            parts.emplace_back(name.substr(i + 1, end - i - 1));
            end = i;
        }
    }
    parts.emplace_back(name.substr(0, end));
    std::reverse(parts.begin(), parts.end());
    return parts;
}

size_t TMySqlIdentifiers::QualifierDot(std::string_view name) {
    if (name.empty() || name.front() != '`') return name.find('.');
    for (size_t i = 1; i < name.size(); ++i) {
        if (name[i] != '`') continue;
        if (i + 1 < name.size() && name[i + 1] == '`') {
            ++i;  // a doubled backtick inside the name
            continue;
        }
        return i + 1 < name.size() && name[i + 1] == '.' ? i + 1 : std::string_view::npos;
    }
    return std::string_view::npos;
}

std::string TMySqlIdentifiers::PlainName(std::string_view name) {
    if (name.empty()) return {};
    size_t dot = QualifierDot(name);
    if (dot != std::string_view::npos)
        return PlainName(name.substr(0, dot)) + "." + PlainName(name.substr(dot + 1));
    std::string plain = UnQuote(name);
    if (plain.find_first_of(".`") != std::string::npos && IsQuoted(name)) return Quote(plain);
    return plain;
}

std::string TMySqlIdentifiers::NormalizeName(std::string_view name, bool quoteAll, bool unquote) {
    if (name.empty()) return {};
    size_t dot = QualifierDot(name);
    if (dot != std::string_view::npos)
        return NormalizeName(name.substr(0, dot), quoteAll, unquote) + "." +
               NormalizeName(name.substr(dot + 1), quoteAll, unquote);
    if (unquote) {
        std::string plain = UnQuote(name);
        if (quoteAll && QuotesNeeded(plain)) return Quote(plain);
        return plain;
    }
    if (quoteAll || QuotesNeeded(name)) return Quote(name);
    return std::string(name);
}

// ---------------------------------------------------------------------------
// Value literals

void AppendEscaped(std::string& out, std::string_view bytes, const TEscapeSettings& settings) {
    // The double-byte lead-byte rule of euckr/gbk scripts applies only when the
    // system's ANSI code page is a Far-East one; ours is 1254, so every byte
    // is handled alone.
    // Most text holds nothing to escape: the bytes go in a run at a time,
    // each run up to the next byte that needs its escape.
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    if (settings.BackslashEscapes) {
        while (p < end) {
            const char* run = p;
            p = NextToEscape(p, end);
            out.append(run, p);
            if (p == end) break;
            const char pair[2] = {'\\', kEscape[static_cast<unsigned char>(*p)]};
            out.append(pair, 2);
            ++p;
        }
    } else {
        while (p < end) {
            const char* run = p;
            const void* quote = std::memchr(p, '\'', static_cast<size_t>(end - p));
            p = quote ? static_cast<const char*>(quote) : end;
            out.append(run, p);
            if (p == end) break;
            out.append("''", 2);
            ++p;
        }
    }
}

std::string EscapeString(std::string_view bytes, const TEscapeSettings& settings) {
    std::string out;
    AppendEscaped(out, bytes, settings);
    return out;
}

std::string QuoteString(std::string_view bytes, const TEscapeSettings& settings) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '\'';
    AppendEscaped(out, bytes, settings);
    out += '\'';
    return out;
}

bool TextSurvivesSession(std::string_view columnCharset, std::string_view sessionCharset) {
    const std::string column = text::AsciiLower(columnCharset);
    const std::string session = text::AsciiLower(sessionCharset);
    auto utf8mb3 = [](const std::string& n) { return n == "utf8" || n == "utf8mb3"; };
    if (column == session || column == "binary" || (utf8mb3(column) && utf8mb3(session)))
        return true;
    if (session != "utf8mb4") return false;
    // The character sets whose every code the server maps to Unicode and
    // back to the same code (checked code by code against the server).
    static constexpr std::string_view kToUnicodeAndBack[] = {
        "utf8mb4", "utf8mb3", "utf8",   "ucs2",   "utf16",   "utf16le", "utf32",
        "latin1",  "latin2",  "latin5", "latin7", "cp850",   "cp852",   "cp866",
        "keybcs2", "koi8r",   "koi8u",  "macce",  "macroman"};
    return std::find(std::begin(kToUnicodeAndBack), std::end(kToUnicodeAndBack), column) !=
           std::end(kToUnicodeAndBack);
}

void AppendIntroducedHex(std::string& out, std::string_view charset, std::string_view bytes,
                         const TValueSpill* spill) {
    if (bytes.empty()) {
        out += "''";
        return;
    }
    out += '_';
    out += charset;
    out += " 0x";
    AppendSliced(out, bytes, spill, AppendHexDigits);
}

void AddFieldValue(std::string& out, const TMySqlField& field, const TLiteralSettings& settings,
                   const TValueSpill* spill) {
    if (field.IsNull()) {
        out += "NULL";
        return;
    }
    std::string_view bytes = field.AsBytes();
    int type = field.DataType;
    if (settings.HexBlob && IsBinaryString(field)) {
        if (bytes.empty()) {
            out += "''";
        } else {
            out += "0x";
            AppendSliced(out, bytes, spill, AppendHexDigits);
        }
        return;
    }
    if (IsNumericType(type)) {
        out += bytes;
        return;
    }
    if (IsDateType(type)) {
        out += '\'';
        out += bytes;
        out += '\'';
        return;
    }
    if (type == mtBit && !settings.FieldsAsString) {
        // A BIT value is unsigned: BIT(64) with the top bit set must not turn
        // into a negative number, which the column would refuse.
        char digits[24];
        auto r =
            std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(field.AsBit()));
        out.append(digits, r.ptr);
        return;
    }
    out += '\'';
    AppendSliced(out, bytes, spill, [&settings](std::string& to, std::string_view slice) {
        AppendEscaped(to, slice, settings.Escape);
    });
    out += '\'';
}

// ---------------------------------------------------------------------------
// TCustomMySqlDumpProcessor

TCustomMySqlDumpProcessor::TCustomMySqlDumpProcessor(TDbDump& owner) : TDbDumpProcessor(owner) {
    IncludeData = true;
}

TCustomMySqlDumpProcessor::~TCustomMySqlDumpProcessor() = default;

bool TCustomMySqlDumpProcessor::SetProp(int identifier, const TDumpPropValue& value) {
    switch (identifier) {
        case dpIncludeTables:
            IncludeTables = AsBool(value);
            break;
        case dpIncludeViews:
            IncludeViews = AsBool(value);
            break;
        case dpIncludeData:
            IncludeData = AsBool(value);
            break;
        case dpAddLock:
            AddLock = AsBool(value);
            break;
        case dpDisableKeys:
            DisableKeys = AsBool(value);
            break;
        case dpHexBlob:
            HexBlob = AsBool(value);
            break;
        case dpUseExtSyntax:
            UseExtSyntax = AsBool(value);
            break;
        case dpUseDelayedIns:
            UseDelayedIns = AsBool(value);
            break;
        case dpCommitBatchSize:
            CommitBatchSize = AsInt(value);
            break;
        case dpInsertType:
            InsertType = static_cast<TMySqlInsertType>(AsInt(value));
            break;
        case dpFieldsAsString:
            FieldsAsString = AsBool(value);
            break;
        default:
            return TDbDumpProcessor::SetProp(identifier, value);
    }
    return true;
}

bool TCustomMySqlDumpProcessor::GetProp(int identifier, TDumpPropValue& value) const {
    switch (identifier) {
        case dpIncludeTables:
            value = IncludeTables;
            break;
        case dpIncludeViews:
            value = IncludeViews;
            break;
        case dpIncludeData:
            value = IncludeData;
            break;
        case dpAddLock:
            value = AddLock;
            break;
        case dpDisableKeys:
            value = DisableKeys;
            break;
        case dpHexBlob:
            value = HexBlob;
            break;
        case dpUseExtSyntax:
            value = UseExtSyntax;
            break;
        case dpUseDelayedIns:
            value = UseDelayedIns;
            break;
        case dpCommitBatchSize:
            value = CommitBatchSize;
            break;
        case dpInsertType:
            value = static_cast<uint8_t>(InsertType);
            break;
        case dpFieldsAsString:
            value = FieldsAsString;
            break;
        default:
            return TDbDumpProcessor::GetProp(identifier, value);
    }
    return true;
}

std::unique_ptr<TMySqlQuery> TCustomMySqlDumpProcessor::CreateQuery() {
    // Forward-only: rows are streamed from the server and not kept.
    auto q = std::make_unique<TMySqlQuery>(Connection());
    q->Streaming = true;
    return q;
}

void TCustomMySqlDumpProcessor::Backup() {
    TMySqlConnection& c = Connection();
    // The script declares the character set the values are read in: the
    // connection's, or UTF-8 (utf8mb4) while it is in Unicode mode.
    unicode_ = c.Options.UseUnicode;
    script_charset_ = unicode_ ? "utf8mb4" : text::AsciiLower(c.Options.Charset);
    literal_.Escape.BackslashEscapes = c.BackslashEscapes();
    literal_.Escape.ScriptCharset = script_charset_;

    // The reading session gets known settings for the run: TIMESTAMPs in UTC
    // (the script declares the same zone), and an sql_mode without
    // ANSI_QUOTES or other modes that change SHOW CREATE, keeping only what
    // the script declares about backslash escapes.  Its own values come back
    // afterwards, also after a failure when the link still allows it.
    TMySqlQuery session(c);
    session.SQL = "SELECT @@session.time_zone, @@session.sql_mode, @@lower_case_table_names";
    session.Open();
    const std::string oldZone = session.Field(0).AsString();
    const std::string oldMode = session.Field(1).AsString();
    exact_case_names_ = session.Field(2).AsString() == "0";
    session.Close();
    if (history_session_ != c.Session()) {
        session.SQL = "SHOW SESSION VARIABLES LIKE 'system_versioning_insert_history'";
        session.Open();
        history_writable_ = !session.Eof();
        session.Close();
        history_session_ = c.Session();
    }
    auto restoreSql = [this, oldZone, oldMode] {
        return "SET SESSION time_zone = " + ServerString(oldZone) +
               ", sql_mode = " + ServerString(oldMode);
    };
    c.Execute(std::string("SET SESSION time_zone = '+00:00', sql_mode = '") +
              (literal_.Escape.BackslashEscapes ? "" : "NO_BACKSLASH_ESCAPES") + "'");
    ScopeGuard restoreSession([&c, &restoreSql] {
        try {
            c.Execute(restoreSql());
        } catch (const std::exception&) {
            // The run's own failure is the one the caller sees.
        }
    });

    TDbDumpProcessor::Backup();
    restoreSession.Dismiss();
    c.Execute(restoreSql());
}

TEscapeSettings TCustomMySqlDumpProcessor::EscapeSettings() const { return literal_.Escape; }

std::string TCustomMySqlDumpProcessor::ScriptSqlMode() const {
    // Without backslash escapes the literals only double their quotes; the
    // loading session must then not treat a backslash as an escape either.
    // Dates such as 2001-02-29, which the source took under
    // ALLOW_INVALID_DATES, would otherwise turn to zeros in rows and make a
    // definition with such a default fail ("Invalid default value").
    return literal_.Escape.BackslashEscapes
               ? "NO_AUTO_VALUE_ON_ZERO,ALLOW_INVALID_DATES"
               : "NO_AUTO_VALUE_ON_ZERO,ALLOW_INVALID_DATES,NO_BACKSLASH_ESCAPES";
}

std::string TCustomMySqlDumpProcessor::ServerString(std::string_view bytes) {
    return "'" + Connection().EscapeString(bytes) + "'";
}

void TCustomMySqlDumpProcessor::AddSettings() {
    if (!script_charset_.empty()) {
        AddLine("/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;");
        AddLine("/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;");
        AddLine("/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;");
        AddLine("/*!40101 SET NAMES " + script_charset_ + " */;");
    }
    if (IncludeTables || IncludeData || IncludeViews) {
        AddLine(
            "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;");
        // Rows written before a CHECK constraint was added may break it;
        // like foreign keys, constraints were the source's to enforce.  Only
        // MariaDB 10.2.1 and later have it (MySQL is below that number).
        AddLine(
            "/*!100201 SET @OLD_CHECK_CONSTRAINT_CHECKS=@@CHECK_CONSTRAINT_CHECKS, "
            "CHECK_CONSTRAINT_CHECKS=0 */;");
        // InnoDB options that its strict mode refuses (ROW_FORMAT=FIXED)
        // were taken by the source outside that mode, with a warning.
        AddLine(
            "/*M!100000 SET @OLD_INNODB_STRICT_MODE=@@INNODB_STRICT_MODE, INNODB_STRICT_MODE=0 "
            "*/;");
        AddLine("/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='" + ScriptSqlMode() + "' */;");
        // TIMESTAMP values were read in UTC.
        AddLine("/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;");
        AddLine("/*!40103 SET TIME_ZONE='+00:00' */;");
    }
}

void TCustomMySqlDumpProcessor::RestoreSettings() {
    if (IncludeTables || IncludeData || IncludeViews) {
        AddLine("/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;");
        AddLine("/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;");
        AddLine("/*!100201 SET CHECK_CONSTRAINT_CHECKS=@OLD_CHECK_CONSTRAINT_CHECKS */;");
        AddLine("/*M!100000 SET INNODB_STRICT_MODE=@OLD_INNODB_STRICT_MODE */;");
        AddLine("/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;");
    }
    if (!script_charset_.empty()) {
        AddLine("/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;");
        AddLine("/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;");
        AddLine("/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;");
    }
}

void TCustomMySqlDumpProcessor::AddDataLine(std::string_view line) {
    // Not cut at its LFs: a value holds one raw only in a script without
    // backslash escapes, which is loaded in the client's binary mode, where
    // every byte counts as it stands.
    Lines().Add(line);
}

void TCustomMySqlDumpProcessor::AddDataPart(std::string_view part) { Lines().AddPart(part); }

void TCustomMySqlDumpProcessor::BackupObjects() {
    CheckQuery();
    if (IncludeTables || IncludeData || IncludeViews) BackupTablesAndViews();
}

void TCustomMySqlDumpProcessor::BackupTablesAndViews() {
    struct Entry {
        std::string name;
        bool view = false;
        bool data = true;  // the table holds its own rows
    };
    ScopeGuard endLoop([this] {
        status_.reset();
        Query().Close();
    });
    const auto& given = Owner().TableNameList();
    std::vector<std::string> names = given.empty() ? Connection().GetTableNames() : given;
    bool quoteAll = Owner().Options().QuoteNames;
    for (auto& n : names)
        n = given.empty() ? QuoteName(n) : TMySqlIdentifiers::NormalizeName(n, quoteAll, false);
    std::vector<Entry> entries(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        entries[i].name = names[i];
        entries[i].view = IsView(names[i], names);
        entries[i].data = !RowsLiveElsewhere();
    }
    list_length_ = static_cast<int>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (e.view || (!IncludeTables && !IncludeData)) continue;
        Progress(e.name, static_cast<int>(i), list_length_, 0);
        BackupTable(e.name, static_cast<int>(i), false, e.data);
    }
    if (!IncludeViews) return;
    std::vector<size_t> views;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].view) views.push_back(i);
    for (size_t i : ViewOrder(entries, views)) {
        Progress(entries[i].name, static_cast<int>(i), list_length_, 0);
        BackupTable(entries[i].name, static_cast<int>(i), true);
    }
}

template <class E>
std::vector<size_t> TCustomMySqlDumpProcessor::ViewOrder(const std::vector<E>& entries,
                                                         const std::vector<size_t>& views) {
    // A view is restored only after the views it reads.  The server writes
    // every name in a view's definition in backticks, so view v reads view w
    // when v's definition holds w's quoted name (a column of the same name
    // only adds an order that is not needed).  Views are taken in list order
    // as soon as what they read is written; a cycle of such matches keeps the
    // list order.
    if (views.size() < 2) return views;
    std::vector<std::string> quoted(views.size()), create(views.size());
    for (size_t k = 0; k < views.size(); ++k) {
        auto parts = TMySqlIdentifiers::SplitObjectName(entries[views[k]].name);
        quoted[k] =
            TMySqlIdentifiers::Quote(TMySqlIdentifiers::NormalizeName(parts.back(), false, true));
        create[k] = FirstValue("SHOW CREATE TABLE " + entries[views[k]].name, 1);
        // Only the definition after "VIEW `name` AS" reads other views.
        size_t self = create[k].find(" VIEW " + quoted[k]);
        if (self != std::string::npos) create[k].erase(0, self + 6 + quoted[k].size());
    }
    std::vector<size_t> order;
    std::vector<bool> done(views.size(), false);
    while (order.size() < views.size()) {
        size_t pick = views.size();
        for (size_t k = 0; k < views.size() && pick == views.size(); ++k) {
            if (done[k]) continue;
            bool ready = true;
            for (size_t j = 0; j < views.size() && ready; ++j)
                if (j != k && !done[j] && create[k].find(quoted[j]) != std::string::npos)
                    ready = false;
            if (ready) pick = k;
        }
        if (pick == views.size())  // a cycle: the first one left
            pick = static_cast<size_t>(std::find(done.begin(), done.end(), false) - done.begin());
        done[pick] = true;
        order.push_back(views[pick]);
    }
    return order;
}

bool TCustomMySqlDumpProcessor::IsView(const std::string& name,
                                       const std::vector<std::string>& runNames) {
    TMySqlConnection& c = Connection();
    if (name.empty() || c.ServerMajorVersion() < 5) return false;
    auto plainParts = [](const std::string& n) {
        auto parts = TMySqlIdentifiers::SplitObjectName(n);
        std::string object = TMySqlIdentifiers::NormalizeName(parts.back(), false, true);
        std::string db = parts.size() >= 2 ? TMySqlIdentifiers::NormalizeName(
                                                 parts[parts.size() - 2], false, true)
                                           : std::string();
        return std::pair{db, object};
    };
    auto [db, object] = plainParts(name);
    if (!status_) {
        auto q = std::make_unique<TMySqlQuery>(c);
        q->Streaming = false;  // stays usable while the tables are read
        // The catalog's engine column alone: the server reads no table's
        // statistics for it, which SHOW TABLE STATUS does for every table
        // (a third of a millisecond each, most of a small table's dump).
        // The server looks the schema up by its exact name; the names it
        // gives may differ from those asked for in letter case only, and
        // are told apart below by the server's own rule.
        std::string sql =
            "SELECT TABLE_NAME AS Name, ENGINE AS Engine FROM information_schema.TABLES WHERE "
            "TABLE_SCHEMA = " +
            ServerString(db.empty() ? c.Database : db);
        if (!Owner().TableNameList().empty()) {
            sql += " AND TABLE_NAME IN (";
            for (size_t i = 0; i < runNames.size(); ++i) {
                if (i) sql += ',';
                // Escaped for the session: a name ending in a backslash, or a
                // quote under NO_BACKSLASH_ESCAPES, must not end the literal.
                sql += ServerString(plainParts(runNames[i]).second);
            }
            sql += ')';
        }
        q->SQL = std::move(sql);
        q->Open();
        status_ = std::move(q);
    }
    // The server's own rule for telling names apart: exact where it keeps
    // names as given (lower_case_table_names 0), blind to letter case where it
    // folds them.
    status_engine_.clear();
    if (!status_->Locate("Name", object, !exact_case_names_)) return false;
    const TMySqlField* engine = status_->FindField("Engine");
    if (engine) status_engine_ = engine->AsString();
    return status_engine_.empty();
}

bool TCustomMySqlDumpProcessor::RowsLiveElsewhere() const {
    // MERGE tables show the rows of their underlying tables, FEDERATED,
    // CONNECT and SPIDER tables those of another server or file: the rows
    // are written where they live, or not at all.
    static constexpr std::string_view kEngines[] = {"MRG_MYISAM", "MRG_ISAM", "MERGE", "FEDERATED",
                                                    "FEDERATEDX", "CONNECT",  "SPIDER"};
    for (std::string_view e : kEngines)
        if (text::AsciiEqualsNoCase(status_engine_, e)) return true;
    return false;
}

std::string TCustomMySqlDumpProcessor::FirstValue(const std::string& sql, int column) {
    TMySqlQuery& q = Query();
    q.SQL = sql;
    q.Open();
    std::string value;
    if (!q.Eof() && column < q.FieldCount()) value = q.Field(column).AsString();
    q.Close();
    return value;
}

void TCustomMySqlDumpProcessor::BackupTable(std::string name, int position, bool isView,
                                            bool withData) {
    const TDbDumpOptions& options = Owner().Options();
    if ((IncludeTables && !isView) || (isView && IncludeViews)) {
        TMySqlConnection& c = Connection();
        size_t dot = TMySqlIdentifiers::QualifierDot(name);
        std::string shortName;
        bool qualified = false;
        if (dot != std::string::npos) {
            std::string database = TMySqlIdentifiers::UnQuote(name.substr(0, dot));
            if (database != c.Database) {
                shortName =
                    TMySqlIdentifiers::Quote(TMySqlIdentifiers::UnQuote(name.substr(dot + 1)));
                name = TMySqlIdentifiers::Quote(database) + "." + shortName;
                qualified = true;
            }
        }
        if (options.GenerateHeader)
            AddFormatted("-- \r\n-- Table structure for table %s\r\n-- \r\n\r\n", name);
        if (options.AddDrop)
            AddLine((isView ? "DROP VIEW IF EXISTS " : "DROP TABLE IF EXISTS ") + name + ";");
        std::string create = FirstValue("SHOW CREATE TABLE " + name, 1) + ";";
        if (qualified) {
            size_t at = create.find(shortName);
            if (at != std::string::npos) create.replace(at, shortName.size(), name);
        }
        AddLine(create);
        AddLine("");
        Progress(name, position, list_length_, 0);
    }
    if (IncludeData && !isView && withData) BackupTableData(name, position);
}

void TCustomMySqlDumpProcessor::BackupTableData(const std::string& name, int position) {
    const TDbDumpOptions& options = Owner().Options();
    if (options.GenerateHeader)
        AddFormatted("-- \r\n-- Dumping data for table %s\r\n-- \r\n\r\n", name);
    bool truncate = options.AddDrop && !IncludeTables;
    literal_.HexBlob = HexBlob;
    literal_.FieldsAsString = FieldsAsString;
    TMySqlQuery& q = Query();
    TMySqlConnection& c = Connection();
    // The columns to read, from the server's catalog, so that each is named
    // by its real name whatever the session's character set can spell:
    // invisible columns (SELECT * leaves them out), and FLOAT columns read
    // widened to DOUBLE (the server's text of a FLOAT has six significant
    // digits, which does not bring the stored value back; "+ 0e0" widens
    // exactly and every supported server takes it), as DOUBLE columns of a
    // given precision are.  Generated columns are
    // computed by the server on restore and not written.  A text column
    // whose character set has codes the session's cannot carry is read a
    // second time as its own bytes wherever the session's text of a value
    // would not convert back to the same bytes (big5's 0xC840 comes to a
    // utf8mb4 session as '?'); such values are written in hex with their
    // character set's introducer.
    //
    // A system-versioned table is read with its history (FOR SYSTEM_TIME
    // ALL), and each row with its ROW START and ROW END times: the columns
    // named so in the table, or the server's own row_start and row_end,
    // which the catalog does not list.  The script lets the server take the
    // times as written (system_versioning_insert_history), so that history
    // rows stay history and every row keeps its times.  Transaction ids
    // (BIGINT UNSIGNED ROW START) belong to the server that gave them and
    // cannot be written: such a table gives its current rows only, and the
    // server stamps them anew; so does every versioned table of a server
    // older than MariaDB 10.11, whose scripts are read by servers that take
    // no times either.  A history row that ended as it began (changed twice
    // at one instant) is left out: no FOR SYSTEM_TIME AS OF sees it, and the
    // server takes no such row.
    struct Column {
        std::string name;     // in the session's character set, for the script
        std::string utf8;     // quoted, as UTF-8, for the read
        std::string charset;  // the character set of a text that needs its bytes read
    };
    std::vector<Column> written;
    std::string select;
    bool explicitList = false;  // the INSERTs need a column list
    bool plainSelect = true;    // SELECT * reads exactly the written columns
    // A default that takes a sequence's value opens the sequence with every
    // INSERT, even one that gives the column its value: under LOCK TABLES
    // the server then refuses the INSERT ("Table 's1' was not locked").
    bool defaultsReadSequence = false;
    std::string table;       // quoted, as UTF-8
    bool versioned = false;  // WITH SYSTEM VERSIONING
    bool partitioned = false;
    bool withHistory = false;  // versioned by time: every version of every row is written
    std::string rowStart = "`row_start`", rowEnd = "`row_end`";  // quoted, as UTF-8
    {
        auto parts = TMySqlIdentifiers::SplitObjectName(name);
        std::string object = TMySqlIdentifiers::NormalizeName(parts.back(), false, true);
        std::string db = parts.size() >= 2 ? TMySqlIdentifiers::NormalizeName(
                                                 parts[parts.size() - 2], false, true)
                                           : c.Database;
        std::string where =
            "TABLE_SCHEMA = " + ServerString(db) + " AND TABLE_NAME = " + ServerString(object);
        if (exact_case_names_)
            where += " AND CAST(TABLE_SCHEMA AS BINARY) = CAST(CONVERT(" + ServerString(db) +
                     " USING utf8mb4) AS BINARY) AND CAST(TABLE_NAME AS BINARY) = CAST(CONVERT(" +
                     ServerString(object) + " USING utf8mb4) AS BINARY)";
        q.SQL = "SELECT TABLE_TYPE, CREATE_OPTIONS FROM information_schema.TABLES WHERE " + where;
        q.Open();
        if (!q.Eof()) {
            versioned = text::AsciiEqualsNoCase(q.Field(0).AsString(), "SYSTEM VERSIONED");
            partitioned =
                text::AsciiLower(q.Field(1).AsString()).find("partitioned") != std::string::npos;
        }
        q.Close();
        withHistory = versioned && history_writable_;
        bool periodColumns = false;  // the table names its ROW START and ROW END columns
        q.SQL = std::string(
                    "SELECT COLUMN_NAME, CAST(COLUMN_NAME AS BINARY), DATA_TYPE, EXTRA, "
                    "CAST(TABLE_SCHEMA AS BINARY), CAST(TABLE_NAME AS BINARY), "
                    "CHARACTER_SET_NAME, COLUMN_DEFAULT, NUMERIC_SCALE") +
                (versioned ? ", GENERATION_EXPRESSION" : "") +
                " FROM information_schema.COLUMNS WHERE " + where + " ORDER BY ORDINAL_POSITION";
        q.Open();
        for (; !q.Eof(); q.Next()) {
            std::string extra = text::AsciiLower(q.Field(3).AsString());
            const std::string fallback = text::AsciiLower(q.Field(7).AsString());
            if (fallback.find("nextval(") != std::string::npos ||
                fallback.find("lastval(") != std::string::npos)
                defaultsReadSequence = true;
            table = TMySqlIdentifiers::Quote(q.Field(4).AsString()) + "." +
                    TMySqlIdentifiers::Quote(q.Field(5).AsString());
            if (versioned) {
                std::string generation = text::AsciiLower(q.Field(9).AsString());
                if (generation == "row start" || generation == "row end") {
                    periodColumns = true;
                    (generation == "row start" ? rowStart : rowEnd) =
                        TMySqlIdentifiers::Quote(q.Field(1).AsString());
                    // Both have the same type: times, or transaction ids.
                    if (text::AsciiLower(q.Field(2).AsString()) != "timestamp")
                        withHistory = false;
                    else
                        extra.clear();  // written with the row, not computed
                }
            }
            if (extra.find("virtual") != std::string::npos ||
                extra.find("stored") != std::string::npos ||
                extra.find("persistent") != std::string::npos) {
                explicitList = true;
                plainSelect = false;
                continue;
            }
            if (extra.find("invisible") != std::string::npos) {
                explicitList = true;
                plainSelect = false;
            }
            Column col{q.Field(0).AsString(), TMySqlIdentifiers::Quote(q.Field(1).AsString()), ""};
            if (!script_charset_.empty() && !q.Field(6).IsNull() &&
                !TextSurvivesSession(q.Field(6).AsString(), script_charset_))
                col.charset = text::AsciiLower(q.Field(6).AsString());
            if (!select.empty()) select += ',';
            // A DOUBLE of a given precision is shown with all its digits
            // (DOUBLE(200,0): 200 of them), more than a numeric literal may
            // hold; widened, it is shown as a plain DOUBLE, in the fewest
            // digits that bring it back.
            const std::string type = text::AsciiLower(q.Field(2).AsString());
            if (type == "float" || (type == "double" && !q.Field(8).IsNull())) {
                select += col.utf8 + " + 0e0";
                plainSelect = false;
            } else {
                select += col.utf8;
            }
            written.push_back(std::move(col));
        }
        q.Close();
        if (withHistory && !periodColumns) {
            select += ',' + rowStart + ',' + rowEnd;
            written.push_back({"row_start", rowStart, {}});
            written.push_back({"row_end", rowEnd, {}});
        }
        if (withHistory) {
            explicitList = true;
            plainSelect = false;
        }
    }
    // The bytes of the values that the session's text would change, after
    // the written columns (NULL where the text converts back exactly).
    raw_text_.assign(written.size(), {});
    int rawField = static_cast<int>(written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        const Column& col = written[i];
        if (col.charset.empty()) continue;
        select += ",IF(CAST(" + col.utf8 + " AS BINARY) = CAST(CONVERT(CONVERT(" + col.utf8 +
                  " USING " + script_charset_ + ") USING " + col.charset +
                  ") AS BINARY), NULL, CAST(" + col.utf8 + " AS BINARY))";
        raw_text_[i] = {rawField++, col.charset};
        plainSelect = false;
    }

    if (truncate) {
        // A versioned table takes no TRUNCATE; its rows become history, and
        // then the history goes.
        if (versioned) {
            AddLine("DELETE FROM " + name + ";");
            AddLine("DELETE HISTORY FROM " + name + ";");
        } else {
            AddLine("TRUNCATE TABLE " + name + ";");
        }
    }
    // The row count only feeds the progress percentages.  Without a handler
    // the read itself tells whether the table is empty, which spares the
    // server a full scan of every table just to count it.
    int64_t rowCount = 0;
    if (Owner().OnBackupProgress) {
        std::string countText = FirstValue(
            "SELECT COUNT(*) FROM " + name + (withHistory ? " FOR SYSTEM_TIME ALL" : ""), 0);
        std::from_chars(countText.data(), countText.data() + countText.size(), rowCount);
        Progress(name, position, list_length_, 0);
        if (rowCount < 1) {
            if (truncate) AddLine("");
            return;
        }
    }

    if (written.empty()) plainSelect = true;  // no catalog rows: read what SELECT * gives
    // The table is named as the catalog spells it (UTF-8) whenever the
    // catalog knows it; only then is the statement sent as UTF-8.
    const bool utf8Read = !table.empty();
    std::string readSql = "SELECT " + (plainSelect ? std::string("*") : select) + " FROM " +
                          (utf8Read ? table : name);
    std::string condition = withHistory ? rowStart + " < " + rowEnd : std::string();
    if (!Owner().RowCondition.empty())
        condition += (condition.empty() ? "(" : " AND (") + Owner().RowCondition + ")";
    if (withHistory) readSql += " FOR SYSTEM_TIME ALL";
    if (!condition.empty()) readSql += " WHERE " + condition;

    // A name outside the session's character set reaches the server only in
    // a statement sent as UTF-8: the client character set is switched for
    // this one statement (results keep theirs) and put back after the read.
    std::string oldClientCharset;
    if (utf8Read &&
        std::any_of(readSql.begin(), readSql.end(), [](char ch) { return ch & 0x80; })) {
        oldClientCharset = FirstValue("SELECT @@session.character_set_client", 0);
        if (text::AsciiLower(oldClientCharset).rfind("utf8", 0) == 0) oldClientCharset.clear();
    }
    auto restoreClientSql = [this, &oldClientCharset] {
        return "SET SESSION character_set_client = " + ServerString(oldClientCharset);
    };
    if (!oldClientCharset.empty()) c.Execute("SET SESSION character_set_client = utf8mb4");
    ScopeGuard restoreClient([&c, &oldClientCharset, &restoreClientSql] {
        if (oldClientCharset.empty()) return;
        try {
            c.Execute(restoreClientSql());
        } catch (const std::exception&) {
            // The run's own failure is the one the caller sees.
        }
    });

    q.SQL = readSql;
    q.Open();
    if (q.Eof()) {
        q.Close();
        restoreClient.Dismiss();
        if (!oldClientCharset.empty()) c.Execute(restoreClientSql());
        if (truncate) AddLine("");
        return;
    }
    // The lock only speeds the load up.  A table whose defaults read a
    // sequence is written without it rather than with a lock of the sequence
    // too: that may live in another database, or come later in the script.
    // A partitioned versioned table is not locked either: with history
    // partitions BY SYSTEM_TIME ... AUTO, LOCK TABLES makes the server add
    // the ones due by now (the restored table would have more than the
    // backed-up one), and fails when they are more than a table can have.
    bool lock = AddLock && !UseDelayedIns && !defaultsReadSequence && !(versioned && partitioned);
    if (withHistory)
        AddLine(
            "SET @OLD_SYSTEM_VERSIONING_INSERT_HISTORY=@@SYSTEM_VERSIONING_INSERT_HISTORY, "
            "SYSTEM_VERSIONING_INSERT_HISTORY=1;");
    if (lock) AddLine("LOCK TABLES " + name + " WRITE;");
    if (DisableKeys) AddLine("/*!40000 ALTER TABLE " + name + " DISABLE KEYS */;");

    static constexpr const char* kVerbs[3][2] = {
        {"INSERT INTO ", "INSERT DELAYED INTO "},
        {"INSERT IGNORE INTO ", "INSERT DELAYED IGNORE INTO "},
        {"REPLACE INTO ", "REPLACE DELAYED INTO "}};
    std::string prefix =
        kVerbs[InsertType <= itReplaceInto ? InsertType : 0][UseDelayedIns ? 1 : 0];
    prefix += name;
    std::vector<int>& columns = columns_;
    columns.clear();
    if ((options.CompleteInsert || explicitList) && !written.empty()) {
        prefix += '(';
        for (size_t i = 0; i < written.size(); ++i) {
            if (i) prefix += ", ";
            prefix += QuoteName(written[i].name);
        }
        prefix += ") VALUES";
        for (size_t i = 0; i < written.size() && static_cast<int>(i) < q.FieldCount(); ++i)
            columns.push_back(static_cast<int>(i));
    } else if (options.CompleteInsert) {
        prefix += '(';
        std::vector<int> own = q.UpdatableFields();
        for (size_t i = 0; i < own.size(); ++i) {
            if (i) prefix += ", ";
            prefix += QuoteName(q.Field(own[i]).Name);
        }
        prefix += ") VALUES";
        columns = own;
    } else {
        // Only the written columns: the fields after them carry raw bytes.
        const int count = written.empty() ? q.FieldCount() : static_cast<int>(written.size());
        for (int i = 0; i < count && i < q.FieldCount(); ++i) columns.push_back(i);
        prefix += " VALUES";
    }

    {
        ScopeGuard release([this, &q] {
            std::string().swap(row_buffer_);
            q.Close();
        });
        if (UseExtSyntax)
            WriteExtendedRows(q, name, position, rowCount, prefix);
        else
            WriteSingleRows(q, name, position, rowCount, prefix);
    }

    restoreClient.Dismiss();
    if (!oldClientCharset.empty()) c.Execute(restoreClientSql());
    if (DisableKeys) AddLine("/*!40000 ALTER TABLE " + name + " ENABLE KEYS */;");
    if (lock) AddLine("UNLOCK TABLES;");
    if (withHistory)
        AddLine("SET SYSTEM_VERSIONING_INSERT_HISTORY=@OLD_SYSTEM_VERSIONING_INSERT_HISTORY;");
    AddLine("");
}

size_t TCustomMySqlDumpProcessor::AppendRow(std::string& out, const TMySqlQuery& query,
                                            const std::vector<int>& columns) {
    const size_t lineStart = out.size();
    out += " (";
    // A large value goes into the script (and to the row's handler) piece by
    // piece as it is formatted, never whole.  The spill's function captures
    // one pointer, which std::function keeps without an allocation per row.
    struct Row {
        TCustomMySqlDumpProcessor* self;
        std::string* out;
        size_t valuesStart;  // where the values begin in *out
        size_t spilled;      // bytes of the line that went out
    } row{this, &out, out.size(), 0};
    const TValueSpill spill{kRowPieceSize, [r = &row] {
                                std::string& text = *r->out;
                                if (const auto& onRow = r->self->Owner().OnRowWritten)
                                    onRow(std::string_view(text).substr(r->valuesStart), false);
                                r->self->AddDataPart(text);
                                r->spilled += text.size();
                                text.clear();
                                r->valuesStart = 0;
                            }};
    for (size_t k = 0; k < columns.size(); ++k) {
        if (k) out += ',';
        const TMySqlField* raw = k < raw_text_.size() && raw_text_[k].field >= 0
                                     ? &query.Field(raw_text_[k].field)
                                     : nullptr;
        if (raw && !raw->IsNull())
            AppendIntroducedHex(out, raw_text_[k].charset, raw->AsBytes(), &spill);
        else
            AddFieldValue(out, query.Field(columns[k]), literal_, &spill);
        if (out.size() >= kRowPieceSize) spill.Spill();
    }
    if (const auto& onRow = Owner().OnRowWritten)
        onRow(std::string_view(out).substr(row.valuesStart), true);
    out += ')';
    return row.spilled + out.size() - lineStart;
}

namespace {
int Percent(int64_t row, int64_t count) {
    return count > 0
               ? static_cast<int>(static_cast<double>(row) / static_cast<double>(count) * 100.0)
               : 0;
}
}  // namespace

void TCustomMySqlDumpProcessor::WriteExtendedRows(TMySqlQuery& q, const std::string& name,
                                                  int position, int64_t rowCount,
                                                  const std::string& prefix) {
    // A statement is closed after the first row for which the running length
    // plus twice that row's length passes 16384, so statements stay near
    // 16 KiB without a look-ahead.
    constexpr int64_t kStatementLimit = 16384;
    bool open = false;
    int64_t counter = 0;
    bool progress = static_cast<bool>(Owner().OnBackupProgress);
    std::string& buf = row_buffer_;
    while (!q.Eof()) {
        if (progress) Progress(name, position, list_length_, Percent(q.RecNo(), rowCount));
        if (!open) {
            if (CommitBatchSize > 0) AddLine("BEGIN;");
            AddLine(prefix);
            counter = static_cast<int64_t>(prefix.size()) + 2;
            open = true;
        }
        buf.clear();
        const auto rowLength = static_cast<int64_t>(AppendRow(buf, q, columns_));
        q.Next();
        counter += rowLength + 2;
        if (q.Eof() || counter > kStatementLimit - 2 * rowLength) {
            buf += ';';
            if (CommitBatchSize > 0) buf += "\r\nCOMMIT;";
            open = false;
        } else {
            buf += ',';
        }
        AddDataLine(buf);
    }
}

void TCustomMySqlDumpProcessor::WriteSingleRows(TMySqlQuery& q, const std::string& name,
                                                int position, int64_t rowCount,
                                                const std::string& prefix) {
    bool progress = static_cast<bool>(Owner().OnBackupProgress);
    std::string& buf = row_buffer_;
    const int64_t batch = CommitBatchSize;
    while (!q.Eof()) {
        int64_t recNo = q.RecNo();
        if (progress) Progress(name, position, list_length_, Percent(recNo, rowCount));
        if (batch > 0 && (recNo - 1) % batch == 0) AddLine("BEGIN;");
        buf.clear();
        buf += prefix;
        AppendRow(buf, q, columns_);
        buf += ';';
        AddDataLine(buf);
        q.Next();
        if (batch > 0 && (recNo % batch == 0 || q.Eof())) AddLine("COMMIT;");
    }
}
