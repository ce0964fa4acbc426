/*
 * Splits one statement into tokens by the server's quoting and comment rules, and turns the
 * server's version text into a comparable number. Free functions decide the single questions (does
 * a backslash escape here, does a comment start, is its text code, where does it end), and the
 * lexer's Read applies them at the current position. Next and Peek both draw on Read through a
 * small ring, so tokens looked at ahead are later taken in the order they were read. Token bytes
 * are views into the statement, and quoted ones stay raw until Text unquotes them.
 */
#include "restore/sql_lexer.h"

#include "base/contract.h"

namespace restore {
namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Setting bit 0x20 folds A-F onto a-f, so one range test covers both cases.
bool HexDigit(char c) { return Digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// Bytes from 0x80 up count, so a name with multibyte characters stays one word. A dot or @ does
// not, which is why qualified names arrive as separate tokens.
bool WordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || Digit(static_cast<char>(c)) ||
           c == '_' || c == '$' || c >= 0x80;
}

// The server's my_isspace() or my_iscntrl() of its lexer.
bool SpaceOrControl(unsigned char c) { return c <= ' ' || c == 0x7F; }

[[noreturn]] void Unreadable(const std::string& why) { throw EStatementRefused(why); }

}  // namespace

// Packs major, minor and patch as two decimal digits each: "5.5.5-10.6.11-MariaDB" loses its
// prefix and gives 10 * 10000 + 6 * 100 + 11 = 100611. A missing part counts as zero, so "10.6"
// gives 100600.
uint64_t ServerVersionNumber(std::string_view text) {
    // A MariaDB server behind the old protocol's "5.5.5-" prefix.
    if (text.starts_with("5.5.5-")) text.remove_prefix(6);
    uint64_t part[3] = {0, 0, 0};
    size_t i = 0;
    for (int k = 0; k < 3; ++k) {
        if (i >= text.size() || !Digit(text[i]))
            return k == 0 ? 0 : part[0] * 10000 + part[1] * 100;
        // Stops once a part reaches 1000, so it is at most 9999 and a long run of digits cannot
        // overflow.
        while (i < text.size() && Digit(text[i]) && part[k] < 1000)
            part[k] = part[k] * 10 + (text[i++] - '0');
        if (k < 2) {
            if (i >= text.size() || text[i] != '.')
                return part[0] * 10000 + part[1] * 100 + part[2];
            ++i;
        }
    }
    return part[0] * 10000 + part[1] * 100 + part[2];
}

bool BackslashEscapes(char quote, const TSqlLexMode& mode) {
    if (mode.no_backslash_escapes || quote == '`') return false;
    return quote == '\'' || !mode.ansi_quotes;
}

bool StartsLineComment(std::string_view s) {
    if (s.empty()) return false;
    if (s[0] == '#') return true;
    if (s.size() < 2 || s[0] != '-' || s[1] != '-') return false;
    // Exactly two bytes means the statement ends after "--", since the caller passes at least
    // three when it has them. "--5" is therefore two minus signs and a number.
    return s.size() == 2 || SpaceOrControl(static_cast<unsigned char>(s[2]));
}

TExecComment ReadExecComment(std::string_view s, const TSqlLexMode& mode, bool atEnd,
                             size_t& head) {
    head = 0;
    if (s.size() < 4 && !atEnd) return TExecComment::kMore;
    bool mariadb = false;
    size_t at = 2;
    if (s.size() > 3 && s[2] == 'M' && s[3] == '!') {
        mariadb = true;
        at = 4;
    } else if (s.size() > 2 && s[2] == '!') {
        at = 3;
    } else {
        return TExecComment::kNone;
    }
    // Six bytes past the marker show whether the version has five digits or six; deciding earlier
    // could cut a six-digit version short.
    if (s.size() < at + 6 && !atEnd) return TExecComment::kMore;
    size_t digits = 0;
    while (digits < 6 && at + digits < s.size() && Digit(s[at + digits])) ++digits;
    if (digits < 5) {
        // Not a version: its text is code from here (the server keeps any
        // digits as code too).
        head = at;
        return TExecComment::kCode;
    }
    uint64_t version = 0;
    for (size_t i = 0; i < digits; ++i) version = version * 10 + (s[at + i] - '0');
    if (version <= mode.server_version && (version < 50700 || version > 99999 || mariadb)) {
        head = at + digits;
        return TExecComment::kCode;
    }
    return TExecComment::kComment;
}

size_t CommentEnd(std::string_view s, int nested) {
    size_t i = 2;
    while (i + 1 < s.size()) {
        if (s[i] == '*' && s[i + 1] == '/') return i + 2;
        if (nested > 0 && s[i] == '/' && s[i + 1] == '*') {
            const size_t inner = CommentEnd(s.substr(i), nested - 1);
            if (inner == std::string_view::npos) return inner;
            i += inner;
            continue;
        }
        ++i;
    }
    return std::string_view::npos;
}

const TSqlToken& TSqlLexer::Peek(size_t ahead) {
    DBV_CHECK(ahead < kLookahead);
    while (count_ <= ahead) {
        // The count grows only after Read returns, so a throw adds no half-read token to the ring.
        ahead_[(first_ + count_) % kLookahead] = Read();
        ++count_;
    }
    return ahead_[(first_ + ahead) % kLookahead];
}

TSqlToken TSqlLexer::Next() {
    // Reading directly is right only with an empty ring; otherwise the tokens peeked at would be
    // overtaken.
    if (count_ == 0) return Read();
    const TSqlToken t = ahead_[first_];
    first_ = (first_ + 1) % kLookahead;
    --count_;
    return t;
}

