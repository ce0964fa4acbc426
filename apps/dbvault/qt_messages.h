// The backup tool's messages and questions as Qt dialogs.  May be called from
// a run on another thread: the dialog is then shown by the window thread and
// the caller waits for its answer.
#pragma once

#include <QPointer>
#include <QWidget>

#include "backup/user_messages.h"

namespace backup {

class TQtMessages : public IUserMessages {
  public:
    explicit TQtMessages(QWidget* window = nullptr) : window_(window) {}
    void SetWindow(QWidget* window) { window_ = window; }

    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& text) override;
    void ProcessMessages() override;
    void SetBusy(bool busy) override;
    TFailureAnswer AskProcessFileFailure(const std::string& text, bool canRetry) override;
    TOverwriteAnswer AskOverwrite(const std::string& text) override;

  private:
    QPointer<QWidget> window_;
    int busy_ = 0;
};

// The title of the program's message boxes.
QString MessageTitle();

}  // namespace backup
