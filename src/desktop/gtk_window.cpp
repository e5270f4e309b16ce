// The window around the web view: title, size, the help menu, the close
// hook, dialogs, the clipboard and the hand-over of page calls to worker
// threads so that the window's thread never blocks.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <thread>
#include <vector>

#include "base/version.h"
#include "desktop/gtk_host.h"
#include "platform/process.h"

namespace corvane::desktop {

namespace {

// The text a page call gets back at once when calls_ refuses to start another one.
constexpr std::string_view kBusyMessage = "앱이 다른 요청을 처리하는 중입니다. 잠시 후 다시 시도하세요";
// RequestClose answers with this when the window is gone or not yet realized.
constexpr std::string_view kNoWindowMessage = "검사 앱의 기본 창을 찾지 못했습니다";

// Casts a typed handler to the GCallback that g_signal_connect takes; GLib calls it with the
// signal's own arguments, so the handler's parameters must match that signal.
template <typename F>
GCallback Callback(F* fn) {
  return reinterpret_cast<GCallback>(fn);
}

// Source body for RunOnWindowThread: runs the boxed function once, and G_SOURCE_REMOVE drops the
// source, after which GLib frees the box through DeleteBoxed.
gboolean RunBoxed(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void DeleteBoxed(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Runs `fn` on the window's thread and waits for its answer, or for the
// window to go away (nullopt then).
template <typename T>
std::optional<T> AskWindowThread(const base::Context& window, std::function<T()> fn) {
  // On the window's thread, posting and then waiting would never return, because the queued work
  // runs only after this thread gets back to the main loop; so fn runs inline.
  if (g_main_context_is_owner(nullptr)) return fn();
  // Shared so the queued lambda keeps the slot alive even after Wait has given up and this call
  // has returned; its late Put then lands in a slot nobody reads.
  auto slot = std::make_shared<Slot<T>>();
  RunOnWindowThread([slot, fn = std::move(fn)] { slot->Put(fn()); });
  // Returns nullopt once window_ is cancelled (OnDestroyed, Shutdown), so a caller never hangs on
  // a window whose queue will no longer run.
  return slot->Wait(window);
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) { return static_cast<GtkHost*>(data)->OnDeleteEvent(); }
gboolean OnConfigure(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkHost*>(data)->OnConfigured();
  // FALSE lets GTK go on handling the configure event itself.
  return FALSE;
}
gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  // Each state event carries the whole new state, so the flag is re-read from it rather than
  // toggled.
  static_cast<GtkHost*>(data)->OnStateChanged(event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED);
  return FALSE;
}

// The usable areas of the monitors, the primary first.
std::vector<Rect> WorkAreas() {
  std::vector<Rect> areas;
  GdkDisplay* display = gdk_display_get_default();
  // With no display the list stays empty.
  if (!display) return areas;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  auto add = [&areas](GdkMonitor* monitor) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // A monitor with an empty work area is left out of the list.
    if (area.width > 0 && area.height > 0) areas.push_back({area.x, area.y, area.width, area.height});
  };
  // The primary goes first and the loop skips it, so it is listed once: primary B with monitors A,
  // B gives [B, A].
  if (primary) add(primary);
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor && monitor != primary) add(monitor);
  }
  return areas;
}
void OnDestroy(GtkWidget*, gpointer data) { static_cast<GtkHost*>(data)->OnDestroyed(); }

// The optional call `?.()` does nothing when the page has not defined __apiHelp.
void OnHelp(GtkMenuItem*, gpointer data) { static_cast<GtkHost*>(data)->RunScript("window.__apiHelp?.()"); }

}  // namespace

// GLib owns the heap box from here and frees it after the call; if the caller already owns the
// default context, g_main_context_invoke_full runs fn at once instead of queueing it.
void RunOnWindowThread(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, RunBoxed, new std::function<void()>(std::move(fn)),
                             DeleteBoxed);
}

