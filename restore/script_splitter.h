// Cuts an SQL script into statements the way the mariadb command-line client
// reads one: a byte-order mark at the start is skipped; statements end at
// the current delimiter (";" until a DELIMITER line changes it) outside
// quotes and comments, read by the server's rules (sql_lexer.h) under the
// mode the script has set so far: the splitter is given the mode its
// statement check keeps, so both read the script alike.  A /*! ... */ or
// /*M! ... */ comment that the server reads as code is text for the
// server; one it skips is a comment.  Lines may end in LF or CR LF: as the
// client reads lines, the CR of every CR LF is dropped (the dump writer joins
// its lines with CR LF and relies on it) and a lone CR is kept.
//
// Unlike the client, comments inside a statement are kept (a routine's body
// reaches the server as it was written); comments and blanks between
// statements are dropped, never held.  The script is given in pieces of any
// size; memory is bounded by the longest statement allowed, and a longer
// one is refused (EStatementRefused naming its line) before it is held
// whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "restore/sql_lexer.h"

namespace restore {

// The longest statement a restore runs: above the dump writer's rows (a
// few KB a statement, one row's values where a row is longer) and the
// server's default max_allowed_packet (16 MiB) with room to spare.
constexpr size_t kLongestStatement = size_t{32} << 20;

struct TStatement {
    std::string_view text;  // without the delimiter; valid only during the call
    uint64_t line = 0;      // 1-based line of its first byte
};

class TScriptSplitter {
  public:
    using TStatementSink = std::function<void(const TStatement& statement)>;
    // `mode`: how the script reads at each point, kept up to date by the
    // sink's check of each statement (it must outlive the splitter); null:
    // the default mode.  `longest`: the longest statement accepted.
    explicit TScriptSplitter(TStatementSink sink, const TSqlLexMode* mode = nullptr,
                             size_t longest = kLongestStatement)
        : sink_(std::move(sink)), mode_(mode ? mode : &default_mode_), longest_(longest) {}

    // The next piece of the script; statements it completes go to the sink.
    void Feed(std::string_view bytes);
    // The end of the script: a last statement without its delimiter is
    // given too.  Throws std::runtime_error when a quote or comment is left
    // open (the script is cut short).  Feed() and Finish() throw
    // EStatementRefused for a statement longer than `longest`.
    void Finish();

    // The line the reading has reached (1-based).
    uint64_t Line() const { return line_; }

  private:
    enum class State { kNormal, kQuote, kLineComment, kBlockComment };
    void Append(std::string_view bytes);
    void Scan(bool atEnd);
    // At the start of a line with no statement begun: a DELIMITER command?
    // False when the line is not complete yet.
    bool TryDelimiterLine(size_t at, bool atEnd, bool& handled);
    void Emit(size_t end);
    void CheckLength() const;

    TStatementSink sink_;
    TSqlLexMode default_mode_;
    const TSqlLexMode* mode_;
    size_t longest_;
    int comment_nesting_ = 0;  // comments a comment may still hold (a skipped /*!NNNNN)
    int comment_depth_ = 0;    // comments open inside the comment
    std::string buf_;
    size_t pos_ = 0;                    // next byte to scan
    size_t start_ = std::string::npos;  // first byte of the statement begun
    uint64_t start_line_ = 0;
    uint64_t line_ = 1;
    State state_ = State::kNormal;
    char quote_ = 0;
    bool at_line_start_ = true;
    bool bom_checked_ = false;
    bool cr_pending_ = false;  // a CR ended the last piece
    std::string delimiter_ = ";";
};

}  // namespace restore
