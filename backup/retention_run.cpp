#include "backup/retention_run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "backup/archive_names.h"

namespace backup {

void RemoveOldArchives(const TRetentionRun& run, const std::string& folder, const TKeepPolicy& keep,
                       std::string& report) {
    if (keep.Empty()) return;
    std::vector<std::string> names;
    if (int err = run.env.ListFolder(folder, names)) {
        report += "\rEski yedekler listelenemedi: " + folder + ": " + std::strerror(err);
        return;
    }
    std::sort(names.begin(), names.end());
    for (const auto& name :
         ArchivesToRemove(names, run.database, LocalTime(run.env.Now()), keep, false)) {
        if (name == run.made) continue;  // the archive of this run stays whatever the clock says
        if (run.dryRun) {
            report += "\rSilinecek eski yedek (deneme): " + name;
        } else if (int err = run.env.Unlink(folder + name); err == 0 || err == ENOENT) {
            report += "\rSilinen eski yedek: " + name;
        } else {
            report += "\rEski yedek silinemedi: " + name + ": " + std::strerror(err);
        }
    }
}

void RemoveOldCloudArchives(const TRetentionRun& run, const TListCloud& list,
                            const TDeleteCloud& remove, const std::string& plate,
                            const TKeepPolicy& keep, std::string& report) {
    if (keep.Empty() || !list || !remove) return;
    try {
        std::vector<std::string> names = list(plate);
        std::sort(names.begin(), names.end());
        std::vector<std::string> gone;
        for (auto& name :
             ArchivesToRemove(names, run.database, LocalTime(run.env.Now()), keep, true)) {
            // The copy just stored, plain or encrypted, stays.
            if (name != run.made && name != run.made + ".age") gone.push_back(name);
        }
        if (gone.empty()) return;
        if (run.dryRun) {
            for (const auto& name : gone)
                report += "\rBuluttan silinecek eski yedek (deneme): " + name;
            return;
        }
        auto failed = remove(plate, gone);
        for (const auto& name : gone) {
            auto it = std::find_if(failed.begin(), failed.end(),
                                   [&](const auto& f) { return f.first == name; });
            if (it == failed.end())
                report += "\rBuluttan silinen eski yedek: " + name;
            else
                report += "\rBuluttaki eski yedek silinemedi: " + name + ": " + it->second;
        }
    } catch (const std::exception& e) {
        report += "\rBuluttaki eski yedekler silinemedi: " + std::string(e.what());
    }
}

}  // namespace backup
