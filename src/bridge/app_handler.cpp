// The bridge's method table on the desktop side: the window-side methods
// through the window's hooks, everything else to the core.
#include <unistd.h>

#include "app/app.h"
#include "base/executable.h"
#include "base/version.h"
#include "bridge/bridge.h"

namespace corvane::bridge {

// dirty comes from a new core snapshot on every call, so each status reflects the core at request
// time; ready is a constant true.
Json StatusObject(app::App& app, bool visible) {
  return Json::Object({
      {"product", "corvane"},
      {"name", base::kProgramName},
      {"version", base::kProgramVersion},
      {"executable", base::ExecutablePath()},
      {"pid", static_cast<long long>(::getpid())},
      {"platform", "linux"},
      {"dirty", app.Snapshot().Get("dirty").AsBool()},
      {"visible", visible},
      {"ready", true},
  });
}

Handler AppHandler(app::App& app, WindowHooks hooks) {
  // hooks are moved into the closure and app is held by reference, so every copy of the handler
  // uses the same core.
  return [&app, hooks = std::move(hooks)](const base::Context& context, std::string_view method,
                                          const Json& params) -> base::Result<Json> {
    if (method == "__kiv_status") return StatusObject(app, hooks.visible ? hooks.visible() : true);
    if (method == "__kiv_show") {
      if (hooks.show) hooks.show();
      return Json(true);
    }
    if (method == "__kiv_prepare_maintenance") {
      if (!hooks.prepare_quit) return Json::Object({{"accepted", false}});
      // When prepare_quit fails, for instance because its context ended, the call ends with that
      // error instead of an accepted field.
      TRY_ASSIGN(bool accepted, hooks.prepare_quit(context));
      return Json::Object({{"accepted", accepted}});
    }
    // The shell sees every method except the three above, and sees it before the core. When
    // handled stays false its answer is discarded, so it may return anything then.
    if (hooks.shell) {
      bool handled = false;
      auto answer = hooks.shell(context, method, params, handled);
      if (handled) return answer;
    }
    return app.Call(context, method, params);
  };
}

}  // namespace corvane::bridge
