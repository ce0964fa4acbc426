// The archiver's questions put to the person using the run: the ZIP
// library asks a TZADialogs, the run's front ends answer IUserMessages.
// Each answer is passed back as it was given.
#pragma once

#include "backup/user_messages.h"
#include "zip/ZipArchiver.h"

namespace backup {

class TArchiveDialogs : public TZADialogs {
  public:
    // `messages` must outlive the object.
    explicit TArchiveDialogs(IUserMessages& messages) : messages_(messages) {}

    TZAAction AskProcessFileFailure(const std::string& text, bool canRetry) override;
    TOverwriteAnswer AskOverwrite(const std::string& text) override;

  private:
    IUserMessages& messages_;
};

}  // namespace backup
