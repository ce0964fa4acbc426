#include "restore/statement_guard.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace restore {
namespace {

// ---- The statement read whole, for the helpers that say what a statement
// does besides running (not what the check allows).

struct Token {
    enum Kind { kWord, kQuotedName, kString, kPunct } kind;
    std::string text;  // a word or number as written, a name or text unquoted, one punctuation byte
};

// The statement's tokens up to `limit` of them, as the lexer reads them;
// a statement the lexer cannot read gives the tokens before the fault.
std::vector<Token> Tokens(std::string_view s, size_t limit, const TSqlLexMode& mode) {
    std::vector<Token> out;
    TSqlLexer lex(s, mode);
    try {
        while (out.size() < limit) {
            const TSqlToken t = lex.Next();
            switch (t.kind) {
                case TSqlToken::kEnd:
                    return out;
                case TSqlToken::kWord:
                case TSqlToken::kNumber:
                    out.push_back({Token::kWord, std::string(t.raw)});
                    break;
                case TSqlToken::kName:
                    out.push_back({Token::kQuotedName, lex.Text(t)});
                    break;
                case TSqlToken::kString:
                    out.push_back({Token::kString, lex.Text(t)});
                    break;
                case TSqlToken::kPunct:
                    out.push_back({Token::kPunct, std::string(t.raw)});
                    break;
            }
        }
    } catch (const EStatementRefused&) {
    }
    return out;
}

bool Is(const Token& t, std::string_view word) {
    if (t.kind != Token::kWord || t.text.size() != word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if ((t.text[i] | 0x20) != (word[i] | 0x20)) return false;
    return true;
}

bool IsAny(const Token& t, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return Is(t, w); });
}

bool IsName(const Token& t) { return t.kind == Token::kWord || t.kind == Token::kQuotedName; }

bool IsPunct(const Token& t, char c) { return t.kind == Token::kPunct && t.text[0] == c; }

[[noreturn]] void Refuse(const std::string& why) { throw EStatementRefused(why); }

class Checker {
  public:
    Checker(std::vector<Token> tokens, const std::string& database)
        : t_(std::move(tokens)), database_(database) {}

    bool More() const { return at_ < t_.size(); }
    const Token& Peek(size_t ahead = 0) const {
        static const Token kNone{Token::kPunct, " "};
        return at_ + ahead < t_.size() ? t_[at_ + ahead] : kNone;
    }
    const Token& Next() { return t_.at(at_++); }
    void SkipWords(std::initializer_list<std::string_view> words) {
        while (More() && IsAny(Peek(), words)) ++at_;
    }
    void SkipIfExists() {
        if (Is(Peek(), "IF") && Is(Peek(1), "NOT") && Is(Peek(2), "EXISTS")) at_ += 3;
        if (Is(Peek(), "IF") && Is(Peek(1), "EXISTS")) at_ += 2;
    }
    // A name, perhaps qualified by a database, which must be the restored one.
    // Returns the unqualified name.
    std::string Name() {
        if (!More() || !IsName(Peek()))
            Refuse("ifade, bir nesne adı olması gereken yerde ad vermiyor");
        std::string name = Next().text;
        if (IsPunct(Peek(), '.') && IsName(Peek(1))) {
            ++at_;
            const std::string qualifier = name;
            name = Next().text;
            if (qualifier != database_)
                Refuse("ifade `" + qualifier + "` veritabanını adlandırıyor, `" + database_ +
                       "` değil");
        }
        return name;
    }
    // Every name of a list (DROP TABLE a, b; LOCK TABLES a READ, b WRITE).
    void NameList() {
        for (;;) {
            Name();
            int depth = 0;
            while (More() && !(depth == 0 && IsPunct(Peek(), ','))) {
                if (IsPunct(Peek(), '(')) ++depth;
                if (IsPunct(Peek(), ')')) --depth;
                ++at_;
            }
            if (!More()) return;
            ++at_;  // the comma
        }
    }
    // A name, its qualifier dropped and not checked; "" where none is.
    std::string UnqualifiedName() {
        if (!More() || !IsName(Peek())) return "";
        std::string name = Next().text;
        if (IsPunct(Peek(), '.') && IsName(Peek(1))) {
            ++at_;
            name = Next().text;
        }
        return name;
    }
    // Skips the parenthesis that opens here, with all inside it; false when
    // it does not close among the tokens read.
    bool SkipParens() {
        int depth = 0;
        while (More()) {
            const Token& t = Next();
            if (IsPunct(t, '(')) ++depth;
            if (IsPunct(t, ')') && --depth == 0) return true;
        }
        return false;
    }
    bool Contains(std::initializer_list<std::string_view> words) const {
        return std::any_of(t_.begin(), t_.end(), [&](const Token& t) { return IsAny(t, words); });
    }

  private:
    std::vector<Token> t_;
    const std::string& database_;
    size_t at_ = 0;
};

constexpr size_t kHead = 64;  // tokens read to find where a statement puts its object

}  // namespace

TStatementKind ClassifyStatement(std::string_view statement, const TSqlLexMode& mode) {
    const std::vector<Token> t = Tokens(statement, 3, mode);
    if (t.empty()) return skOther;
    if (IsAny(t[0], {"INSERT", "REPLACE"})) return skRows;
    if (Is(t[0], "SET")) return skSetting;
    if (IsAny(t[0], {"LOCK", "UNLOCK"}) && t.size() > 1 && IsAny(t[1], {"TABLE", "TABLES"}))
        return skTableLock;
    if (IsAny(t[0], {"BEGIN", "START", "XA"}) ||
        (Is(t[0], "CREATE") && t.size() > 1 &&
         (Is(t[1], "TEMPORARY") || (t.size() > 2 && Is(t[2], "TEMPORARY")))))
        return skTransaction;
    return skOther;
}

