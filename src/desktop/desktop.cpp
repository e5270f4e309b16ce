// Desktop start-up and shutdown: the single-instance lock, the core, the
// window and its start-up files, termination signals, and the order in which
// everything ends.
#include "desktop/desktop.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/app.h"
#include "base/executable.h"
#include "base/json.h"
#include "bridge/bridge.h"
#include "bridge/client.h"
#include "bridge/instance.h"
#include "desktop/frontend.h"
#include "desktop/gtk_host.h"
#include "platform/os.h"

namespace corvane::desktop {

namespace {

void PrintError(std::string_view message) {
  std::string line = base::WriteJson(base::Json::Object({{"error", message}})) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string Folder(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The Git shipped beside the program, when there is one; otherwise the
// system's Git is used.
app::Options CoreOptions(const std::string& root, const std::string& executable) {
  app::Options options{.private_root = root, .script_executable = executable};
  std::string git_folder = Folder(executable) + "/git";
  struct stat info {};
  if (::stat((git_folder + "/bin/git").c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    options.git_executable = git_folder + "/bin/git";
    options.git_folder = git_folder;
  }
  return options;
}

bool TestModeOn() {
  const char* value = std::getenv("CORVANE_TEST_MODE");
  return value && std::string_view(value) == "1";
}

// The files other processes read to find the running application: its
// executable and its status. Write errors are ignored; a locator then falls
// back to its other places.
void WriteStartupFiles(const std::string& root, const std::string& executable, Frontend& frontend) {
  (void)platform::WriteFileAtomic(root + "/application-path.txt", executable);
  (void)platform::WriteFileAtomic(root + "/application-info.json", base::WriteJson(frontend.Status()));
}

struct Session {
  std::string root;
  std::string executable;
  GtkHost* host;
  Frontend* frontend;
  std::unique_ptr<bridge::Server> bridge = nullptr;
};

gboolean OnTerminate(gpointer data) {
  auto* session = static_cast<Session*>(data);
  // No one can answer a question now: the recovery file keeps unsaved work.
  session->frontend->ApproveWithoutAsking();
  session->host->Quit();
  return G_SOURCE_CONTINUE;
}

gboolean OnShowRequest(gpointer data) {
  static_cast<Session*>(data)->host->Show();
  return G_SOURCE_CONTINUE;
}

gboolean OnStarted(gpointer data) {
  auto* session = static_cast<Session*>(data);
  // Other processes reach this window's table through the bridge; a window
  // that cannot serve it ends (the shutdown then closes the core).
  Frontend* frontend = session->frontend;
  auto server = bridge::Server::Start(session->root, [frontend](const base::Context& context, std::string_view method,
                                                                const base::Json& params) {
    return frontend->Call(context, method, params);
  });
  if (!server) {
    PrintError(server.error().message);
    frontend->ApproveWithoutAsking();
    session->host->Quit();
    return G_SOURCE_REMOVE;
  }
  session->bridge = std::move(*server);
  WriteStartupFiles(session->root, session->executable, *frontend);
  return G_SOURCE_REMOVE;
}

// Without a GPU the page paints in software and nothing in the window draws
// with OpenGL, yet GTK's start-up would still probe every X visual through
// Mesa's software rasterizer: about 150 ms before the window can start its
// web process. GTK then skips it, unless the user set GDK_GL themselves.
void SkipGtkGl() {
  if (HasRenderNode() || g_getenv("GDK_GL")) return;
  g_setenv("GDK_GL", "disable", TRUE);
  // WebKit notes the GL that GTK went without; that is the plan here, not a
  // fault to show on the terminal at every start.
  g_log_set_handler(
      nullptr, G_LOG_LEVEL_WARNING,
      [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
        if (message && g_str_has_prefix(message, "Disabled hardware acceleration because GTK failed to initialize GL")) {
          return;
        }
        g_log_default_handler(domain, level, message, nullptr);
      },
      nullptr);
}

}  // namespace

int RunDesktop() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) {
    PrintError("화면(DISPLAY 또는 WAYLAND_DISPLAY)이 없어 데스크톱 창을 열 수 없습니다. 명령 목록은 corvane help");
    return 1;
  }
  // GDK_GL stays set for the process's life: the window starts other programs
  // (the browser, Git, script workers) with environments of their own choosing.
  SkipGtkGl();
  // A screen named but not reachable (a closed session, a forwarded display
  // that is gone) ends here too, before anything is created.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::string named = display && *display ? std::string(display) : std::string(wayland ? wayland : "");
    PrintError("화면 " + named + "에 연결하지 못해 데스크톱 창을 열 수 없습니다. DISPLAY를 확인하세요. 명령 목록은 corvane help");
    return 1;
  }
  g_set_application_name("Corvane");
  gtk_window_set_default_icon_name("corvane");
  std::string root = app::DefaultPrivateRoot();
  if (root.empty()) {
    PrintError("개인 데이터 폴더를 정할 수 없습니다. CORVANE_USER_DATA를 설정하세요");
    return 1;
  }
  if (auto made = platform::MakeFolders(root, 0700); !made) {
    PrintError(made.error().message);
    return 1;
  }
  if (char* resolved = ::realpath(root.c_str(), nullptr)) {
    root = resolved;
    std::free(resolved);
  }
  // One window per folder: a second launch asks the first to show itself
  // and leaves without creating or changing anything, over the bridge or,
  // while the first has not published its bridge yet, with SIGUSR2 to the
  // lock's holder (SIGUSR1 is taken: the JavaScript engine's collector uses
  // it). Until the main loop handles that signal, it must not end this
  // process.
  ::signal(SIGUSR2, SIG_IGN);
  auto probe = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(5));
  if (bridge::Request(probe, root, "__kiv_show", base::Json::Object())) return 0;
  auto lock = bridge::InstanceLock::Acquire(root);
  if (!lock) {
    if (long holder = bridge::LockHolderPid(root); holder > 0) {
      ::kill(static_cast<pid_t>(holder), SIGUSR2);
      return 0;
    }
    PrintError(lock.error().message);
    return 1;
  }
  // The window first: building it starts WebKit's web process, which then
  // gets ready while the core loads its state. No page call can arrive
  // before the main loop runs, by which time the page is bound.
  base::Context window = base::Context::WithCancel(base::Context::Background());
  TestMode mode = TestModeOn() ? TestMode::kOn : TestMode::kOff;
  auto host = std::make_unique<GtkHost>(WindowOptions{.private_root = root, .test_mode = mode}, window);

