// Test helpers for the desktop window: a virtual X screen of the test's own,
// and background processes of the built program on it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::desktop::testing {

// An Xvfb server on a free display number, stopped with this object. Start
// sets DISPLAY for this process and for the children it starts. A screen
// made `until_last_client` also ends by itself once its last client has gone:
// for a screen that lives as long as the test program, whose connection ends
// with it, so no server outlives the run.
class VirtualScreen {
 public:
  static std::unique_ptr<VirtualScreen> Start(bool until_last_client = false);
  ~VirtualScreen();
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A program started in the background with its output appended to `log`;
// killed and reaped when this object ends unless it ended before.
class Background {
 public:
  Background(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, const std::string& log);
  ~Background();
  pid_t pid() const { return pid_; }
  void Signal(int signal);
  // The exit code once the program ended within `timeout` (-1 when it ended
  // by a signal); nullopt while it still runs.
  std::optional<int> Wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Polls `condition` every 50 ms until it holds or `timeout` passes.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// How many top-level windows titled "Corvane" the screen has.
int CountCorvaneWindows();

// Where the X server has the window titled "Corvane": x, y, width, height.
struct ScreenFrame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenFrame&) const = default;
};
std::optional<ScreenFrame> CorvaneWindowFrame();

}  // namespace corvane::desktop::testing
