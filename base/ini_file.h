// A small INI file reader and writer, as the window placement and the
// settings files need.  Section and key names compare ignoring ASCII case,
// as the Windows profile functions do; a key given twice in a section counts
// with its last value.  A UTF-8 byte-order mark at the start of the file is
// skipped.
//
// Comments: a line whose first non-blank character is ';' or '#', and the
// rest of a line from a ';' or '#' that follows a blank (space or tab):
//   host=ftp.example.com   ; the operator's server
// A value is taken after the first '=' up to such a comment, with the blanks
// around it trimmed; a ';' or '#' with no blank before it is part of the
// value ("pa;ss").  A value whose first character is '"' is quoted: it is
// everything between that '"' and the last '"' of the line, blanks, ';' and
// '#' included, and after the closing '"' only blanks and a comment may
// follow.  Save writes a value quoted when it would not read back otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A line of an INI file that is neither blank nor a comment.
struct TIniLine {
    enum Kind {
        kSection,     // "[name]"
        kKey,         // "key=value" in a section
        kOutside,     // "key=value" before the first section
        kNoKey,       // no '=' (and no section)
        kBadQuote,    // a quoted value without its closing '"', or text after it
        kBadSection,  // "[name" without ']', or text after the ']'
    };
    size_t number = 0;  // 1-based
    Kind kind = kNoKey;
    std::string section;  // kSection: its name; otherwise the section it is in
    std::string key;      // kKey, kOutside, kBadQuote: the key
};

class TIniFile {
  public:
    // Reads `path`; a missing file gives an empty INI (check Exists()).
    // Throws std::runtime_error with the system's text when it exists but
    // cannot be read, and when it is larger than any settings file
    // (files::kSettingsFileLimit).
    explicit TIniFile(std::string path);
    // An INI whose contents are `text`, as if read from `path` (which Save
    // writes); for a caller that has read the file itself.
    static TIniFile FromText(std::string path, std::string_view text);

    bool Exists() const { return exists_; }
    const std::string& Path() const { return path_; }

    std::optional<std::string> Read(const std::string& section, const std::string& key) const;
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& fallback = {}) const;
    int ReadInteger(const std::string& section, const std::string& key, int fallback) const;

    // Every line that is not blank or a comment, in the file's order (none
    // for a section written by WriteSection).
    const std::vector<TIniLine>& Lines() const { return lines_; }

    // Replaces the whole section with `keys` in the given order (a key may
    // appear more than once); other sections stay as they were.
    void WriteSection(const std::string& section,
                      const std::vector<std::pair<std::string, std::string>>& keys);
    // Writes the file (creating its folder), through a temporary file and a
    // rename so a crash never leaves half a file.  Throws std::runtime_error.
    void Save(int mode = 0644) const;

  private:
    TIniFile() = default;
    void Parse(std::string_view text);

    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> keys;
    };
    std::string path_;
    bool exists_ = false;
    std::vector<Section> sections_;
    std::vector<TIniLine> lines_;
};

// The sections a settings file of this program may hold, each with its
// keys; anything else in the file is a mistake (see StrictIniError).
struct TIniSection {
    std::string name;
    std::vector<std::string> keys;
};

// For a file that is this program's own: "" when every line of `ini` is a
// comment, a known section or a known key of its section; otherwise the
// Turkish text for the first line that is not, beginning
// `<what> "<path>" satır N: ` and, for an unknown name, suggesting the
// nearest known one ("bilinmeyen anahtar \"tsl\"; \"tls\" mi demek
// istediniz?").  No value is ever part of the text.
std::string StrictIniError(const TIniFile& ini, const std::string& what,
                           const std::vector<TIniSection>& known);

// The name of `known` nearest to `name` (ignoring ASCII case, a Turkish
// letter taken as its ASCII look-alike; a swap of two neighbouring letters
// counts as one edit), when it is near enough to be
// what was meant; the first of equally near ones.
std::optional<std::string> NearestName(std::string_view name,
                                       const std::vector<std::string>& known);

// A site's settings file over the shared file it names.  Many sites hold the
// same cloud login and retention; the site's file may then name one file for
// all of them in its own section
//   [ortak]
//   dosya=/etc/dbvault/ortak-bulut.ini
// (a relative path is taken from the site file's folder).  The shared file
// has the format of the site's file, without an [ortak] section of its own;
// a key the site's file gives wins over the shared file's, key by key.
class TLayeredIni {
  public:
    static constexpr const char* kSection = "ortak";
    static constexpr const char* kKey = "dosya";

    // `shared` is the file `own` names (SharedFileName), when it does.
    explicit TLayeredIni(const TIniFile& own, const TIniFile* shared = nullptr)
        : own_(own), shared_(shared) {}

    // The site's value, else the shared file's.
    std::optional<std::string> Read(const std::string& section, const std::string& key) const;
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& fallback = {}) const;
    // True when the key's value comes from the shared file.
    bool FromShared(const std::string& section, const std::string& key) const;
    // The path of the file the key's value comes from (the site's file when
    // neither gives it), for the messages about that value.
    const std::string& Source(const std::string& section, const std::string& key) const;
    // True when either file has the section written in it.
    bool HasSection(const std::string& section) const;

  private:
    const TIniFile& own_;
    const TIniFile* shared_;
};

// The shared file `own` names in [ortak] dosya, its relative path taken from
// own's folder; none when it names none.
std::optional<std::string> SharedFileName(const TIniFile& own);
