#include "backup/cloud_hooks.h"

#include <chrono>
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
        const std::string url =
            cloud::RegistrationUrl(*state->settings, cloud::Levhano::FromUtf8(plate),
                                   uploaded ? state->stored : archiveName);
        cloud::Registration request = cloud::StartRegistration(url);
        std::lock_guard lock(g_started_mutex);
        g_started.push_back({request, url.substr(0, url.find('?'))});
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
