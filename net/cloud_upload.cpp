#include "net/cloud_upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "age/signature.h"
#include "base/files.h"

namespace cloud {
namespace {

// A file removed when the object goes: the encrypted copy sent to the store.
class RemovedFile {
  public:
    explicit RemovedFile(std::string path) : path_(std::move(path)) {}
    ~RemovedFile() { ::unlink(path_.c_str()); }
    RemovedFile(const RemovedFile&) = delete;
    RemovedFile& operator=(const RemovedFile&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

std::string OpenError(const std::string& path, int err) {
    return "Cannot open file \"" + path + "\". " + std::strerror(err);
}

// Writes `archivePath` encrypted to `recipients` into `out` (created, mode
// 0600).
void EncryptInto(const std::string& archivePath, const std::vector<age::Recipient>& recipients,
                 const std::string& out) {
    UniqueFd in(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) throw CloudError(OpenError(archivePath, errno));
    UniqueFd dst(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!dst) throw CloudError(OpenError(out, errno));
    auto fail = [&](int err) {
        throw CloudError("Şifreli kopya yazılamadı: \"" + out + "\". " + std::strerror(err));
    };
    age::Encryptor enc(recipients, [&](const void* data, size_t size) {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(dst.get(), p, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail(errno);
            p += n;
            size -= size_t(n);
        }
    });
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw CloudError(OpenError(archivePath, errno));
        if (n == 0) break;
        enc.Write(buffer.data(), size_t(n));
    }
    enc.Finish();
    if (dst.reset() != 0) fail(errno);
}

}  // namespace

Registration UploadAndRegister(const CloudSettings& settings, const std::string& archivePath,
                               const Levhano& levhano, const UploadOptions& options) {
    std::string stored = UploadArchive(settings, archivePath, levhano, options);
    return StartRegistration(RegistrationUrl(settings, levhano, stored));
}

std::string UploadSignature(const CloudSettings& settings, const std::string& archivePath,
                            const Levhano& levhano, const UploadOptions& options) {
    const std::string sig = age::SignaturePath(archivePath);
    if (::access(sig.c_str(), F_OK) != 0) return "";
    CloudSettings clear = settings;
    clear.encrypt_to.clear();
    return UploadArchive(clear, sig, levhano, options);
}

std::string UploadToStore(S3Client& store, const S3Target& target, const std::string& archivePath,
                          const Levhano& levhano) {
    const std::string prefix = S3SitePrefix(target, levhano);
    const std::string name = std::filesystem::path(archivePath).filename().string();
    std::string key = prefix + name;
    if (target.encrypt_to.empty()) {
        store.Upload(archivePath, key);
    } else {
        key += ".age";
        RemovedFile copy(archivePath + ".age.part");
        EncryptInto(archivePath, target.encrypt_to, copy.path());
        store.Upload(copy.path(), key);
    }
    const std::string sig = age::SignaturePath(archivePath);
    if (::access(sig.c_str(), F_OK) == 0)
        store.Upload(sig, prefix + std::filesystem::path(sig).filename().string());
    return key;
}

std::vector<S3Refusal> AbortLeftoverUploads(S3Client& store, const S3Target& target,
                                            const Levhano& levhano) {
    return store.AbortUploadsBefore(S3SitePrefix(target, levhano),
                                    std::chrono::system_clock::now() - std::chrono::hours(24));
}

std::vector<std::string> ListStoreFolder(S3Client& store, const S3Target& target,
                                         const Levhano& levhano) {
    const std::string prefix = S3SitePrefix(target, levhano);
    std::vector<std::string> names;
    for (const S3Object& o : store.List(prefix)) {
        std::string name = o.key.substr(prefix.size());
        // What lies deeper is not in the site's folder (another site's,
        // under an empty plate).
        if (!name.empty() && name.find('/') == std::string::npos) names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::pair<std::string, std::string>> DeleteFromStore(
    S3Client& store, const S3Target& target, const Levhano& levhano,
    const std::vector<std::string>& names) {
    const std::string prefix = S3SitePrefix(target, levhano);
    std::vector<std::string> keys;
    for (const auto& name : names) keys.push_back(prefix + name);
    std::vector<std::pair<std::string, std::string>> failed;
    for (const S3Refusal& r : store.Delete(keys)) {
        std::string reason = r.code;
        if (!r.message.empty()) reason += (reason.empty() ? "" : ": ") + r.message;
        failed.emplace_back(r.key.substr(r.key.rfind(prefix, 0) == 0 ? prefix.size() : 0), reason);
    }
    return failed;
}

}  // namespace cloud
