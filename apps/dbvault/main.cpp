// dbvault: backs up one MySQL database when "YEDEK AL" is pressed.
//
// ip.txt and yedekleme.ini are read from the working folder.  The archive
// goes to --output-dir DIR when given, else to the default folder
// (paths::DefaultFilesDir: the working folder when installed).  Other
// arguments are left to Qt (-platform, -style...).
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apps/dbvault/yedekalma.h"

namespace {

const char kUsage[] =
    "usage: dbvault [--output-dir DIR] [Qt options]\n"
    "Opens the backup window for the database named in yedekleme.ini, with the\n"
    "login in ip.txt (both read from the working folder).  \"YEDEK AL\" writes\n"
    "DB-yedek-YYYY-MM-DD-hh.zip and uploads it with bulut.ini when the site's\n"
    "ayarlar table asks for it.\n"
    "  --output-dir DIR    folder of the archive (default: the working folder when\n"
    "                      installed, the program's folder in a build folder)\n"
    "  -h, --help          show this text\n"
    "exit status: 0 (also when ip.txt is missing: the window says so), 2 usage error\n";

}  // namespace

int main(int argc, char** argv) {
    std::string outputDir;
    std::vector<char*> qtArgs{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (std::strcmp(argv[i], "--output-dir") == 0) {
            if (i + 1 >= argc || !*argv[i + 1]) {
                std::fputs(kUsage, stderr);
                return 2;
            }
            outputDir = argv[++i];
            if (outputDir.back() != '/') outputDir += '/';
        } else {
            qtArgs.push_back(argv[i]);
        }
    }
    int qtArgc = static_cast<int>(qtArgs.size());
    qtArgs.push_back(nullptr);

    QApplication app(qtArgc, qtArgs.data());
    QApplication::setApplicationName("dbvault");
    // The menu entry and icon of the installed program.
    QGuiApplication::setDesktopFileName("org.dbvault.dbvault");
    int status = 0;
    {
        Tyedekalmaf form;
        if (!outputDir.empty()) form.Run().OutputDir = outputDir;
        if (!form.FormCreate()) return 0;  // no ip.txt: the message was shown
        form.show();
        status = QApplication::exec();
    }
    return status;
}
