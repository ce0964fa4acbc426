// The keep policies (retention.h) applied after a run has put its archive in
// place: beside it in the output folder, in the site's cloud folder, and in
// the site's prefix of the object store.
// An archive's signature ("<archive>.zip.sig") is removed with the archive,
// and stays while a copy it serves stays; only a failure to remove it is a
// line of the report.
// Each removal, or its failure, is a line ("\r..." in the run's report
// texts) added to the report; a removal or a listing that fails never ends
// the run, and the archive the run just made always stays.  A dry run
// removes nothing: it reports each archive that stays with the rules that
// keep it ("Kalacak yedek (deneme): <name> (saatlik, günlük)"; on the cloud
// "Bulutta kalacak yedek (deneme): ..."), newest first, then each that
// would go.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "backup/retention.h"
#include "backup/run_env.h"

namespace backup {

// The names in the site's cloud folder ("dbler/<plate>"); throws when the
// folder cannot be listed.
using TListCloud = std::function<std::vector<std::string>(const std::string& plate)>;
// Deletes `names` from the site's folder, each on its own; returns, for
// each deletion that failed, its name and the reason.  Throws when the
// server cannot be reached at all.
using TDeleteCloud = std::function<std::vector<std::pair<std::string, std::string>>(
    const std::string& plate, const std::vector<std::string>& names)>;

// What both removals need to know of the run.
struct TRetentionRun {
    TRunEnv& env;          // its clock gives "now" for the policy
    std::string database;  // UTF-8
    std::string made;      // the name (no folder) of the archive just made
    bool dryRun = false;   // report what stays and why, and what would go; remove nothing
};

// Removes `database`'s archives in `folder` (ends in '/') that `keep` lets
// go.  Nothing with an empty policy.
void RemoveOldArchives(const TRetentionRun& run, const std::string& folder, const TKeepPolicy& keep,
                       std::string& report);

// The same in the cloud folder of `plate`, with the encrypted copies
// (".zip.age"); the plain or encrypted copy just stored stays.  Nothing
// with an empty policy or when either hook is missing.
void RemoveOldCloudArchives(const TRetentionRun& run, const TListCloud& list,
                            const TDeleteCloud& remove, const std::string& plate,
                            const TKeepPolicy& keep, std::string& report);

// The same in the site's prefix of the object store ([s3]), with the lines
// naming the store ("S3 deposundan silinen eski yedek: <name>", "S3
// deposundaki eski yedek silinemedi: <name>: <code>: <message>", "S3
// deposunda kalacak yedek (deneme): ...", "S3 deposundan silinecek eski
// yedek (deneme): ...", "S3 deposundaki eski yedekler silinemedi: ...").
void RemoveOldStoreArchives(const TRetentionRun& run, const TListCloud& list,
                            const TDeleteCloud& remove, const std::string& plate,
                            const TKeepPolicy& keep, std::string& report);

}  // namespace backup
