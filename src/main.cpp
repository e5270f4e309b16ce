// The corvane executable. It links only what every mode needs and answers the
// cheap commands itself, so a script worker or `--version` starts in
// milliseconds; the rest of the program lives in modules opened on demand.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/executable.h"
#include "base/json.h"
#include "base/version.h"
#include "command/command.h"
#include "scripting/worker.h"
#include "scripting/zygote_protocol.h"

namespace {

void Print(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

void PrintError(std::string_view message) {
  using corvane::base::Json;
  Print(stderr, corvane::base::WriteJson(Json::Object({{"error", message}})) + "\n");
}

std::string ModulePath(std::string_view name) {
  std::string exe = corvane::base::ExecutablePath();
  auto slash = exe.find_last_of('/');
  return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/" + std::string(name);
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// Opens the desktop module and runs the window until it closes. Without a
// screen the GUI libraries are not even loaded.
int RunDesktop() {
  if (!HasDisplay()) {
    PrintError("화면(DISPLAY 또는 WAYLAND_DISPLAY)이 없어 데스크톱 창을 열 수 없습니다. 명령 목록은 corvane help");
    return 1;
  }
  std::string path = ModulePath("libcorvane-desktop.so");
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    PrintError(std::string("데스크톱 모듈을 열지 못했습니다: ") + ::dlerror());
    return 1;
  }
  using Entry = int (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(module, "corvane_desktop_run"));
  if (!entry) {
    PrintError("데스크톱 모듈이 올바르지 않습니다: " + path);
    return 1;
  }
  return entry();
}

// Opens the application module and hands it the arguments (without the
// program name). Returns the exit code; `handled` false means "not a command".
int RunModule(int argc, char** argv, bool& handled) {
  std::string path = ModulePath("libcorvane-app.so");
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    PrintError(std::string("애플리케이션 모듈을 열지 못했습니다: ") + ::dlerror());
    handled = true;
    return 1;
  }
  using Entry = int (*)(int, const char* const*, int*);
  auto entry = reinterpret_cast<Entry>(::dlsym(module, "corvane_module_run"));
  if (!entry) {
    PrintError("애플리케이션 모듈이 올바르지 않습니다: " + path);
    handled = true;
    return 1;
  }
  int module_handled = 0;
  int code = entry(argc, argv, &module_handled);
  handled = module_handled != 0;
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // The script worker and its zygote are decided before anything else: they
  // confine themselves and must not load the application module.
  if (argc > 1 && std::string_view(argv[1]) == "--script-worker") return corvane::scripting::WorkerMain();
  if (argc > 1 && std::string_view(argv[1]) == corvane::scripting::kZygoteArgument) {
    return corvane::scripting::ZygoteMain();
  }
  using corvane::base::Json;
  using corvane::command::AnsweredBy;
  using corvane::command::CommandId;
  const corvane::command::CommandRow* row = corvane::command::FindCommand(argc > 1 ? argv[1] : "");
  if (row && row->id == CommandId::kHelp) {
    Print(stdout, corvane::command::UsageText());
    return 0;
  }
  if (row && row->id == CommandId::kVersion) {
    Json version = Json::Object({{"name", corvane::base::kProgramName}, {"version", corvane::base::kProgramVersion}});
    Print(stdout, corvane::base::WriteJson(version) + "\n");
    return 0;
  }
  if (row && row->answered_by == AnsweredBy::kModule) {
    bool handled = false;
    int code = RunModule(argc - 1, argv + 1, handled);
    // Leave without unloading the module or running its static destructors
    // while its threads may still be winding down.
    std::fflush(stdout);
    std::fflush(stderr);
    if (handled) ::_exit(code);
  }
  // Anything else opens the desktop window. Its threads (WebKit's among them)
  // may still be winding down at the end: leave without unloading anything.
  int code = RunDesktop();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}
