/*
 * Saves a window's rectangle and show state to a section of an INI file and later gives back the
 * top-left corner. The object holds just the path and the section name: Save and Restore each open
 * the file anew, so nothing is cached between them. Restore turns errors into "no position", while
 * Save lets them reach its caller.
 */
#include "apps/dbvault/form_placement.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "base/ini_file.h"
#include "base/paths.h"

namespace backup {
namespace {

// The longest int takes 11 characters, so four of them with three commas and the terminator need
// 48 of the 64 bytes.
std::string Quad(int a, int b, int c, int d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d,%d,%d,%d", a, b, c, d);
    return buf;
}

// A 1024 by 768 screen gives "(1024x768)". Save and Restore must build the key the same way, or
// the saved position is not found.
std::string ScreenSuffix(const TScreenInfo& screen) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "(%dx%d)", screen.Width, screen.Height);
    return buf;
}

}  // namespace

TFormPlacement::TFormPlacement(std::string iniPath, std::string section)
    : ini_path_(std::move(iniPath)), section_(std::move(section)) {}

std::string TFormPlacement::DefaultIniPath() {
    std::string name = paths::ExecutableName();
    // Only the last extension is cut: "a.b.exe" becomes "a.b.INI". A dot in first place is kept,
    // since cutting there would leave an empty name.
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    return paths::ConfigDir() + "/" + name + ".INI";
}

void TFormPlacement::Save(const TWindowPlacement& p, const TScreenInfo& screen,
                          bool destroying) const {
    TIniFile ini(ini_path_);
    const std::string suffix = ScreenSuffix(screen);
    const std::string minMax = Quad(p.MinX, p.MinY, p.MaxX, p.MaxY);
    const std::string norm = Quad(p.Left, p.Top, p.Right, p.Bottom);
    ini.WriteSection(section_, {
                                   {"FormVersion", "0"},
                                   {"Flags", std::to_string(p.Flags)},
                                   {"ShowCmd", std::to_string(p.ShowCmd)},
                                   {"PixelsPerInch", std::to_string(screen.PixelsPerInch)},
                                   {"MinMaxPos", minMax},
                                   {"MinMaxPos" + suffix, minMax},
                                   {"NormPos", norm},
                                   {"NormPos" + suffix, norm},
                                   {"Visible", destroying ? "1" : "0"},
                               });
    ini.Save();
}

std::optional<TPoint> TFormPlacement::Restore(const TScreenInfo& screen) const {
    try {
        TIniFile ini(ini_path_);
        if (!ini.Exists()) return std::nullopt;
        // A missing key reads as 0, which matches no real screen, so such a section is ignored.
        if (ini.ReadInteger(section_, "PixelsPerInch", 0) != screen.PixelsPerInch)
            return std::nullopt;
        auto value = ini.Read(section_, "NormPos" + ScreenSuffix(screen));
        if (!value) value = ini.Read(section_, "NormPos");
        if (!value) return std::nullopt;
        int l, t, r, b;
        char end;
        // The trailing %c detects extra text: "10,20,300,400" converts four items and is accepted,
        // "10,20,300,400x" converts five and "10,20,300" three, and both are refused.
        if (std::sscanf(value->c_str(), "%d,%d,%d,%d%c", &l, &t, &r, &b, &end) != 4)
            return std::nullopt;
        return TPoint{l, t};
    } catch (const std::exception&) {
        // An unreadable placement file only costs the remembered position.
        return std::nullopt;
    }
}

}  // namespace backup
