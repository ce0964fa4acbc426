// slidepull: brings the slide pictures of its folder up to date.  The
// folder is --folder DIR, else beside the executable, or the working folder
// when the program is installed (paths::DefaultFilesDir).  It shows no
// window; an error is shown in a message box when a display is available,
// else written to standard error.
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/paths.h"
#include "slides/settings.h"
#include "slides/slidepullf.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kUsage[] =
    "usage: slidepull [--folder DIR]\n"
    "Fetches the slide pictures 1 to 10 from the host in slidepull.ini over HTTP,\n"
    "keeps each that is a JPEG as N.jpg in the folder, and ends within five minutes.\n"
    "  --folder DIR    folder of slidepull.ini and the pictures (default: the\n"
    "                  working folder when installed, the program's folder in a\n"
    "                  build folder)\n"
    "  -h, --help      show this text\n"
    "exit status: 0 all ten numbers gone through, 1 otherwise (settings unusable,\n"
    "no connection, a fetch that failed), 2 usage error\n";

// Qt needs a display to show anything; asking it to connect to one that is
// not there ends the process, so look for the usual signs first.
bool DisplayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// The toolkit is started only when there is something to show, so a run
// that goes well never touches the display.
class Ui {
  public:
    void ShowError(const std::string& text, Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (!DisplayAvailable() || left.count() <= 0) {
            std::fprintf(stderr, "%s\n", text.c_str());
            std::fflush(stderr);
            return;
        }
        if (!app_) app_ = std::make_unique<QApplication>(argc_, argv_);
        // Lines of a message are separated by a single CR.
        QString message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        message.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        QMessageBox box(QMessageBox::Critical, QStringLiteral("slidepull"), message,
                        QMessageBox::Ok);
        // Nobody may hold the program past its time by leaving the box open.
        QTimer::singleShot(std::chrono::milliseconds(left), &box, [&box] { box.done(0); });
        box.exec();
    }

    void ProcessMessages() {
        if (app_) QApplication::processEvents();
    }

  private:
    int argc_ = 1;
    char name_[10] = "slidepull";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

}  // namespace

int main(int argc, char** argv) {
    const Clock::time_point start = Clock::now();
    std::filesystem::path folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--folder" && i + 1 < argc && *argv[i + 1]) {
            folder = argv[++i];
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (folder.empty()) folder = paths::DefaultFilesDir();
    Ui ui;
    try {
        const slides::SlideSettings settings =
            slides::LoadSettings((folder / "slidepull.ini").string());
        slides::SlidepullOptions options;
        options.host = settings.host;
        options.folder = folder;
        options.start = start;
        options.time_limit = settings.time_limit;
        options.report = [&ui](const std::string& text, Clock::time_point deadline) {
            ui.ShowError(text, deadline);
        };
        options.process_messages = [&ui] { ui.ProcessMessages(); };
        slides::Tslidepullf form(std::move(options));
        return form.Run();
    } catch (const std::exception& e) {
        // Without settings nothing can be fetched; say so and stop.
        ui.ShowError(e.what(), start + slides::kRunLimit);
        return 1;
    }
}
