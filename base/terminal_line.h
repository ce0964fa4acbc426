// One line of progress on a terminal, redrawn in place.  Only for a
// terminal: the caller decides (isatty) and never draws to a pipe or a log.
#pragma once

#include <string>

namespace text {

// `line` cut to at most `columns` characters (UTF-8 aware).
std::string FitToColumns(const std::string& line, int columns);

// "mm:ss", or "h:mm:ss" from an hour on, of `seconds` (whole seconds,
// rounded down; a negative time shows as 00:00).
std::string ClockText(double seconds);

}  // namespace text

namespace sys {

class TTerminalLine {
  public:
    explicit TTerminalLine(int fd) : fd_(fd) {}
    // Draws `line` over the one drawn before, cut one column short of the
    // terminal's width (a full line wraps on some terminals).
    void Draw(const std::string& line);
    // Removes the line, before any other output; nothing when none is drawn.
    void Clear();
    bool Drawn() const { return drawn_; }

  private:
    int fd_;
    bool drawn_ = false;
};

}  // namespace sys