std::string StatementTable(std::string_view statement, const TSqlLexMode& mode) {
    const std::string any;
    Checker c(Tokens(statement, kHead, mode), any);
    if (!c.More()) return "";
    const Token first = c.Next();
    if (IsAny(first, {"INSERT", "REPLACE"})) {
        c.SkipWords({"LOW_PRIORITY", "DELAYED", "HIGH_PRIORITY", "IGNORE", "INTO"});
        return c.UnqualifiedName();
    }
    if (IsAny(first, {"CREATE", "ALTER", "LOCK"})) {
        while (c.More() && !IsAny(c.Peek(), {"TABLE", "TABLES"})) {
            if (IsAny(c.Peek(), {"VIEW", "PROCEDURE", "FUNCTION", "TRIGGER", "EVENT", "SEQUENCE"}))
                return "";
            c.Next();
        }
        if (!c.More()) return "";
        c.Next();
        c.SkipIfExists();
        return c.UnqualifiedName();
    }
    return "";
}

namespace {

// INSERT or REPLACE of VALUES: its table; `more` when its column list goes
// on past the tokens read.
std::string OwnTableOfInsert(Checker& c, bool& more) {
    c.Next();
    c.SkipWords({"LOW_PRIORITY", "DELAYED", "HIGH_PRIORITY", "IGNORE", "INTO"});
    std::string name = c.UnqualifiedName();
    if (IsPunct(c.Peek(), '(') && !c.SkipParens()) {
        more = true;
        return "";
    }
    return c.More() && IsAny(c.Peek(), {"VALUES", "VALUE"}) ? name : "";
}

}  // namespace

std::string OwnTableOf(std::string_view statement, const TSqlLexMode& mode) {
    const std::string any;
    Checker c(Tokens(statement, kHead, mode), any);
    if (!c.More()) return "";
    if (IsAny(c.Peek(), {"INSERT", "REPLACE"})) {
        bool more = false;
        std::string name = OwnTableOfInsert(c, more);
        if (more) {
            Checker whole(Tokens(statement, 1 << 14, mode), any);
            name = OwnTableOfInsert(whole, more);
        }
        return name;
    }
    const Token first = c.Next();
    if (Is(first, "DROP")) {
        if (!c.More() || !Is(c.Next(), "TABLE")) return "";
        c.SkipIfExists();
        std::string name = c.UnqualifiedName();
        return c.More() ? "" : name;
    }
    if (Is(first, "ALTER")) {
        if (!c.More() || !Is(c.Next(), "TABLE")) return "";
        std::string name = c.UnqualifiedName();
        if (!IsAny(c.Peek(), {"DISABLE", "ENABLE"}) || !Is(c.Peek(1), "KEYS")) return "";
        c.Next();
        c.Next();
        return c.More() ? "" : name;
    }
    if (!Is(first, "CREATE")) return "";
    c.SkipWords({"OR", "REPLACE"});
    if (!c.More() || !Is(c.Next(), "TABLE")) return "";
    c.SkipIfExists();
    std::string name = c.UnqualifiedName();
    if (!IsPunct(c.Peek(), '(')) return "";
    // The whole definition: what it reads or where it keeps its rows may
    // come after the columns.
    const std::vector<Token> t = Tokens(statement, SIZE_MAX, mode);
    for (size_t i = 0; i < t.size(); ++i) {
        if (IsAny(t[i], {"LIKE", "SELECT", "UNION", "SEQUENCE"})) return "";
        if (Is(t[i], "ENGINE")) {
            size_t e = i + 1;
            if (e < t.size() && IsPunct(t[e], '=')) ++e;
            if (e == t.size() || !IsAny(t[e], {"InnoDB", "MyISAM", "Aria", "MEMORY", "HEAP"}))
                return "";
        }
    }
    return name;
}

int ForeignKeyChecksSet(std::string_view statement, const TSqlLexMode& mode) {
    const std::vector<Token> t = Tokens(statement, SIZE_MAX, mode);
    if (t.empty() || !Is(t[0], "SET")) return -1;
    int set = -1;
    for (size_t i = 1; i + 1 < t.size(); ++i) {
        if (!Is(t[i], "FOREIGN_KEY_CHECKS")) continue;
        // @FOREIGN_KEY_CHECKS is a variable of the user's; @@ and SESSION. are the setting.
        if (IsPunct(t[i - 1], '@') && !(i >= 2 && IsPunct(t[i - 2], '@'))) continue;
        if (IsPunct(t[i + 1], '='))
            set = i + 2 < t.size() && IsAny(t[i + 2], {"0", "OFF"}) ? 0 : 1;
        else if (IsPunct(t[i + 1], ':'))
            set = 1;  // := read as turning them on, whatever it gives
    }
    return set;
}

bool CreatesTrigger(std::string_view statement, const TSqlLexMode& mode) {
    const std::vector<Token> t = Tokens(statement, kHead, mode);
    if (t.empty() || !Is(t[0], "CREATE")) return false;
    for (size_t i = 1; i < t.size(); ++i) {
        if (Is(t[i], "TRIGGER")) return true;
        if (IsAny(t[i], {"TABLE", "VIEW", "PROCEDURE", "FUNCTION", "EVENT", "SEQUENCE"}))
            return false;
    }
    return false;
}

// ---- The check: the statement read token by token as the server reads it.

namespace {

bool WordIs(const TSqlToken& t, std::string_view word) {
    if (t.kind != TSqlToken::kWord || t.raw.size() != word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if ((t.raw[i] | 0x20) != (word[i] | 0x20)) return false;
    return true;
}

bool WordIn(const TSqlToken& t, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return WordIs(t, w); });
}

bool PunctIs(const TSqlToken& t, char c) { return t.kind == TSqlToken::kPunct && t.raw[0] == c; }

