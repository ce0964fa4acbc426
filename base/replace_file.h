// Putting a file in place whole: readers see the old file or the new one,
// never a part, also after a power cut.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace files {

// Renames the finished temporary file `temp` (its data already synced by
// the caller) over `path`, then syncs the folder so that the new name
// outlasts a power cut.  Both must be in the same folder.  Returns 0 or the
// errno of the rename (a failed folder sync is not reported: the data is in
// place, only its name may be older after a crash).
int CommitReplacement(const std::string& temp, const std::string& path);

// Writes `bytes` into a new hidden file beside `path` (".<name>.XXXXXX",
// made with `mode` less the umask, as open() does), syncs it, and puts it in
// place with CommitReplacement.  On any failure the old file is untouched
// and the temporary file removed.  Returns 0 or the errno of the failed
// step.
int ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode = 0666);

// The hidden temporary name beside `path` that ReplaceFile uses, with
// `suffix` (".XXXXXX" for mkstemp) after it.
std::string HiddenTempName(const std::string& path, const std::string& suffix);

}  // namespace files
