/*
 * Finds whether a site's newest good archive is still on the remote targets its record names, by
 * listing them with the login in the site's bulut.ini. RemoteCopy walks the uploads of the last
 * good record, settles from the record alone those that failed or lack a location or name, and
 * hands the rest to ListTarget. ListTarget goes to the network only when PlateOf can rebuild the
 * recorded location from today's settings. Each target ends as present, absent or unknown, and
 * these are folded into one answer for the site.
 */
#include "apps/dbvault-status/remote_copy.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "base/contract.h"
#include "net/cloud_upload.h"

namespace status {
namespace {

using TSteady = std::chrono::steady_clock;

// The plate of `location` when it is the site's location that `make` gives
// for some plate (with these settings), else none: a record made with other
// settings than today's.
template <class Make>
std::optional<cloud::Levhano> PlateOf(const std::string& location, Make make) {
    const std::string base = make(cloud::Levhano::FromUtf8(""));
    // Only a strictly longer location goes on, so the plate below has at least one character and
    // back() is valid. A location equal to the base belongs to the empty plate.
    if (location.size() <= base.size() || location.compare(0, base.size(), base) != 0)
        return location == base ? std::optional(cloud::Levhano::FromUtf8("")) : std::nullopt;
    std::string plate = location.substr(base.size());
    if (plate.back() != '/') return std::nullopt;
    plate.pop_back();
    const cloud::Levhano levhano = cloud::Levhano::FromUtf8(plate);
    try {
        // The plate counts only if it builds the same location again. A base followed by a lone
        // "/" leaves an empty plate, which builds the base and so is refused.
        if (make(levhano) == location) return levhano;
    } catch (const cloud::CloudError&) {
        // A plate that names no folder is no location of these settings.
    }
    return std::nullopt;
}

// Lists the target of `t` (its location and name set) with `settings`.
void ListTarget(TRemoteTarget& t, const cloud::CloudSettings& settings,
                std::chrono::seconds bound) {
    const bool ftp = t.location.rfind("ftp://", 0) == 0;
    const bool store = t.location.rfind("s3://", 0) == 0;
    std::optional<cloud::Levhano> levhano;
    if (ftp && settings.ftp)
        levhano = PlateOf(t.location, [&](const cloud::Levhano& l) {
            return cloud::FtpFolderLocation(settings, l);
        });
    else if (store && settings.s3)
        levhano = PlateOf(t.location, [&](const cloud::Levhano& l) {
            return cloud::StoreLocation(*settings.s3, l);
        });
    // has_newest stays unset here: a target that today's settings do not reach is unknown, not
    // missing.
    if (!levhano) {
        t.message = t.location + ": bulut.ini bu hedefi artık göstermiyor; listelenmedi";
        return;
    }
    const TSteady::time_point started = TSteady::now();
    try {
        std::vector<std::string> names;
        if (ftp) {
            cloud::UploadOptions options;
            options.reply_timeout = bound;
            options.whole_timeout = bound;
            names = cloud::ListFolder(settings, *levhano, options);
        } else {
            cloud::S3Options options;
            options.retry_waits.clear();  // one try: the bound is the listing's
            options.timeout = bound;
            options.whole_timeout = bound;
            cloud::S3Client client(settings.s3->store, options);
            names = cloud::ListStoreFolder(client, *settings.s3, *levhano);
        }
        // Set only once the listing has returned; an exception before this leaves the target
        // unknown.
        t.has_newest = std::find(names.begin(), names.end(), t.name) != names.end();
        t.message =
            t.location + ": en yeni arşiv (" + t.name + ") " + (*t.has_newest ? "var" : "yok");
    } catch (const std::exception& e) {
        // libcurl's words for a timeout differ between its steps; the time
        // taken says it.
        const bool timedOut = TSteady::now() - started >= bound - std::chrono::milliseconds(500);
        // With a bound of 10 seconds, a failure after 9.6 is reported as a timeout, one after 2
        // only in the error's own words.
        t.message = t.location + ": listelenemedi: " +
                    (timedOut ? std::to_string(bound.count()) + " saniyede yanıt alınamadı (" +
                                    std::string(e.what()) + ")"
                              : std::string(e.what()));
    }
}

}  // namespace

TRemote RemoteCopy(const TSiteStatus& site, std::chrono::seconds bound) {
    // A whole second also keeps the bound above the 500 ms slack that ListTarget subtracts from
    // it.
    DBV_CHECK(bound >= std::chrono::seconds(1));
    TRemote remote;
    if (!site.error.empty() || !site.records.good_backup) return remote;
    const record::TRunRecord& good = *site.records.good_backup;
    if (good.uploads.empty()) {
        remote.message = "son başarılı yedek bir uzak hedefe yüklenmedi";
        return remote;
    }
    remote.checked = true;
    std::optional<cloud::CloudSettings> settings;
    std::string settingsError;
    for (const record::TUploadResult& u : good.uploads) {
        TRemoteTarget t{u.target, u.location, u.name, std::nullopt, ""};
        const std::string where = u.location.empty() ? u.target : u.location;
        if (!u.ok) {
            t.has_newest = false;
            t.message = where + ": yüklenemedi: " + u.message;
        } else if (u.location.empty() || u.name.empty()) {
            t.message = where + ": kayıtta arşivin gittiği yer yok (eski bir sürümün kaydı)";
        } else {
            // bulut.ini is read at the first upload that needs it and then reused; a kept error
            // text stops a second try.
            if (!settings && settingsError.empty()) {
                try {
                    settings = cloud::LoadCloudSettings(SettingsFolder(site.folder));
                } catch (const std::exception& e) {
                    settingsError = e.what();
                }
            }
            if (settings)
                ListTarget(t, *settings, bound);
            else
                t.message = where + ": listelenemedi: " + settingsError;
        }
        remote.targets.push_back(std::move(t));
    }
    // One missing target outweighs unknown ones: present, unknown, missing gives false; present,
    // unknown leaves the answer unset; only all present gives true.
    bool unknown = false, missing = false;
    for (const TRemoteTarget& t : remote.targets) {
        if (!t.has_newest)
            unknown = true;
        else if (!*t.has_newest)
            missing = true;
        remote.message += (remote.message.empty() ? "" : "; ") + t.message;
    }
    if (missing)
        remote.has_newest = false;
    else if (!unknown)
        remote.has_newest = true;
    return remote;
}

void CheckRemoteCopies(std::vector<TSiteStatus>& sites, std::chrono::seconds bound, size_t atOnce) {
    DBV_CHECK(atOnce >= 1);
    // Each call writes only its own element and the vector is not resized, so the threads need no
    // lock here.
    RunOnThreads(
        sites.size(), [&](size_t i) { sites[i].remote = RemoteCopy(sites[i], bound); }, atOnce);
}

}  // namespace status