bool NameToken(const TSqlToken& t) {
    return t.kind == TSqlToken::kWord || t.kind == TSqlToken::kName;
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Words no part of a backup's statement holds outside a quoted text: they
// write or read files, run a text as SQL, load code into the server, or
// reach its accounts, its global settings or other databases.
constexpr std::string_view kNeverWords[] = {
    "OUTFILE",   "DUMPFILE",  "INFILE",  "LOAD_FILE",    "PREPARE",    "EXECUTE", "DEALLOCATE",
    "SONAME",    "GLOBAL",    "PERSIST", "PERSIST_ONLY", "GRANT",      "REVOKE",  "INSTALL",
    "UNINSTALL", "SHUTDOWN",  "KILL",    "FLUSH",        "PURGE",      "BINLOG",  "DATABASE",
    "SCHEMA",    "DATABASES", "SCHEMAS", "DIRECTORY",    "CONNECTION", "SERVER"};

// The engines that keep a table's rows in the table's own files.
constexpr std::string_view kLocalEngines[] = {"innodb",    "xtradb",  "myisam",  "aria",
                                              "memory",    "heap",    "csv",     "archive",
                                              "blackhole", "rocksdb", "sequence"};

// The session variables a dump's script sets.
constexpr std::string_view kSessionVariables[] = {"character_set_client",
                                                  "character_set_results",
                                                  "character_set_connection",
                                                  "collation_connection",
                                                  "time_zone",
                                                  "sql_mode",
                                                  "foreign_key_checks",
                                                  "unique_checks",
                                                  "check_constraint_checks",
                                                  "innodb_strict_mode",
                                                  "system_versioning_insert_history",
                                                  "sql_notes",
                                                  "sql_warnings",
                                                  "autocommit",
                                                  "sql_quote_show_create",
                                                  "sql_auto_is_null",
                                                  "sql_safe_updates"};

// Client character sets whose multibyte characters may end in a byte that
// reads, alone, as a quote or a backslash: a text could end where the check
// reads on, or the other way round.
constexpr std::string_view kUnsafeCharsets[] = {"big5", "cp932", "gbk", "sjis", "gb18030"};

// The text a hexadecimal (0x...) or bit (0b...) literal stands for, as
// the server reads it where a text is wanted (digits missing from the
// first byte are zeros); any other number as written.
std::string LiteralBytes(std::string_view number) {
    if (number.size() < 3 || number[0] != '0' || (number[1] != 'x' && number[1] != 'b'))
        return std::string(number);
    const unsigned bits = number[1] == 'x' ? 4 : 1;
    const std::string_view digits = number.substr(2);
    const size_t perByte = 8 / bits;
    std::string out;
    unsigned byte = 0;
    size_t in = (perByte - digits.size() % perByte) % perByte;  // zeros in front
    for (char d : digits) {
        const unsigned v = d <= '9' ? static_cast<unsigned>(d - '0')
                                    : static_cast<unsigned>((d | 0x20) - 'a' + 10);
        byte = (byte << bits) | v;
        if (++in == perByte) {
            out += static_cast<char>(byte);
            byte = 0;
            in = 0;
        }
    }
    return out;
}

template <size_t N>
bool In(const std::string_view (&list)[N], std::string_view lower) {
    return std::find(std::begin(list), std::end(list), lower) != std::end(list);
}

bool Ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// One statement being read, against the target `database`.
class TReader {
  public:
    TReader(std::string_view statement, const TSqlLexMode& mode, const std::string& database)
        : lex_(statement, mode), database_(database) {}

    const TSqlToken& Peek(size_t ahead = 0) { return lex_.Peek(ahead); }
    TSqlToken Next() { return lex_.Next(); }
    bool AtEnd() { return Peek().kind == TSqlToken::kEnd; }
    std::string Text(const TSqlToken& t) const { return lex_.Text(t); }
    // Takes the next token where it is `word`.
    bool Take(std::string_view word) {
        if (!WordIs(Peek(), word)) return false;
        Next();
        return true;
    }
    bool TakePunct(char c) {
        if (!PunctIs(Peek(), c)) return false;
        Next();
        return true;
    }
    void TakeWords(std::initializer_list<std::string_view> words) {
        while (WordIn(Peek(), words)) Next();
    }
    void TakeIfExists() {
        if (WordIs(Peek(), "IF") && WordIs(Peek(1), "NOT") && WordIs(Peek(2), "EXISTS")) {
            Next(), Next(), Next();
        } else if (WordIs(Peek(), "IF") && WordIs(Peek(1), "EXISTS")) {
            Next(), Next();
        }
    }
    void End(const char* kind) {
        if (!AtEnd()) Refuse(std::string(kind) + " ifadesinin yedekte bulunmayan bir türü");
    }
    void Qualifier(const std::string& name) {
        if (name != database_)
            Refuse("ifade `" + name + "` veritabanını adlandırıyor, `" + database_ + "` değil");
    }
    // A name, perhaps qualified by a database, which must be the target.
    // Returns the unqualified name.
    std::string Name() {
        if (!NameToken(Peek())) Refuse("ifade, bir nesne adı olması gereken yerde ad vermiyor");
        std::string name = Text(Next());
        if (PunctIs(Peek(), '.') && NameToken(Peek(1))) {
            Next();
            Qualifier(name);
            name = Text(Next());
        }
        if (PunctIs(Peek(), '.')) Refuse("bir tablo adından çok parçalı bir ad");
        return name;
    }
    // Names, each followed by what goes with it up to the comma.
    void NameList(const char* kind) {
        for (;;) {
            Name();
            while (!AtEnd() && !PunctIs(Peek(), ',')) {
                const TSqlToken t = Next();
                if (t.kind != TSqlToken::kWord)
                    Refuse(std::string(kind) + " ifadesinin yedekte bulunmayan bir türü");
            }
            if (!TakePunct(',')) return;
        }
    }
    // `sequenceColumns`: for a table's definition, where the columns go
    // whose default takes a value of another database's sequence.
    // `dynamicSql`: a procedure's body, which may run a text it builds
    // (PREPARE, EXECUTE, DEALLOCATE) when it is called.
    void Body(bool tableDefinition, std::vector<std::string>* sequenceColumns = nullptr,
              bool dynamicSql = false);
    void Literal(bool defaultAllowed = true);
    void Rows(bool defaultAllowed);

    // Whether a procedure's body may run a text it builds (the archive's
    // origin proved or vouched for: such a text is never checked).
    bool dynamic_sql_allowed = true;

  private:
    TSqlLexer lex_;
    const std::string& database_;
};

// The rest of a definition: every table, routine or sequence it names must
// be the target's, and it uses nothing of kNeverWords.  Where a name is a
// table's is told by what goes before it (FROM, JOIN, INTO, ...); a name of
// three parts, or of two called as a function, is qualified by its database.
void TReader::Body(bool tableDefinition, std::vector<std::string>* sequenceColumns,
                   bool dynamicSql) {
    std::string column;                 // the column being defined (a table's definition)
    bool columnNext = false;            // the next token names a column
    bool sequenceNext = false;          // NEXT VALUE FOR or PREVIOUS VALUE FOR: a sequence follows
    std::vector<bool> fromList{false};  // per depth of parentheses: inside FROM's list
    bool tableNext = false;             // the next name is a table's (or a routine's)
    bool sequenceCall = false;          // NEXTVAL( and its kin: a sequence's name follows
    bool afterAt = false;               // a user or server variable's name follows
    bool afterName = false;             // the token before was the table's name
    bool tableWordBefore = false;       // the name before followed TABLE (TABLE t LIKE u)
    TSqlToken before;                   // the token before
    bool first = true;
    for (;;) {
        const TSqlToken t = Next();
        if (t.kind == TSqlToken::kEnd) return;
        const bool startOfDefinition = first;
        first = false;
        if (t.kind == TSqlToken::kPunct) {
            const char c = t.raw[0];
            afterAt = c == '@';
            if (c == '(') {
                // Where a table goes, a parenthesis holds table references
                // (FROM (t), JOIN (a, b)) or a subquery, which starts its
                // own list at its SELECT.
                fromList.push_back(tableNext && !sequenceCall);
                tableNext = tableNext || sequenceCall;
                sequenceNext = sequenceCall;
                columnNext = tableDefinition && fromList.size() == 2 && startOfDefinition;
            } else if (c == ')') {
                if (fromList.size() > 1) fromList.pop_back();
                tableNext = false;
            } else if (c == ',') {
                tableNext = fromList.back();
                columnNext = tableDefinition && fromList.size() == 2;
            } else if (c == ';') {
                fromList.assign(1, false);
                tableNext = false;
            } else if (c != '@' && c != '`') {
                tableNext = false;
            }
            sequenceCall = false;
            afterName = false;
            before = t;
            continue;
        }
        if (columnNext) {
            column = Text(t);
            columnNext = false;
        }
        // The server calls a native function by its quoted name as well
        // (`load_file`(...)).
        if (t.kind == TSqlToken::kName && PunctIs(Peek(), '(') && Lower(Text(t)) == "load_file")
            Refuse("bir yedeğin ifadesi LOAD_FILE kullanmaz");
        if (t.kind == TSqlToken::kWord) {
            // DATABASE() and SCHEMA() only say which database is the default.
            const bool dynamic = dynamicSql && WordIn(t, {"PREPARE", "EXECUTE", "DEALLOCATE"});
            // The text such a procedure runs is built when it is called: no
            // check sees it, and it runs with its definer's rights.
            if (dynamic && !dynamic_sql_allowed)
                Refuse("kurduğu bir metni çalıştıran (" + std::string(t.raw) +
                       ") bir yordam, yalnızca imzası doğrulanan (--verify-with) ya da güvenilen "
                       "(--trust-archive) bir arşivden");
            const bool allowed =
                (WordIn(t, {"DATABASE", "SCHEMA"}) && PunctIs(Peek(), '(')) || dynamic;
            for (std::string_view w : kNeverWords)
                if (WordIs(t, w) && !allowed)
                    Refuse("bir yedeğin ifadesi " + std::string(w) + " kullanmaz");
            if (WordIs(t, "LOAD") && WordIn(Peek(), {"DATA", "XML", "INDEX"}))
                Refuse("bir yedeğin ifadesi dosya yüklemez");
            if (WordIn(t, {"USER", "ROLE"}) &&
                WordIn(before, {"CREATE", "DROP", "ALTER", "RENAME"}))
                Refuse("bir yedeğin ifadesi bir hesaba dokunmaz");
            if ((WordIn(t, {"PASSWORD", "ROLE"}) && WordIs(before, "SET")) ||
                (WordIs(t, "ROLE") && WordIs(before, "DEFAULT")) ||
                (WordIs(t, "GRANTS") && WordIs(before, "SHOW")))
                Refuse("bir yedeğin ifadesi bir hesaba dokunmaz");
            // What a routine or an event may run that reaches the whole
            // server: its replication, its logs, its caches, the sessions
            // of others.
            if ((WordIs(t, "RESET") &&
                 WordIn(Peek(), {"MASTER", "SLAVE", "SLAVES", "REPLICA", "REPLICAS", "QUERY"})) ||
                (WordIs(t, "CHANGE") && WordIn(Peek(), {"MASTER", "REPLICATION"})) ||
                (WordIn(t, {"START", "STOP"}) &&
                 WordIn(Peek(), {"SLAVE", "SLAVES", "REPLICA", "REPLICAS", "ALL"})) ||
                (WordIs(t, "SHOW") && (WordIs(Peek(), "PROCESSLIST") ||
                                       (WordIs(Peek(), "FULL") && WordIs(Peek(1), "PROCESSLIST")))))
                Refuse("bir yedeğin ifadesi " + std::string(t.raw) + " " + std::string(Peek().raw) +
                       " kullanmaz");
            if (WordIs(t, "UNION") && PunctIs(Peek(), '='))
                Refuse("MERGE tablosu başka tabloları okur (UNION=)");
            if (WordIs(t, "ENGINE") || (WordIs(t, "TYPE") && PunctIs(Peek(), '='))) {
                TakePunct('=');
                const TSqlToken e = Next();
                if (!In(kLocalEngines, Lower(Text(e))))
                    Refuse(Text(e) + " motoru tablonun satırlarını başka yerde tutar");
                before = e;
                continue;
            }
            if (tableDefinition) {
                if (WordIs(t, "SELECT"))
                    Refuse("başka bir tabloyu okuyan bir tablo tanımı (SELECT)");
                if (WordIs(t, "LIKE") &&
                    (startOfDefinition || afterName ||
                     (PunctIs(before, '(') && fromList.size() == 2 && Lower(column) == "like")))
                    Refuse("başka bir tablodan kopyalanan bir tablo tanımı (LIKE)");
                afterName = WordIs(t, "LIKE") ? false : afterName;
            }
            if (!afterAt) {
                // Where a list of tables starts: FROM, JOIN, a multiple
                // table UPDATE or DELETE, DELETE ... USING (and a join's
                // USING, whose columns are in parentheses), DROP TABLE or
                // VIEW a, b.  Not ON UPDATE, ON DELETE (a foreign key's),
                // ON DUPLICATE KEY UPDATE nor FOR UPDATE.
                const bool rowStatement = WordIn(t, {"UPDATE", "DELETE"}) &&
                                          !WordIn(before, {"ON", "KEY", "FOR"}) &&
                                          !PunctIs(Peek(), '(');
                if (WordIn(t,
                           {"FROM", "JOIN", "STRAIGHT_JOIN", "USING", "TABLE", "TABLES", "VIEW"}) ||
                    rowStatement) {
                    fromList.back() = true;
                    tableNext = true;
                    before = t;
                    continue;
                }
                // Statements that name their table with no word before it
                // (INSERT t, REPLACE t, TRUNCATE t, HANDLER t), and a table
                // copied (CREATE TABLE c LIKE t).
                if ((WordIn(t, {"INSERT", "REPLACE", "TRUNCATE", "HANDLER"}) &&
                     !PunctIs(Peek(), '(')) ||
                    (WordIs(t, "LIKE") && tableWordBefore)) {
                    tableNext = true;
                    tableWordBefore = false;
                    before = t;
                    continue;
                }
                if (WordIs(t, "FOR") && WordIn(before, {"VALUE"})) sequenceNext = true;
                if (WordIn(t, {"INTO", "UPDATE", "CALL", "REFERENCES", "TO", "FOR", "RENAME",
                               "TRIGGER", "VIEW", "PROCEDURE", "FUNCTION", "SEQUENCE", "EVENT"})) {
                    tableNext = true;
                    before = t;
                    continue;
                }
                // A join's condition: FROM's list may go on after it.
                if (WordIs(t, "ON")) {
                    tableNext = false;
                    before = t;
                    continue;
                }
                if (WordIn(t,
                           {"WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "WINDOW", "UNION", "SET",
                            "VALUES", "VALUE", "SELECT", "RETURNING", "EXCEPT", "INTERSECT"})) {
                    fromList.back() = false;
                    tableNext = false;
                    before = t;
                    continue;
                }
                if (WordIn(t, {"IF", "NOT", "EXISTS", "IGNORE", "LOW_PRIORITY", "DELAYED",
                               "HIGH_PRIORITY", "QUICK", "TEMPORARY", "AS", "LATERAL", "ONLY",
                               "NEXT", "PREVIOUS", "VALUE"})) {
                    before = t;
                    continue;
                }
            }
        }
        // A name, and the parts that qualify it.
        std::string qualifier = Text(t);
        size_t parts = 1;
        while (PunctIs(Peek(), '.') && NameToken(Peek(1))) {
            Next();
            Next();
            ++parts;
        }
        const bool call = PunctIs(Peek(), '(');
        // A column's default that takes a sequence's value: the server
        // names the sequence's database, whichever it is, and the check
        // makes sure that no row of the table takes that default.
        if (sequenceColumns && sequenceNext && parts == 2 && qualifier != database_) {
            sequenceColumns->push_back(Lower(column));
        } else if (!afterAt && (parts >= 3 || (parts == 2 && (call || tableNext)))) {
            Qualifier(qualifier);
        }
        sequenceNext = false;
        tableWordBefore = tableNext && WordIn(before, {"TABLE", "EXISTS"});
        sequenceCall =
            parts == 1 && call && WordIn(t, {"NEXTVAL", "SETVAL", "LASTVAL", "PREVIOUS"});
        afterName = tableDefinition && startOfDefinition;
        tableNext = false;
        afterAt = false;
        before = t;
    }
}

// One value of a row: a number, a text (perhaps with its character set's
// introducer), NULL, TRUE, FALSE, DEFAULT, a date's literal.
void TReader::Literal(bool defaultAllowed) {
    while (PunctIs(Peek(), '-') || PunctIs(Peek(), '+')) Next();
    const TSqlToken t = Next();
    if (t.kind == TSqlToken::kNumber) return;
    if (t.kind == TSqlToken::kString) {
        while (Peek().kind == TSqlToken::kString) Next();
        return;
    }
    if (WordIn(t, {"NULL", "TRUE", "FALSE"})) return;
    if (WordIs(t, "DEFAULT")) {
        if (defaultAllowed) return;
        Refuse(
            "satır, başka bir veritabanının dizisini (sequence) okuyan bir sütunun varsayılanını "
            "alıyor");
    }
    if (t.kind == TSqlToken::kWord) {
        const bool introducer = t.raw.size() > 1 && t.raw[0] == '_';
        const bool prefix = WordIn(t, {"X", "B", "N", "DATE", "TIME", "TIMESTAMP"});
        if ((introducer &&
             (Peek().kind == TSqlToken::kString || Peek().kind == TSqlToken::kNumber)) ||
            (prefix && Peek().kind == TSqlToken::kString)) {
            Next();
            return;
        }
    }
    Refuse("bir satırın sabit olmayan bir değeri (" + std::string(t.raw.substr(0, 40)) + ")");
}

// After VALUES: rows of literals, and perhaps what a duplicate key takes.
void TReader::Rows(bool defaultAllowed) {
    do {
        if (!TakePunct('(')) Refuse("değer listesi olmayan satırlar");
        if (!TakePunct(')')) {
            do {
                Literal(defaultAllowed);
            } while (TakePunct(','));
            if (!TakePunct(')')) Refuse("bir satırın sabit olmayan bir değeri");
        }
    } while (TakePunct(','));
    if (Take("ON")) {
        if (!Take("DUPLICATE") || !Take("KEY") || !Take("UPDATE"))
            Refuse("değerlerinden sonra başka şeyler gelen satırlar");
        do {
            Name();
            if (!TakePunct('=')) Refuse("değerlerden fazlasını içeren ON DUPLICATE KEY UPDATE");
            if (WordIn(Peek(), {"VALUES", "VALUE"}) && PunctIs(Peek(1), '(')) {
                Next(), Next();
                Name();
                if (!TakePunct(')')) Refuse("değerlerden fazlasını içeren ON DUPLICATE KEY UPDATE");
            } else {
                Literal(defaultAllowed);
            }
        } while (TakePunct(','));
    }
    if (!AtEnd()) Refuse("değerlerinden sonra başka şeyler gelen satırlar");
}

// `table`, `sequenceColumns`: of a CREATE TABLE, its name and the columns
// whose default takes another database's sequence's value.  `keepsText`:
// what is made keeps its text as written (a routine, a trigger, an event),
// to be read again by whichever server runs it later.
void CheckCreate(TReader& r, std::string& table, std::vector<std::string>& sequenceColumns,
                 bool& keepsText) {
    r.TakeWords({"OR", "REPLACE"});
    for (;;) {
        r.TakeWords(
            {"AGGREGATE", "TEMPORARY", "UNIQUE", "FULLTEXT", "SPATIAL", "ONLINE", "OFFLINE"});
        if (r.Take("ALGORITHM")) {
            r.TakePunct('=');
            r.Next();
            continue;
        }
        if (r.Take("DEFINER")) {
            r.TakePunct('=');
            if (r.Take("CURRENT_USER")) {
                if (r.TakePunct('(') && !r.TakePunct(')'))
                    Refuse("hesap olmayan bir tanımlayıcı (definer)");
                continue;
            }
            r.Next();
            if (r.TakePunct('@')) r.Next();
            continue;
        }
        if (WordIs(r.Peek(), "SQL") && WordIs(r.Peek(1), "SECURITY")) {
            r.Next(), r.Next(), r.Next();
            continue;
        }
        break;
    }
    const TSqlToken kind = r.Next();
    keepsText = WordIn(kind, {"PROCEDURE", "FUNCTION", "EVENT", "PACKAGE", "TRIGGER"});
    if (WordIn(kind, {"DATABASE", "SCHEMA", "USER", "ROLE", "SERVER", "TABLESPACE", "LOGFILE"}))
        Refuse("geri yükleme " + std::string(kind.raw) + " oluşturmaz");
    if (WordIs(kind, "TABLE")) {
        r.TakeIfExists();
        table = r.Name();
        return r.Body(true, &sequenceColumns);
    }
    if (WordIn(kind, {"VIEW", "PROCEDURE", "FUNCTION", "EVENT", "SEQUENCE", "PACKAGE"})) {
        if (WordIs(kind, "PACKAGE")) r.Take("BODY");
        r.TakeIfExists();
        r.Name();
        return r.Body(false, nullptr, WordIs(kind, "PROCEDURE"));
    }
    if (WordIs(kind, "TRIGGER")) {
        r.TakeIfExists();
        r.Name();
        while (!r.AtEnd() && !WordIs(r.Peek(), "ON")) r.Next();
        if (!r.Take("ON")) Refuse("tablosu olmayan bir tetikleyici");
        r.Name();
        return r.Body(false);
    }
    if (WordIs(kind, "INDEX")) {
        r.TakeIfExists();
        r.Name();
        if (!r.Take("ON")) Refuse("tablosu olmayan bir dizin (index)");
        r.Name();
        return r.Body(false);
    }
    Refuse("CREATE ifadesinin yedekte bulunmayan bir türü");
}

}  // namespace

