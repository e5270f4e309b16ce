// The `rpc` command: one method call to the running desktop application over
// the local bridge, starting the application first unless --no-start.
#include "base/json_reader.h"
#include "bridge/client.h"
#include "bridge/locator.h"
#include "command/command.h"
#include "command/commands.h"
#include "command/options.h"

namespace corvane::command {

// Returns 2 when the options cannot be parsed, 1 through Failure on any later error, and 0 after
// printing the call's result to out.
int RpcCommand(const base::Context& context, const CommandArgs& args, std::FILE* out, std::FILE* err) {
  OptionSet options("rpc");
  options.Text("data-dir", "", "개인 기록/앱 연결 폴더");
  options.Text("method", "", "호출할 앱 메서드");
  options.Text("params", "{}", "메서드 매개변수 JSON 객체");
  options.Flag("no-start", "앱이 실행 중이 아니면 시작하지 않음");
  if (!ParseOrShowUsage(options, args, err)) return 2;
  std::string root = options.GetText("data-dir");
  // With no --data-dir the private root is used instead, and the command fails only if that is
  // empty too.
  if (root.empty()) root = PrivateRoot();
  if (root.empty()) return Failure(err, "--data-dir 폴더를 지정하세요");
  // The default "{}" makes params an empty object when --params is absent. Arrays, null and
  // unparseable text are all refused with the same message.
  auto params = base::ReadJson(options.GetText("params"));
  if (!params || !params->IsObject()) return Failure(err, "params는 JSON 객체여야 합니다");
  // Without --no-start the application is started if needed before the call. With it, the call
  // goes straight to Request and fails if nothing is listening.
  if (!options.GetFlag("no-start")) {
    if (auto running = bridge::EnsureEditor(context, root); !running) return Failure(err, running.error().message);
  }
  // The method text is passed unchecked, including the empty default, so the application decides
  // what to do with an unknown method.
  auto result = bridge::Request(context, root, options.GetText("method"), *params);
  if (!result) return Failure(err, result.error().message);
  Output(out, *result);
  return 0;
}

}  // namespace corvane::command
