// The archive while it is written: a hidden file made exclusively beside
// the final one (TempArchiveTemplate), which takes the final name only when
// Commit() is called.  Until then an older archive of the same name stays,
// nothing that looks like an archive is left by a failed run, and a link
// planted under either name is never written through.
#pragma once

#include <string>

#include "backup/run_env.h"
#include "backup/run_errors.h"

namespace backup {

class TTempArchive {
  public:
    // Makes the hidden file for the archive `folder` + `archiveName`
    // (`folder` ends in '/').  Throws EArchiveError ("Cannot create file
    // "<archive>". <reason>") when it cannot be made.  `env` must outlive
    // the object.
    TTempArchive(TRunEnv& env, const std::string& folder, const std::string& archiveName);
    // Removes the hidden file unless Commit() put it in place.
    ~TTempArchive();
    TTempArchive(const TTempArchive&) = delete;
    TTempArchive& operator=(const TTempArchive&) = delete;

    // The hidden file.
    const std::string& Path() const { return path_; }
    // The archive it is written for, as messages name it.
    const std::string& ShownPath() const { return shown_path_; }

    // Runs `step`, one step of the archive's writing.  A std::runtime_error
    // it throws comes out as EArchiveError with its text naming ShownPath()
    // wherever it named Path(): the hidden file is gone after a failure.
    template <class F>
    void Step(F&& step) const {
        try {
            step();
        } catch (const std::runtime_error& e) {
            throw EArchiveError(Shown(e.what()));
        }
    }

    // Puts the finished file in place as `archivePath` (in the same folder;
    // its data already synced).  Throws EArchiveError ("Cannot create file
    // "<archivePath>". <reason>"); the hidden file is removed then.
    // REQUIRES: Commit() has not been called.
    void Commit(const std::string& archivePath);

  private:
    std::string Shown(std::string text) const;

    TRunEnv& env_;
    std::string shown_path_;
    std::string path_;
    bool committed_ = false;
};

}  // namespace backup