TStatementChecker::TStatementChecker(std::string database, uint64_t serverVersion,
                                     const std::string& sessionSqlMode, bool dynamicSql)
    : database_(std::move(database)), dynamic_sql_(dynamicSql), client_charset_("utf8mb4") {
    mode_.server_version = serverVersion;
    SetSqlMode(sessionSqlMode);
}

void TStatementChecker::SetCharset(const std::string& charset) {
    const std::string lower = Lower(charset);
    // A number is a character set's id to the server.
    if (lower.empty() || lower == "default" ||
        lower.find_first_not_of("0123456789+-.e") == std::string::npos)
        Refuse("denetimin bilemeyeceği bir istemci karakter kümesi (" + charset + ")");
    ascii_only_ = In(kUnsafeCharsets, lower);
    client_charset_ = lower;
}

void TStatementChecker::SetSqlMode(const std::string& modes) {
    TSqlLexMode next = mode_;
    next.ansi_quotes = false;
    next.no_backslash_escapes = false;
    size_t from = 0;
    while (from <= modes.size()) {
        size_t comma = modes.find(',', from);
        if (comma == std::string::npos) comma = modes.size();
        std::string word = modes.substr(from, comma - from);
        from = comma + 1;
        word.erase(0, word.find_first_not_of(" \t"));
        word.erase(word.find_last_not_of(" \t") + 1);
        for (char& c : word)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (word.empty()) continue;
        if (word.find_first_not_of("0123456789") == std::string::npos)
            Refuse("sayı olarak verilmiş bir sql_mode");
        if (word == "ORACLE" || word == "DEFAULT")
            Refuse("ifadelerin okunuşunu değiştiren bir sql_mode (" + word + ")");
        if (word == "ANSI_QUOTES" || word == "ANSI" || word == "DB2" || word == "MAXDB" ||
            word == "MSSQL" || word == "POSTGRESQL")
            next.ansi_quotes = true;
        if (word == "NO_BACKSLASH_ESCAPES") next.no_backslash_escapes = true;
    }
    mode_ = next;
    sql_mode_ = modes;
}