GtkHost::GtkHost(const WindowOptions& options, base::Context window) : options_(options), window_(std::move(window)) {
  window_widget_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gwindow = GTK_WINDOW(window_widget_);
  gtk_window_set_title(gwindow, "Corvane");
  // Where the user left it last time, fitted onto today's screens.
  state_ = PlaceWindow(LoadWindowState(options_.private_root), WorkAreas());
  // Set before the first show: GTK applies the default size only when the window is first mapped.
  gtk_window_set_default_size(gwindow, state_.frame.width, state_.frame.height);
  gtk_window_move(gwindow, state_.frame.x, state_.frame.y);
  // state_.frame holds the unmaximized frame used above, so leaving maximized returns to it.
  if (state_.maximized) gtk_window_maximize(gwindow);
  GdkGeometry geometry{};
  geometry.min_width = kMinWidth;
  geometry.min_height = kMinHeight;
  gtk_window_set_geometry_hints(gwindow, nullptr, &geometry, GDK_HINT_MIN_SIZE);

  // CreateWebView hands back its WebKitWebContext through web_context_; this host holds it and
  // releases it in the destructor.
  view_ = CreateWebView(*this, options_, &web_context_);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The menu bar keeps its natural height; the view expands and fills the rest of the box.
  gtk_box_pack_start(GTK_BOX(box), BuildMenu(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_widget_), box);
  // Every handler gets this host as data; the destructor disconnects them all by that data, so
  // none runs on a freed host.
  g_signal_connect(window_widget_, "delete-event", Callback(OnDelete), this);
  g_signal_connect(window_widget_, "destroy", Callback(OnDestroy), this);
  g_signal_connect(window_widget_, "configure-event", Callback(OnConfigure), this);
  g_signal_connect(window_widget_, "window-state-event", Callback(OnWindowState), this);
  // Held until this host ends, so that a window destroyed by its close
  // is never touched after it was freed.
  g_object_ref(window_widget_);
  gtk_widget_show_all(window_widget_);
}

// The order matters: alive_ goes false first, so work still queued for the window thread does
// nothing; handlers come off before gtk_widget_destroy, so OnDestroyed is not run from inside the
// destructor; the constructor's extra reference goes last.
GtkHost::~GtkHost() {
  *alive_ = false;
  g_signal_handlers_disconnect_by_data(window_widget_, this);
  // After a user close, OnDestroyed has already saved the state and the widget is destroyed; only
  // otherwise is the state saved and the window destroyed here.
  if (!destroyed_) {
    SaveState();
    gtk_widget_destroy(window_widget_);
  }
  g_object_unref(window_widget_);
  if (web_context_) g_object_unref(web_context_);
}

GtkWidget* GtkHost::BuildMenu() {
  GtkWidget* bar = gtk_menu_bar_new();
  GtkWidget* help = gtk_menu_item_new_with_label("도움말");
  GtkWidget* menu = gtk_menu_new();
  std::string label = std::string(base::kProgramName) + " " + std::string(base::kProgramVersion) + " · 사용 안내";
  GtkWidget* guide = gtk_menu_item_new_with_label(label.c_str());
  g_signal_connect(guide, "activate", Callback(OnHelp), this);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), guide);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(help), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), help);
  return bar;
}

// Until Bind runs, page calls are refused with a preparing message and delete-event lets the
// window close unasked.
void GtkHost::Bind(PageHandler handler, std::function<bool()> before_close) {
  handler_ = std::move(handler);
  before_close_ = std::move(before_close);
}

// Cancelling window_ ends every call context derived from it; WaitIdle then waits for the running
// page calls to return.
void GtkHost::Shutdown() {
  window_.Cancel();
  calls_.WaitIdle();
}

void GtkHost::OnPageCall(std::string method, std::string params,
                         std::function<void(base::Result<std::string>)> reply) {
  // The reply runs on the window thread and only while the host lives; the lambda holds its own
  // copy of alive_, so the check stays valid after the host is gone.
  auto alive = alive_;
  auto deliver = [alive, reply](base::Result<std::string> answer) {
    RunOnWindowThread([alive, reply, answer = std::move(answer)] {
      if (*alive) reply(answer);
    });
  };
  // Refusals reply directly on the calling thread, with no hop through the queue.
  if (!handler_) return reply(base::Fail("앱을 준비하는 중입니다"));
  // Each call gets a child context of window_, so closing the window cancels calls in progress.
  base::Context context = base::Context::WithCancel(window_);
  // The handler runs on calls_, keeping the window thread free; Run answers false when it takes no
  // more work, and the page then gets the busy message.
  bool started = calls_.Run([this, context, method = std::move(method), params = std::move(params), deliver] {
    deliver(handler_(context, method, params));
  });
  if (!started) reply(base::Fail(std::string(kBusyMessage)));
}

void GtkHost::OnConfigured() {
  // A maximized window keeps the frame it will return to.
  if (state_.maximized || !gtk_widget_get_visible(window_widget_)) return;
  GtkWindow* gwindow = GTK_WINDOW(window_widget_);
  // Read back in GTK's own window terms, the same that the constructor passes to gtk_window_move
  // and gtk_window_set_default_size.
  gtk_window_get_position(gwindow, &state_.frame.x, &state_.frame.y);
  gtk_window_get_size(gwindow, &state_.frame.width, &state_.frame.height);
}

void GtkHost::OnStateChanged(bool maximized) { state_.maximized = maximized; }

void GtkHost::SaveState() {
  // The place for next time; a failed write only costs the default place.
  if (!options_.private_root.empty()) (void)SaveWindowState(options_.private_root, state_);
}

