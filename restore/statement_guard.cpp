#include "restore/statement_guard.h"

#include <algorithm>
#include <vector>

namespace restore {
namespace {

struct Token {
    enum Kind { kWord, kQuotedName, kString, kPunct } kind;
    std::string text;  // a word as written, a name unquoted, one punctuation byte
};

bool WordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c >= 0x80;
}

// The statement's tokens up to `limit` of them; comments are skipped and
// the text of a /*!NNNNN ... */ or /*M!NNNNN ... */ comment is read as the
// server reads it.
std::vector<Token> Tokens(std::string_view s, size_t limit) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < s.size() && out.size() < limit) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c <= ' ') {
            ++i;
        } else if (c == '#' || (c == '-' && s.substr(i, 2) == "--")) {
            const size_t eol = s.find('\n', i);
            i = eol == std::string_view::npos ? s.size() : eol + 1;
        } else if (c == '/' && s.substr(i, 3) == "/*!") {
            i += 3;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        } else if (c == '/' && s.substr(i, 4) == "/*M!") {
            i += 4;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        } else if (c == '/' && s.substr(i, 2) == "/*") {
            const size_t close = s.find("*/", i + 2);
            i = close == std::string_view::npos ? s.size() : close + 2;
        } else if (c == '*' && s.substr(i, 2) == "*/") {
            i += 2;  // the end of an executable comment
        } else if (c == '`' || c == '"' || c == '\'') {
            std::string text;
            size_t j = i + 1;
            for (; j < s.size(); ++j) {
                if (s[j] == '\\' && c != '`' && j + 1 < s.size()) {
                    text += s[++j];
                } else if (s[j] == static_cast<char>(c)) {
                    if (j + 1 < s.size() && s[j + 1] == static_cast<char>(c)) {
                        text += s[++j];
                    } else {
                        break;
                    }
                } else {
                    text += s[j];
                }
            }
            out.push_back({c == '\'' ? Token::kString : Token::kQuotedName, std::move(text)});
            i = j + 1;
        } else if (WordByte(c)) {
            size_t j = i;
            while (j < s.size() && WordByte(static_cast<unsigned char>(s[j]))) ++j;
            out.push_back({Token::kWord, std::string(s.substr(i, j - i))});
            i = j;
        } else {
            out.push_back({Token::kPunct, std::string(1, static_cast<char>(c))});
            ++i;
        }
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
        if (!More() || !IsName(Peek())) Refuse("the statement names no object where it should");
        std::string name = Next().text;
        if (IsPunct(Peek(), '.') && IsName(Peek(1))) {
            ++at_;
            const std::string qualifier = name;
            name = Next().text;
            if (qualifier != database_)
                Refuse("the statement names the database `" + qualifier + "`, not `" + database_ +
                       "`");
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

void CheckCreate(Checker& c) {
    // CREATE [OR REPLACE] [ALGORITHM=...] [DEFINER=...] [SQL SECURITY ...]
    // [AGGREGATE] [TEMPORARY] [UNIQUE|FULLTEXT|SPATIAL] <kind>
    while (c.More()) {
        const Token& t = c.Next();
        if (IsAny(t, {"DATABASE", "SCHEMA", "USER", "ROLE", "SERVER", "TABLESPACE", "LOGFILE"}))
            Refuse("a restore does not create a " + t.text);
        if (IsAny(t, {"TABLE", "VIEW", "PROCEDURE", "FUNCTION", "EVENT", "SEQUENCE", "PACKAGE"})) {
            if (Is(t, "PACKAGE") && Is(c.Peek(), "BODY")) c.Next();
            c.SkipIfExists();
            c.Name();
            return;
        }
        if (Is(t, "TRIGGER")) {
            c.SkipIfExists();
            c.Name();
            while (c.More() && !Is(c.Peek(), "ON")) c.Next();
            if (!c.More()) Refuse("a trigger without its table");
            c.Next();
            c.Name();
            return;
        }
        if (Is(t, "INDEX")) {
            c.SkipIfExists();
            c.Name();
            if (!c.More() || !Is(c.Next(), "ON")) Refuse("an index without its table");
            c.Name();
            return;
        }
    }
    Refuse("a CREATE statement of a kind a backup does not hold");
}

}  // namespace

