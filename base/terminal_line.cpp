/*
 * Keeps one progress line on a terminal by returning to its start and overwriting it, and formats
 * the text and times shown there. Write errors are dropped, so a broken display does not stop the
 * work.
 */
#include "base/terminal_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace text {

std::string FitToColumns(const std::string& line, int columns) {
    int count = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        // Cuts only where a new character starts: "aéb" at 2 columns keeps the three bytes of
        // "aé".
        if (count == columns) return line.substr(0, i);
        ++count;
    }
    return line;
}

std::string ClockText(double seconds) {
    const long total = seconds < 0 ? 0 : static_cast<long>(seconds);
    char buf[32];
    // For example, 3725 seconds give "1:02:05" and 125 give "02:05".
    if (total >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(buf, sizeof buf, "%02ld:%02ld", total / 60, total % 60);
    return buf;
}

}  // namespace text

namespace sys {
namespace {

void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a display that cannot be written is not worth failing for
        }
        done += static_cast<size_t>(n);
    }
}

int Columns(int fd) {
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

}  // namespace

void TTerminalLine::Draw(const std::string& line) {
    // The width is asked for on each draw, so a resized window counts at once. The closing escape
    // erases what a longer earlier line left behind.
    WriteAll(fd_, "\r" + text::FitToColumns(line, Columns(fd_) - 1) + "\x1b[K");
    drawn_ = true;
}

void TTerminalLine::Clear() {
    if (!drawn_) return;
    drawn_ = false;
    WriteAll(fd_, "\r\x1b[K");
}

}  // namespace sys
