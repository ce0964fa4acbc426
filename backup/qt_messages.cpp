/*
 * Shows the run's messages and questions as modal boxes over `window_` and translates the button
 * pressed into the caller's own answer values. Each box blocks its caller in exec() until it is
 * answered. While no box is open, SetBusy and ProcessMessages keep the window painted and
 * responsive during long work.
 */
#include "backup/qt_messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace backup {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(DisplayText(text)); }

}  // namespace

QString MessageTitle() { return QApplication::applicationName(); }

void TQtMessages::ShowMessage(const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, MessageTitle(), Q(text), QMessageBox::Ok, window_);
    box.setObjectName("message");
    box.exec();
}

void TQtMessages::ShowError(const std::string& text) {
    QMessageBox box(QMessageBox::Critical, MessageTitle(), Q(text), QMessageBox::Ok, window_);
    box.setObjectName("error");
    box.exec();
}

// Handlers of waiting events run inside this call, so a caller's state can change before it
// returns.
void TQtMessages::ProcessMessages() { QCoreApplication::processEvents(); }

void TQtMessages::SetBusy(bool busy) {
    if (busy) {
        // Qt stacks override cursors, so nested calls are fine as long as each SetBusy(true) gets
        // its own SetBusy(false). The count makes a surplus false harmless: it pops no cursor set
        // elsewhere.
        ++busy_;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Painted at once, since the work that follows may not return to the event loop for a
        // while.
        if (window_) window_->repaint();
    } else if (busy_ > 0) {
        --busy_;
        QApplication::restoreOverrideCursor();
    }
}

TZAAction TQtMessages::AskProcessFileFailure(const std::string& text, bool canRetry) {
    QMessageBox::StandardButtons buttons = QMessageBox::Abort | QMessageBox::Ignore;
    if (canRetry) buttons |= QMessageBox::Retry;
    QMessageBox box(QMessageBox::Warning, MessageTitle(), Q(text), buttons, window_);
    box.setObjectName("fileFailure");
    box.setDefaultButton(QMessageBox::Abort);
    // Whatever is neither Retry nor Ignore, a dismissed box included, ends as an abort, so a file
    // is skipped only on an explicit choice.
    switch (box.exec()) {
        case QMessageBox::Retry:
            return fxaRetry;
        case QMessageBox::Ignore:
            return fxaIgnore;
        default:
            return fxaAbort;
    }
}

TZADialogs::TOverwriteAnswer TQtMessages::AskOverwrite(const std::string& text) {
    QMessageBox box(
        QMessageBox::Question, MessageTitle(), Q(text),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::NoToAll | QMessageBox::YesToAll, window_);
    box.setObjectName("overwrite");
    switch (box.exec()) {
        case QMessageBox::Yes:
            return oaYes;
        case QMessageBox::No:
            return oaNo;
        case QMessageBox::NoToAll:
            return oaNoToAll;
        case QMessageBox::YesToAll:
            return oaYesToAll;
        // Kept apart from oaNo, so the caller can tell a box that ended without one of the four
        // buttons from a refusal.
        default:
            return oaClosed;
    }
}

}  // namespace backup
