// The remembered window place: the state file and how a remembered frame is
// fitted onto the screens there are now.
#include "desktop/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/temp_dir.h"

namespace corvane::desktop {
namespace {

using ::corvane::testing::TempDir;

// A single 1600x1000 screen at the origin, the only area in most cases below.
const Rect kLaptop{0, 0, 1600, 1000};
// A 2560x1440 screen directly right of the laptop, so its area runs from x 1600 to 4160.
const Rect kRightMonitor{1600, 0, 2560, 1440};

// Each case gives an optional remembered state and the screen areas. The expected frame follows
// from the numbers: for example 900+1200 = 2100 passes the laptop's right edge at 1600, so x
// becomes 1600-1200 = 400. A frame straddling both screens from x 1300 to 2700 overlaps the laptop
// by 300 and the right monitor by 1100, so it is fitted onto the right monitor at x 1600.
TEST(WindowPlace, FitsTheRememberedFrameOntoTheScreens) {
  struct Case {
    const char* name;
    std::optional<WindowState> remembered;
    std::vector<Rect> areas;
    WindowState want;
  };
  // Default 1460x960 centred on the laptop gives x=(1600-1460)/2=70 and y=(1000-960)/2=20. With no
  // areas at all it stays at 0,0. A frame at 5000,3000 lands at 400,200, which is 1600-1200 and
  // 1000-800.
  const Case cases[] = {
      {"first start: default size centred", std::nullopt, {kLaptop}, {{70, 20, 1460, 960}, false}},
      {"a frame that fits stays", WindowState{{100, 50, 1200, 800}, false}, {kLaptop}, {{100, 50, 1200, 800}, false}},
      {"partly off the right edge moves in", WindowState{{900, 100, 1200, 800}, false}, {kLaptop},
       {{400, 100, 1200, 800}, false}},
      {"on a monitor that is gone: onto the primary", WindowState{{5000, 3000, 1200, 800}, false}, {kLaptop},
       {{400, 200, 1200, 800}, false}},
      {"larger than the screen shrinks to it", WindowState{{-50, -40, 3000, 2000}, true}, {kLaptop},
       {{0, 0, 1600, 1000}, true}},
      {"never below the minimum", WindowState{{10, 10, 300, 200}, false}, {kLaptop}, {{10, 10, 1000, 700}, false}},
      {"minimum wins over a small screen", WindowState{{0, 0, 1460, 960}, false}, {{0, 0, 800, 600}},
       {{0, 0, 1000, 700}, false}},
      {"the monitor it mostly lies on", WindowState{{2000, 200, 1400, 900}, false}, {kLaptop, kRightMonitor},
       {{2000, 200, 1400, 900}, false}},
      {"off the second monitor's right edge: back onto it", WindowState{{3000, 200, 1400, 900}, false},
       {kLaptop, kRightMonitor}, {{2760, 200, 1400, 900}, false}},
      {"straddling: fitted onto the larger share", WindowState{{1300, 100, 1400, 900}, false},
       {kLaptop, kRightMonitor}, {{1600, 100, 1400, 900}, false}},
      {"no screen known: the default", std::nullopt, {}, {{0, 0, 1460, 960}, false}},
  };
  // The case name is streamed so a failure says which placement went wrong.
  for (const Case& c : cases) {
    EXPECT_EQ(PlaceWindow(c.remembered, c.areas), c.want) << c.name;
  }
}

// A negative x and a maximized flag must survive saving and loading unchanged.
TEST(WindowStateFile, RoundTripsOwnerOnly) {
  TempDir root("corvane-window-state");
  WindowState state{{-120, 40, 1300, 820}, true};
  ASSERT_TRUE(SaveWindowState(root.path(), state));
  EXPECT_EQ(LoadWindowState(root.path()), state);
  struct stat info {};
  ASSERT_EQ(::stat(root.Path(kWindowStateFile).c_str(), &info), 0);
  // Only the permission bits are compared, since st_mode also carries the file type.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  EXPECT_TRUE(root.Read(std::string(kWindowStateFile) + ".tmp").empty());
}

// Each text is syntactically or semantically unusable: not an object, a missing height, a width
// given as a string, a zero or negative width, or an x far beyond any integer range. Every one
// must load as no state rather than a partial one.
TEST(WindowStateFile, DamagedOrForeignContentMeansNoState) {
  const char* bad[] = {
      "",
      "not json",
      "[1,2,3]",
      R"({"x":0,"y":0,"width":1200})",
      R"({"x":0,"y":0,"width":"1200","height":800})",
      R"({"x":0,"y":0,"width":0,"height":800})",
      R"({"x":0,"y":0,"width":-5,"height":800})",
      R"({"x":1e300,"y":0,"width":1200,"height":800})",
  };
  // A fresh folder per text keeps one bad file from affecting the next case.
  for (const char* text : bad) {
    TempDir root("corvane-window-state");
    root.Write(kWindowStateFile, text);
    EXPECT_EQ(LoadWindowState(root.path()), std::nullopt) << text;
  }
  // The fields here are all valid, so only the 8000-byte pad makes this file one that loads as no
  // state.
  TempDir huge("corvane-window-state");
  huge.Write(kWindowStateFile, R"({"x":0,"y":0,"width":1200,"height":800,"pad":")" + std::string(8000, 'a') + "\"}");
  EXPECT_EQ(LoadWindowState(huge.path()), std::nullopt);
  // A folder with no state file at all also gives nullopt, the first-start case.
  TempDir missing("corvane-window-state");
  EXPECT_EQ(LoadWindowState(missing.path()), std::nullopt);
}

}  // namespace
}  // namespace corvane::desktop
