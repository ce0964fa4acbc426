/*
 * Sends a finished archive and its signature to the FTP server or the object store, and tidies the
 * site's folder in the store. On the FTP side the archive's stored name feeds the registration
 * request, and the signature is a separate call; on the store side one call sends both, sealing
 * the archive on the way when recipients are set. The store functions share the caller's client
 * and build their keys with S3SitePrefix, so they agree on the folder.
 */
#include "net/cloud_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "age/age.h"
#include "age/signature.h"
#include "base/files.h"

namespace cloud {
namespace {

std::string OpenError(const std::string& path, int err) {
    return "Cannot open file \"" + path + "\". " + std::strerror(err);
}

// Reads bytes [offset, offset + size) of the archive `fd`, all of them.
void ReadArchive(int fd, uint64_t offset, void* buffer, size_t size) {
    char* p = static_cast<char*>(buffer);
    while (size > 0) {
        // pread may return fewer bytes than asked, so all three values move on by n. It leaves the
        // descriptor's own position alone, so several readers can share `fd`.
        const ssize_t n = ::pread(fd, p, size, off_t(offset));
        if (n > 0) {
            p += n;
            offset += uint64_t(n);
            size -= size_t(n);
        } else if (n == 0) {
            throw S3SourceError("dosya okunurken kısaldı");
        } else if (errno != EINTR) {
            throw S3SourceError(std::string("dosya okunamadı: ") + std::strerror(errno));
        }
    }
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
    // A copy, so the caller's settings keep their recipients; with none, UploadArchive stores the
    // file in the clear.
    CloudSettings clear = settings;
    clear.encrypt_to.clear();
    return UploadArchive(clear, sig, levhano, options);
}

namespace {

// Stores the archive's age-encrypted copy as `key`: made as it goes up,
// each part (and a part sent again) sealed anew from the archive's bytes at
// its offset.
void UploadEncrypted(S3Client& store, const std::vector<age::Recipient>& recipients,
                     const std::string& archivePath, const std::string& key) {
    UniqueFd in(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!in || ::fstat(in.get(), &st) != 0) throw CloudError(OpenError(archivePath, errno));
    // The encryption is laid out from the file's size, so a pipe or device will not do. No call
    // has failed here, so the error code is chosen by hand.
    if (!S_ISREG(st.st_mode))
        throw CloudError(OpenError(archivePath, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    const age::SeekableEncryption encrypted(recipients, uint64_t(st.st_size));
    const int fd = in.get();
    S3Source source;
    source.size = encrypted.Size();
    // Each reader gets a cursor of its own, which the shared_ptr keeps alive as long as the
    // reader. `encrypted` and `fd` belong to this call, so no reader may be used after
    // UploadEncrypted returns.
    source.reader = [&encrypted, fd]() -> S3RangeReader {
        auto cursor = std::make_shared<age::SeekableEncryption::Cursor>(
            encrypted, [fd](uint64_t at, void* p, size_t n) { ReadArchive(fd, at, p, n); });
        return [cursor](uint64_t offset, void* buffer, size_t size) {
            cursor->Read(offset, buffer, size);
        };
    };
    store.Upload(source, key);
}

}  // namespace

std::string UploadToStore(S3Client& store, const S3Target& target, const std::string& archivePath,
                          const Levhano& levhano) {
    const std::string prefix = S3SitePrefix(target, levhano);
    const std::string name = std::filesystem::path(archivePath).filename().string();
    std::string key = prefix + name;
    if (target.encrypt_to.empty()) {
        store.Upload(archivePath, key);
    } else {
        key += ".age";
        UploadEncrypted(store, target.encrypt_to, archivePath, key);
    }
    // Sent last: when the archive's upload throws, no signature is stored without it. Its key is
    // built from `prefix`, not `key`, so it gets no ".age".
    const std::string sig = age::SignaturePath(archivePath);
    if (::access(sig.c_str(), F_OK) == 0)
        store.Upload(sig, prefix + std::filesystem::path(sig).filename().string());
    return key;
}

std::vector<S3Refusal> AbortLeftoverUploads(S3Client& store, const S3Target& target,
                                            const Levhano& levhano) {
    // Younger uploads are spared, as they may belong to a run still at work.
    return store.AbortUploadsBefore(S3SitePrefix(target, levhano),
                                    std::chrono::system_clock::now() - std::chrono::hours(24));
}

std::vector<std::string> ListStoreFolder(S3Client& store, const S3Target& target,
                                         const Levhano& levhano) {
    const std::string prefix = S3SitePrefix(target, levhano);
    std::vector<std::string> names;
    for (const S3Object& o : store.List(prefix)) {
        // For the prefix "dbler/34ABC/", 12 characters, the key "dbler/34ABC/a.zip" gives "a.zip";
        // an object whose key is the prefix itself gives "" and is skipped.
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
        // A key that does not begin with the prefix is reported whole rather than cut at a wrong
        // place.
        failed.emplace_back(r.key.substr(r.key.rfind(prefix, 0) == 0 ? prefix.size() : 0), reason);
    }
    return failed;
}

}  // namespace cloud
