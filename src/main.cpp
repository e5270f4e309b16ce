// The corvane executable. It links only what every mode needs and answers the
// cheap commands itself, so a script worker or `--version` starts in
// milliseconds; the rest of the program lives in modules opened on demand.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "base/executable.h"
#include "base/json.h"
#include "base/version.h"

namespace {

constexpr std::string_view kUsage =
    "Corvane native commands\n"
    "  run --workspace <folder> [--request <id/name>] [--environment <id/name>] [--iterations 1] "
    "[--stop-on-failure]\n"
    "  docs --workspace <folder> --output <new-folder>\n"
    "  mock --workspace <folder> [--port 0]\n"
    "  serve --root <folder> [--host 127.0.0.1] [--port 5311]\n"
    "  rpc --method get_state [--params '{}'] [--no-start]\n"
    "  maintenance [--data-dir <desktop-user-data>]\n"
    "  mcp [--data-dir <desktop-user-data>]\n"
    "All commands accept --data-dir. Scripts follow the saved workspace opt-in setting.\n"
    "run/docs print JSON. mock/serve print startup JSON and stay running until stopped.\n"
    "MCP uses newline-delimited JSON-RPC on stdin/stdout, with no discovery-time app launch.\n";

void Print(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

void PrintError(std::string_view message) {
  using corvane::base::Json;
  Print(stderr, corvane::base::WriteJson(Json::Object({{"error", message}})) + "\n");
}

// The commands the application module answers; anything else starts the desktop window.
bool IsModuleCommand(std::string_view command) {
  for (std::string_view name : {"run", "docs", "mock", "serve", "rpc", "maintenance", "mcp", "--mcp"}) {
    if (command == name) return true;
  }
  return false;
}

std::string ModulePath() {
  std::string exe = corvane::base::ExecutablePath();
  auto slash = exe.find_last_of('/');
  return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/libcorvane-app.so";
}

// Opens the application module and hands it the arguments (without the
// program name). Returns the exit code; `handled` false means "not a command".
int RunModule(int argc, char** argv, bool& handled) {
  std::string path = ModulePath();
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
  using corvane::base::Json;
  std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "help" || command == "--help") {
    Print(stdout, kUsage);
    return 0;
  }
  if (command == "--version") {
    Json version = Json::Object({{"name", corvane::base::kProgramName}, {"version", corvane::base::kProgramVersion}});
    Print(stdout, corvane::base::WriteJson(version) + "\n");
    return 0;
  }
  if (IsModuleCommand(command)) {
    bool handled = false;
    int code = RunModule(argc - 1, argv + 1, handled);
    // Leave without unloading the module or running its static destructors
    // while its threads may still be winding down.
    std::fflush(stdout);
    std::fflush(stderr);
    if (handled) ::_exit(code);
  }
  // The desktop window is what starts for anything else; this build does not
  // have it yet, so say so instead of pretending.
  PrintError("이 빌드에는 데스크톱 창이 없습니다. 명령 목록은 corvane help");
  return 1;
}
