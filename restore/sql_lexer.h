// How the server reads the bytes of one statement: where its quoted texts,
// names and comments begin and end.  The script splitter (where a statement
// ends) and the statement check (what it says) both read by these rules, so
// that they, and the server, read the same statement alike.
//
// The rules follow MariaDB's lexer:
// - '...' is a text, `...` a name, "..." a text or, under ANSI_QUOTES, a
//   name; a quote is doubled inside its own kind; a backslash escapes the
//   next byte in a text (and in "..." that is a text) unless
//   NO_BACKSLASH_ESCAPES;
// - "--" starts a comment to the end of the line only where a blank, a
//   control byte or the statement's end follows it; "#" always does;
// - /*!NNNNN ... */ and /*M!NNNNNN ... */ (five or six digits) are code
//   where NNNNN is at most the server's version and, for /*!, below 50700
//   or above 99999 (MySQL 5.7's numbers are comments to MariaDB); otherwise
//   they are comments, which may hold one comment of their own.  /*! without
//   five digits is code.
//
// The bytes are read as a character set whose multibyte characters never
// hold a quote or a backslash byte (the check refuses the others).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace restore {

// A statement the restore does not run; what() says why.
class EStatementRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the session has set so far that changes how a statement reads.
struct TSqlLexMode {
    bool no_backslash_escapes = false;
    bool ansi_quotes = false;
    // The server's version as MariaDB numbers it (100611 for 10.6.11).
    uint64_t server_version = UINT64_MAX;
};

// The server's version number from its version text ("10.11.6-MariaDB",
// "5.5.5-10.6.11-MariaDB"); 0 when the text holds none.
uint64_t ServerVersionNumber(std::string_view versionText);

// Whether a backslash escapes the next byte inside `quote` ('\'', '"', '`').
bool BackslashEscapes(char quote, const TSqlLexMode& mode);

// `s` starts with "-" or "#": whether a comment to the end of the line
// starts there.  `s` holds at least three bytes, or all that follow.
bool StartsLineComment(std::string_view s);

enum class TExecComment {
    kNone,     // not /*! nor /*M!
    kCode,     // its text is code; `head` bytes (marker and version) are dropped
    kComment,  // a comment, from its start
    kMore,     // `s` is too short to tell: more bytes are needed
};
// `s` starts with "/*": how the server reads the comment that starts
// there.  Needs at most 10 bytes of `s`; `atEnd`: no more bytes follow.
TExecComment ReadExecComment(std::string_view s, const TSqlLexMode& mode, bool atEnd, size_t& head);

// Where a comment that starts at s[0] ("/*") ends: the index past its
// "*/"; `nested` comments of its own are allowed (one inside a skipped
// executable comment).  npos when it does not end in `s`.
size_t CommentEnd(std::string_view s, int nested);

struct TSqlToken {
    enum Kind {
        kEnd,     // the statement's end
        kWord,    // a keyword or an unquoted name
        kName,    // a quoted name (`...`, "..." under ANSI_QUOTES)
        kString,  // a quoted text
        kNumber,  // 12, 1.5e-3, 0x1F, 0b101
        kPunct,   // one byte of anything else
    } kind = kEnd;
    std::string_view raw;  // as written, quotes included
};

// The tokens of one statement, comments skipped.
class TSqlLexer {
  public:
    // `statement` must live as long as the lexer.
    TSqlLexer(std::string_view statement, const TSqlLexMode& mode) : s_(statement), mode_(mode) {}

    // The next token (kEnd at the end, again and again).  Throws
    // EStatementRefused where the statement cannot be read (a quote or a
    // comment left open, an executable comment inside another).
    TSqlToken Next();
    // The token `ahead` tokens on, without taking it.
    // REQUIRES: ahead < kLookahead.
    const TSqlToken& Peek(size_t ahead = 0);
    static constexpr size_t kLookahead = 4;

    // A name's or a text's own bytes: quotes dropped, doubled quotes and
    // escapes undone; a word as it is.
    std::string Text(const TSqlToken& t) const;

  private:
    TSqlToken Read();

    std::string_view s_;
    const TSqlLexMode& mode_;
    size_t at_ = 0;
    bool in_code_comment_ = false;             // inside /*!...*/ read as code
    std::array<TSqlToken, kLookahead> ahead_;  // read, not yet taken: a ring
    size_t first_ = 0, count_ = 0;
};

}  // namespace restore
