// A real window for tests: the GTK main loop on a thread of its own under a
// virtual screen, one window with its core and bound front-end object, and
// calls made the way the local bridge makes them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "base/json.h"
#include "desktop/frontend.h"
#include "desktop/gtk_host.h"
#include "screen.h"
#include "testing/temp_dir.h"

namespace corvane::desktop::testing {

using base::Json;

class TestWindow {
 public:
  // Opens a window in automation mode on a fresh private data folder and
  // waits until the page's editor has loaded (nullptr, with a test failure,
  // when it does not). A non-empty `window_state` is put in the folder as the
  // remembered window place before the window is built.
  static std::unique_ptr<TestWindow> Open(FrontendOptions options = {}, std::string_view window_state = {});
  ~TestWindow();

  base::Result<Json> Call(std::string_view method, const Json& params = Json::Object());
  // The page's value of `expression` (awaited when it is a promise).
  base::Result<Json> Eval(std::string_view expression);
  // Waits until `expression` evaluates to true in the page.
  bool EvalEventually(std::string_view expression, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Waits until the window has been destroyed by its own close.
  bool WaitClosed(std::chrono::milliseconds timeout);
  void SaveScreenshot(const std::string& name);

  app::App& core() { return *core_; }
  Frontend& frontend() { return *frontend_; }
  GtkHost& host() { return *host_; }
  const ::corvane::testing::TempDir& data() const { return data_; }

 private:
  TestWindow() = default;
  ::corvane::testing::TempDir data_{"corvane-desktop"};
  std::unique_ptr<app::App> core_;
  base::Context window_ = base::Context::WithCancel(base::Context::Background());
  std::unique_ptr<GtkHost> host_;
  std::unique_ptr<Frontend> frontend_;
  std::shared_ptr<Slot<bool>> closed_ = std::make_shared<Slot<bool>>();
};

// Runs `fn` on the GTK thread and waits for it.
void OnGtkThread(std::function<void()> fn);

// Answers the open file dialog titled `title` as a user would: chooses
// `path` and confirms, or cancels when `path` is nullopt. False when no such
// dialog appeared within 30 seconds.
bool AnswerFileDialog(std::string_view title, const std::optional<std::string>& path);

}  // namespace corvane::desktop::testing
