// The local app bridge, server side: the running desktop application answers
// other processes of the same user (the `rpc` command, MCP on standard
// streams, `maintenance`, a second launch) over a loopback HTTP server. Each
// call is one `POST /rpc` carrying {"method", "params"} and a bearer token that
// is published only in `native-bridge.json` inside the private data folder.
//
// The desktop window starts one Server with the core and its window hooks
// after taking the single-instance lock (instance.h), and closes it before it
// closes the core.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace corvane::app {
class App;
}  // namespace corvane::app

namespace corvane::bridge {

using base::Json;

// Files of the private data folder that the bridge reads or writes.
inline constexpr std::string_view kInfoFile = "native-bridge.json";
inline constexpr std::string_view kMaintenanceFile = "maintenance.json";
inline constexpr std::string_view kApplicationPathFile = "application-path.txt";

inline constexpr std::string_view kAlreadyRunning = "Corvane가 이미 실행 중입니다";

// Answers one bridge call: (context, method, params object) -> value or error.
// Called concurrently from the server's request threads; must be thread-safe.
// The context ends when the client goes away or the server closes.
using Handler =
    std::function<base::Result<Json>(const base::Context& context, std::string_view method, const Json& params)>;

// The connection record, `native-bridge.json`.
struct Info {
  std::string url;    // "http://127.0.0.1:<port>"
  std::string token;  // 64 lower-case hexadecimal digits
  long long pid = 0;  // the serving process
  std::string version;
};

// What the desktop window does for the bridge's window-side methods. Each is
// called on a bridge request thread (never the GUI thread): it must hand the
// work to the GUI thread itself and may block until it is done. Any may be
// empty.
struct WindowHooks {
  // `__kiv_show`: show, raise and focus the window.
  std::function<void()> show;
  // `__kiv_prepare_maintenance`: run a quit attempt (flush the page, ask
  // save/discard/cancel when dirty) and wait until it completes or `context`
  // ends. True when the user let the application quit; the window then closes
  // on its own. Empty: the request is declined.
  std::function<base::Result<bool>(const base::Context& context)> prepare_quit;
  // Whether the window is shown now, for the status object. Empty: true.
  std::function<bool()> visible;
  // Any other method the window answers itself (its automation methods,
  // clipboard and dialogs): returns false in `handled` to pass the call on
  // to the core. Empty: every other method goes to the core.
  std::function<base::Result<Json>(const base::Context& context, std::string_view method, const Json& params,
                                   bool& handled)>
      shell;
};

// The `__kiv_status` object: product "corvane", name, version, this
// executable's path, this process's pid, platform "linux", the core's
// `dirty` flag, `visible` and `ready`. Also written as application-info.json.
Json StatusObject(app::App& app, bool visible);

// The handler the desktop window serves: `__kiv_status`, `__kiv_show` and
// `__kiv_prepare_maintenance` answered through `hooks`, then hooks.shell, then
// the core's Call with the same context, method and params. `app` must
// outlive every use of the handler.
Handler AppHandler(app::App& app, WindowHooks hooks);

class Server {
 public:
  // Publishes a bridge for the private data folder `root` (created owner-only
  // when missing): fails with kAlreadyRunning when another instance already
  // answers there; otherwise listens on 127.0.0.1 on a system-chosen port,
  // writes native-bridge.json (owner read/write, replaced atomically) and
  // serves `handler` on background threads until Close.
  static base::Result<std::unique_ptr<Server>> Start(std::string_view root, Handler handler);
  // The same with AppHandler(app, hooks).
  static base::Result<std::unique_ptr<Server>> Start(std::string_view root, app::App& app, WindowHooks hooks);

  ~Server();  // Close()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Stops serving, allowing 1 second for calls in flight (their contexts end
  // then), and removes native-bridge.json unless a newer instance has already
  // replaced it. Returns once every handler call has returned, so it must not
  // be called from a handler. Safe to call more than once.
  void Close();

  const Info& info() const { return info_; }
  // The private data folder, absolute with symbolic links resolved.
  const std::string& root() const { return root_; }

  struct State;

 private:
  Server() = default;
  std::unique_ptr<State> state_;
  Info info_;
  std::string root_;
};

}  // namespace corvane::bridge
