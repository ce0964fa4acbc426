#include "apps/dbvault-run/console_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace backup {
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

std::string FitToColumns(const std::string& line, int columns) {
    int count = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        if (count == columns) return line.substr(0, i);
        ++count;
    }
    return line;
}

TConsoleProgress::TConsoleProgress(const TRunProgress& progress, int fd)
    : progress_(progress), fd_(fd) {
    thread_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        while (!quit_) {
            if (!paused_) Draw();
            wake_.wait_for(lock, std::chrono::milliseconds(250));
        }
    });
}

TConsoleProgress::~TConsoleProgress() {
    Pause();
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TConsoleProgress::Pause() {
    std::lock_guard lock(mutex_);
    if (paused_) return;
    paused_ = true;
    if (drawn_) WriteAll(fd_, "\r\x1b[K");
}

void TConsoleProgress::Draw() {
    const TProgressSnapshot s = progress_.Snapshot();
    if (s.phase == rpIdle) return;
    // One column short of the width: a full line would wrap on some terminals.
    WriteAll(fd_, "\r" + FitToColumns(ProgressLine(s), Columns(fd_) - 1) + "\x1b[K");
    drawn_ = true;
}

}  // namespace backup