// Runs when GTK destroys the window: destroyed_ stops the destructor from destroying it again, and
// cancelling window_ wakes every AskWindowThread waiter and ends running page calls. Without
// on_closed the GTK main loop ends.
void GtkHost::OnDestroyed() {
  // The place for next time; a failed write only costs the default place.
  SaveState();
  destroyed_ = true;
  *alive_ = false;  // nothing queued for the window touches it any more
  window_.Cancel();
  if (options_.on_closed) {
    options_.on_closed();
  } else {
    gtk_main_quit();
  }
}

// True keeps the window open, because the close hook has taken the close over; with no hook, false
// lets GTK destroy the window.
bool GtkHost::OnDeleteEvent() { return before_close_ ? before_close_() : false; }

void GtkHost::OpenInBrowser(std::string url) {
  // Through the process layer, never a shell: the link is one argument. The
  // opener may wait for the browser, so it gets a thread of its own that no
  // shutdown waits for.
  std::thread([url = std::move(url)] {
    platform::ProcessOptions process;
    // A fixed path, so PATH does not choose the opener.
    process.program = "/usr/bin/xdg-open";
    process.arguments = {url};
    process.environment = platform::InheritEnvironment(
        {"PATH", "HOME", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "XDG_CURRENT_DESKTOP",
         "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "DBUS_SESSION_BUS_ADDRESS", "BROWSER", "LANG", "LC_ALL"});
    // Output is dropped and the result ignored: a failed open stays silent.
    process.stdout_mode = platform::StreamMode::kDiscard;
    process.stderr_mode = platform::StreamMode::kDiscard;
    (void)platform::RunProcess(base::Context::Background(), process);
  }).detach();
}

// Posted even from the window thread; from Warn it runs inline there. Deiconify restores a
// minimized window before present raises and focuses it.
void GtkHost::Show() {
  auto alive = alive_;
  RunOnWindowThread([this, alive] {
    if (!*alive) return;
    gtk_widget_show(window_widget_);
    gtk_window_deiconify(GTK_WINDOW(window_widget_));
    gtk_window_present(GTK_WINDOW(window_widget_));
  });
}

bool GtkHost::Visible() {
  auto alive = alive_;
  auto visible = AskWindowThread<bool>(window_, [this, alive] {
    if (!*alive || !gtk_widget_get_mapped(window_widget_)) return false;
    GdkWindow* gdk = gtk_widget_get_window(window_widget_);
    return gdk && !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
  });
  // A window that goes away before answering counts as not visible.
  return visible.value_or(false);
}

void GtkHost::RunScript(std::string script) {
  auto alive = alive_;
  RunOnWindowThread([this, alive, script = std::move(script)] {
    if (!*alive) return;
    // No cancellable and no callback: the script's result and errors are never seen here.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

void GtkHost::Quit() {
  auto alive = alive_;
  RunOnWindowThread([this, alive] {
    // gtk_window_close sends delete-event like the close button, so the close hook runs again for
    // this close.
    if (*alive) gtk_window_close(GTK_WINDOW(window_widget_));
  });
}

// Unlike Quit, this reports whether the window could be reached; an unrealized window has no
// GdkWindow to address the event to.
base::Status GtkHost::RequestClose() {
  auto alive = alive_;
  auto found = AskWindowThread<bool>(window_, [this, alive] {
    if (!*alive || !gtk_widget_get_realized(window_widget_)) return false;
    // A delete event as the window manager sends it, posted to the queue.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    // The event holds its own reference on the GdkWindow; gdk_event_put queues a copy, so
    // gdk_event_free releases the local event and that reference at once.
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window_widget_)));
    event->any.send_event = TRUE;
    gdk_event_put(event);
    gdk_event_free(event);
    return true;
  });
  if (!found.value_or(false)) return base::Fail(std::string(kNoWindowMessage));
  return base::Ok();
}

base::Status GtkHost::SetClipboard(std::string text) {
  auto alive = alive_;
  auto done = AskWindowThread<bool>(window_, [alive, text = std::move(text)] {
    if (!*alive) return false;
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    // gtk_clipboard_store asks a clipboard manager to keep the text after the program exits; true
    // means only that GTK took the text.
    gtk_clipboard_store(clipboard);
    return true;
  });
  if (!done.value_or(false)) return base::Fail("클립보드에 복사하지 못했습니다");
  return base::Ok();
}

// The dialog is modal to the window but not run with gtk_dialog_run, so the window thread keeps
// running and the work returns once it is shown.
void GtkHost::Warn(std::string message) {
  auto alive = alive_;
  RunOnWindowThread([this, alive, message = std::move(message)] {
    if (!*alive) return;
    // Already on the window thread, so Show's posted work runs inline and the window is mapped
    // before the dialog is parented on it.
    Show();
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_widget_), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                               GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Corvane");
    // Any response, including closing the dialog, destroys it.
    g_signal_connect(dialog, "response", Callback(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  });
}

}  // namespace corvane::desktop
