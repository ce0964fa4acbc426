/*
 * Makes the hidden file in the constructor, renames it in Commit() and unlinks it in the
 * destructor unless that rename went through.
 */
#include "backup/temp_archive.h"

#include <cstring>

#include "backup/archive_names.h"
#include "base/contract.h"

namespace backup {

TTempArchive::TTempArchive(TRunEnv& env, const std::string& folder, const std::string& archiveName)
    : env_(env),
      shown_path_(folder + archiveName),
      path_(folder + TempArchiveTemplate(archiveName)) {
    // CreateTemp turns the template in path_ into the made file's name. A throw here skips the
    // destructor, so nothing is unlinked.
    if (int err = env_.CreateTemp(path_))
        throw EArchiveError("Cannot create file \"" + shown_path_ + "\". " + std::strerror(err));
}

TTempArchive::~TTempArchive() {
    if (!committed_) env_.Unlink(path_);
}

std::string TTempArchive::Shown(std::string text) const {
    for (size_t at; (at = text.find(path_)) != std::string::npos;)
        text.replace(at, path_.size(), shown_path_);
    return text;
}

void TTempArchive::Commit(const std::string& archivePath) {
    DBV_CHECK(!committed_);
    if (int err = env_.Rename(path_, archivePath))
        throw EArchiveError("Cannot create file \"" + archivePath + "\". " + std::strerror(err));
    // Set only after the rename succeeded: until then the destructor still owns the hidden file.
    committed_ = true;
}

}  // namespace backup
