// The slide updater without its toolkit: fetches the slide pictures 1 to 10
// from the slide host and stores each one the host has as <n>.jpg in one
// folder, within a fixed time from start.
//
// Everything here is single-threaded and blocking; the only waiting is in
// the requests (each bounded by the time left), between connectivity checks
// and, after an error or without a connection, for the timer.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "slides/http_client.h"
#include "slides/jpeg_picture.h"
#include "slides/settings.h"

namespace slides {

struct SlidepullOptions {
    using Clock = std::chrono::steady_clock;

    std::string host;              // the slide host, checked with IsValidHost
    std::filesystem::path folder;  // where <n>.jpg go: the executable's folder
    Clock::time_point start = Clock::now();
    std::chrono::milliseconds time_limit = kRunLimit;  // the run ends by start + time_limit
    // How often to ask again whether the system is online while it is not.
    std::chrono::milliseconds online_poll = std::chrono::seconds(10);
    // A transfer that receives nothing for this long counts as broken.
    std::chrono::milliseconds stall_limit = std::chrono::seconds(30);
    // Answers IsOnline; SystemReportsConnection when empty.
    std::function<bool()> online_probe;
    // Shows an error to the user.  It must return by `deadline`.  Writes the
    // text to standard error when empty.
    std::function<void(const std::string& text, Clock::time_point deadline)> report;
    // Lets the toolkit handle what is waiting, after each picture.
    std::function<void()> process_messages;
};

// Numbers of the slide pictures.
inline constexpr int kFirstSlide = 1;
inline constexpr int kLastSlide = 10;

// The path of a picture on the slide host: "/_vantoraslayt/<n>.jpg".
std::string PictureAddress(int n);

class Tslidepullf {
  public:
    using Clock = SlidepullOptions::Clock;

    explicit Tslidepullf(SlidepullOptions options);

    // The whole life of the program: waits (checking every online_poll)
    // until the system reports a connection, runs the download routine, and
    // after an error reports it and waits for the timer.  Returns the exit
    // status: 0 when all ten numbers were handled, 1 otherwise.
    int Run();

    // Whether the system reports a network connection.
    bool IsOnline();

    // The download routine.  For each number in turn: GET the picture; a
    // status outside 200-299 skips the number; otherwise the body must be
    // empty or a JPEG stream and is stored byte for byte as <n>.jpg.
    // Returns true when all ten numbers were handled, false when the timer
    // ran out first.  Throws HttpError, JpegError or FileCreateError on the
    // first failure; the pictures stored before it stay.
    bool indirkaydetbtnClick();

    // Whether the timer has run out.
    bool Timer1Expired() const { return Clock::now() >= deadline_; }
    Clock::time_point Deadline() const { return deadline_; }

    // The picture last stored (the invisible picture control).
    const JpegPicture& Image1() const { return Image1_; }

  private:
    std::chrono::milliseconds TimeLeft() const;
    void Report(const std::string& text);
    void WaitForTimer();

    SlidepullOptions options_;
    Clock::time_point deadline_;
    HttpClient HttpClient1_;
    JpegPicture Image1_;
};

}  // namespace slides
