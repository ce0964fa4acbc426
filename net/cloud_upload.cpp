#include "net/cloud_upload.h"

namespace cloud {

Registration UploadAndRegister(const CloudSettings& settings, const std::string& archivePath,
                               const Levhano& levhano, const UploadOptions& options) {
    std::string stored = UploadArchive(settings, archivePath, levhano, options);
    return StartRegistration(RegistrationUrl(settings, levhano, stored));
}

}  // namespace cloud
