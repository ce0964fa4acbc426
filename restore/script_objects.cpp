/*
 * Recognises the statements that create or drop a view, routine, trigger or event, and writes them
 * out again for the target. ReadObjectStatement takes the head of a statement token by token from
 * a THeadReader and records the object's kind and name, with the byte spans of the definer and of
 * an event's status. ObjectStatementText uses those spans to cut and replace just these clauses,
 * so the rest of a CREATE stays byte for byte as written. The spans are offsets, so both calls
 * must get the same statement text.
 */
#include "restore/script_objects.h"

#include <vector>

#include "base/text.h"

namespace restore {
namespace {

struct TToken {
    enum Type { kWord, kName, kString, kPunct } type;
    std::string text;  // a word in upper case; a name or string unquoted
    char quote = 0;    // of a name or string
    // Byte offsets in the statement, `end` one past the last byte. They take in the quotes that
    // `text` leaves out: a name written `a``b` at the start has at 0, end 6 and the three bytes
    // a`b as its text.
    size_t at = 0, end = 0;
};

// Reads the head of a statement token by token; any comment, a backslash
// in a quoted string or an unclosed quote ends the reading (Next() gives
// false, and Failed() says so).
class THeadReader {
  public:
    explicit THeadReader(std::string_view s) : s_(s) {}

    bool Next(TToken& t) {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n'))
            ++i_;
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        const char d = i_ + 1 < s_.size() ? s_[i_ + 1] : 0;
        if (c == '#' || (c == '/' && d == '*') || (c == '-' && d == '-')) return Fail();
        t.at = i_;
        t.text.clear();
        if (c == '`' || c == '\'' || c == '"') {
            t.type = c == '`' ? TToken::kName : TToken::kString;
            t.quote = c;
            for (++i_;; ++i_) {
                if (i_ >= s_.size()) return Fail();
                if (s_[i_] == '\\' && c != '`') return Fail();
                if (s_[i_] == c) {
                    // A doubled quote stands for one quote byte within the text; a single one
                    // closes it.
                    if (i_ + 1 < s_.size() && s_[i_ + 1] == c) {
                        t.text += c;
                        ++i_;
                        continue;
                    }
                    break;
                }
                t.text += s_[i_];
            }
            t.end = ++i_;
            return true;
        }
        if (IsWordByte(c)) {
            t.type = TToken::kWord;
            while (i_ < s_.size() && IsWordByte(s_[i_])) t.text += Upper(s_[i_++]);
            t.end = i_;
            return true;
        }
        t.type = TToken::kPunct;
        t.text = c;
        t.end = ++i_;
        return true;
    }
    bool Failed() const { return failed_; }

