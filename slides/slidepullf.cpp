#include "slides/slidepullf.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "base/text.h"
#include "slides/connectivity.h"

namespace slides {

std::string PictureAddress(int n) { return "/_vantoraslayt/" + std::to_string(n) + ".jpg"; }

Tslidepullf::Tslidepullf(SlidepullOptions options)
    : options_(std::move(options)),
      deadline_(options_.start + std::min(options_.time_limit, kRunLimit)) {
    if (!IsValidHost(options_.host))
        throw SettingsError("invalid slide host " + text::QuotedForMessage(options_.host));
}

bool Tslidepullf::IsOnline() {
    return options_.online_probe ? options_.online_probe() : SystemReportsConnection();
}

std::chrono::milliseconds Tslidepullf::TimeLeft() const {
    return std::max(
        std::chrono::milliseconds(0),
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()));
}

bool Tslidepullf::indirkaydetbtnClick() {
    std::string buffer;
    JpegPicture picture;
    for (int n = kFirstSlide; n <= kLastSlide; ++n) {
        const std::chrono::milliseconds left = TimeLeft();
        if (left <= std::chrono::milliseconds(0)) return false;
        const long status =
            HttpClient1_.Get(options_.host, PictureAddress(n), buffer, left, options_.stall_limit);
        if (status >= 200 && status <= 299) {
            picture.LoadFromBuffer(buffer);
            Image1_ = picture;
            picture.SaveToFile((options_.folder / (std::to_string(n) + ".jpg")).string());
        }
        if (options_.process_messages) options_.process_messages();
    }
    return true;
}

void Tslidepullf::Report(const std::string& text) {
    if (options_.report && !Timer1Expired()) {
        options_.report(text, deadline_);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    }
}

void Tslidepullf::WaitForTimer() { std::this_thread::sleep_until(deadline_); }

int Tslidepullf::Run() {
    // Started once the system reports a connection: fetching without one
    // would only fail, and a connection that comes up later should still
    // bring the new slides.
    while (!IsOnline()) {
        const auto next = Clock::now() + options_.online_poll;
        if (next >= deadline_) {
            WaitForTimer();
            return 1;
        }
        std::this_thread::sleep_until(next);
    }
    try {
        return indirkaydetbtnClick() ? 0 : 1;
    } catch (const std::exception& e) {
        Report(e.what());
    }
    // An error does not end the program; like every run that does not get
    // through all ten numbers, it ends at the timer.
    WaitForTimer();
    return 1;
}

}  // namespace slides
