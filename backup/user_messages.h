// Everything the backup run says to, or asks of, the person using it goes
// through this interface: the window answers with Qt dialogs, dbvault-run
// with standard output and the non-interactive answers, tests with a record.
#pragma once

#include <cstdint>
#include <string>

namespace backup {

// Texts are UTF-8; lines of a message are separated by a single CR, which
// only the display turns into line breaks.
class IUserMessages {
  public:
    virtual ~IUserMessages() = default;

    // A message box with an OK button; returns when it was closed.
    virtual void ShowMessage(const std::string& text) = 0;
    // An error that ended a step (what the window shows for an exception that
    // leaves an event handler).
    virtual void ShowError(const std::string& text) { ShowMessage(text); }
    // Lets the window repaint and handle input that is waiting.
    virtual void ProcessMessages() {}
    // Busy indication (the wait cursor) on or off.
    virtual void SetBusy(bool /*busy*/) {}

    enum TFailureAnswer : uint8_t { faRetry, faIgnore, faAbort };
    // A member of the archive could not be written.  `text` is the complete
    // message to show.  With `canRetry` the buttons are Abort, Retry and
    // Ignore, otherwise Abort and Ignore.  Retry gives faRetry, Ignore
    // faIgnore, anything else (Abort, closing the dialog) faAbort.
    virtual TFailureAnswer AskProcessFileFailure(const std::string& text, bool canRetry) = 0;

    enum TOverwriteAnswer : uint8_t { oaYes, oaNo, oaNoToAll, oaYesToAll, oaClosed };
    // A file is about to replace a member of the same name.  `text` is the
    // complete question.  The buttons are Yes, No, No to All and Yes to All;
    // closing gives oaClosed.
    virtual TOverwriteAnswer AskOverwrite(const std::string& text) = 0;
};

// Turns a message's CR separators into line feeds for display.
inline std::string DisplayText(std::string text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                text.erase(i, 1);
            else
                text[i] = '\n';
        }
    }
    return text;
}

}  // namespace backup
