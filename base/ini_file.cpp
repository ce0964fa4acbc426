#include "base/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "base/text_lines.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

bool IsCommentStart(char c) { return c == ';' || c == '#'; }

// True when `rest` is blanks, or blanks and a comment.
bool OnlyComment(std::string_view rest) {
    const std::string t = Trim(rest);
    return t.empty() || IsCommentStart(t[0]);
}

// `text` up to a comment that begins after a blank, from `from` on.
std::string_view BeforeComment(std::string_view text, size_t from) {
    for (size_t i = std::max<size_t>(from, 1); i < text.size(); ++i)
        if (IsCommentStart(text[i]) && IsBlank(text[i - 1])) return text.substr(0, i);
    return text;
}

// A value as Save writes it: quoted when reading it back would change it.
std::string ValueText(const std::string& v) {
    bool quote = !v.empty() && (v[0] == '"' || IsBlank(v[0]) || IsBlank(v.back()));
    for (size_t i = 1; !quote && i < v.size(); ++i)
        quote = IsCommentStart(v[i]) && IsBlank(v[i - 1]);
    return quote ? "\"" + v + "\"" : v;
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
    contents = settings::WithoutByteOrderMark(contents);
    Section* current = nullptr;
    std::string currentName;
    size_t number = 0;
    text::ForEachLine(contents, [&](std::string_view line) {
        ++number;
        const std::string t = Trim(line);
        if (t.empty() || IsCommentStart(t[0])) return;
        TIniLine seen;
        seen.number = number;
        if (t[0] == '[') {
            const auto close = t.find(']');
            const std::string name = Trim(std::string_view(t).substr(
                1, close == std::string::npos ? std::string::npos : close - 1));
            const bool whole =
                close != std::string::npos && OnlyComment(std::string_view(t).substr(close + 1));
            seen.kind = whole ? TIniLine::kSection : TIniLine::kBadSection;
            seen.section = name;
            lines_.push_back(seen);
            currentName = name;
            current = nullptr;
            for (auto& s : sections_)
                if (text::AsciiEqualsNoCase(s.name, name)) current = &s;
            if (!current) {
                sections_.push_back({name, {}});
                current = &sections_.back();
            }
            return;
        }
        seen.section = currentName;
        const auto eq = t.find('=');
        if (eq == std::string::npos) {
            seen.kind = TIniLine::kNoKey;
            lines_.push_back(seen);
            return;
        }
        seen.key = Trim(std::string_view(t).substr(0, eq));
        seen.kind = current ? TIniLine::kKey : TIniLine::kOutside;
        std::string value;
        const size_t start = t.find_first_not_of(" \t", eq + 1);
        if (start != std::string::npos && t[start] == '"') {
            const size_t last = t.rfind('"');
            if (last == start) {
                seen.kind = TIniLine::kBadQuote;
                value = Trim(std::string_view(t).substr(start + 1));
            } else {
                value = t.substr(start + 1, last - start - 1);
                if (!OnlyComment(std::string_view(t).substr(last + 1)))
                    seen.kind = TIniLine::kBadQuote;
            }
        } else {
            value = Trim(BeforeComment(t, eq + 1).substr(eq + 1));
        }
        if (!current) seen.kind = TIniLine::kOutside;
        lines_.push_back(seen);
        if (current) current->keys.emplace_back(seen.key, std::move(value));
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
        for (auto& [k, v] : s.keys) out << k << "=" << ValueText(v) << "\n";
    }
    std::string text = out.str();
    std::filesystem::path p(path_);
    std::error_code ec;
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    if (int err = files::ReplaceFile(path_, text, static_cast<mode_t>(mode)))
        throw std::runtime_error("Cannot write file \"" + path_ + "\". " + std::strerror(err));
}

std::optional<std::string> NearestName(std::string_view name,
                                       const std::vector<std::string>& known) {
    // Lower case, and Turkish letters as their ASCII look-alikes: "günlük"
    // is meant as "gunluk".
    auto lower = [](std::string_view s) {
        static const std::pair<std::string_view, char> kTurkish[] = {
            {"ç", 'c'}, {"Ç", 'c'}, {"ğ", 'g'}, {"Ğ", 'g'}, {"ı", 'i'}, {"İ", 'i'},
            {"ö", 'o'}, {"Ö", 'o'}, {"ş", 's'}, {"Ş", 's'}, {"ü", 'u'}, {"Ü", 'u'}};
        std::string l;
        for (size_t i = 0; i < s.size();) {
            bool folded = false;
            for (const auto& [letter, ascii] : kTurkish) {
                if (s.substr(i, letter.size()) == letter) {
                    l += ascii;
                    i += letter.size();
                    folded = true;
                    break;
                }
            }
            if (folded) continue;
            const char c = s[i++];
            l += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        }
        return l;
    };
    const std::string a = lower(name);
    // Edits that turn one name into the other: a letter added, dropped,
    // changed, or two neighbours swapped ("tsl" for "tls").
    auto distance = [&](const std::string& b) {
        std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
        for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
        for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
        for (size_t i = 1; i <= a.size(); ++i) {
            for (size_t j = 1; j <= b.size(); ++j) {
                const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
                d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
                if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                    d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
        return d[a.size()][b.size()];
    };
    // One edit in a short name, up to three in a long one; never so many
    // that little of the name itself is left.
    const size_t limit = std::min<size_t>(3, std::max<size_t>(1, a.size() / 3));
    std::optional<std::string> best;
    size_t bestDistance = limit + 1;
    for (const auto& k : known) {
        const size_t n = distance(lower(k));
        if (n < bestDistance && n < a.size()) {
            best = k;
            bestDistance = n;
        }
    }
    return best;
}

std::string StrictIniError(const TIniFile& ini, const std::string& what,
                           const std::vector<TIniSection>& known) {
    auto joined = [](const std::vector<std::string>& names, const char* open, const char* close) {
        std::string list;
        for (const auto& n : names) list += (list.empty() ? "" : ", ") + (open + n + close);
        return list;
    };
    std::vector<std::string> sectionNames;
    for (const auto& s : known) sectionNames.push_back(s.name);
    const TIniSection* section = nullptr;
    for (const TIniLine& line : ini.Lines()) {
        const std::string at = what + " \"" + settings::FullPath(ini.Path()) + "\" satır " +
                               std::to_string(line.number) + ": ";
        if (line.kind == TIniLine::kSection || line.kind == TIniLine::kBadSection) {
            if (line.kind == TIniLine::kBadSection)
                return at +
                       "bölüm satırı geçersiz; yalnızca [bölüm adı] ve istenirse bir yorum "
                       "olmalı.";
            section = nullptr;
            for (const auto& s : known)
                if (text::AsciiEqualsNoCase(s.name, line.section)) section = &s;
            if (section) continue;
            const std::string shown = text::QuotedForMessage("[" + line.section + "]");
            if (auto near = NearestName(line.section, sectionNames))
                return at + "bilinmeyen bölüm " + shown + "; \"[" + *near +
                       "]\" mi demek istediniz?";
            return at + "bilinmeyen bölüm " + shown + "; " +
                   (known.size() == 1 ? "bu dosyanın bölümü " : "bu dosyanın bölümleri ") +
                   joined(sectionNames, "[", "]") + ".";
        }
        switch (line.kind) {
            case TIniLine::kNoKey:
                return at +
                       "ne bir [bölüm] ne de bir anahtar=değer satırı; yorum satırları ; ya "
                       "da # ile başlar.";
            case TIniLine::kOutside:
                return at + text::QuotedForMessage(line.key) + " anahtarı bir bölümde değil; " +
                       "önce " + joined({sectionNames.front()}, "[", "]") + " satırı gelmeli.";
            case TIniLine::kBadQuote:
                return at + text::QuotedForMessage(line.key) +
                       " değerinin tırnakları geçersiz; \" ile başlayan bir değer \" ile biter, "
                       "ondan sonra yalnızca bir yorum gelebilir.";
            default:
                break;
        }
        if (!section) continue;  // the unknown section's line said so
        bool ok = false;
        for (const auto& k : section->keys) ok = ok || text::AsciiEqualsNoCase(k, line.key);
        if (ok) continue;
        const std::string shown = text::QuotedForMessage(line.key);
        if (auto near = NearestName(line.key, section->keys))
            return at + "bilinmeyen anahtar " + shown + "; \"" + *near + "\" mi demek istediniz?";
        return at + "bilinmeyen anahtar " + shown + "; [" + section->name +
               "] bölümünün anahtarları: " + joined(section->keys, "", "") + ".";
    }
    return {};
}

std::optional<std::string> TLayeredIni::Read(const std::string& section,
                                             const std::string& key) const {
    if (auto v = own_.Read(section, key)) return v;
    if (shared_) return shared_->Read(section, key);
    return std::nullopt;
}

std::string TLayeredIni::ReadString(const std::string& section, const std::string& key,
                                    const std::string& fallback) const {
    return Read(section, key).value_or(fallback);
}

bool TLayeredIni::FromShared(const std::string& section, const std::string& key) const {
    return shared_ && !own_.Read(section, key) && shared_->Read(section, key);
}

const std::string& TLayeredIni::Source(const std::string& section, const std::string& key) const {
    return FromShared(section, key) ? shared_->Path() : own_.Path();
}

bool TLayeredIni::HasSection(const std::string& section) const {
    auto has = [&](const TIniFile& ini) {
        for (const TIniLine& line : ini.Lines())
            if (line.kind == TIniLine::kSection && text::AsciiEqualsNoCase(line.section, section))
                return true;
        return false;
    };
    return has(own_) || (shared_ && has(*shared_));
}

std::optional<std::string> SharedFileName(const TIniFile& own) {
    const std::string name = own.ReadString(TLayeredIni::kSection, TLayeredIni::kKey);
    if (name.empty()) return std::nullopt;
    std::filesystem::path p(name);
    if (p.is_relative()) p = std::filesystem::path(own.Path()).parent_path() / p;
    return p.string();
}
