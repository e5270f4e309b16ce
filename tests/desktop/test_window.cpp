/*
 * Runs the program's frontend inside the test process on one shared Xvfb screen and one GTK main
 * loop, so tests can call its API, evaluate page script, take screenshots and answer GTK file
 * dialogs. World sets up the screen and a detached thread running gtk_init and a main loop once;
 * OnGtkThread hands work to the window thread through RunOnWindowThread and blocks until it has
 * run. TestWindow::Open builds the core, then the GtkHost and Frontend on the GTK thread, and
 * waits for the page's editor. The destructor shuts the host down and frees frontend and host on
 * that thread before closing the core.
 */
#include "test_window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <thread>

#include "app/test_support.h"

namespace corvane::desktop::testing {

namespace {

// The screen and the GTK thread live as long as the test program; the screen
// ends with the program's connection to it.
struct GtkWorld {
  // Null when Xvfb could not start; `ready` then stays false.
  std::unique_ptr<VirtualScreen> screen;
  std::thread thread;
  bool ready = false;
};

// The function-local static is initialised once, even when tests run it from several threads. The
// GtkWorld is never deleted, so its screen is not stopped at exit; the screen is started to end
// once its last client has gone.
GtkWorld& World() {
  static GtkWorld* world = [] {
    auto* w = new GtkWorld();
    // Tests only: the web process sandbox needs user namespaces that a
    // container may not grant.
    ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    w->screen = VirtualScreen::Start(/*until_last_client=*/true);
    if (!w->screen) return w;
    // The thread holds its own shared_ptr copy, so the slot outlives this lambda after the detach.
    auto started = std::make_shared<Slot<bool>>();
    w->thread = std::thread([started] {
      // If GTK cannot open the display, the slot gets false and no loop runs.
      if (!gtk_init_check(nullptr, nullptr)) {
        started->Put(false);
        return;
      }
      GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
      // The idle callback runs only once the main loop is dispatching, so `ready` true means work
      // sent to this thread will run. The raw slot pointer stays valid through the thread's own
      // copy.
      g_idle_add(
          [](gpointer data) {
            static_cast<Slot<bool>*>(data)->Put(true);
            return G_SOURCE_REMOVE;
          },
          started.get());
      g_main_loop_run(loop);
    });
    w->thread.detach();
    // Blocks until the GTK thread reports; no value counts as not ready.
    w->ready = started->Wait(base::Context::Background()).value_or(false);
    return w;
  }();
  return *world;
}

}  // namespace

// `fn` is captured by reference, which holds only because this call waits for `done` before
// returning.
void OnGtkThread(std::function<void()> fn) {
  auto done = std::make_shared<Slot<bool>>();
  RunOnWindowThread([&fn, done] {
    fn();
    done->Put(true);
  });
  (void)done->Wait(base::Context::Background());
}

namespace {

// Returns the last visible file chooser dialog whose title equals `title` exactly. Only the list
// is freed, not the widgets, so the pointer is used on the GTK thread.
GtkWidget* FindFileDialog(std::string_view title) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    auto* widget = GTK_WIDGET(it->data);
    const char* name = GTK_IS_FILE_CHOOSER_DIALOG(widget) ? gtk_window_get_title(GTK_WINDOW(widget)) : nullptr;
    if (name && title == name && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(windows);
  return found;
}

}  // namespace

// Waits up to 30 seconds for the dialog. With a path it puts that path in, waits until the chooser
// reports it, then accepts; without one it cancels. Returns false when the dialog never showed or
// the path never took.
bool AnswerFileDialog(std::string_view title, const std::optional<std::string>& path) {
  bool shown = Eventually(
      [&] {
        bool seen = false;
        OnGtkThread([&] { seen = FindFileDialog(title) != nullptr; });
        return seen;
      },
      std::chrono::seconds(30));
  if (!shown) return false;
  if (path) {
    OnGtkThread([&] {
      GtkWidget* dialog = FindFileDialog(title);
      if (!dialog) return;
      auto* chooser = GTK_FILE_CHOOSER(dialog);
      // A save dialog takes a new file as a folder and a typed name; an open
      // dialog selects an existing file.
      if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
        // For "/tmp/a/out.json", the folder is "/tmp/a" and the name "out.json".
        std::string folder = path->substr(0, path->find_last_of('/'));
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        gtk_file_chooser_set_current_name(chooser, path->substr(path->find_last_of('/') + 1).c_str());
      } else {
        gtk_file_chooser_set_filename(chooser, path->c_str());
      }
    });
    // The chooser loads the folder before the choice takes hold.
    bool chosen = Eventually(
        [&] {
          std::string current;
          OnGtkThread([&] {
            GtkWidget* dialog = FindFileDialog(title);
            char* name = dialog ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
            if (name) current = name;
            g_free(name);
          });
          // The chooser must report exactly the string that was given, so `path` has to be in the
          // form the chooser returns.
          return current == *path;
        },
        std::chrono::seconds(30));
    if (!chosen) return false;
  }
  OnGtkThread([&] {
    if (GtkWidget* dialog = FindFileDialog(title)) {
      // The dialog is looked up again, because it may have closed in the meantime.
      gtk_dialog_response(GTK_DIALOG(dialog), path ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    }
  });
  return true;
}

// Fails the test when the shared screen or GTK never came up. A non-empty `window_state` is
// written under private/ before the core opens.
std::unique_ptr<TestWindow> TestWindow::Open(FrontendOptions options, std::string_view window_state) {
  if (!World().ready) {
    ADD_FAILURE() << "no virtual screen with GTK (Xvfb missing?)";
    return nullptr;
  }
  auto window = std::unique_ptr<TestWindow>(new TestWindow());
  if (!window_state.empty()) window->data_.Write(std::string("private/") + kWindowStateFile, window_state);
  window->core_ = app::OpenCore(app::TestOptions(window->data_.Path("private")));
  if (!window->core_) return nullptr;
  // Test mode is forced on whatever the caller passed.
  options.test_mode = TestMode::kOn;
  // An evaluation sent before the page has loaded is never answered: probe
  // more often than the full time, yet leave a loaded machine room to answer.
  options.eval_wait = std::chrono::seconds(8);
  TestWindow* w = window.get();
  OnGtkThread([w, options] {
    auto closed = w->closed_;
    w->host_ = std::make_unique<GtkHost>(
        WindowOptions{.private_root = w->data_.Path("private"),
                      .test_mode = TestMode::kOn,
                      .on_closed = [closed] { closed->Put(true); }},
        w->window_);
    // The Frontend holds the core and the host; Bind routes the page's calls to its CallText and a
    // close request to BeforeClose. `bound` stays valid until the destructor resets frontend_.
    w->frontend_ = std::make_unique<Frontend>(*w->core_, *w->host_, w->window_, options);
    Frontend* bound = w->frontend_.get();
    w->host_->Bind(
        [bound](const base::Context& context, std::string_view method, std::string_view params) {
          return bound->CallText(context, method, params);
        },
        [bound] { return bound->BeforeClose(); });
  });
  // The shell is ready for a quit once its flush hook is there.
  if (!window->EvalEventually("typeof window.__apiFlush === 'function'", std::chrono::seconds(120))) {
    ADD_FAILURE() << "the page's editor did not load";
    return nullptr;
  }
  return window;
}

// All teardown of host and frontend runs on the GTK thread, host shutdown first; the core closes
// last, after both are gone.
TestWindow::~TestWindow() {
  if (host_) {
    OnGtkThread([this] {
      host_->Shutdown();
      frontend_.reset();
      host_.reset();
    });
  }
  if (core_) core_->Close();
}

// Each call gets its own 60-second deadline.
base::Result<Json> TestWindow::Call(std::string_view method, const Json& params) {
  return frontend_->Call(base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(60)), method,
                         params);
}

