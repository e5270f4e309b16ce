/*
 * Dispatches the commands this module answers and runs the `run` command. Run blocks the interrupt
 * and termination signals, starts a thread that turns them into cancellation of one context, and
 * passes that context to RunWith. RunWith finds the command's table row and its handler.
 * RunCommand loads a workspace, opens it in a new core, starts a collection or request job, waits
 * for it under the timeout, and prints the job's view as one JSON line. Output and Failure are the
 * shared writers: every result or error is a single JSON line, and Failure always yields exit code
 * 1.
 */
#include "command/command.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "app/app.h"
#include "base/crypto.h"
#include "base/executable.h"
#include "command/commands.h"
#include "command/options.h"
#include "command/serve.h"
#include "localpath/localpath.h"
#include "workspace/workspace.h"

namespace corvane::command {

namespace {

using base::Json;
using namespace std::chrono_literals;

constexpr std::string_view kWorkspaceMessage = "--workspace 폴더를 지정하세요";


int RunCommand(const base::Context& context, const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  OptionSet options = WorkspaceCommandOptions("run");
  // Exit code 2 follows a parse error, after the usage has been printed to err.
  if (!ParseOrShowUsage(options, args, err)) return 2;
  const std::string& folder = options.GetText("workspace");
  // Leftover positional arguments also count as a missing workspace.
  if (!options.rest().empty() || folder.empty()) return Failure(err, kWorkspaceMessage);
  // The run's private data folder is worked out first (a missing one is
  // reported in its turn below), so that the workspace is loaded once, with
  // the save journal of the core that opens it.
  std::string root = PrivateRoot();
  std::string data_dir = options.GetText("data-dir");
  if (data_dir.empty() && !root.empty()) {
    // Each workspace folder gets its own folder: root "/r" gives "/r/cli/" plus the first 16 hex
    // characters of the SHA-256 of the cleaned folder path.
    data_dir = root + "/cli/" + base::Sha256Hex(localpath::Clean(folder)).substr(0, 16);
  }
  auto loaded = data_dir.empty() ? workspace::Load(folder)
                                 : workspace::Load(folder, workspace::Journal{app::JournalFolder(data_dir)});
  if (!loaded) return Failure(err, loaded.error().message);
  // The document is copied here because *loaded is moved into OpenWorkspace below, while SelectId
  // still needs it.
  const Json document = loaded->document;
  auto timeout = options.GetDuration("timeout");
  long long iterations = options.GetInteger("iterations");
  // Both ends are allowed: 24 hours and 100000 iterations pass, while 0 or 100001 iterations fail.
  if (timeout <= 0ms || timeout > 24h || iterations < 1 || iterations > 100'000) {
    return Failure(err, "timeout은 0~24시간, iterations는 1~100000으로 지정하세요");
  }
  if (data_dir.empty()) return Failure(err, "--data-dir 폴더를 지정하세요");
  std::string secret_index = options.GetText("secrets-index");
  // By default the secret index is shared at the private root, and it falls back to the data
  // folder when there is no root.
  if (secret_index.empty()) secret_index = (root.empty() ? data_dir : root) + "/secret-index.json";

  // The workspace is opened with discardChanges right below: the previous
  // run's document is not worth reading back.
  auto made = app::App::New(app::Options{.private_root = data_dir,
                                         .script_executable = base::ExecutablePath(),
                                         .secret_index = secret_index,
                                         .startup_recovery = app::StartupRecovery::kHistoryOnly});
  if (!made) return Failure(err, made.error().message);
  std::unique_ptr<app::App> core = std::move(*made);  // closed by its destructor on every way out

  if (auto opened = core->OpenWorkspace(Json::Object({{"directory", folder}, {"discardChanges", true}}),
                                        std::move(*loaded));
      !opened) {
    return Failure(err, opened.error().message);
  }
  Json params = Json::Object({{"iterations", iterations}, {"stopOnFailure", options.GetFlag("stop-on-failure")}});
  std::string method = "start_collection";
  if (const std::string& request = options.GetText("request"); !request.empty()) {
    // A request given by ID or unique name switches the job from the whole collection to that one
    // request.
    auto id = SelectId(document, "requests", request);
    if (!id) return Failure(err, id.error().message);
    params = params.With("requestId", *id);
    method = "start_request";
  }
  if (const std::string& environment = options.GetText("environment"); !environment.empty()) {
    auto id = SelectId(document, "environments", environment);
    if (!id) return Failure(err, id.error().message);
    params = params.With("environmentId", *id);
  }

  // Starting and waiting share one deadline, so the timeout bounds the whole job.
  base::Context bounded = base::Context::WithTimeout(context, timeout);
  auto started = core->Call(bounded, method, params);
  if (!started) return Failure(err, started.error().message);
  std::string job_id = started->Get("id").AsString();
  auto view = core->Wait(bounded, job_id);
  if (!view) {
    // Best effort: the job may have ended meanwhile, and the answer to give is
    // the wait's, whatever the cancel says.
    (void)core->Call(base::Context::Background(), "cancel_job", Json::Object({{"id", job_id}}));
    (void)core->Wait(base::Context::WithTimeout(base::Context::Background(), 1s), job_id);
    // A timeout or a signal-driven cancel gets this fixed message. Any other failure reports the
    // wait's own error.
    if (bounded.Done()) return Failure(err, "실행을 취소했거나 전체 제한 시간을 초과했습니다");
    return Failure(err, view.error().message);
  }
  Output(out, *view);
  // Exit code 0 is returned only when the view shows a clean, complete run.
  return ExecutionExit(*view);
}

using Handler = int (*)(const base::Context&, const std::vector<std::string>&, std::FILE*, std::FILE*);

// The module's handler of each command the table says it answers, by id;
// nullptr for a command whose work is not part of this build yet.
Handler HandlerOf(CommandId id) {
  switch (id) {
    case CommandId::kRun:
      return RunCommand;
    case CommandId::kServe:
      return ServeCommand;
    case CommandId::kDocs:
      return DocsCommand;
    case CommandId::kMock:
      return MockCommand;
    case CommandId::kRpc:
      return RpcCommand;
    case CommandId::kMaintenance:
      return MaintenanceCommand;
    case CommandId::kMcp:
      return McpCommand;
    // Help and version get no handler here.
    case CommandId::kHelp:
    case CommandId::kVersion:
      break;
  }
  return nullptr;
}

}  // namespace

OptionSet WorkspaceCommandOptions(const std::string& name) {
  OptionSet set(name);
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

bool ParseOrShowUsage(OptionSet& options, const CommandArgs& args, std::FILE* err) {
  auto parsed = options.Parse(args);
  if (parsed) return true;
  std::fprintf(err, "%s\n", parsed.error().message.c_str());
  // The error is printed before the usage, both to err.
  options.PrintUsage(err);
  return false;
}

std::string PrivateRoot() { return app::DefaultPrivateRoot(); }

base::Result<std::string> SelectId(const Json& document, std::string_view list_key, std::string_view value) {
  const Json& list = document.Get(list_key);
  for (const auto& item : list.Items()) {
    // An ID match wins before any name. With items {id "a", name "b"} and {id "b"}, the value "b"
    // selects the item whose ID is "b".
    if (item.Get("id").AsString() == value) return std::string(value);
  }
  std::string found;
  for (const auto& item : list.Items()) {
    if (item.Get("name").AsString() != value) continue;
    // A second item with the same name makes the name ambiguous, and the call fails.
    if (!found.empty()) return base::Fail("같은 이름이 여러 개입니다. ID를 사용하세요");
    found = item.Get("id").AsString();
  }
  if (found.empty()) return base::Fail("지정한 요청/환경이 없습니다");
  return found;
}

int ExecutionExit(const Json& view) {
  if (view.Get("status").AsString() != "done" || !view.Get("error").AsString().empty()) return 1;
  // A failure among results no longer kept in the view still fails the run.
  if (view.Get("failed").AsNumber() > 0) return 1;
  for (const auto& result : view.Get("results").Items()) {
    if (!result.Get("error").AsString().empty()) return 1;
    for (const auto& test : result.Get("tests").Items()) {
      const Json& passed = test.Get("passed");
      // A test whose "passed" is missing or not a boolean counts as failed.
      if (!passed.IsBool() || !passed.AsBool()) return 1;
    }
  }
  return 0;
}

void Output(std::FILE* out, const Json& value) {
  std::string line = base::WriteJson(value);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), out);
  // Flushing makes each line appear at once, even when out is a pipe.
  std::fflush(out);
}

