// The corvane executable. It links only what every mode needs and answers the
// cheap commands itself, so a script worker or `--version` starts in
// milliseconds; the rest of the program lives in modules opened on demand.
#include <cstdio>
#include <string>
#include <string_view>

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
  // The desktop window is what starts for anything else; this build does not
  // have it yet, so say so instead of pretending.
  Json error = Json::Object({{"error", "이 빌드에는 데스크톱 창이 없습니다. 명령 목록은 corvane help"}});
  Print(stderr, corvane::base::WriteJson(error) + "\n");
  return 1;
}
