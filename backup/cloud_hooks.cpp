#include "backup/cloud_hooks.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/cloud_upload.h"

namespace backup {
namespace {

// The registrations started by this process's runs, with the address they
// asked (without its query) for the warnings of FinishCloud.
struct TStartedRegistration {
    cloud::Registration request;
    std::string page;
};
std::mutex g_started_mutex;
std::vector<TStartedRegistration> g_started;

}  // namespace

void InstallCloud(TBackupRun& run, std::function<void(const std::string&)> note) {
    // The settings of the upload are those of the registration and the
    // removals that follow it, and the registration names the file as the
    // FTP upload stored it (an encrypted copy is "<archive>.age").
    struct State {
        std::optional<cloud::CloudSettings> settings;
        std::string stored;  // the name of the last upload's file on the FTP server
        // Each target the last upload tried, for the run's record.
        std::vector<record::TUploadResult> uploads;
        std::unique_ptr<cloud::S3Client> store;
        // The run's stop request, which ends an upload to the store (and
        // aborts its parts) as it ends the dump.
        const std::atomic<bool>* stop = nullptr;

        const cloud::CloudSettings& Settings() {
            if (!settings) settings = cloud::LoadCloudSettings(".");
            return *settings;
        }
        cloud::S3Client& Store() {
            if (!store) {
                cloud::S3Options options;
                options.stop = stop;
                store = std::make_unique<cloud::S3Client>(Settings().s3->store, options);
            }
            return *store;
        }
    };
    auto state = std::make_shared<State>();
    state->stop = &run.Stop.Flag();
    run.Cloud.Upload = [state, note](const std::string& archivePath, const std::string& plate) {
        state->uploads.clear();
        state->settings = cloud::LoadCloudSettings(".");
        state->store.reset();
        state->stored.clear();
        const cloud::CloudSettings& settings = *state->settings;
        const cloud::Levhano levhano = cloud::Levhano::FromUtf8(plate);
        // The location is "" when the plate makes none (its check failed).
        auto location = [](auto make) {
            try {
                return make();
            } catch (const std::exception&) {
                return std::string();
            }
        };
        // Each target is tried; the run fails when either failed, with the
        // reasons of both.
        std::string failed;
        if (settings.ftp) {
            record::TUploadResult result{
                "bulut", false, "",
                location([&] { return cloud::FtpFolderLocation(settings, levhano); }), ""};
            try {
                cloud::UploadOptions options;
                if (note)
                    options.folder_made = [&note](const std::string& folder) {
                        note("Sunucuda \"" + folder + "\" klasörü yoktu; oluşturuldu.");
                    };
                state->stored = cloud::UploadArchive(settings, archivePath, levhano, options);
                result.name = state->stored;
                cloud::UploadSignature(settings, archivePath, levhano, options);
                result.ok = true;
            } catch (const std::exception& e) {
                failed = e.what();
                result.message = e.what();
            }
            state->uploads.push_back(std::move(result));
        }
        if (settings.s3) {
            record::TUploadResult result{
                "s3", false, "",
                location([&] { return cloud::StoreLocation(*settings.s3, levhano); }), ""};
            try {
                cloud::S3Client& store = state->Store();
                // What a killed run left behind costs the operator until
                // it is aborted; failing to do so is no failure of this run.
                try {
                    cloud::AbortLeftoverUploads(store, *settings.s3, levhano);
                } catch (const cloud::CloudError&) {
                }
                const std::string key =
                    cloud::UploadToStore(store, *settings.s3, archivePath, levhano);
                result.name = key.substr(key.rfind('/') + 1);
                result.ok = true;
            } catch (const std::exception& e) {
                failed += (failed.empty() ? "" : "\r") + std::string(e.what());
                result.message = e.what();
            }
            state->uploads.push_back(std::move(result));
        }
        if (!failed.empty()) throw cloud::CloudError(failed);
    };
    run.Cloud.Uploaded = [state] { return state->uploads; };
    run.Cloud.Register = [state](const std::string& archiveName, const std::string& plate) {
        const cloud::CloudSettings& settings = state->Settings();
        if (!settings.ftp) return;  // the registration page is the FTP server's host
        const bool uploaded = state->stored.rfind(archiveName, 0) == 0;
        // Nothing waits for the page and nothing looks at its answer.
        const std::string url = cloud::RegistrationUrl(settings, cloud::Levhano::FromUtf8(plate),
                                                       uploaded ? state->stored : archiveName);
        cloud::Registration request = cloud::StartRegistration(url);
        std::lock_guard lock(g_started_mutex);
        g_started.push_back({request, url.substr(0, url.find('?'))});
    };
    // Old archives are listed and removed with the settings of the upload
    // just made.
    run.Cloud.List = [state](const std::string& plate) {
        const cloud::CloudSettings& settings = state->Settings();
        if (!settings.ftp) return std::vector<std::string>();
        return cloud::ListFolder(settings, cloud::Levhano::FromUtf8(plate));
    };
    run.Cloud.Delete = [state](const std::string& plate, const std::vector<std::string>& names) {
        const cloud::CloudSettings& settings = state->Settings();
        if (!settings.ftp) return std::vector<std::pair<std::string, std::string>>();
        return cloud::DeleteFiles(settings, cloud::Levhano::FromUtf8(plate), names);
    };
    run.Cloud.StoreList = [state](const std::string& plate) {
        const cloud::CloudSettings& settings = state->Settings();
        if (!settings.s3) return std::vector<std::string>();
        return cloud::ListStoreFolder(state->Store(), *settings.s3,
                                      cloud::Levhano::FromUtf8(plate));
    };
    run.Cloud.StoreDelete = [state](const std::string& plate,
                                    const std::vector<std::string>& names) {
        const cloud::CloudSettings& settings = state->Settings();
        if (!settings.s3) return std::vector<std::pair<std::string, std::string>>();
        return cloud::DeleteFromStore(state->Store(), *settings.s3, cloud::Levhano::FromUtf8(plate),
                                      names);
    };
}

std::vector<std::string> FinishCloud() noexcept {
    std::vector<std::string> warnings;
    try {
        cloud::FinishPendingRegistrations(std::chrono::seconds(3));
        std::lock_guard lock(g_started_mutex);
        for (const auto& started : g_started)
            if (std::string failure = started.request.Failure(); !failure.empty())
                warnings.push_back("Uyarı: kayıt isteği yanıtsız kaldı (" + started.page +
                                   "): " + failure + "; arşiv buluta yüklendi.");
        g_started.clear();
    } catch (...) {
        // Failing to wait for the answers changes nothing of the upload.
    }
    return warnings;
}

}  // namespace backup