  private:
    static char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
    static bool IsWordByte(char c) {
        // Bytes from 0x80 up keep a UTF-8 letter in one word; the cast is needed because char may
        // be signed. Upper() leaves such bytes alone.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
    }
    bool Fail() {
        failed_ = true;
        return false;
    }
    // A view, so the statement must outlive the reader. Copying a reader is cheap and copies its
    // position, which is how the parser looks ahead: it reads on a copy and moves the original
    // only if the token fits.
    std::string_view s_;
    size_t i_ = 0;
    bool failed_ = false;
};

// A name: `quoted`, "quoted" (under ANSI_QUOTES; otherwise the server
// refuses it), or a word.
bool IsName(const TToken& t) {
    return t.type == TToken::kName || t.type == TToken::kWord ||
           (t.type == TToken::kString && t.quote == '"');
}

bool IsKind(const std::string& w) {
    return w == "VIEW" || w == "PROCEDURE" || w == "FUNCTION" || w == "TRIGGER" || w == "EVENT";
}

}  // namespace

// Gives nullopt for any statement whose head does not have the expected form, a comment before the
// name included. After the name, a view or trigger is not read further.
std::optional<TObjectStatement> ReadObjectStatement(std::string_view s) {
    THeadReader r(s);
    TToken t;
    // Takes a token even when it does not match, so it serves only where a mismatch ends the
    // parse.
    const auto word = [&](const char* w) {
        return r.Next(t) && t.type == TToken::kWord && t.text == w;
    };
    if (!r.Next(t) || t.type != TToken::kWord) return std::nullopt;
    TObjectStatement o;
    if (t.text == "DROP") {
        if (!r.Next(t) || t.type != TToken::kWord || !IsKind(t.text)) return std::nullopt;
        o.kind = t.text;
    } else if (t.text == "CREATE") {
        o.creates = true;
        for (;;) {
            if (!r.Next(t) || t.type != TToken::kWord) return std::nullopt;
            if (IsKind(t.text)) {
                o.kind = t.text;
                break;
            }
            if (t.text == "OR") {
                if (!word("REPLACE")) return std::nullopt;
            } else if (t.text == "ALGORITHM") {
                if (!r.Next(t) || t.text != "=" || !r.Next(t) || t.type != TToken::kWord)
                    return std::nullopt;
            } else if (t.text == "SQL") {
                if (!word("SECURITY") || !r.Next(t) || t.type != TToken::kWord) return std::nullopt;
            } else if (t.text == "AGGREGATE") {
                if (!word("FUNCTION")) return std::nullopt;
                // The word FUNCTION is already taken here, so the kind is set by hand and the loop
                // left with the name as the next token.
                o.kind = "FUNCTION";
                break;
            } else if (t.text == "DEFINER" && o.definer_size == 0) {
                // The span starts at the word DEFINER, not at the account. In CREATE
                // DEFINER=`a`@`b` VIEW v it is at 7 with size 15, up to the end of `b`. A nonzero
                // size also marks the clause as seen, so another DEFINER after it is refused.
                o.definer_at = t.at;
                if (!r.Next(t) || t.text != "=" || !r.Next(t) || t.type == TToken::kPunct)
                    return std::nullopt;
                size_t end = t.end;
                if (t.type == TToken::kWord && t.text == "CURRENT_USER") {
                    // CURRENT_USER or CURRENT_USER(): nothing to replace.
                    o.definer_at = 0;
                    THeadReader ahead = r;
                    TToken p;
                    if (ahead.Next(p) && p.text == "(") {
                        if (!r.Next(t) || !r.Next(t) || t.text != ")") return std::nullopt;
                    }
                    continue;
                }
                THeadReader ahead = r;
                TToken at;
                // The host is optional: without an @ the span ends after the user.
                if (ahead.Next(at) && at.text == "@") {
                    r = ahead;
                    if (!r.Next(t) || t.type == TToken::kPunct) return std::nullopt;
                    end = t.end;
                }
                o.definer_size = end - o.definer_at;
            } else {
                return std::nullopt;
            }
        }
    } else {
        return std::nullopt;
    }
    // [IF [NOT] EXISTS] name
    if (!r.Next(t)) return std::nullopt;
    if (t.type == TToken::kWord && t.text == "IF") {
        if (o.creates && !word("NOT")) return std::nullopt;
        if (!word("EXISTS") || !r.Next(t)) return std::nullopt;
    }
    if (!IsName(t)) return std::nullopt;
    o.name = t.text;
    // The token's text is in upper case, so an unquoted name is taken from the statement itself:
    // myView would otherwise become MYVIEW.
    if (t.type == TToken::kWord) o.name = std::string(s.substr(t.at, t.end - t.at));
    THeadReader ahead = r;
    TToken dot;
    if (ahead.Next(dot) && dot.text == ".") {
        r = ahead;
        if (!r.Next(t) || !IsName(t)) return std::nullopt;
        // Of a qualified name only the last part is kept; the database before the dot is dropped.
        o.name = t.type == TToken::kWord ? std::string(s.substr(t.at, t.end - t.at)) : t.text;
    }
    if (!o.creates) return o;
    if (o.kind == "FUNCTION" || o.kind == "PROCEDURE") {
        // A loadable function (CREATE FUNCTION f RETURNS ... SONAME ...) has no parameter list and
        // is refused here.
        if (!r.Next(t) || t.text != "(") return std::nullopt;
    } else if (o.kind == "EVENT") {
        // The schedule up to DO, its status among it.
        int depth = 0;
        for (;;) {
            if (!r.Next(t)) return std::nullopt;
            if (t.text == "(") ++depth;
            if (t.text == ")") --depth;
            // Only words outside parentheses can be the status or the DO that ends the schedule.
            if (t.type != TToken::kWord || depth != 0) continue;
            if (t.text == "DO") {
                o.do_at = t.at;
                break;
            }
            if (t.text == "ENABLE" || t.text == "DISABLE") {
                // There is room for one status span, so a second status word refuses the
                // statement.
                if (o.status_size) return std::nullopt;
                o.status_at = t.at;
                size_t end = t.end;
                THeadReader more = r;
                TToken on, slave;
                // DISABLE ON SLAVE is one status: the span must cover all three words, or
                // replacing it would leave ON SLAVE behind.
                if (t.text == "DISABLE" && more.Next(on) && on.text == "ON" && more.Next(slave) &&
                    slave.text == "SLAVE") {
                    r = more;
                    end = slave.end;
                }
                o.status_size = end - o.status_at;
            }
        }
    }
    if (r.Failed()) return std::nullopt;
    return o;
}

std::string ObjectStatementText(std::string_view s, const TObjectStatement& o,
                                const std::string& database, bool ownDefiner, bool disableEvent) {
    // A DROP is built from kind and name alone: it gains IF EXISTS, so a missing object is no
    // error, and names `database` whatever qualifier was written.
    if (!o.creates)
        return "DROP " + o.kind + " IF EXISTS " + text::BacktickQuoted(database) + "." +
               text::BacktickQuoted(o.name);
    struct TEdit {
        size_t at, size;
        std::string text;
    };
    // The copying below needs ascending spans that do not overlap, or `e.at - from` would wrap
    // around. The definer comes first because it stands before the object's name, and the status
    // after it.
    std::vector<TEdit> edits;  // in order
    if (ownDefiner && o.definer_size)
        edits.push_back({o.definer_at, o.definer_size, "DEFINER=CURRENT_USER"});
    if (disableEvent && o.kind == "EVENT") {
        if (o.status_size)
            edits.push_back({o.status_at, o.status_size, "DISABLE"});
        else
            edits.push_back({o.do_at, 0, "DISABLE "});
    }
    std::string out;
    size_t from = 0;
    for (const TEdit& e : edits) {
        out.append(s.substr(from, e.at - from));
        out += e.text;
        from = e.at + e.size;
    }
    // Copies what follows the last edit; without edits this is the whole statement, unchanged.
    out.append(s.substr(from));
    return out;
}

}  // namespace restore
