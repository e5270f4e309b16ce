// The worker's parent side: spawn, feed, read, reap.
#include <chrono>

#include "base/json_reader.h"
#include "platform/process.h"
#include "scripting/worker.h"
#include "scripting/zygote.h"

namespace corvane::scripting {
namespace {

using base::Json;

// The parent's deadline is the checked script time limit plus this margin.
constexpr auto kGrace = std::chrono::milliseconds(2000);

Result Failed(std::string message) {
  Result result;
  result.error = std::move(message);
  return result;
}

// Maps the platform's start error codes to messages about the worker's input pipe, output pipe or
// memory limit; any other code gets the generic start failure.
std::string StartMessage(std::string_view code) {
  if (code == platform::kProcessInputPipe) return "스크립트 작업자 입력을 준비하지 못했습니다";
  if (code == platform::kProcessOutputPipe) return "스크립트 작업자 출력을 준비하지 못했습니다";
  if (code == platform::kProcessLimit) return "스크립트 작업자의 메모리 제한을 적용하지 못했습니다";
  return "스크립트 작업자를 시작하지 못했습니다";
}

platform::ProcessOptions WorkerOptions(std::string_view executable) {
  platform::ProcessOptions options;
  options.program = std::string(executable);
  // The worker is this same executable started in its worker mode.
  options.arguments = {"--script-worker"};
  // The child runs code from a shared workspace: none of our environment
  // (tokens, proxy credentials) goes with it.
  options.environment = {"LANG=C.UTF-8"};
  options.stdout_mode = platform::StreamMode::kCapture;
  options.stderr_mode = platform::StreamMode::kDiscard;
  // Output past kMaxWorkerOutputBytes kills the worker, and Interpret reports this as a size
  // failure rather than a crash.
  options.output_limit = kMaxWorkerOutputBytes;
  options.on_overflow = platform::OverflowAction::kKill;
  options.drain_after_exit = std::chrono::milliseconds(200);
  return options;
}

// The input document, or the failure of the parent's checks.
base::Result<std::string> InputDocument(std::string_view code, const Context& input, std::int64_t& timeout_ms) {
  // Checks run in a fixed order, and the first failure is the error returned. A send_request hook
  // is refused because it cannot reach another process. timeout_ms is set only after CheckTimeout
  // passes and is the value used for the deadline.
  TRY(CheckSecrets(input.secrets));
  if (input.send_request) {
    return base::Fail("CompatibilityError: 분리된 스크립트 작업자는 pm.sendRequest 훅을 지원하지 않습니다");
  }
  TRY(CheckScript(code));
  TRY_ASSIGN(timeout_ms, CheckTimeout(input.timeout_ms));
  Json context_json = ContextJson(input);
  // Size is checked twice: the context alone, then the whole document with code and secrets added.
  if (context_json.JsonSize() > kMaxContextJsonBytes) return base::Fail("스크립트 데이터 크기 제한을 초과했습니다");
  std::vector<Json::Member> secrets;
  // Secrets travel by name in their own object, apart from the context.
  for (const auto& [name, value] : input.secrets) secrets.emplace_back(name, value);
  Json document = Json::Object({{"version", 1},
                                {"code", code},
                                {"context", std::move(context_json)},
                                {"secrets", Json::Object(std::move(secrets))},
                                {"timeoutMS", timeout_ms}});
  if (document.JsonSize() > kMaxWorkerInputBytes) return base::Fail("스크립트 데이터 크기 제한을 초과했습니다");
  return base::WriteJson(document);
}

// The order of checks matters. A worker killed at the deadline also exits abnormally, so
// cancellation is tested before exit status and does not show up as a crash.
Result Interpret(const base::Context& deadline, const base::Result<platform::ProcessResult>& run) {
  if (!run) return Failed(StartMessage(run.error().code));
  if (run->stopped_by == platform::StopReason::kOutputLimit || run->out_exceeded) {
    return Failed("스크립트 작업자 출력 크기 제한을 초과했습니다");
  }
  if (run->stopped_by == platform::StopReason::kContext || deadline.Done()) {
    return Failed("스크립트 작업자를 취소했거나 제한 시간을 초과했습니다");
  }
  if (!run->Exited() || run->exit_code != 0) {
    return Failed("스크립트 작업자가 종료됐습니다. 메모리 제한 또는 실행 오류를 확인하세요");
  }
  auto output = base::ReadJson(run->out);
  Result result;
  // Any missing or mistyped part rejects the whole output; a partial result is never returned.
  if (!output || !output->IsObject() || !ReadResult(output->Get("result"), result) ||
      !ReadChanges(output->Get("privateChanges"), result.changes) ||
      (!output->Get("error").IsNull() && !output->Get("error").IsString())) {
    return Failed("스크립트 작업자 결과를 읽지 못했습니다");
  }
  result.error = output->Get("error").AsString();
  return result;
}

}  // namespace

// Exactly one of `forked` and `process` holds the worker.
struct StartedWorker::State {
  // Kept so a fallback spawn can start the same executable.
  std::string executable;
  std::unique_ptr<ZygoteChild> forked;
  // Starts as an empty process value; it is replaced only when the zygote fork returns null.
  base::Result<platform::StartedProcess> process = platform::StartedProcess();
};

StartedWorker StartedWorker::Start(std::string_view executable) {
  StartedWorker worker;
  worker.state_ = std::make_unique<State>();
  worker.state_->executable = std::string(executable);
  // The zygote is tried first, and a process of its own is spawned only when Fork gives nothing. A
  // failed spawn is kept as an error for RunIsolated to report.
  worker.state_->forked = ZygoteChild::Fork(executable);
  if (!worker.state_->forked) worker.state_->process = platform::StartedProcess::Start(WorkerOptions(executable));
  return worker;
}

StartedWorker::StartedWorker() = default;
StartedWorker::StartedWorker(StartedWorker&&) noexcept = default;
StartedWorker& StartedWorker::operator=(StartedWorker&&) noexcept = default;
StartedWorker::~StartedWorker() = default;

// False for a default-constructed worker, which has no state.
bool StartedWorker::For(std::string_view executable) const { return state_ && state_->executable == executable; }

// The worker is taken by value, so it is released when this returns, even when the input checks
// fail and it never ran.
Result RunIsolated(const base::Context& context, std::string_view code, const Context& input, StartedWorker worker) {
  if (!worker.state_) return Failed("스크립트 작업자를 시작하지 못했습니다");
  std::int64_t timeout_ms = 0;
  auto document = InputDocument(code, input, timeout_ms);
  if (!document) return Failed(document.error().message);  // the unused worker goes with `worker`
  // The caller's context still applies, so its cancellation also ends the run.
  base::Context deadline = base::Context::WithTimeout(context, std::chrono::milliseconds(timeout_ms) + kGrace);
  StartedWorker::State& state = *worker.state_;
  if (state.forked) {
    // When the fork fails, Run returns no result, so nothing ran; a freshly spawned worker runs
    // the same document within the same deadline.
    if (auto run = state.forked->Run(deadline, *document, kMaxWorkerOutputBytes)) return Interpret(deadline, *run);
    // The zygote never forked it, so nothing ran: a worker of its own runs
    // the script, within the same deadline.
    state.forked.reset();
    platform::ProcessOptions options = WorkerOptions(state.executable);
    options.input = std::move(*document);
    return Interpret(deadline, platform::RunProcess(deadline, options));
  }
  base::Result<platform::StartedProcess>& process = state.process;
  // The spawn attempted in Start failed; its error code becomes the message.
  if (!process) return Failed(StartMessage(process.error().code));
  // The document is written to the already started process, which is then waited on until exit or
  // the deadline.
  return Interpret(deadline, process->Finish(deadline, std::move(*document)));
}

// Spawns a new worker for this one run, with the same checks and deadline as the overload above.
Result RunIsolated(const base::Context& context, std::string_view executable, std::string_view code,
                   const Context& input) {
  std::int64_t timeout_ms = 0;
  auto document = InputDocument(code, input, timeout_ms);
  if (!document) return Failed(document.error().message);
  base::Context deadline = base::Context::WithTimeout(context, std::chrono::milliseconds(timeout_ms) + kGrace);
  platform::ProcessOptions options = WorkerOptions(executable);
  options.input = std::move(*document);
  return Interpret(deadline, platform::RunProcess(deadline, options));
}

}  // namespace corvane::scripting
