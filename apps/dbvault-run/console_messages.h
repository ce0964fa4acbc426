// Messages of a backup run without a window (dbvault-run): the report on
// standard output, errors on standard error, and the non-interactive answer
// to every question.
#pragma once

#include <cstdio>

#include "backup/user_messages.h"

namespace backup {

class TConsoleMessages : public IUserMessages {
  public:
    TConsoleMessages(std::FILE* out = stdout, std::FILE* err = stderr) : out_(out), err_(err) {}

    void ShowMessage(const std::string& text) override { Print(out_, text); }
    void ShowError(const std::string& text) override { Print(err_, text); }
    TFailureAnswer AskProcessFileFailure(const std::string& text, bool) override {
        Print(err_, text);
        return faAbort;
    }
    TOverwriteAnswer AskOverwrite(const std::string&) override { return oaNo; }

  private:
    static void Print(std::FILE* f, const std::string& text) {
        std::string shown = DisplayText(text);
        std::fwrite(shown.data(), 1, shown.size(), f);
        std::fputc('\n', f);
        std::fflush(f);
    }
    std::FILE* out_;
    std::FILE* err_;
};

}  // namespace backup