void CheckStatement(std::string_view statement, const std::string& database) {
    Checker c(Tokens(statement, kHead), database);
    if (!c.More()) return;  // nothing the server runs
    const Token first = c.Next();
    if (IsAny(first, {"BEGIN", "COMMIT", "ROLLBACK", "UNLOCK"})) return;
    if (Is(first, "START") && Is(c.Peek(), "TRANSACTION")) return;
    if (Is(first, "SET")) {
        Checker all(Tokens(statement, SIZE_MAX), database);
        if (IsAny(c.Peek(), {"PASSWORD", "ROLE", "DEFAULT", "STATEMENT", "GLOBAL", "PERSIST"}) ||
            all.Contains({"GLOBAL", "PERSIST", "PERSIST_ONLY"}))
            Refuse("a restore sets only its own session's settings");
        return;
    }
    if (Is(first, "CREATE")) return CheckCreate(c);
    if (Is(first, "ALTER")) {
        c.SkipWords({"ONLINE", "IGNORE"});
        if (!c.More() || !IsAny(c.Next(), {"TABLE", "SEQUENCE"}))
            Refuse("an ALTER statement of a kind a backup does not hold");
        c.SkipIfExists();
        c.Name();
        return;
    }
    if (Is(first, "DROP")) {
        c.SkipWords({"TEMPORARY"});
        if (!c.More() || !IsAny(c.Next(), {"TABLE", "TABLES", "VIEW", "PROCEDURE", "FUNCTION",
                                           "TRIGGER", "EVENT", "SEQUENCE", "INDEX", "PACKAGE"}))
            Refuse("a DROP statement of a kind a backup does not hold");
        c.SkipWords({"BODY"});
        c.SkipIfExists();
        c.NameList();
        return;
    }
    if (IsAny(first, {"INSERT", "REPLACE"})) {
        c.SkipWords({"LOW_PRIORITY", "DELAYED", "HIGH_PRIORITY", "IGNORE", "INTO"});
        c.Name();
        return;
    }
    if (Is(first, "LOCK")) {
        if (!c.More() || !IsAny(c.Next(), {"TABLE", "TABLES"}))
            Refuse("a LOCK statement of a kind a backup does not hold");
        c.NameList();
        return;
    }
    if (Is(first, "DELETE")) {
        // A whole table emptied, as TRUNCATE does: a data-only script's way
        // for a system-versioned table, whose history goes by DELETE HISTORY.
        c.SkipWords({"HISTORY"});
        if (!c.More() || !Is(c.Next(), "FROM"))
            Refuse("a DELETE statement of a kind a backup does not hold");
        c.Name();
        if (c.More()) Refuse("a DELETE statement of a kind a backup does not hold");
        return;
    }
    if (Is(first, "TRUNCATE")) {
        c.SkipWords({"TABLE"});
        c.Name();
        return;
    }
    if (Is(first, "SELECT")) {
        Checker all(Tokens(statement, SIZE_MAX), database);
        if (all.Contains({"OUTFILE", "DUMPFILE"})) Refuse("a restore writes no file");
        return;
    }
    if (Is(first, "USE")) {
        if (c.Name() != database)
            Refuse("the statement names another database than `" + database + "`");
        return;
    }
    Refuse("a " + first.text + " statement is not part of a backup");
}

TStatementKind ClassifyStatement(std::string_view statement) {
    const std::vector<Token> t = Tokens(statement, 3);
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

std::string StatementTable(std::string_view statement) {
    const std::string any;
    Checker c(Tokens(statement, kHead), any);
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

std::string OwnTableOf(std::string_view statement) {
    const std::string any;
    Checker c(Tokens(statement, kHead), any);
    if (!c.More()) return "";
    if (IsAny(c.Peek(), {"INSERT", "REPLACE"})) {
        bool more = false;
        std::string name = OwnTableOfInsert(c, more);
        if (more) {
            Checker whole(Tokens(statement, 1 << 14), any);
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
    const std::vector<Token> t = Tokens(statement, SIZE_MAX);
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

int ForeignKeyChecksSet(std::string_view statement) {
    const std::vector<Token> t = Tokens(statement, SIZE_MAX);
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

bool CreatesTrigger(std::string_view statement) {
    const std::vector<Token> t = Tokens(statement, kHead);
    if (t.empty() || !Is(t[0], "CREATE")) return false;
    for (size_t i = 1; i < t.size(); ++i) {
        if (Is(t[i], "TRIGGER")) return true;
        if (IsAny(t[i], {"TABLE", "VIEW", "PROCEDURE", "FUNCTION", "EVENT", "SEQUENCE"}))
            return false;
    }
    return false;
}

}  // namespace restore