// One assignment of a SET: a session variable of kSessionVariables, or a
// user variable, to one value (a literal, a variable), never an
// expression, whose result the check could not know.
template <class Reader>
void TStatementChecker::SetOne(Reader& r, const TSetBefore& before) {
    r.TakeWords({"SESSION", "LOCAL"});
    bool user = false;
    std::string name;
    if (PunctIs(r.Peek(), '@') && PunctIs(r.Peek(1), '@')) {
        r.Next(), r.Next();
        name = r.Text(r.Next());
        if (r.TakePunct('.')) {
            const std::string scope = Lower(name);
            if (scope != "session" && scope != "local")
                Refuse("geri yükleme yalnızca kendi oturumunun ayarlarını değiştirir");
            name = r.Text(r.Next());
        }
    } else if (r.TakePunct('@')) {
        user = true;
        name = r.Text(r.Next());
        while (r.TakePunct('.')) name += "." + r.Text(r.Next());
    } else if (NameToken(r.Peek())) {
        name = r.Text(r.Next());
    } else {
        Refuse("SET ifadesinin yedekte bulunmayan bir türü");
    }
    name = Lower(name);
    if (!user) {
        if (name == "global" || name == "persist" || name == "persist_only")
            Refuse("geri yükleme yalnızca kendi oturumunun ayarlarını değiştirir");
        if (!In(kSessionVariables, name))
            Refuse("geri yükleme " + name +
                   " ayarlamaz (bir yedeğin betiğinin yaptığı bir ayar değil)");
    }
    if (!r.TakePunct('=') && !(r.TakePunct(':') && r.TakePunct('=')))
        Refuse("SET ifadesinin yedekte bulunmayan bir türü");
    // The value, and its text where the check can know it.
    std::optional<std::string> text;
    TSettingAssignment assigned{name, user, TSettingAssignment::kUnknown, ""};
    bool negative = false;
    while (r.TakePunct('-')) negative = !negative;
    if (PunctIs(r.Peek(), '@') && PunctIs(r.Peek(1), '@')) {
        r.Next(), r.Next();
        std::string from = Lower(r.Text(r.Next()));
        if (r.TakePunct('.')) {
            if (from != "session" && from != "local")
                Refuse("geri yükleme yalnızca kendi oturumunun ayarlarını okur");
            from = Lower(r.Text(r.Next()));
        }
        if (!negative) assigned.from = TSettingAssignment::kSession, assigned.value = from;
        if (from == "sql_mode") text = before.sql_mode;
        if (from == "character_set_client") text = before.client_charset;
    } else if (r.TakePunct('@')) {
        std::string from = Lower(r.Text(r.Next()));
        while (r.TakePunct('.')) from += "." + Lower(r.Text(r.Next()));
        if (!negative) assigned.from = TSettingAssignment::kUser, assigned.value = from;
        if (const auto known = before.known.find(from); known != before.known.end())
            text = known->second;
    } else {
        const TSqlToken v = r.Next();
        if (v.kind != TSqlToken::kString && v.kind != TSqlToken::kNumber && !NameToken(v))
            Refuse("SET, sabit olmayan bir değere");
        text = (negative ? "-" : "") + r.Text(v);
        if (!WordIs(v, "DEFAULT") && Ascii(*text)) {
            assigned.from = TSettingAssignment::kLiteral;
            assigned.value = std::to_string(static_cast<int>(v.kind)) + ":" + *text;
        }
        // 0x... and 0b... are texts to a setting that takes one.
        if (v.kind == TSqlToken::kNumber && !negative) text = LiteralBytes(v.raw);
    }
    if (!r.AtEnd() && !PunctIs(r.Peek(), ','))
        Refuse("SET, ne sabit ne değişken olan bir değere (bir ifade)");
    settings_.push_back(std::move(assigned));
    if (user) {
        if (text) {
            known_[name] = *text;
        } else {
            known_.erase(name);
        }
        return;
    }
    if (name == "sql_mode") {
        if (!text) Refuse("denetimin bilemeyeceği bir sql_mode");
        SetSqlMode(*text);
    } else if (name == "character_set_client") {
        if (!text) Refuse("denetimin bilemeyeceği bir istemci karakter kümesi");
        SetCharset(*text);
    }
}

