// The script sandbox: runs one user script in a fresh JavaScript engine,
// bounded in time, size and stack depth, and returns what it recorded with
// every private value scrubbed out of what is shown.
//
// Contract between this engine side and the prelude ("pm-compatibility.js",
// which builds the `pm` interface). The engine evaluates, in one global scope,
// "chai-4.5.0.js", then "pm-compatibility.js", then the user's code as
// "workspace-script.js". Before the prelude runs, the global object holds
// these natives; the prelude must delete all of them before the user's code:
//
//   __kivInput           a string (not a function): the run's Context as JSON,
//                        {"phase", "request", "response", "environment",
//                        "collectionVariables", "globals", "variables",
//                        "info"? ({"requestName", "iteration"})}; never
//                        private values, time limit or hook.
//   __kivSecret(value)   String(value) becomes a private text when non-empty
//                        and new. Throws TypeError "개인 비밀값 크기 제한을
//                        초과했습니다" past 2000 private texts or 1 MiB for one
//                        text. Returns undefined.
//   __kivLog(level, json) records one console line; json is the JSON text of
//                        the list of console arguments. Throws TypeError "로그
//                        데이터가 너무 큽니다" (over 4 MiB) or "로그 값을
//                        확인하세요" (not a JSON list). Lines past 200 or past
//                        64 KiB in all are dropped silently. Returns undefined.
//   __kivTest(json)      records one test; json is the JSON text of
//                        {"name", "passed", "skipped"?, "error"?, "expected"?,
//                        "actual"?}. Throws TypeError "스크립트 검사는 최대
//                        200개입니다", "검사 결과가 너무 큽니다" (over 4 MiB) or
//                        "검사 결과를 확인하세요". Returns undefined.
//   __kivSend(json)      performs one pm.sendRequest; json is the JSON text of
//                        a Request {"method", "url", "headers", "body"}.
//                        Returns a JSON text of exactly one of
//                        {"compatibility": text}, {"error": text} or
//                        {"response": Response}.
//
// The prelude defines a global function __kivSnapshot() returning a JSON text
// of {"request", "environment", "collectionVariables", "globals",
// "variables", "nextRequest" (text or null), "nextRequestSet" (boolean)}, at
// most 4 MiB; the engine calls it once after the user's code.
//
// Shapes (JSON keys):
//   Header   {"key", "value", "disabled"? (true only), "enabled"? (boolean)}
//   Request  {"method", "url", "headers": [Header], "body": object}
//   Response {"code" (integer), "status", "responseTime" (ms), "body",
//             "headers": [Header]}
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace corvane::scripting {

// Performs pm.sendRequest for the sandbox: given a context that ends with the
// script's time and a Request (JSON), returns a Response (JSON) or an error.
// Runs on a task of its own while the script thread waits.
using SendRequestFunc = std::function<base::Result<base::Json>(const base::Context&, const base::Json& request)>;

// The input of one run.
struct Context {
  std::string phase;  // "pre", "pre-request", "prerequest": pre-request; anything else: tests
  base::Json request = base::Json::Object();
  base::Json response;  // null outside the test phase
  base::Json environment = base::Json::Object();
  base::Json collection_variables = base::Json::Object();
  base::Json globals = base::Json::Object();
  base::Json variables = base::Json::Object();
  base::Json info;  // optional {"requestName", "iteration"} for pm.info; null when absent
  std::map<std::string, std::string> secrets;  // the run's private values, never written
  std::int64_t timeout_ms = 0;                 // 0 means 2000
  SendRequestFunc send_request;                // none: pm.sendRequest answers with a compatibility text
};

// The state of the request and of the four variable stores after a script.
struct Changes {
  base::Json request = base::Json::Object();
  base::Json environment = base::Json::Object();
  base::Json collection_variables = base::Json::Object();
  base::Json globals = base::Json::Object();
  base::Json variables = base::Json::Object();
};

struct Test {
  std::string name;
  bool passed = false;
  bool skipped = false;
  std::string error;
  std::optional<base::Json> expected;
  std::optional<base::Json> actual;
};

struct Log {
  std::string level;
  std::string message;
};

// The output of one run. `error` non-empty means the run failed; what was
// recorded before the failure (tests, logs, duration) is still here.
struct Result {
  std::vector<Test> tests;
  std::vector<Log> logs;
  std::optional<std::string> next_request;  // scrubbed; absent when not set
  bool next_request_set = false;
  double duration_ms = 0;  // whole microseconds / 1000
  Changes changes;         // as the script made them (unscrubbed): never shown
  Changes preview;         // scrubbed for display
  std::string error;       // scrubbed
};

// How the engine reacts when the process cannot allocate memory.
enum class OutOfMemory {
  kScriptError,  // the allocation fails inside the engine: an error of the script
  kExitProcess,  // the process ends at once with exit code 137 (the worker)
};

struct RunOptions;

// The part of a run that needs no input: a fresh engine with the chai library
// loaded. The worker makes it while it still waits for its input, so the load
// overlaps its parent's work. A WarmEngine serves exactly one Run; a second
// Run with it fails with "스크립트 실행기를 준비하지 못했습니다". Runs without one
// make their own, in the same order.
class WarmEngine {
 public:
  explicit WarmEngine(OutOfMemory out_of_memory);
  ~WarmEngine();
  WarmEngine(const WarmEngine&) = delete;
  WarmEngine& operator=(const WarmEngine&) = delete;

  // Loads chai. A failure is kept and reported by the Run.
  void LoadLibraries();

 private:
  friend Result Run(const base::Context&, std::string_view, const Context&, const RunOptions&);
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

struct RunOptions {
  OutOfMemory out_of_memory = OutOfMemory::kScriptError;  // ignored with `warm`: the engine's own applies
  WarmEngine* warm = nullptr;  // not owned; must outlive the run
};

// Runs `code` against `input`. Never throws; every failure is in Result::error.
// Thread-safe: runs are independent and may proceed in parallel.
Result Run(const base::Context& context, std::string_view code, const Context& input, const RunOptions& options = {});

// Limits shared with the worker.
inline constexpr std::size_t kMaxScriptBytes = 262'144;
inline constexpr std::size_t kMaxContextJsonBytes = 33'554'432;
inline constexpr std::size_t kMaxSecrets = 2000;
inline constexpr std::size_t kMaxSecretBytes = 1'048'576;
inline constexpr std::int64_t kDefaultTimeoutMs = 2000;

// The checks of step 1 and 3 of a run, shared with the worker's parent side.
base::Status CheckSecrets(const std::map<std::string, std::string>& secrets);
base::Status CheckScript(std::string_view code);
// Returns the effective time limit (0 becomes 2000) or the range message.
base::Result<std::int64_t> CheckTimeout(std::int64_t timeout_ms);
// The Context as JSON (no private values, time limit or hook), within 32 MiB.
base::Result<std::string> WriteContext(const Context& input);

// JSON forms of the records, as the worker protocol writes them.
base::Json ContextJson(const Context& input);
base::Json ChangesJson(const Changes& changes);
base::Json ResultJson(const Result& result);
// Readers for the same forms; false when the value does not have the shape.
bool ReadChanges(const base::Json& value, Changes& out);
bool ReadTest(const base::Json& value, Test& out);
bool ReadResult(const base::Json& value, Result& out);
bool ReadContext(const base::Json& value, Context& out);

}  // namespace corvane::scripting
