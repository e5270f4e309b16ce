// The `mcp` command (also `--mcp`): an MCP server on standard streams whose
// tool calls reach the running desktop application over the local bridge,
// starting it when a tool is called (never for discovery).
#include "bridge/client.h"
#include "bridge/locator.h"
#include "command/command.h"
#include "command/commands.h"
#include "command/mcp_stdio.h"
#include "command/options.h"

namespace corvane::command {

int McpCommand(const base::Context& context, const CommandArgs& args, std::FILE* out, std::FILE* err) {
  OptionSet options("mcp");
  options.Text("data-dir", "", "데스크톱 앱의 개인 기록/앱 연결 폴더");
  if (!ParseOrShowUsage(options, args, err)) return 2;
  std::string root = options.GetText("data-dir");
  if (root.empty()) root = PrivateRoot();
  if (root.empty()) return Failure(err, "--data-dir 폴더를 지정하세요");
  std::fflush(out);
  mcp::StdioOptions stdio;
  stdio.input_fd = 0;
  stdio.output_fd = ::fileno(out);
  stdio.launch = [root](const base::Context& call) -> base::Status {
    TRY(bridge::EnsureEditor(call, root));
    return base::Ok();
  };
  stdio.connection = [root](const base::Context& call, std::string_view method, const base::Json& arguments) {
    return bridge::Request(call, root, method, arguments);
  };
  return mcp::ServeStdio(context, stdio);
}

}  // namespace corvane::command
