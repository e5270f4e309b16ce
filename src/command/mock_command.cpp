// The `mock` command.
#include "command/command.h"
#include "command/commands.h"

namespace corvane::command {

int MockCommand(const base::Context&, const CommandArgs&, std::FILE*, std::FILE* err) {
  return Failure(err, "이 빌드에는 아직 없는 명령입니다: mock");
}

}  // namespace corvane::command
