// dbvault: backs up one MySQL database when "YEDEK AL" is pressed.
#include <QApplication>

#include "backup/yedekalma.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("dbvault");
    int status = 0;
    {
        Tyedekalmaf form;
        if (!form.FormCreate()) return 0;  // no ip.txt: the message was shown
        form.show();
        status = QApplication::exec();
    }
    return status;
}