int Failure(std::FILE* err, std::string_view message) {
  Output(err, Json::Object({{"error", message}}));
  return 1;
}

Outcome RunWith(const base::Context& context, const std::vector<std::string>& arguments, std::FILE* out,
                std::FILE* err) {
  if (arguments.empty()) return {};
  const CommandRow* row = FindCommand(arguments[0]);
  // Commands not answered by this module get the default Outcome, unlike the {true, code} of one
  // run here.
  if (!row || row->answered_by != AnsweredBy::kModule) return {};
  Handler handler = HandlerOf(row->id);
  // Said rather than doing nothing quietly.
  if (!handler) return {true, Failure(err, "이 빌드에는 아직 없는 명령입니다: " + arguments[0])};
  // The handler receives the arguments after the command name.
  std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
  return {true, handler(context, rest, out, err)};
}

Outcome Run(const std::vector<std::string>& arguments) {
  // Interrupts and termination requests are taken by one thread that cancels
  // the command's context; every other thread has them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);  // sent by this function to end the watcher
  sigset_t previous;
  // The mask is set before the watcher thread starts, so that thread and any thread started later
  // inherit it. sigwait then receives these signals instead of their default action.
  pthread_sigmask(SIG_BLOCK, &signals, &previous);
  ::signal(SIGPIPE, SIG_IGN);
  base::Context context = base::Context::WithCancel(base::Context::Background());
  std::thread watcher([signals, context] {
    int received = 0;
    // Every SIGINT or SIGTERM cancels the context. The loop keeps waiting, so repeated signals are
    // also absorbed.
    while (sigwait(&signals, &received) == 0) {
      if (received == SIGUSR1) return;  // the command ended
      context.Cancel();
    }
  });
  Outcome outcome = RunWith(context, arguments, stdout, stderr);
  // SIGUSR1 is in the waited set, so it wakes sigwait instead of ending the process, and join can
  // return.
  pthread_kill(watcher.native_handle(), SIGUSR1);
  watcher.join();
  // The caller's signal mask is restored only after the watcher has ended.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return outcome;
}

}  // namespace corvane::command
