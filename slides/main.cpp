// slidepull: brings the slide pictures beside the executable up to date.
// It shows no window; an error is shown in a message box when a display is
// available, else written to standard error.  Command-line arguments are not
// read.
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

#include "slides/settings.h"
#include "slides/slidepullf.h"

namespace {

using Clock = std::chrono::steady_clock;

// Qt needs a display to show anything; asking it to connect to one that is
// not there ends the process, so look for the usual signs first.
bool DisplayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

std::filesystem::path ExecutableFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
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

int main() {
    const Clock::time_point start = Clock::now();
    Ui ui;
    const std::filesystem::path folder = ExecutableFolder();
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
