// The archive a drill of `--newest` takes: the newest of one site's
// archives in a folder or under a prefix of the store, by the date and hour
// in its name ("<db>-yedek-YYYY-MM-DD-hh.zip", or ".zip.age").
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace restoreapp {

// The newest of `names` (file names or store keys; only the part after the
// last '/' is read) that is an archive of database `site` (restoreapp::
// IsArchiveKey, and `site` exactly before "-yedek-"), or of any database
// when `site` is empty.  Of a plain and an encrypted archive of the same
// hour the plain one, which needs no identity.  Empty when none is.
std::optional<std::string> NewestArchive(const std::vector<std::string>& names,
                                         const std::string& site);

// The database an archive's name is of: what comes before its
// "-yedek-YYYY-MM-DD-hh.zip[.age]".  `name` must be one (IsArchiveKey).
std::string ArchiveSite(const std::string& name);

// The database named on the first line of yedekleme.ini in the working
// folder, in UTF-8 (a line that is not UTF-8 is Windows-1254, as older
// installations save it); "" when there is no such file.  Throws
// std::runtime_error naming the file when it cannot be read.
std::string WorkingFolderSite();

// The names of the files in `folder` (not its subfolders).  Throws
// restore::ERestoreFailed naming the folder when it cannot be read.
std::vector<std::string> FolderFileNames(const std::string& folder);

}  // namespace restoreapp
