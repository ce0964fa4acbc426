// A small INI file reader and writer, as the window placement and the
// settings files need.  Section and key names compare ignoring ASCII case,
// as the Windows profile functions do; values are bytes, taken whole after
// the first '=' with blanks around them trimmed; a key given twice in a
// section counts with its last value.  A UTF-8 byte-order mark at the start
// of the file is skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
};
