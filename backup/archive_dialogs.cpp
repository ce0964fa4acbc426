/*
 * Translates the answers of IUserMessages into the archiver's own enums by name, so the two sets
 * need not share numeric values.
 */
#include "backup/archive_dialogs.h"

namespace backup {

TZAAction TArchiveDialogs::AskProcessFileFailure(const std::string& text, bool canRetry) {
    switch (messages_.AskProcessFileFailure(text, canRetry)) {
        case IUserMessages::faRetry:
            return fxaRetry;
        case IUserMessages::faIgnore:
            return fxaIgnore;
        // An answer other than retry or ignore stops the operation.
        default:
            return fxaAbort;
    }
}

TZADialogs::TOverwriteAnswer TArchiveDialogs::AskOverwrite(const std::string& text) {
    switch (messages_.AskOverwrite(text)) {
        case IUserMessages::oaYes:
            return oaYes;
        case IUserMessages::oaNo:
            return oaNo;
        case IUserMessages::oaNoToAll:
            return oaNoToAll;
        case IUserMessages::oaYesToAll:
            return oaYesToAll;
        // An unlisted answer counts as closed, never as leave to overwrite.
        default:
            return oaClosed;
    }
}

}  // namespace backup
