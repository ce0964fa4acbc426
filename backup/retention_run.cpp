/*
 * Applies a keep policy to the archive names listed in a local folder or a remote place and
 * removes those it lets go. Both paths run alike: list, sort, let PlanRetention split the names,
 * set the run's own archive aside, then either report (dry run) or delete. The local path unlinks
 * file by file, while the remote one hands a single batch to its hook and matches the failures by
 * name. The cloud and the store share that remote code and differ in their texts alone. Signatures
 * are looked up by binary search in the listed names, so the sort must come first.
 */
#include "backup/retention_run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "age/signature.h"
#include "backup/archive_names.h"

namespace backup {
namespace {

// A dry run's line for each archive that stays, with the rules that keep
// it.
void ReportKept(const TRetentionPlan& plan, const std::string& line, std::string& report) {
    for (const auto& kept : plan.keep)
        report += line + kept.name + " (" + KeepReasonsText(kept) + ")";
}

// The texts of one remote place's lines.
struct TRemoteTexts {
    const char* kept;      // dry run: stays
    const char* wouldGo;   // dry run: would be removed
    const char* removed;   // removed
    const char* refused;   // "<name>: <reason>" follows
    const char* unlisted;  // the listing or the server failed: its text follows
};

// Filled by position, so the texts must stand in the order of TRemoteTexts' fields; two swapped
// ones would still compile and report the wrong outcome.
constexpr TRemoteTexts kCloudTexts{
    "\rBulutta kalacak yedek (deneme): ", "\rBuluttan silinecek eski yedek (deneme): ",
    "\rBuluttan silinen eski yedek: ", "\rBuluttaki eski yedek silinemedi: ",
    "\rBuluttaki eski yedekler silinemedi: "};

constexpr TRemoteTexts kStoreTexts{
    "\rS3 deposunda kalacak yedek (deneme): ", "\rS3 deposundan silinecek eski yedek (deneme): ",
    "\rS3 deposundan silinen eski yedek: ", "\rS3 deposundaki eski yedek silinemedi: ",
    "\rS3 deposundaki eski yedekler silinemedi: "};

void RemoveOldRemoteArchives(const TRetentionRun& run, const TListCloud& list,
                             const TDeleteCloud& remove, const std::string& plate,
                             const TKeepPolicy& keep, const TRemoteTexts& texts,
                             std::string& report) {
    if (keep.Empty() || !list || !remove) return;
    try {
        std::vector<std::string> names = list(plate);
        // The binary search for signatures below needs this order. It also makes the removals run
        // oldest first, since the plan keeps the order given and the date in a name has
        // fixed-width parts.
        std::sort(names.begin(), names.end());
        const TRetentionPlan plan =
            PlanRetention(names, run.database, LocalTime(run.env.Now()), keep, true);
        // The copy just stored, plain or encrypted, stays.
        const std::vector<std::string> made = {run.made, run.made + ".age"};
        std::vector<std::string> gone;
        for (auto& name : plan.remove)
            if (std::find(made.begin(), made.end(), name) == made.end()) gone.push_back(name);
        // Stands before the empty test, so a dry run lists what stays even when nothing would go.
        if (run.dryRun) ReportKept(plan, texts.kept, report);
        if (gone.empty()) return;
        if (run.dryRun) {
            for (const auto& name : gone) report += texts.wouldGo + name;
            return;
        }
        // An archive's signature goes with it; one that serves a copy that
        // stays (the plain and the encrypted share it) stays.
        std::vector<std::string> batch = gone;
        // A plain archive and its ".age" copy of one hour lead to the same signature path: when
        // both go, the batch gets the two archives and the signature once.
        for (const auto& name : gone) {
            const std::string sig = age::SignaturePath(name);
            const bool listed = std::binary_search(names.begin(), names.end(), sig);
            // The run's own archive is tested apart from plan.keep: the plan may have chosen it
            // for removal, in which case it was left out of `gone` yet is not among the kept.
            const bool stays =
                std::any_of(plan.keep.begin(), plan.keep.end(),
                            [&](const auto& k) { return age::SignaturePath(k.name) == sig; }) ||
                age::SignaturePath(run.made) == sig;
            if (listed && !stays && std::find(batch.begin(), batch.end(), sig) == batch.end())
                batch.push_back(sig);
        }
        auto failed = remove(plate, batch);
        for (const auto& name : batch) {
            // What is in the batch but not in `gone` is a signature: its removal is silent, its
            // failure gets a line like an archive's.
            const bool isSignature = std::find(gone.begin(), gone.end(), name) == gone.end();
            auto it = std::find_if(failed.begin(), failed.end(),
                                   [&](const auto& f) { return f.first == name; });
            if (it == failed.end()) {
                if (!isSignature) report += texts.removed + name;
            } else {
                report += texts.refused + name + ": " + it->second;
            }
        }
    } catch (const std::exception& e) {
        // An exception from either hook ends here as one line, so the caller goes on. If the
        // delete hook threw, no archive of the batch gets a line of its own.
        report += texts.unlisted + std::string(e.what());
    }
}

}  // namespace

void RemoveOldArchives(const TRetentionRun& run, const std::string& folder, const TKeepPolicy& keep,
                       std::string& report) {
    if (keep.Empty()) return;
    std::vector<std::string> names;
    // An errno other than 0 means there is no list to plan from, so nothing is removed.
    if (int err = run.env.ListFolder(folder, names)) {
        report += "\rEski yedekler listelenemedi: " + folder + ": " + std::strerror(err);
        return;
    }
    std::sort(names.begin(), names.end());
    // With `false`, names ending in ".zip.age" are not archives here, so an encrypted copy lying
    // in the local folder is left alone.
    const TRetentionPlan plan =
        PlanRetention(names, run.database, LocalTime(run.env.Now()), keep, false);
    if (run.dryRun) ReportKept(plan, "\rKalacak yedek (deneme): ", report);
    for (const auto& name : plan.remove) {
        if (name == run.made) continue;  // the archive of this run stays whatever the clock says
        if (run.dryRun) {
            // Also reached on ENOENT: a file that vanished since the listing is gone as wanted and
            // counts as removed.
            report += "\rSilinecek eski yedek (deneme): " + name;
        } else if (int err = run.env.Unlink(folder + name); err == 0 || err == ENOENT) {
            report += "\rSilinen eski yedek: " + name;
            // Its signature goes with it.
            const std::string sig = age::SignaturePath(name);
            // `names` is the listing from before the removals, so an archive that had no signature
            // then costs no second unlink and no error line.
            if (!std::binary_search(names.begin(), names.end(), sig)) continue;
            if (int sigErr = run.env.Unlink(folder + sig); sigErr != 0 && sigErr != ENOENT)
                report += "\rEski yedeğin imzası silinemedi: " + sig + ": " + std::strerror(sigErr);
        } else {
            report += "\rEski yedek silinemedi: " + name + ": " + std::strerror(err);
        }
    }
}

void RemoveOldCloudArchives(const TRetentionRun& run, const TListCloud& list,
                            const TDeleteCloud& remove, const std::string& plate,
                            const TKeepPolicy& keep, std::string& report) {
    RemoveOldRemoteArchives(run, list, remove, plate, keep, kCloudTexts, report);
}

void RemoveOldStoreArchives(const TRetentionRun& run, const TListCloud& list,
                            const TDeleteCloud& remove, const std::string& plate,
                            const TKeepPolicy& keep, std::string& report) {
    RemoveOldRemoteArchives(run, list, remove, plate, keep, kStoreTexts, report);
}

}  // namespace backup
