/*
 * Decides whether a row statement can be joined with others and finds the offset that splits its
 * head from its tuples. RowTuplesAt walks the statement's tokens once, while its helper next
 * tracks how far the text is accounted for, so that whatever the lexer passes over is noticed. Any
 * doubt gives 0, and TRowBatch then sends the statement by itself.
 */
#include "restore/row_join.h"

#include <strings.h>

#include <cctype>

namespace restore {
namespace {

bool Is(const TSqlToken& t, const char* word) {
    return t.kind == TSqlToken::kWord && t.raw.size() == std::char_traits<char>::length(word) &&
           strncasecmp(t.raw.data(), word, t.raw.size()) == 0;
}

bool IsPunct(const TSqlToken& t, char ch) {
    return t.kind == TSqlToken::kPunct && t.raw.size() == 1 && t.raw[0] == ch;
}

bool Blank(std::string_view s) {
    for (unsigned char ch : s)
        if (!std::isspace(ch)) return false;
    return true;
}

}  // namespace

size_t RowTuplesAt(std::string_view statement, const TSqlLexMode& mode, uint64_t* tuples) {
    try {
        TSqlLexer lexer(statement, mode);
        size_t end = 0;  // past the last token taken
        // The next token, with nothing but blanks before it: a comment
        // between two tokens is not joined.
        bool plain = true;
        const auto next = [&] {
            const TSqlToken t = lexer.Next();
            if (t.kind == TSqlToken::kEnd) {
                plain = plain && Blank(statement.substr(end));
                return t;
            }
            const size_t at = static_cast<size_t>(t.raw.data() - statement.data());
            // Tokens are views into the statement, so their addresses give offsets; a gap that is
            // not blank clears plain for good.
            if (at < end || at + t.raw.size() > statement.size() ||
                !Blank(statement.substr(end, at - end)))
                plain = false;
            end = at + t.raw.size();
            return t;
        };
        TSqlToken t = next();
        if (!Is(t, "INSERT") && !Is(t, "REPLACE")) return 0;
        t = next();
        if (Is(t, "IGNORE")) t = next();
        if (Is(t, "INTO")) t = next();
        if (t.kind != TSqlToken::kName && t.kind != TSqlToken::kWord) return 0;
        t = next();
        if (IsPunct(t, '(')) {  // the columns: names and commas
            // A statement cut inside the list ends here too, as kEnd is none of the tokens
            // allowed.
            for (t = next(); !IsPunct(t, ')'); t = next())
                if (t.kind != TSqlToken::kName && t.kind != TSqlToken::kWord && !IsPunct(t, ','))
                    return 0;
            t = next();
        }
        if (!Is(t, "VALUES") && !Is(t, "VALUE")) return 0;
        t = next();
        if (!IsPunct(t, '(') || !plain) return 0;
        // The parenthesis just taken is one byte, so it starts at end - 1: for `INSERT INTO t
        // VALUES (1),(2)` that is 21, with two tuples counted.
        const size_t at = end - 1;
        uint64_t count = 1;
        // Tuples and commas between them to the end.
        int depth = 1;
        // Commas inside a tuple or a nested call are passed over at depth 1 or more; at depth 0 a
        // comma must be followed by a new tuple, so a trailing one gives 0.
        for (;;) {
            t = next();
            if (t.kind == TSqlToken::kEnd) break;
            if (IsPunct(t, '(')) {
                ++depth;
            } else if (IsPunct(t, ')')) {
                --depth;
            } else if (depth == 0) {
                if (!IsPunct(t, ',')) return 0;
                t = next();
                if (!IsPunct(t, '(')) return 0;
                ++depth;
                ++count;
            }
        }
        // Balanced depth is not enough: `(1))(` also comes back to 0, and is turned down by its
        // last byte.
        if (depth != 0 || !plain ||
            !IsPunct(TSqlToken{TSqlToken::kPunct, statement.substr(end - 1, 1)}, ')'))
            return 0;
        if (tuples) *tuples = count;
        return at;
    } catch (const EStatementRefused&) {
        return 0;
    }
}

}  // namespace restore