  std::string executable = base::ExecutablePath();
  auto made = app::App::New(CoreOptions(root, executable));
  if (!made) {
    PrintError(made.error().message);
    return 1;
  }
  std::unique_ptr<app::App> core = std::move(*made);
  auto frontend = std::make_unique<Frontend>(*core, *host, window,
                                             FrontendOptions{.test_mode = mode, .executable = executable});
  Frontend* bound = frontend.get();
  host->Bind(
      [bound](const base::Context& context, std::string_view method, std::string_view params) {
        return bound->CallText(context, method, params);
      },
      [bound] { return bound->BeforeClose(); });

  Session session{root, executable, host.get(), frontend.get()};
  guint sources[] = {
      g_unix_signal_add(SIGTERM, OnTerminate, &session),
      g_unix_signal_add(SIGHUP, OnTerminate, &session),
      g_unix_signal_add(SIGINT, OnTerminate, &session),
      g_unix_signal_add(SIGUSR2, OnShowRequest, &session),
  };
  g_idle_add(OnStarted, &session);
  gtk_main();
  for (guint source : sources) g_source_remove(source);

  // The window is gone: stop serving other processes, end the waits on the
  // window, let page calls finish; then the core cancels its jobs, stops the
  // mock server and persists.
  if (session.bridge) session.bridge->Close();
  host->Shutdown();
  frontend.reset();
  core->Close();
  host.reset();
  return 0;
}

}  // namespace corvane::desktop
