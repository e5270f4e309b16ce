// The `maintenance` command: an installer's way to make the running desktop
// application end cleanly. Exit codes: 0 nothing runs or it ended, 1 an
// error, 2 the user declined to quit.
#include "bridge/maintenance.h"
#include "command/command.h"
#include "command/commands.h"
#include "command/options.h"

namespace corvane::command {

int MaintenanceCommand(const base::Context& context, const CommandArgs& args, std::FILE*, std::FILE* err) {
  OptionSet options("maintenance");
  options.Text("data-dir", "", "데스크톱 앱의 개인 기록/앱 연결 폴더");
  if (!ParseOrShowUsage(options, args, err)) return 2;
  std::string root = options.GetText("data-dir");
  if (root.empty()) root = PrivateRoot();
  if (root.empty()) return Failure(err, "--data-dir 폴더를 지정하세요");
  bridge::MaintenanceOutcome outcome = bridge::RunMaintenance(context, root);
  if (outcome.exit_code == bridge::kMaintenanceFailed) return Failure(err, outcome.message);
  return outcome.exit_code;
}

}  // namespace corvane::command
