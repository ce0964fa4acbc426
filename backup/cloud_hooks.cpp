#include "backup/cloud_hooks.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "net/cloud_upload.h"

namespace backup {

void InstallCloud(TBackupRun& run, std::function<void(const std::string&)> note) {
    // The settings of the upload are those of the registration that follows
    // it, and the registration names the file as the upload stored it (an
    // encrypted copy is "<archive>.age").
    struct State {
        std::optional<cloud::CloudSettings> settings;
        std::string stored;  // the name of the last upload's file on the server
    };
    auto state = std::make_shared<State>();
    run.Cloud.Upload = [state, note](const std::string& archivePath, const std::string& plate) {
        state->settings = cloud::LoadCloudSettings(".");
        state->stored.clear();
        cloud::UploadOptions options;
        if (note)
            options.folder_made = [&note](const std::string& folder) {
                note("Sunucuda \"" + folder + "\" klasörü yoktu; oluşturuldu.");
            };
        state->stored = cloud::UploadArchive(*state->settings, archivePath,
                                             cloud::Levhano::FromUtf8(plate), options);
    };
    run.Cloud.Register = [state](const std::string& archiveName, const std::string& plate) {
        if (!state->settings) state->settings = cloud::LoadCloudSettings(".");
        const bool uploaded = state->stored.rfind(archiveName, 0) == 0;
        // Nothing waits for the page and nothing looks at its answer.
        cloud::StartRegistration(cloud::RegistrationUrl(*state->settings,
                                                        cloud::Levhano::FromUtf8(plate),
                                                        uploaded ? state->stored : archiveName));
    };
    // Old archives are listed and removed with the settings of the upload
    // just made.
    run.Cloud.List = [state](const std::string& plate) {
        if (!state->settings) state->settings = cloud::LoadCloudSettings(".");
        return cloud::ListFolder(*state->settings, cloud::Levhano::FromUtf8(plate));
    };
    run.Cloud.Delete = [state](const std::string& plate, const std::vector<std::string>& names) {
        if (!state->settings) state->settings = cloud::LoadCloudSettings(".");
        return cloud::DeleteFiles(*state->settings, cloud::Levhano::FromUtf8(plate), names);
    };
}

void FinishCloud() noexcept {
    try {
        cloud::FinishPendingRegistrations(std::chrono::seconds(3));
    } catch (...) {
        // The answer is never looked at; failing to wait for it changes nothing.
    }
}

}  // namespace backup