void TStatementChecker::Check(std::string_view statement) {
    if (ascii_only_ && std::any_of(statement.begin(), statement.end(),
                                   [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        Refuse("istemci karakter kümesi " + client_charset_ +
               " altında 127'den büyük bir bayt; bu kümenin karakterleri bir tırnağın ya da ters "
               "eğik çizginin baytıyla bitebilir");
    settings_.clear();
    TReader r(statement, mode_, database_);
    r.dynamic_sql_allowed = dynamic_sql_;
    if (r.AtEnd()) return;  // nothing the server runs
    const TSqlToken first = r.Next();
    if (WordIs(first, "BEGIN")) {
        r.Take("WORK");
        if (!r.AtEnd()) Refuse("bir yordamın dışında birleşik ifade (BEGIN ... END)");
        return;
    }
    if (WordIn(first, {"COMMIT", "ROLLBACK"})) {
        r.TakeWords({"WORK", "AND", "NO", "CHAIN", "RELEASE"});
        return r.End("COMMIT");
    }
    if (WordIs(first, "START")) {
        if (!r.Take("TRANSACTION")) Refuse("START ifadesinin yedekte bulunmayan bir türü");
        r.TakeWords({"READ", "WRITE", "ONLY", "WITH", "CONSISTENT", "SNAPSHOT"});
        r.TakePunct(',');
        r.TakeWords({"READ", "WRITE", "ONLY", "WITH", "CONSISTENT", "SNAPSHOT"});
        return r.End("START TRANSACTION");
    }
    if (WordIs(first, "UNLOCK")) {
        if (!r.Take("TABLES") && !r.Take("TABLE"))
            Refuse("UNLOCK ifadesinin yedekte bulunmayan bir türü");
        return r.End("UNLOCK");
    }
    if (WordIs(first, "LOCK")) {
        if (!r.Take("TABLES") && !r.Take("TABLE"))
            Refuse("LOCK ifadesinin yedekte bulunmayan bir türü");
        return r.NameList("LOCK");
    }
    if (WordIs(first, "SET")) {
        if (WordIn(r.Peek(), {"PASSWORD", "ROLE", "DEFAULT", "STATEMENT", "TRANSACTION"}))
            Refuse("geri yükleme yalnızca kendi oturumunun ayarlarını değiştirir");
        const bool names = r.Take("NAMES");
        if (names || r.Take("CHARSET") || (r.Take("CHARACTER") && r.Take("SET"))) {
            const TSqlToken value = r.Next();
            if (!NameToken(value) && value.kind != TSqlToken::kString)
                Refuse("denetimin bilemeyeceği bir istemci karakter kümesi");
            const std::string charset = r.Text(value);
            SetCharset(charset);
            std::string written = std::to_string(static_cast<int>(value.kind)) + ":" + charset;
            if (r.Take("COLLATE")) {
                const TSqlToken collation = r.Next();
                written += " " + std::to_string(static_cast<int>(collation.kind)) + ":" +
                           r.Text(collation);
            }
            r.End("SET NAMES");
            const bool literal = !WordIs(value, "DEFAULT") && Ascii(written);
            settings_.push_back(
                {names ? "names" : "character set", false,
                 literal ? TSettingAssignment::kLiteral : TSettingAssignment::kUnknown,
                 literal ? written : ""});
            return;
        }
        const TSetBefore before{sql_mode_, client_charset_, known_};
        do {
            SetOne(r, before);
        } while (r.TakePunct(','));
        return r.End("SET");
    }
    if (WordIs(first, "CREATE")) {
        std::string table;
        std::vector<std::string> columns;
        bool keepsText = false;
        CheckCreate(r, table, columns, keepsText);
        // A routine, trigger or event keeps its text, and a later server
        // reads the executable comments of its own version as code: that
        // text passes read either way.
        if (keepsText && mode_.server_version != UINT64_MAX &&
            statement.find("/*") != std::string_view::npos) {
            TSqlLexMode later = mode_;
            later.server_version = UINT64_MAX;
            TReader again(statement, later, database_);
            again.Next();
            std::string againTable;
            std::vector<std::string> againColumns;
            CheckCreate(again, againTable, againColumns, keepsText);
        }
        if (!table.empty()) {
            if (columns.empty()) {
                sequence_defaults_.erase(Lower(table));
            } else {
                sequence_defaults_[Lower(table)] = std::move(columns);
            }
        }
        return;
    }
    if (WordIs(first, "ALTER")) {
        r.TakeWords({"ONLINE", "IGNORE"});
        if (!r.Take("TABLE")) Refuse("ALTER ifadesinin yedekte bulunmayan bir türü");
        r.Name();
        if (!r.Take("DISABLE") && !r.Take("ENABLE"))
            Refuse("ALTER TABLE, DISABLE ya da ENABLE KEYS'ten fazlasını yapıyor");
        if (!r.Take("KEYS")) Refuse("ALTER TABLE, DISABLE ya da ENABLE KEYS'ten fazlasını yapıyor");
        return r.End("ALTER TABLE");
    }
    if (WordIs(first, "DROP")) {
        r.Take("TEMPORARY");
        const TSqlToken kind = r.Next();
        if (WordIs(kind, "INDEX")) {
            r.TakeIfExists();
            r.Name();
            if (!r.Take("ON")) Refuse("tablosu olmayan bir dizin (index)");
            r.Name();
            return r.End("DROP INDEX");
        }
        if (!WordIn(kind, {"TABLE", "TABLES", "VIEW", "PROCEDURE", "FUNCTION", "TRIGGER", "EVENT",
                           "SEQUENCE", "PACKAGE"}))
            Refuse("DROP ifadesinin yedekte bulunmayan bir türü");
        r.Take("BODY");
        r.TakeIfExists();
        return r.NameList("DROP");
    }
    if (WordIn(first, {"INSERT", "REPLACE"})) {
        r.TakeWords({"LOW_PRIORITY", "DELAYED", "HIGH_PRIORITY", "IGNORE"});
        r.Take("INTO");
        const auto defaults = sequence_defaults_.find(Lower(r.Name()));
        const bool defaultAllowed = defaults == sequence_defaults_.end();
        if (r.Take("PARTITION")) {
            if (!r.TakePunct('(')) Refuse("adları olmayan bir PARTITION");
            do {
                r.Name();
            } while (r.TakePunct(','));
            if (!r.TakePunct(')')) Refuse("adları olmayan bir PARTITION");
        }
        if (r.TakePunct('(')) {
            std::vector<std::string> named;
            if (!r.TakePunct(')')) {
                do {
                    named.push_back(Lower(r.Name()));
                } while (r.TakePunct(','));
                if (!r.TakePunct(')')) Refuse("adlardan fazlasını içeren bir sütun listesi");
            }
            if (!defaultAllowed)
                for (const std::string& column : defaults->second)
                    if (std::find(named.begin(), named.end(), column) == named.end())
                        Refuse("satırlar `" + column +
                               "` sütununu, başka bir veritabanının dizisini okuyan "
                               "varsayılanına bırakıyor");
        }
        if (!r.Take("VALUES") && !r.Take("VALUE"))
            Refuse("sabitlerden oluşan VALUES olmayan satırlar (INSERT ... SELECT, SET, TABLE)");
        return r.Rows(defaultAllowed);
    }
    if (WordIs(first, "DELETE")) {
        // A whole table emptied, as TRUNCATE does: a data-only script's way
        // for a system-versioned table, whose history goes by DELETE HISTORY.
        r.Take("HISTORY");
        if (!r.Take("FROM")) Refuse("DELETE ifadesinin yedekte bulunmayan bir türü");
        r.Name();
        return r.End("DELETE");
    }
    if (WordIs(first, "TRUNCATE")) {
        r.Take("TABLE");
        r.Name();
        return r.End("TRUNCATE");
    }
    if (WordIs(first, "SELECT")) {
        // A sequence's state, as a dump of it writes: SELECT SETVAL(s, n, ...).
        if (!r.Take("SETVAL") || !r.TakePunct('('))
            Refuse("SELECT, bir dizinin (sequence) SETVAL'i değilse bir yedeğin parçası değil");
        r.Name();
        while (r.TakePunct(',')) r.Literal();
        if (!r.TakePunct(')')) Refuse("sabitlerden fazlasını içeren bir SETVAL");
        return r.End("SELECT SETVAL");
    }
    if (WordIs(first, "USE")) {
        if (r.Name() != database_)
            Refuse("ifade `" + database_ + "` dışında bir veritabanını adlandırıyor");
        return r.End("USE");
    }
    Refuse(std::string(first.raw.substr(0, 40)) + " ifadesi bir yedeğin parçası değil");
}

void CheckStatement(std::string_view statement, const std::string& database,
                    uint64_t serverVersion) {
    TStatementChecker(database, serverVersion).Check(statement);
}

}  // namespace restore
