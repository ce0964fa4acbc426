// Cuts an SQL script into statements the way the mariadb command-line client
// reads one: a byte-order mark at the start is skipped; statements end at
// the current delimiter (";" until a DELIMITER line changes it) outside
// quotes ('...', "..." with backslash escapes, `...`) and comments (-- to the
// end of the line, # to the end of the line, /* ... */); a /*! ... */ or
// /*M! ... */ comment is text for the server.  Lines may end in LF or CR LF: as the
// client reads lines, the CR of every CR LF is dropped (the dump writer joins
// its lines with CR LF and relies on it) and a lone CR is kept.
//
// Unlike the client, comments inside a statement are kept (a routine's body
// reaches the server as it was written); comments and blanks between
// statements are dropped.  The script is given in pieces of any size; memory
// is bounded by the longest statement.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace restore {

struct TStatement {
    std::string_view text;  // without the delimiter; valid only during the call
    uint64_t line = 0;      // 1-based line of its first byte
};

class TScriptSplitter {
  public:
    using TStatementSink = std::function<void(const TStatement& statement)>;
    explicit TScriptSplitter(TStatementSink sink) : sink_(std::move(sink)) {}

    // The next piece of the script; statements it completes go to the sink.
    void Feed(std::string_view bytes);
    // The end of the script: a last statement without its delimiter is
    // given too.  Throws std::runtime_error when a quote or comment is left
    // open (the script is cut short).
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

    TStatementSink sink_;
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
