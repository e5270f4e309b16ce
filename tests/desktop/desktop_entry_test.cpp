// The launcher entry and icon as a desktop menu sees them once installed by
// the build's install-desktop-entry component.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "screen.h"
#include "testing/temp_dir.h"

namespace corvane::desktop::testing {
namespace {

using namespace std::chrono_literals;
using ::corvane::testing::TempDir;

TEST(DesktopEntry, InstallsAnEntryThatLaunchesTheProgramAndADrawableIcon) {
  TempDir prefix("corvane-desktop-entry");
  Background install(CMAKE_COMMAND_PATH,
                     {"--install", CORVANE_BUILD_DIR, "--component", "desktop-entry", "--prefix", prefix.path()},
                     {{"PATH", "/usr/bin:/bin"}}, prefix.Path("install.log"));
  ASSERT_EQ(install.Wait(60s), std::optional<int>(0)) << prefix.Read("install.log");

  // The entry parses as a launcher and names the installed program; the
  // program is put where the entry expects it so that TryExec holds.
  ASSERT_EQ(::mkdir(prefix.Path("bin").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(CORVANE_EXECUTABLE_PATH, prefix.Path("bin/corvane").c_str()), 0);
  std::string entry = prefix.Path("share/applications/corvane.desktop");
  GDesktopAppInfo* app = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(app, nullptr) << prefix.Read("share/applications/corvane.desktop");
  EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(app)), "Corvane");
  EXPECT_EQ(std::string(g_app_info_get_executable(G_APP_INFO(app))), prefix.Path("bin/corvane"));
  EXPECT_STREQ(g_desktop_app_info_get_string(app, "Icon"), "corvane");
  EXPECT_FALSE(g_desktop_app_info_get_boolean(app, "Terminal"));
  EXPECT_STREQ(g_desktop_app_info_get_categories(app), "Development;Network;");
  g_object_unref(app);

  // The icon is a scalable picture that renders at menu and dock sizes.
  std::string icon = prefix.Path("share/icons/hicolor/scalable/apps/corvane.svg");
  for (int size : {16, 48, 256}) {
    GError* error = nullptr;
    GdkPixbuf* pixels = gdk_pixbuf_new_from_file_at_size(icon.c_str(), size, size, &error);
    ASSERT_NE(pixels, nullptr) << (error ? error->message : "no pixbuf");
    EXPECT_EQ(gdk_pixbuf_get_width(pixels), size);
    if (const char* folder = std::getenv("CORVANE_DESKTOP_ARTIFACTS"); folder && *folder && size == 256) {
      gdk_pixbuf_save(pixels, (std::string(folder) + "/icon-256.png").c_str(), "png", nullptr, nullptr);
    }
    g_object_unref(pixels);
  }
}

}  // namespace
}  // namespace corvane::desktop::testing
