#include "backup/cloud_hooks.h"

#include <chrono>
#include <memory>
#include <optional>

#include "backup/cloud/cloud_upload.h"

namespace backup {

void InstallCloud(TBackupRun& run) {
    // The settings of the upload are those of the registration that follows it.
    auto settings = std::make_shared<std::optional<cloud::CloudSettings>>();
    run.Cloud.Upload = [settings](const std::string& archivePath, const std::string& plate) {
        *settings = cloud::LoadCloudSettings(".");
        cloud::UploadArchive(**settings, archivePath, cloud::Levhano::FromUtf8(plate));
    };
    run.Cloud.Register = [settings](const std::string& archiveName, const std::string& plate) {
        if (!*settings) *settings = cloud::LoadCloudSettings(".");
        // Nothing waits for the page and nothing looks at its answer.
        cloud::StartRegistration(
            cloud::RegistrationUrl(**settings, cloud::Levhano::FromUtf8(plate), archiveName));
    };
    // Old archives are listed and removed with the settings of the upload
    // just made.
    run.Cloud.List = [settings](const std::string& plate) {
        if (!*settings) *settings = cloud::LoadCloudSettings(".");
        return cloud::ListFolder(**settings, cloud::Levhano::FromUtf8(plate));
    };
    run.Cloud.Delete = [settings](const std::string& plate, const std::vector<std::string>& names) {
        if (!*settings) *settings = cloud::LoadCloudSettings(".");
        return cloud::DeleteFiles(**settings, cloud::Levhano::FromUtf8(plate), names);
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
