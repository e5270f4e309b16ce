// The worker's child side: confined first, then one input document in, one
// output document out.
#include <unistd.h>

#include <cerrno>
#include <new>
#include <set>

#include "base/json_reader.h"
#include "scripting/confine.h"
#include "scripting/worker.h"
#include "scripting/worker_serve.h"

namespace corvane::scripting {
namespace {

using base::Json;

const std::set<std::string, std::less<>> kInputKeys = {"version", "code", "context", "secrets", "timeoutMS"};

// Where the first JSON object or array of `text` ends (one past its closing
// bracket), or npos when it does not close. Only used to tell "two documents"
// from "one malformed document".
std::size_t FirstValueEnd(std::string_view text) {
  std::size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos || (text[i] != '{' && text[i] != '[')) return std::string_view::npos;
  int depth = 0;
  bool in_string = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

base::Result<std::string> ReadInput(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail("작업자 입력을 읽지 못했습니다");
    if (n == 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > kMaxWorkerInputBytes) return base::Fail("작업자 입력이 너무 큽니다");
  }
}

base::Status Decode(std::string_view text, std::string& code, Context& input) {
  auto value = base::ReadJson(text);
  if (!value) {
    std::size_t end = FirstValueEnd(text);
    if (end != std::string_view::npos && base::IsJsonSyntax(text.substr(0, end))) {
      return base::Fail("작업자 입력은 한 개의 JSON이어야 합니다");
    }
    return base::Fail("작업자 입력 형식을 확인하세요");
  }
  const auto bad = [] { return base::Fail("작업자 입력 형식을 확인하세요"); };
  if (!value->IsObject()) return bad();
  for (const auto& [key, item] : value->Members()) {
    if (!kInputKeys.contains(key)) return bad();
  }
  const Json& version = value->Get("version");
  const Json& timeout = value->Get("timeoutMS");
  const Json& secrets = value->Get("secrets");
  if (!version.IsNumber() || version.AsNumber() != 1) return bad();
  if (!value->Get("code").IsString() && !value->Get("code").IsNull()) return bad();
  if (!timeout.IsNull() && (!timeout.IsNumber() || timeout.AsNumber() != static_cast<double>(
                                                                            static_cast<std::int64_t>(timeout.AsNumber())))) {
    return bad();
  }
  if (!secrets.IsNull() && !secrets.IsObject()) return bad();
  if (!ReadContext(value->Get("context").IsNull() ? Json::Object() : value->Get("context"), input)) return bad();
  for (const auto& [name, secret] : secrets.Members()) {
    if (!secret.IsString()) return bad();
    input.secrets[name] = secret.AsString();
  }
  input.timeout_ms = static_cast<std::int64_t>(timeout.AsNumber());
  code = value->Get("code").AsString();
  return base::Ok();
}

base::Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::Fail("작업자 출력을 쓰지 못했습니다");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return base::Ok();
}

[[noreturn]] void ExitOutOfMemory() { ::_exit(kWorkerOutOfMemoryExit); }

}  // namespace

namespace {

// One script: the input read and decoded, the run on `engine`, the output
// written.
base::Status Serve(int in_fd, int out_fd, WarmEngine& engine) {
  TRY_ASSIGN(std::string text, ReadInput(in_fd));
  std::string code;
  Context input;
  TRY(Decode(text, code, input));
  text.clear();
  text.shrink_to_fit();
  Result result = scripting::Run(base::Context::Background(), code, input, RunOptions{.warm = &engine});
  std::vector<Json::Member> members = {{"result", ResultJson(result)}, {"privateChanges", ChangesJson(result.changes)}};
  if (!result.error.empty()) members.emplace_back("error", result.error);
  std::string output = base::WriteJson(Json::Object(std::move(members)));
  if (output.size() > kMaxWorkerOutputBytes) return base::Fail("작업자 출력이 너무 큽니다");
  return WriteAll(out_fd, output);
}

}  // namespace

base::Status ServeWorker(int in_fd, int out_fd) {
  WarmEngine engine(OutOfMemory::kExitProcess);
  engine.LoadLibraries();
  return Serve(in_fd, out_fd, engine);
}

void ServeConfined(pid_t parent_at_start, WarmEngine* warm) {
  std::set_new_handler(ExitOutOfMemory);
  if (!ConfineProcess(parent_at_start)) ::_exit(2);
  if (!warm) {
    // Chai is loaded before the input is read: a parent that starts the
    // worker ahead of need gets it ready while it prepares the input.
    warm = new WarmEngine(OutOfMemory::kExitProcess);
    warm->LoadLibraries();
  }
  const bool served = static_cast<bool>(Serve(0, 1, *warm));
  // The output is written: tearing the engine down would only delay the
  // parent, which waits for the exit.
  ::_exit(served ? 0 : 2);
}

int WorkerMain() { ServeConfined(::getppid(), nullptr); }

}  // namespace corvane::scripting
