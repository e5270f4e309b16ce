// The GTK window with its WebKit view: the Host the shell runs in. Internal
// to the desktop module; only the window's thread (the one that runs the GTK
// main loop) touches widgets, and every Host operation called from another
// thread is handed to it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "desktop/frontend.h"
#include "desktop/host.h"
#include "desktop/window_state.h"
#include "server/task_pool.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace corvane::desktop {

// Answers one page call on a worker thread: method and parameter text in,
// result text or the error's message out.
using PageHandler = std::function<base::Result<std::string>(const base::Context& context, std::string_view method,
                                                             std::string_view params)>;

struct WindowOptions {
  std::string private_root = {};  // web storage and caches live in <root>/web-view
  TestMode test_mode = TestMode::kOff;
  // Runs on the window's thread once the window is destroyed; none ends the
  // GTK main loop.
  std::function<void()> on_closed = {};
};

class GtkHost : public Host {
 public:
  // Builds the window and loads the page; call on the window's thread after
  // gtk_init. `window` ends when the window is gone.
  GtkHost(const WindowOptions& options, base::Context window);
  ~GtkHost() override;

  // Page calls go to `handler` from now on; before-close asks `before_close`
  // (true keeps the window open). Call before the main loop runs.
  void Bind(PageHandler handler, std::function<bool()> before_close);
  // Ends waits on the window and waits for page calls in flight. Call on the
  // window's thread once the main loop has ended.
  void Shutdown();

  void Show() override;
  bool Visible() override;
  void RunScript(std::string script) override;
  void Quit() override;
  base::Status RequestClose() override;
  base::Status SetClipboard(std::string text) override;
  Choice SaveDialog(const base::Context& context, std::string_view title, std::string_view suggested) override;
  Choice OpenFileDialog(const base::Context& context, std::string_view title, std::string_view filter_name,
                        std::string_view patterns) override;
  Choice FolderDialog(const base::Context& context, std::string_view title, CreateFolders create) override;
  void Warn(std::string message) override;

  base::Status Screenshot(const base::Context& context, const std::string& path) override;

  // Called from the web view's signal handlers (window thread).
  void OnPageCall(std::string method, std::string params, std::function<void(base::Result<std::string>)> reply);
  bool OnDeleteEvent();
  void OnDestroyed();
  void OnConfigured();
  void OnStateChanged(bool maximized);

  // The window's place now: its last frame while not maximized, and whether
  // it is maximized. Window thread only.
  WindowState CurrentState() const { return state_; }
  void OpenInBrowser(std::string url);

 private:
  GtkWidget* BuildMenu();
  void SaveState();
  Choice RunFileDialog(const base::Context& context, int action, std::string title, std::string suggested,
                       std::string filter_name, std::string patterns, CreateFolders create);

  const WindowOptions options_;
  const base::Context window_;
  GtkWidget* window_widget_ = nullptr;
  bool destroyed_ = false;
  // Kept up to date from the window's configure and state events and written
  // to the private data folder when the window goes.
  WindowState state_;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  PageHandler handler_;
  std::function<bool()> before_close_;
  // Set false on destruction: hand-overs queued for the window's thread
  // check it before touching anything.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  server::TaskPool calls_{64};
};

// Runs `fn` on the window's thread: at once when called there, otherwise
// queued to its main loop.
void RunOnWindowThread(std::function<void()> fn);

// Whether the machine has a GPU that WebKit could composite on; without one
// the window paints in software (web_view.cpp).
bool HasRenderNode();

// Creates the web view in `window` for the embedded page (web_view.cpp).
WebKitWebView* CreateWebView(GtkHost& host, const WindowOptions& options, WebKitWebContext** context_out);

}  // namespace corvane::desktop