TSqlToken TSqlLexer::Read() {
    const size_t size = s_.size();
    while (at_ < size) {
        const unsigned char c = static_cast<unsigned char>(s_[at_]);
        if (c <= ' ') {
            ++at_;
            continue;
        }
        if ((c == '#' || c == '-') && StartsLineComment(s_.substr(at_, 3))) {
            const size_t eol = s_.find('\n', at_);
            at_ = eol == std::string_view::npos ? size : eol + 1;
            continue;
        }
        if (c == '/' && at_ + 1 < size && s_[at_ + 1] == '*') {
            size_t head = 0;
            const std::string_view rest = s_.substr(at_);
            // The whole rest of the statement is passed, so `atEnd` is true and kMore cannot come
            // back.
            const TExecComment kind = ReadExecComment(rest, mode_, true, head);
            if (kind == TExecComment::kCode) {
                if (in_code_comment_) Unreadable("başka birinin içinde çalıştırılabilir bir yorum");
                in_code_comment_ = true;
                at_ += head;
                continue;
            }
            const size_t end = CommentEnd(rest, kind == TExecComment::kComment ? 1 : 0);
            if (end == std::string_view::npos) Unreadable("bitmeyen bir yorum");
            at_ += end;
            continue;
        }
        if (c == '*' && in_code_comment_ && at_ + 1 < size && s_[at_ + 1] == '/') {
            in_code_comment_ = false;
            at_ += 2;
            continue;
        }
        const size_t from = at_;
        if (c == '\'' || c == '"' || c == '`') {
            const char q = static_cast<char>(c);
            const bool escapes = BackslashEscapes(q, mode_);
            size_t j = at_ + 1;
            for (;;) {
                if (j >= size) Unreadable("bitmeyen tırnaklı bir metin ya da ad");
                // The bytes up to the next quote or backslash go at once.
                const char* p = s_.data() + j;
                const char* end = s_.data() + size;
                while (p < end && *p != q && !(escapes && *p == '\\')) ++p;
                j = static_cast<size_t>(p - s_.data());
                if (j >= size) continue;
                if (escapes && s_[j] == '\\') {
                    // May step past the end when the backslash is the last byte; the check at the
                    // top of the loop then refuses the statement.
                    j += 2;
                } else if (s_[j] == q) {
                    // A doubled quote stays inside: 'it''s' is one token, and only a quote without
                    // a twin closes it.
                    if (j + 1 < size && s_[j + 1] == q) {
                        j += 2;
                    } else {
                        break;
                    }
                } else {
                    ++j;
                }
            }
            at_ = j + 1;
            const bool name = q == '`' || (q == '"' && mode_.ansi_quotes);
            return {name ? TSqlToken::kName : TSqlToken::kString, s_.substr(from, at_ - from)};
        }
        if (Digit(static_cast<char>(c))) {
            // A number where the digits (and a fraction, an exponent, or a
            // 0x / 0b prefix) end at a byte that cannot go on a name;
            // otherwise a name that starts with digits.
            size_t j = at_;
            if (c == '0' && at_ + 1 < size && (s_[at_ + 1] == 'x' || s_[at_ + 1] == 'b')) {
                const bool hex = s_[at_ + 1] == 'x';
                j += 2;
                while (j < size && (hex ? HexDigit(s_[j]) : (s_[j] == '0' || s_[j] == '1'))) ++j;
                // Leaves j on the x or b, a word byte, so the test below rejects a number and the
                // whole is read as a word.
                if (j == at_ + 2) j = at_ + 1;  // 0x alone: a name
            } else {
                while (j < size && Digit(s_[j])) ++j;
                if (j < size && s_[j] == '.') {
                    ++j;
                    while (j < size && Digit(s_[j])) ++j;
                }
                if (j < size && (s_[j] == 'e' || s_[j] == 'E')) {
                    size_t e = j + 1;
                    if (e < size && (s_[e] == '+' || s_[e] == '-')) ++e;
                    // An exponent needs a digit: 1e5 is a number, but in 1e the letter is left
                    // over and makes it a word.
                    if (e < size && Digit(s_[e])) {
                        j = e;
                        while (j < size && Digit(s_[j])) ++j;
                    }
                }
            }
            // at_ has not moved yet, so when this fails the word is read again from its first
            // digit.
            if (j >= size || !WordByte(static_cast<unsigned char>(s_[j]))) {
                at_ = j;
                return {TSqlToken::kNumber, s_.substr(from, at_ - from)};
            }
            // A name such as 1abc: read on as a word.
        }
        if (WordByte(c)) {
            size_t j = at_;
            while (j < size && WordByte(static_cast<unsigned char>(s_[j]))) ++j;
            at_ = j;
            return {TSqlToken::kWord, s_.substr(from, at_ - from)};
        }
        ++at_;
        return {TSqlToken::kPunct, s_.substr(from, 1)};
    }
    if (in_code_comment_) Unreadable("bitmeyen çalıştırılabilir bir yorum");
    return {TSqlToken::kEnd, {}};
}

std::string TSqlLexer::Text(const TSqlToken& t) const {
    if (t.kind != TSqlToken::kName && t.kind != TSqlToken::kString) return std::string(t.raw);
    const char q = t.raw.front();
    const bool escapes = t.kind == TSqlToken::kString && BackslashEscapes(q, mode_);
    std::string out;
    // Read returns a quoted token only once it is closed, so both end bytes are quotes and the
    // length is at least 2.
    const std::string_view in = t.raw.substr(1, t.raw.size() - 2);
    for (size_t i = 0; i < in.size(); ++i) {
        if (escapes && in[i] == '\\' && i + 1 < in.size()) {
            out += in[++i];
        } else if (in[i] == q && i + 1 < in.size() && in[i + 1] == q) {
            out += in[++i];
        } else {
            out += in[i];
        }
    }
    return out;
}

}  // namespace restore
