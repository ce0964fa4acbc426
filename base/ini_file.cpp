#include "base/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "base/files.h"
#include "base/replace_file.h"
#include "base/text.h"

namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

}  // namespace

TIniFile::TIniFile(std::string path) : path_(std::move(path)) {
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    std::string contents;
    int err = fd ? files::ReadSettingsFile(fd.get(), contents) : errno;
    if (!fd && err == ENOENT) return;
    if (err)
        throw std::runtime_error("Cannot open file \"" + path_ + "\". " +
                                 files::ReadErrorText(err));
    exists_ = true;
    Parse(contents);
}

TIniFile TIniFile::FromText(std::string path, std::string_view text) {
    TIniFile ini;
    ini.path_ = std::move(path);
    ini.exists_ = true;
    ini.Parse(text);
    return ini;
}

void TIniFile::Parse(std::string_view contents) {
    // Windows editors start a UTF-8 file with a byte-order mark.
    if (contents.substr(0, 3) == "\xEF\xBB\xBF") contents.remove_prefix(3);
    Section* current = nullptr;
    text::ForEachLine(contents, [&](std::string_view line) {
        std::string t = Trim(std::string(line));
        if (t.empty() || t[0] == ';' || t[0] == '#') return;
        if (t[0] == '[') {
            auto close = t.find(']');
            std::string name =
                Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            current = nullptr;
            for (auto& s : sections_)
                if (text::AsciiEqualsNoCase(s.name, name)) current = &s;
            if (!current) {
                sections_.push_back({name, {}});
                current = &sections_.back();
            }
            return;
        }
        auto eq = t.find('=');
        if (eq == std::string::npos || !current) return;
        current->keys.emplace_back(Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)));
    });
}

std::optional<std::string> TIniFile::Read(const std::string& section,
                                          const std::string& key) const {
    // A key given twice counts with its last value.
    for (auto& s : sections_) {
        if (!text::AsciiEqualsNoCase(s.name, section)) continue;
        for (auto it = s.keys.rbegin(); it != s.keys.rend(); ++it)
            if (text::AsciiEqualsNoCase(it->first, key)) return it->second;
    }
    return std::nullopt;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& fallback) const {
    return Read(section, key).value_or(fallback);
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int fallback) const {
    auto v = Read(section, key);
    if (!v || v->empty()) return fallback;
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(v->c_str(), &end, 10);
    if (errno || *end != '\0' || n < INT_MIN || n > INT_MAX) return fallback;
    return static_cast<int>(n);
}

void TIniFile::WriteSection(const std::string& section,
                            const std::vector<std::pair<std::string, std::string>>& keys) {
    for (auto& s : sections_) {
        if (text::AsciiEqualsNoCase(s.name, section)) {
            s.keys = keys;
            return;
        }
    }
    sections_.push_back({section, keys});
}

void TIniFile::Save(int mode) const {
    std::ostringstream out;
    bool first = true;
    for (auto& s : sections_) {
        if (!first) out << "\n";
        first = false;
        out << "[" << s.name << "]\n";
        for (auto& [k, v] : s.keys) out << k << "=" << v << "\n";
    }
    std::string text = out.str();
    std::filesystem::path p(path_);
    std::error_code ec;
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    if (int err = files::ReplaceFile(path_, text, static_cast<mode_t>(mode)))
        throw std::runtime_error("Cannot write file \"" + path_ + "\". " + std::strerror(err));
}
