// The window placement store of the backup window: where the window stood
// when it was last closed, kept in an INI file named after the executable
// (dbvault.INI) in the user's configuration folder, section "Tyedekalmaf".
//
// Keys written: FormVersion (0), Flags, ShowCmd, PixelsPerInch, MinMaxPos and
// MinMaxPos(<w>x<h>), NormPos and NormPos(<w>x<h>), Visible.  On restore the
// key for the current screen size is read first, the plain key is the
// fallback; the position is used only when PixelsPerInch matches.
#pragma once

#include <optional>
#include <string>

namespace backup {

// Window show states as the placement file numbers them.
enum TShowCmd { scNormal = 1, scMinimized = 2, scMaximized = 3 };

struct TWindowPlacement {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;  // normal window rectangle (frame)
    int ShowCmd = scNormal;
    int Flags = 0;
    int MinX = -1, MinY = -1, MaxX = -1, MaxY = -1;
};

struct TScreenInfo {
    int Width = 0;
    int Height = 0;
    int PixelsPerInch = 96;
};

struct TPoint {
    int X = 0;
    int Y = 0;
    bool operator==(const TPoint&) const = default;
};

class TFormPlacement {
  public:
    // `iniPath`: the full path of the placement file; `section`: the form's
    // class name.
    TFormPlacement(std::string iniPath, std::string section);

    // The default file: <config dir>/<executable name with its extension
    // replaced by ".INI">.
    static std::string DefaultIniPath();

    // Writes the section (creating the file and its folder).  `destroying`:
    // the save happens while the form is being destroyed (key "Visible").
    // Throws std::runtime_error when the file cannot be written.
    void Save(const TWindowPlacement& placement, const TScreenInfo& screen, bool destroying) const;

    // The saved top-left corner of the window, when a placement is stored for
    // a screen of the same pixels per inch; otherwise nothing.  A missing or
    // unreadable file gives nothing.
    std::optional<TPoint> Restore(const TScreenInfo& screen) const;

    const std::string& IniPath() const { return ini_path_; }

  private:
    std::string ini_path_;
    std::string section_;
};

}  // namespace backup
