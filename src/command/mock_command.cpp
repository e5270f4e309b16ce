// The `mock` command: serves a workspace folder's saved response examples on
// 127.0.0.1 until interrupted.
#include "base/json.h"
#include "command/command.h"
#include "command/commands.h"
#include "command/options.h"
#include "mockserver/mockserver.h"
#include "workspace/workspace.h"

namespace corvane::command {

namespace {

// Calls in flight may finish within this once the command is interrupted.
constexpr auto kStopGrace = std::chrono::seconds(1);


}  // namespace

int MockCommand(const base::Context& context, const CommandArgs& args, std::FILE* out, std::FILE* err) {
  OptionSet options = WorkspaceCommandOptions("mock");
  if (!ParseOrShowUsage(options, args, err)) return 2;
  const std::string& folder = options.GetText("workspace");
  if (!options.rest().empty() || folder.empty()) return Failure(err, "--workspace 폴더를 지정하세요");
  auto loaded = workspace::Load(folder);
  if (!loaded) return Failure(err, loaded.error().message);
  auto server = mockserver::Server::Start(loaded->document, options.GetInteger("port"));
  if (!server) return Failure(err, server.error().message);
  Output(out, base::Json::Object({{"stats", (*server)->GetStats().ToJson()}, {"url", (*server)->url()}}));
  // Every request has its own task in the server; this thread only waits.
  while (!context.WaitFor(std::chrono::hours(24))) {
  }
  auto stopping = base::Context::WithTimeout(base::Context::Background(), kStopGrace);
  if (auto closed = (*server)->Close(stopping); !closed) return Failure(err, closed.error().message);
  return 0;
}

}  // namespace corvane::command
