/*
 * Reads the settings of unattended runs from an ini file, checks them before a run begins and
 * copies them into the run. LoadRunSettings does most of it: it refuses unknown keys, layers the
 * site's own file over an optional shared one, then parses each value, throwing std::runtime_error
 * with the source file in the message. The small parsers work on plain strings and report a bad
 * value by an empty optional, leaving the message to the caller. ApplyRunSettings is the last step
 * and expects settings that have already been checked.
 */
#include "backup/run_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "age/signature.h"
#include "backup/archive_names.h"
#include "backup/backup_run.h"
#include "base/ini_file.h"
#include "base/text.h"
#include "base/text_lines.h"
#include "net/cloud_upload.h"

namespace backup {
namespace {

constexpr const char* kSection = "saklama";
// The order is a contract: position i here, slot i of TRunSettings::remote and rule i of KeepCount
// must mean the same period.
constexpr const char* kKeys[] = {"saatlik", "gunluk", "haftalik", "aylik", "yillik"};

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// Returns a reference into `policy`, so callers assign through it. `rule` is not range-checked and
// must be 0 to 4.
unsigned& KeepCount(TKeepPolicy& policy, size_t rule) {
    unsigned* counts[] = {&policy.hourly, &policy.daily, &policy.weekly, &policy.monthly,
                          &policy.yearly};
    return *counts[rule];
}

// Starts from the local counts and replaces those with a remote value. With gunluk=7 and
// remote_gunluk=30 the remote daily count is 30 and the others stay local. A remote 0 is a given
// value too, so it replaces the local count.
TKeepPolicy TRunSettings::RemotePolicy() const {
    TKeepPolicy policy = keep;
    for (size_t i = 0; i < remote.size(); ++i)
        if (remote[i]) KeepCount(policy, i) = *remote[i];
    return policy;
}

std::optional<unsigned> ParseKeepCount(const std::string& text) {
    // The limit of six characters comes before std::stoul, so the conversion cannot overflow.
    // "007" gives 7; "1000000", "-1" and " 5" give nothing.
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return unsigned(std::stoul(text));
}

std::string OutputFolder(const std::string& dir, const std::string& shownSource) {
    struct stat st {};
    int err = 0;
    // The three failures are turned into errno values so that one message can carry the system's
    // text; an empty name is reported as ENOENT.
    if (dir.empty())
        err = ENOENT;
    else if (::stat(dir.c_str(), &st) != 0)
        err = errno;
    else if (!S_ISDIR(st.st_mode))
        err = ENOTDIR;
    if (err != 0)
        throw std::runtime_error(shownSource + ": arşiv klasörü " + text::QuotedForMessage(dir) +
                                 " kullanılamıyor. " + std::strerror(err));
    std::string folder = std::filesystem::absolute(dir).lexically_normal().string();
    // The slash is added only when absent, so "/" stays "/" and "/a/b" becomes "/a/b/".
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

TRunSettings LoadRunSettings(const std::string& path) {
    TIniFile own(path);
    TRunSettings settings;
    if (!own.Exists()) return settings;
    // A misspelt key would keep fewer archives than meant, or none.
    std::vector<std::string> keys;
    for (const char* k : kKeys) keys.push_back(k);
    for (const char* k : kKeys) keys.push_back(std::string("remote_") + k);
    keys.push_back("ping_url");
    keys.push_back("output_dir");
    keys.push_back("sign_key");
    keys.push_back("jobs");
    // Read by dbvault-status: the hours after which the site counts as late.
    keys.push_back("en_gec");
    keys.push_back("en_gec_deneme");
    std::string unknown =
        StrictIniError(own, "Saklama ayar dosyası",
                       {{kSection, keys}, {TLayeredIni::kSection, {TLayeredIni::kKey}}});
    if (!unknown.empty()) throw std::runtime_error(unknown);
    // Declared at function scope because `ini` is given a pointer to its content and is read until
    // the end of the function.
    std::optional<TIniFile> shared;
    if (const std::optional<std::string> sharedPath = SharedFileName(own)) {
        shared.emplace(*sharedPath);
        if (!shared->Exists())
            throw std::runtime_error(
                "Saklama ayar dosyası " + Quoted(settings::FullPath(path)) + " [" +
                TLayeredIni::kSection + "] " + TLayeredIni::kKey + " ile ortak ayar dosyası " +
                Quoted(settings::FullPath(*sharedPath)) + " adını veriyor; bu dosya bulunamadı.");
        // The allowed list here lacks the section that names a shared file, so a shared file
        // cannot name a further one.
        unknown = StrictIniError(*shared, "Saklama ayar dosyası", {{kSection, keys}});
        if (!unknown.empty()) throw std::runtime_error(unknown);
    }
    const TLayeredIni ini(own, shared ? &*shared : nullptr);
    // The messages about a value name the file it was read from.
    auto where = [&](const std::string& key) {
        return "Saklama ayar dosyası " + Quoted(ini.Source(kSection, key));
    };
    // An absent key gives an empty optional, which differs from a written 0; a malformed value
    // throws instead of counting as absent.
    auto count = [&](const std::string& key) -> std::optional<unsigned> {
        auto value = ini.Read(kSection, key);
        if (!value) return std::nullopt;
        auto parsed = ParseKeepCount(*value);
        if (!parsed)
            throw std::runtime_error(where(key) + ": " + key + " değeri " +
                                     text::QuotedForMessage(*value) +
                                     " geçersiz; 0 ya da bir tam sayı olmalı.");
        return parsed;
    };
    for (size_t i = 0; i < 5; ++i) {
        // An absent local key leaves the policy's default in place, while an absent remote key is
        // stored as empty for RemotePolicy to resolve.
        if (auto n = count(kKeys[i])) KeepCount(settings.keep, i) = *n;
        settings.remote[i] = count(std::string("remote_") + kKeys[i]);
    }
    settings.pingUrl = ini.ReadString(kSection, "ping_url");
    // rfind with position 0 can match only at the start, so this is a prefix test. It is
    // case-sensitive.
    if (!settings.pingUrl.empty() && settings.pingUrl.rfind("http://", 0) != 0 &&
        settings.pingUrl.rfind("https://", 0) != 0)
        throw std::runtime_error(where("ping_url") +
                                 ": ping_url bir http:// ya da https:// adresi olmalı.");
    // Only an address from the shared file is adapted; one in the site's own file is used as
    // written. The database file is looked for beside `path`, not in the working folder.
    if (ini.FromShared(kSection, "ping_url"))
        settings.pingUrl = SitePingUrl(
            settings.pingUrl, (std::filesystem::path(path).parent_path() / kDatabaseFile).string());
    if (auto jobs = ini.Read(kSection, "jobs")) {
        settings.jobs = ParseJobs(*jobs);
        if (!settings.jobs)
            throw std::runtime_error(where("jobs") + ": jobs değeri " +
                                     text::QuotedForMessage(*jobs) + " geçersiz; 1 ile " +
                                     std::to_string(kMaxJobs) + " arasında bir tam sayı olmalı.");
    }
    const std::string dir = ini.ReadString(kSection, "output_dir");
    if (!dir.empty()) settings.outputDir = OutputFolder(dir, where("output_dir") + ", output_dir");
    settings.signKey = ini.ReadString(kSection, "sign_key");
    if (!settings.signKey.empty()) {
        try {
            // The key read is discarded: the call is made for its exception, and the settings keep
            // just the file name.
            age::SignKey::ReadFile(settings.signKey);
        } catch (const age::SignatureError& e) {
            throw std::runtime_error(where("sign_key") + ", sign_key: " + e.what());
        }
    }
    return settings;
}

std::string SitePingUrl(const std::string& url, const std::string& databaseFile) {
    const std::string placeholder = "{site}";
    const size_t at = url.find(placeholder);
    // Returns before the database file is touched, so an address without a place for the name
    // works even when that file is missing.
    if (at == std::string::npos && (url.empty() || url.back() != '/')) return url;
    const std::string site = cloud::PercentEncode(LoadDatabaseName(databaseFile, false));
    if (at == std::string::npos) return url + site;
    std::string out = url;
    // The search resumes after the inserted name, so inserted text is never scanned again. For
    // "x/{site}/{site}" and the name "shop", the first replacement is at 2, the search goes on
    // from 6 and finds the second at 7.
    for (size_t i = at; (i = out.find(placeholder, i)) != std::string::npos; i += site.size())
        out.replace(i, placeholder.size(), site);
    return out;
}

std::string LoadDatabaseName(const std::string& path, bool emptyAllowed) {
    const auto lines = text::SplitLines(settings::ReadWholeFile(path));
    const std::string name = DatabaseNameText(settings::LineOrEmpty(lines, 0));
    const std::string where =
        "Yedekleme ayar dosyası " + Quoted(settings::FullPath(path)) + " satır 1: ";
    if (name.empty() && !emptyAllowed)
        throw std::runtime_error(where +
                                 "veritabanı adı boş; ilk satırda yedeklenecek veritabanının adı "
                                 "olmalı.");
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // The empty test must come first, since front() and back() need at least one character. A name
    // of blanks alone is not empty, so it is refused here even when `emptyAllowed` is true.
    if (!name.empty() && (blank(name.front()) || blank(name.back())))
        throw std::runtime_error(
            where + "veritabanı adı " + text::QuotedForMessage(name) +
            (blank(name.front()) ? " boşlukla başlıyor" : " boşlukla bitiyor") +
            "; adın başında ve sonunda boşluk olamaz.");
    return name;
}

void CheckCloudSettingsFile() {
    if (::access(cloud::kSettingsFileName, F_OK) == 0) cloud::LoadCloudSettings(".");
}

// The policies and the signing key are overwritten even when the settings leave them at their
// defaults, so values meant to override those must be set on the run after this call. The folder
// and the sessions keep the run's own values when not given.
void ApplyRunSettings(const TRunSettings& settings, TBackupRun& run) {
    run.Keep = settings.keep;
    run.RemoteKeep = settings.RemotePolicy();
    if (!settings.outputDir.empty()) run.OutputDir = settings.outputDir;
    run.SignKeyFile = settings.signKey;
    if (settings.jobs) run.Jobs = *settings.jobs;
}

std::optional<unsigned> ParseJobs(const std::string& text) {
    const auto n = ParseKeepCount(text);
    // Zero is a valid count but not a valid number of sessions, hence the lower bound: "0" and
    // "65" give nothing, "64" is accepted.
    if (!n || *n < 1 || *n > kMaxJobs) return std::nullopt;
    return n;
}

}  // namespace backup
