// Everything the backup run says to, or asks of, the person using it goes
// through this interface: the window answers with Qt dialogs, dbvault-run
// with standard output and the non-interactive answers, tests with a record.
#pragma once

#include <string>

#include "zip/ZipArchiver.h"

namespace backup {

// Texts are UTF-8; lines of a message are separated by a single CR, which
// only the display turns into line breaks.
class IUserMessages : public TZADialogs {
  public:
    // A message box with an OK button; returns when it was closed.
    virtual void ShowMessage(const std::string& text) = 0;
    // An error that ended a step (what the window shows for an exception that
    // leaves an event handler).
    virtual void ShowError(const std::string& text) { ShowMessage(text); }
    // Lets the window repaint and handle input that is waiting.
    virtual void ProcessMessages() {}
    // Busy indication (the wait cursor) on or off.
    virtual void SetBusy(bool /*busy*/) {}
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
