#include "apps/dbvault/form_placement.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

using backup::TFormPlacement;
using backup::TScreenInfo;
using backup::TWindowPlacement;

TEST(FormPlacement, WritesThePlacementKeysForTheScreen) {
    dbvtest::TempDir dir;
    TFormPlacement store(dir / "sub/dbvault.INI", "Tyedekalmaf");
    TWindowPlacement p;
    p.Left = 418, p.Top = 158, p.Right = 684, p.Bottom = 360;
    store.Save(p, TScreenInfo{1024, 768, 96}, true);
    std::string ini = dbvtest::ReadFile(dir / "sub/dbvault.INI");
    for (const char* line :
         {"[Tyedekalmaf]", "FormVersion=0", "Flags=0", "ShowCmd=1", "PixelsPerInch=96",
          "MinMaxPos=-1,-1,-1,-1", "MinMaxPos(1024x768)=-1,-1,-1,-1", "NormPos=418,158,684,360",
          "NormPos(1024x768)=418,158,684,360", "Visible=1"}) {
        EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;
    }
}

TEST(FormPlacement, RestoresTheScreensKeyFirstAndOnlyAtTheSameDensity) {
    dbvtest::TempDir dir;
    const std::string path = dir / "dbvault.INI";
    dbvtest::WriteFile(path,
                       "[Tyedekalmaf]\r\nPixelsPerInch=96\r\nNormPos=10,20,270,220\r\n"
                       "NormPos(1920x1080)=300,400,560,600\r\n");
    TFormPlacement store(path, "Tyedekalmaf");
    struct Case {
        TScreenInfo screen;
        std::optional<backup::TPoint> expected;
    } cases[] = {
        {{1920, 1080, 96}, backup::TPoint{300, 400}},  // key of this screen size
        {{1024, 768, 96}, backup::TPoint{10, 20}},     // plain key as fallback
        {{1920, 1080, 120}, std::nullopt},             // other density: not applied
    };
    for (const auto& c : cases) EXPECT_EQ(store.Restore(c.screen), c.expected);
    EXPECT_EQ(TFormPlacement(dir / "none.INI", "Tyedekalmaf").Restore({1024, 768, 96}),
              std::nullopt);
}

TEST(FormPlacement, SaveThenRestoreRoundTrip) {
    dbvtest::TempDir dir;
    TFormPlacement store(dir / "dbvault.INI", "Tyedekalmaf");
    TWindowPlacement p;
    p.Left = -5, p.Top = 33, p.Right = 255, p.Bottom = 209;
    store.Save(p, {800, 600, 96}, true);
    EXPECT_EQ(store.Restore({800, 600, 96}), (backup::TPoint{-5, 33}));
}
