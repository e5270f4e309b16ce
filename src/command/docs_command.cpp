// The `docs` command: writes the documentation folder of a workspace folder
// into a new folder and prints the export report.
#include "apidocs/apidocs.h"
#include "command/command.h"
#include "command/commands.h"
#include "command/options.h"
#include "workspace/workspace.h"

namespace corvane::command {

namespace {

// The option set `docs` shares with `run` and `mock`: each accepts the
// others' options and ignores those it does not use.
OptionSet DocsOptions() {
  OptionSet set("docs");
  set.Text("data-dir", "", "개인 기록/앱 연결 폴더");
  set.Text("workspace", "", "작업공간 폴더");
  set.Text("request", "", "요청 ID 또는 고유한 이름");
  set.Text("environment", "", "환경 ID 또는 고유한 이름");
  set.Integer("iterations", 1, "반복 횟수");
  set.Flag("stop-on-failure", "첫 실패에서 중단");
  set.Duration("timeout", std::chrono::minutes(10), "명령 전체 제한 시간");
  set.Text("output", "", "새 문서 출력 폴더");
  set.Integer("port", 0, "모의 서버 포트, 0은 자동");
  set.Text("secrets-index", "", "개인 비밀값 이름 목록, 기본은 GUI와 공유");
  return set;
}

}  // namespace

int DocsCommand(const base::Context&, const CommandArgs& args, std::FILE* out, std::FILE* err) {
  OptionSet options = DocsOptions();
  if (auto parsed = options.Parse(args); !parsed) {
    std::fprintf(err, "%s\n", parsed.error().message.c_str());
    options.PrintUsage(err);
    return 2;
  }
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
