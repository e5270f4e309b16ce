// The `docs` command: writes the documentation folder of a workspace folder
// into a new folder and prints the export report.
#include "apidocs/apidocs.h"
#include "command/command.h"
#include "command/commands.h"
#include "command/options.h"
#include "workspace/workspace.h"

namespace corvane::command {

namespace {


}  // namespace

int DocsCommand(const base::Context&, const CommandArgs& args, std::FILE* out, std::FILE* err) {
  OptionSet options = WorkspaceCommandOptions("docs");
  if (!ParseOrShowUsage(options, args, err)) return 2;
  const std::string& folder = options.GetText("workspace");
  if (!options.rest().empty() || folder.empty()) return Failure(err, "--workspace 폴더를 지정하세요");
  auto loaded = workspace::Load(folder);
  if (!loaded) return Failure(err, loaded.error().message);
  auto report = apidocs::Export(loaded->document, options.GetText("output"));
  if (!report) return Failure(err, report.error().message);
  Output(out, report->ToJson());
  return 0;
}

}  // namespace corvane::command
