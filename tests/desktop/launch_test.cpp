// The built executable started as a user starts it: one window per private
// data folder, the files it publishes for other processes, and its ends.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "base/json_reader.h"
#include "bridge/instance.h"
#include "screen.h"
#include "testing/temp_dir.h"

namespace corvane::desktop::testing {
namespace {

using namespace std::chrono_literals;
using ::corvane::testing::TempDir;

// Every launch in these tests runs the executable the build produced, by full path, because
// Background spawns without a PATH search.
const std::string kProgram = CORVANE_EXECUTABLE_PATH;

// CORVANE_USER_DATA picks the private folder per launch. The empty WAYLAND_DISPLAY is dropped by
// Environment in screen.cpp rather than passed on, so the child has no Wayland display and uses
// the X screen in DISPLAY.
std::map<std::string, std::string> DesktopEnv(const std::string& root) {
  return {{"CORVANE_USER_DATA", root}, {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"}, {"WAYLAND_DISPLAY", ""}};
}

// Name, size and change time of the files directly in `root` (the web
// view's own folder aside): what a second launch must leave alone.
std::map<std::string, std::string> FilesOf(const std::string& root) {
  // Each value reads size@mtime-seconds.mtime-nanoseconds/ctime-nanoseconds, e.g. a 120-byte file
  // gives "120@<sec>.250/300". A folder that cannot be opened yields an empty map.
  std::map<std::string, std::string> out;
  DIR* dir = ::opendir(root.c_str());
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "web-view") continue;
    struct stat info {};
    // lstat describes a symlink itself rather than its target; an entry that vanished after
    // readdir is skipped.
    if (::lstat((root + "/" + name).c_str(), &info) != 0) continue;
    out[name] = std::to_string(info.st_size) + "@" + std::to_string(info.st_mtim.tv_sec) + "." +
                std::to_string(info.st_mtim.tv_nsec) + "/" + std::to_string(info.st_ctim.tv_nsec);
  }
  ::closedir(dir);
  return out;
}

// A launch counts as started once it has written non-empty content to application-info.json in its
// private folder, polled for up to 60 seconds.
bool Started(const TempDir& data) {
  return Eventually([&] { return !data.Read("private/application-info.json").empty(); }, 60s);
}

// Each test gets its own Xvfb. The test body's Background objects are destroyed when the body
// ends, before the fixture, so the programs are killed while the server still runs.
class DesktopLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    screen_ = VirtualScreen::Start();
    ASSERT_TRUE(screen_) << "Xvfb could not start";
  }
  std::unique_ptr<VirtualScreen> screen_;
};

TEST_F(DesktopLaunch, PublishesItselfAndASecondLaunchLeavesTheFirstAlone) {
  TempDir data("corvane-launch");
  std::string root = data.Path("private");
  Background first(kProgram, {}, DesktopEnv(root), data.Path("first.log"));
  ASSERT_TRUE(Started(data)) << data.Read("first.log");

  // The published info must name this very process and agree with application-path.txt on the
  // executable.
  auto info = base::ReadJson(data.Read("private/application-info.json"));
  ASSERT_TRUE(info) << data.Read("private/application-info.json");
  EXPECT_EQ(info->Get("product"), base::Json("corvane"));
  EXPECT_EQ(info->Get("platform"), base::Json("linux"));
  EXPECT_EQ(info->Get("pid").AsNumber(), first.pid());
  EXPECT_EQ(info->Get("executable").AsString(), data.Read("private/application-path.txt"));
  EXPECT_NE(info->Get("executable").AsString().find("corvane"), std::string::npos);
  struct stat mode {};
  ASSERT_EQ(::stat(data.Path("private/application-info.json").c_str(), &mode), 0);
  // Only the owner may read or write the published info.
  EXPECT_EQ(mode.st_mode & 0777, 0600u);
  ASSERT_TRUE(Eventually([] { return CountCorvaneWindows() == 1; }, 30s));

  // The snapshot is taken once the first window is up. The second launch must exit 0 within 20
  // seconds, change no top-level file, and leave the first running: Wait(500ms) must give nullopt.
  auto before = FilesOf(root);
  Background second(kProgram, {}, DesktopEnv(root), data.Path("second.log"));
  EXPECT_EQ(second.Wait(20s), std::optional<int>(0)) << data.Read("second.log");
  EXPECT_EQ(FilesOf(root), before);
  EXPECT_FALSE(first.Wait(500ms)) << "the first window ended";
  EXPECT_EQ(CountCorvaneWindows(), 1);
}

// Two distinct private folders must give two separate windows on the same screen.
TEST_F(DesktopLaunch, DifferentFoldersGiveTwoWindows) {
  TempDir data("corvane-launch");
  TempDir other("corvane-launch");
  Background first(kProgram, {}, DesktopEnv(data.Path("private")), data.Path("first.log"));
  Background second(kProgram, {}, DesktopEnv(other.Path("private")), other.Path("second.log"));
  ASSERT_TRUE(Started(data)) << data.Read("first.log");
  ASSERT_TRUE(Started(other)) << other.Read("second.log");
  EXPECT_TRUE(Eventually([] { return CountCorvaneWindows() == 2; }, 30s));
}

// SIGTERM must end the program with exit code 0 within 30 seconds, with no question asked in the
// meantime.
TEST_F(DesktopLaunch, TerminationEndsWithoutAskingAndKeepsTheState) {
  TempDir data("corvane-launch");
  std::string root = data.Path("private");
  Background app(kProgram, {}, DesktopEnv(root), data.Path("app.log"));
  ASSERT_TRUE(Started(data)) << data.Read("app.log");
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(30s), std::optional<int>(0)) << data.Read("app.log");
  // The unsaved new workspace is in the recovery file; the lock is free.
  EXPECT_FALSE(data.Read("private/recovery.json").empty());
  // A holder pid of 0 is expected once the lock is released.
  EXPECT_EQ(bridge::LockHolderPid(root), 0);
}

// No fixture here, so no Xvfb is started; each case sets DISPLAY for the child itself.
TEST(DesktopLaunchWithoutScreen, SaysSoAndFails) {
  // No screen at all, and a screen named that nothing serves.
  struct Case {
    const char* display;
    const char* says;
  };
  for (const Case& c : {Case{"", "데스크톱 창을 열 수 없습니다"}, Case{":987", "화면 :987에 연결하지 못해"}}) {
    TempDir data("corvane-launch");
    auto env = DesktopEnv(data.Path("private"));
    // An empty value removes DISPLAY from the child's environment, because Environment skips empty
    // values; ":987" gives it a display name no server answers.
    env["DISPLAY"] = c.display;
    Background app(kProgram, {}, env, data.Path("app.log"));
    // Each case must end with exit code 1 within 20 seconds, and the log must hold the case's
    // message.
    EXPECT_EQ(app.Wait(20s), std::optional<int>(1)) << c.display;
    EXPECT_NE(data.Read("app.log").find(c.says), std::string::npos) << data.Read("app.log");
    // Nothing was created for a window that never opened.
    struct stat info {};
    // stat must fail: the private folder was never created.
    EXPECT_NE(::stat(data.Path("private").c_str(), &info), 0) << c.display;
  }
}

}  // namespace
}  // namespace corvane::desktop::testing
