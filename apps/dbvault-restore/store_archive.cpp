#include "apps/dbvault-restore/store_archive.h"

#include <cctype>
#include <memory>
#include <stdexcept>

#include "age/signature.h"
#include "net/cloud_settings.h"
#include "net/s3_stream.h"
#include "restore/restore.h"

namespace restoreapp {
namespace {

constexpr const char kScheme[] = "s3://";

bool Digits(const std::string& s, size_t at, size_t count) {
    if (at + count > s.size()) return false;
    for (size_t i = at; i < at + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

}  // namespace

bool IsStoreUrl(const std::string& argument) { return argument.rfind(kScheme, 0) == 0; }

TStoreUrl ParseStoreUrl(const std::string& url) {
    const std::string rest = url.substr(sizeof kScheme - 1);
    const size_t slash = rest.find('/');
    TStoreUrl parsed;
    parsed.bucket = rest.substr(0, slash);
    if (slash != std::string::npos) parsed.key = rest.substr(slash + 1);
    if (parsed.bucket.empty())
        throw std::invalid_argument("'" + url + "' bir kova adı vermiyor (s3://KOVA/ANAHTAR)");
    return parsed;
}

cloud::S3Settings StoreSettings(const std::string& folder, const std::string& bucket) {
    const cloud::CloudSettings settings = cloud::LoadCloudSettings(folder);
    if (!settings.s3)
        throw cloud::CloudError(std::string(cloud::kSettingsFileName) +
                                " dosyasında [s3] bölümü yok: S3 deposunun girişi orada verilir");
    cloud::S3Settings store = settings.s3->store;
    if (!bucket.empty()) store.bucket = bucket;
    return store;
}

restore::TArchiveSource StoreArchive(const cloud::S3Settings& settings, const std::string& key,
                                     const cloud::S3Options& options) {
    restore::TArchiveSource source;
    source.name = kScheme + settings.bucket + "/" + key;
    cloud::S3Client store(settings, options);
    const std::optional<uint64_t> size = store.ReadableSize(key);
    if (!size)
        throw restore::EArchiveFault("S3 deposu " + store.store() + ", kova \"" + settings.bucket +
                                     "\": \"" + key +
                                     "\" adlı nesne yok; hiçbir şey geri yüklenmedi");
    source.size = *size;
    source.open = [settings, options, key]() -> restore::TArchiveReading {
        auto stream = std::make_shared<cloud::S3ObjectStream>(settings, options, key);
        return [stream](char* data, size_t length) -> size_t {
            try {
                return stream->Read(data, length);
            } catch (const cloud::CloudError& e) {
                throw restore::EArchiveUnreadable(e.what());
            }
        };
    };
    // The signature lies beside the archive in the store, as the run puts it.
    source.signature = [settings, options, key]() -> std::optional<std::string> {
        const std::string sigKey = age::SignaturePath(key);
        try {
            cloud::S3Client store(settings, options);
            const std::optional<uint64_t> size = store.ReadableSize(sigKey);
            if (!size) return std::nullopt;
            // A signature file is a few lines: anything much larger is none.
            if (*size > 64 * 1024)
                throw restore::EArchiveUnreadable("S3 deposu " + store.store() + ": \"" + sigKey +
                                                  "\" bir imza dosyası için fazla büyük");
            std::string text;
            store.Read(sigKey, 0, [&](std::string_view data) { text.append(data); });
            return text;
        } catch (const cloud::CloudError& e) {
            throw restore::EArchiveUnreadable(e.what());
        }
    };
    return source;
}

bool IsArchiveKey(const std::string& key) {
    std::string name = key.substr(key.rfind('/') + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".age") == 0)
        name.resize(name.size() - 4);
    // "-yedek-YYYY-MM-DD-hh.zip" after a name of at least one byte.
    constexpr size_t kTail = sizeof "-yedek-YYYY-MM-DD-hh.zip" - 1;
    if (name.size() <= kTail) return false;
    const size_t at = name.size() - kTail;
    return name.compare(at, 7, "-yedek-") == 0 && Digits(name, at + 7, 4) && name[at + 11] == '-' &&
           Digits(name, at + 12, 2) && name[at + 14] == '-' && Digits(name, at + 15, 2) &&
           name[at + 17] == '-' && Digits(name, at + 18, 2) &&
           name.compare(at + 20, 4, ".zip") == 0;
}

std::vector<cloud::S3Object> StoreArchives(cloud::S3Client& store, const std::string& prefix) {
    std::vector<cloud::S3Object> archives;
    for (cloud::S3Object& o : store.List(prefix))
        if (IsArchiveKey(o.key)) archives.push_back(std::move(o));
    return archives;
}

std::string ListingLine(const std::string& bucket, const cloud::S3Object& object) {
    // "2027-01-02T15:04:05.000Z" as "2027-01-02 15:04:05 UTC".
    std::string when = object.last_modified.substr(0, 19);
    if (when.size() == 19 && when[10] == 'T') {
        when[10] = ' ';
        when += " UTC";
    }
    std::string size = std::to_string(object.size);
    if (size.size() < 14) size.insert(0, 14 - size.size(), ' ');
    return when + "  " + size + "  " + kScheme + bucket + "/" + object.key;
}

}  // namespace restoreapp
