/*
 * Shows messages and questions as modal boxes, whichever thread asks. A method called from another
 * thread hands a call to itself to the window thread and blocks; the second entry finds itself on
 * the window thread and opens the box. The window thread must therefore keep its event loop
 * running and must not wait for the calling thread meanwhile, or both would hang.
 */
#include "apps/dbvault/qt_messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

namespace backup {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(DisplayText(text)); }

// Needs an existing application object, whose thread counts as the window thread.
bool OnGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Runs `f` on the window thread and waits for it: a run on its own thread
// shows its messages and asks its questions through the window thread.
template <class F>
void OnWindowThread(F&& f) {
    // A blocking queued call to one's own thread would deadlock, so on the window thread `f` is
    // called directly.
    if (OnGuiThread())
        f();
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<F>(f),
                                  Qt::BlockingQueuedConnection);
}

}  // namespace

QString MessageTitle() { return QApplication::applicationName(); }

void TQtMessages::ShowMessage(const std::string& text) {
    // Capturing `text` by reference works because the caller stays blocked until the box is
    // closed.
    if (!OnGuiThread()) return OnWindowThread([&] { ShowMessage(text); });
    QMessageBox box(QMessageBox::NoIcon, MessageTitle(), Q(text), QMessageBox::Ok, window_);
    box.setObjectName("message");
    box.exec();
}

void TQtMessages::ShowError(const std::string& text) {
    if (!OnGuiThread()) return OnWindowThread([&] { ShowError(text); });
    QMessageBox box(QMessageBox::Critical, MessageTitle(), Q(text), QMessageBox::Ok, window_);
    box.setObjectName("error");
    box.exec();
}

void TQtMessages::ProcessMessages() {
    // A run on its own thread leaves the window thread free: nothing to do.
    if (OnGuiThread()) QCoreApplication::processEvents();
}

void TQtMessages::SetBusy(bool busy) {
    if (!OnGuiThread()) return OnWindowThread([&] { SetBusy(busy); });
    if (busy) {
        // Qt keeps override cursors on a stack, and busy_ counts those pushed here. After true,
        // true, false the count is 1 and the cursor still shows busy; a surplus false finds 0 and
        // pops nothing. The count needs no lock because only the window thread changes it.
        ++busy_;
        // The window stays usable during a run ("DURDUR"): the busy cursor,
        // not the one that says nothing can be clicked.
        QApplication::setOverrideCursor(Qt::BusyCursor);
        // Paints at once, without waiting for the event loop. window_ is a QPointer and turns null
        // when the window is destroyed.
        if (window_) window_->repaint();
    } else if (busy_ > 0) {
        --busy_;
        QApplication::restoreOverrideCursor();
    }
}

IUserMessages::TFailureAnswer TQtMessages::AskProcessFileFailure(const std::string& text,
                                                                 bool canRetry) {
    if (!OnGuiThread()) {
        // This value stands if the call cannot be delivered, so no answer means abort.
        TFailureAnswer answer = faAbort;
        OnWindowThread([&] { answer = AskProcessFileFailure(text, canRetry); });
        return answer;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Abort | QMessageBox::Ignore;
    if (canRetry) buttons |= QMessageBox::Retry;
    QMessageBox box(QMessageBox::Warning, MessageTitle(), Q(text), buttons, window_);
    box.setObjectName("fileFailure");
    box.setDefaultButton(QMessageBox::Abort);
    switch (box.exec()) {
        case QMessageBox::Retry:
            return faRetry;
        case QMessageBox::Ignore:
            return faIgnore;
        // Whatever is neither Retry nor Ignore counts as Abort, including a box closed without a
        // choice.
        default:
            return faAbort;
    }
}

IUserMessages::TOverwriteAnswer TQtMessages::AskOverwrite(const std::string& text) {
    if (!OnGuiThread()) {
        TOverwriteAnswer answer = oaClosed;
        OnWindowThread([&] { answer = AskOverwrite(text); });
        return answer;
    }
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
        // A box that ends without one of the four buttons is reported as oaClosed, so the caller
        // can tell it from a No.
        default:
            return oaClosed;
    }
}

}  // namespace backup
