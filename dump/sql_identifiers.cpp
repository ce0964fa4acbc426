/*
 * Decides when a MySQL or MariaDB identifier needs quotes, and adds, strips or normalizes those
 * quotes, one name part at a time. Quoting hinges on two tests: whether the text is already
 * wrapped in a matching quote pair, and whether a bare name has an unsafe character or matches the
 * sorted reserved word table. Dotted names are cut at a dot outside backticks; the functions that
 * produce plain or normalized names recurse on both sides of that dot and join the results again.
 * No state is kept between calls, so they can be made in any order.
 */
#include "dump/sql_identifiers.h"

#include <algorithm>
#include <iterator>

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

// The binary search in IsReservedWord needs this order, so a word added in the wrong place stops
// the build. In ASCII the underscore sorts after the capital letters, which is why DOUBLE precedes
// DO_DOMAIN_IDS and ROWS precedes ROW_NUMBER.
static_assert(std::is_sorted(std::begin(kReservedWords), std::end(kReservedWords)));

bool IsReservedWord(std::string_view name) {
    // Keeps the copy below inside its buffer. The longest table entry,
    // MASTER_SSL_VERIFY_SERVER_CERT, has 29 characters, so a longer name cannot match; an entry of
    // more than 32 would need both limits raised.
    if (name.size() > 32) return false;
    char upper[32];
    // Folds ASCII letters only, independent of the locale, so "order" is looked up as ORDER. The
    // buffer is not terminated; the view passed to the search carries the length.
    for (size_t i = 0; i < name.size(); ++i)
        upper[i] = (name[i] >= 'a' && name[i] <= 'z') ? static_cast<char>(name[i] - 32) : name[i];
    return std::binary_search(std::begin(kReservedWords), std::end(kReservedWords),
                              std::string_view(upper, name.size()));
}

}  // namespace

// ---------------------------------------------------------------------------
// Identifier rules

bool TMySqlIdentifiers::IsQuoted(std::string_view name) {
    // A lone quote character would otherwise count as its own opening and closing quote.
    if (name.size() < 2) return false;
    char f = name.front(), l = name.back();
    // Only the two ends are compared, so `a`.`b` also passes as quoted. PlainName and
    // NormalizeName therefore split at the qualifier dot before they rely on this test.
    return f == l && (f == '`' || f == '"' || f == '\'');
}

std::string TMySqlIdentifiers::Quote(std::string_view name) {
    // Prevents double quoting. Text already wrapped in double or single quotes is also returned as
    // it is, not converted to backticks.
    if (IsQuoted(name)) return std::string(name);
    std::string out;
    out.reserve(name.size() + 2);
    out += '`';
    for (char c : name) {
        // A backtick within the name is escaped by doubling: a`b becomes `a``b`.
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
            // A doubled quote stands for one literal quote character, so `a``b` yields a`b. The
            // extra increment skips the second of the pair, which would otherwise be taken for the
            // closing quote.
            if (i + 1 < name.size() && name[i + 1] == q) {
                out += q;
                ++i;
                continue;
            }
            // A single quote character closes the name and whatever follows is dropped: `a`.`b`
            // gives just a.
            break;
        }
        out += name[i];
    }
    // A quoted empty name comes back with its quotes, so non-empty input never turns into an empty
    // result.
    if (out.empty()) return std::string(name);
    return out;
}

bool TMySqlIdentifiers::QuotesNeeded(std::string_view name) {
    if (name.empty()) return false;
    // Stricter than the check on later characters: a leading digit, underscore or dollar sign
    // forces quotes, so _tmp needs them while t_1 does not. A name that already starts with a
    // quote also gives true, which is harmless because Quote leaves a quoted name alone.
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
    // Walks from the last character to the first; testing before the decrement lets the unsigned
    // index reach 0 without wrapping. For `a.b`.c the dot at index 5 cuts off c, the dot at index
    // 2 is skipped as quoted, and the parts are `a.b` and c.
    for (size_t i = name.size(); i-- > 0;) {
        char c = name[i];
        if (c == '`') {
            // A doubled backtick flips the flag twice and so has no net effect.
            inside = !inside;
        } else if (c == '.' && !inside) {
            parts.emplace_back(name.substr(i + 1, end - i - 1));
            end = i;
        }
    }
    // Adds the leftmost part, so even an empty name gives one, empty, part. Parts keep their
    // quotes and were collected right to left, hence the reversal.
    parts.emplace_back(name.substr(0, end));
    std::reverse(parts.begin(), parts.end());
    return parts;
}

size_t TMySqlIdentifiers::QualifierDot(std::string_view name) {
    // A name that does not open with a backtick ends at its first dot, as in a.`b.c`, where the
    // result is 1.
    if (name.empty() || name.front() != '`') return name.find('.');
    for (size_t i = 1; i < name.size(); ++i) {
        if (name[i] != '`') continue;
        if (i + 1 < name.size() && name[i + 1] == '`') {
            ++i;  // a doubled backtick inside the name
            continue;
        }
        // This is the closing backtick, and only a dot directly after it separates a qualifier.
        // For `a.b`.c the backtick closes at index 4 and the result is 5; for `a.b` alone there is
        // none.
        return i + 1 < name.size() && name[i + 1] == '.' ? i + 1 : std::string_view::npos;
    }
    return std::string_view::npos;
}

std::string TMySqlIdentifiers::PlainName(std::string_view name) {
    if (name.empty()) return {};
    size_t dot = QualifierDot(name);
    // The left side holds no further qualifier dot, while the right side may, so a.b.c is resolved
    // by repeated recursion on ever shorter text.
    if (dot != std::string_view::npos)
        return PlainName(name.substr(0, dot)) + "." + PlainName(name.substr(dot + 1));
    std::string plain = UnQuote(name);
    // Without its quotes, a name holding a dot would read as a qualified one, so `a.b` stays
    // quoted while `db`.`t` becomes db.t.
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
        // With unquote set, quoteAll restores quotes only where they are needed: `id` becomes id
        // but `order` stays `order`. Without quoteAll the bare name is returned whatever it
        // contains.
        if (quoteAll && QuotesNeeded(plain)) return Quote(plain);
        return plain;
    }
    // Existing quotes are kept here. With quoteAll, id becomes `id`; without it, id stays bare and
    // order becomes `order`.
    if (quoteAll || QuotesNeeded(name)) return Quote(name);
    return std::string(name);
}