base::Result<Json> TestWindow::Eval(std::string_view expression) {
  return Call("__kiv_test_eval", Json::Object({{"expression", expression}}));
}

// Only a boolean true counts; errors and other values mean 'not yet' and are polled again.
bool TestWindow::EvalEventually(std::string_view expression, std::chrono::milliseconds timeout) {
  return Eventually(
      [&] {
        auto value = Eval(expression);
        return value && value->IsBool() && value->AsBool();
      },
      timeout);
}

// True once the host's on_closed callback has filled the slot before the deadline.
bool TestWindow::WaitClosed(std::chrono::milliseconds timeout) {
  return closed_->Wait(base::Context::Background(), base::Context::Clock::now() + timeout).has_value();
}

// Does nothing unless CORVANE_DESKTOP_ARTIFACTS names a folder; the picture goes to
// <folder>/<name>.png.
void TestWindow::SaveScreenshot(const std::string& name) {
  const char* folder = std::getenv("CORVANE_DESKTOP_ARTIFACTS");
  if (!folder || !*folder) return;
  std::string path = std::string(folder) + "/" + name + ".png";
  auto shot = Call("__kiv_test_screenshot", Json::Object({{"path", path}}));
  EXPECT_TRUE(shot) << (shot ? "" : shot.error().message);
}

}  // namespace corvane::desktop::testing
