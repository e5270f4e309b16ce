// Run: one user script in a fresh engine. The engine is interrupted from its
// own interrupt handler once the caller's context ends or the time limit
// passes; the interrupt is uncatchable by the script. No thread is started
// here (only pm.sendRequest's hook gets a task), so a run also works inside
// the confined worker, which may not create threads.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/json_reader.h"
#include "base/utf8.h"
#include "scripting/assets.h"
#include "scripting/preview.h"
#include "scripting/run_state.h"

namespace corvane::scripting {
namespace {

using base::Json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxSnapshotBytes = 4'194'304;
// The engine's stack bound, in bytes of the native stack: deep enough for
// chai's recursive comparisons, shallow enough that endless recursion ends as
// a script error long before the thread's stack does.
constexpr std::size_t kStackBytes = 1024 * 1024;
constexpr int kExitOutOfMemory = 137;
constexpr std::string_view kUserSource = "workspace-script.js";
// How long loading the library programs may take before the user's time
// limit starts.
constexpr auto kLibraryLoadAllowance = std::chrono::milliseconds(1000);

// Allocation for the worker: a failed allocation ends the process with 137,
// the same report as the memory cap of the process.
constexpr std::size_t kMallocOverhead = 8;
void* ExitMalloc(JSMallocState* s, std::size_t size) {
  if (s->malloc_size + size > s->malloc_limit) return nullptr;
  void* p = std::malloc(size);
  if (!p) ::_exit(kExitOutOfMemory);
  s->malloc_count++;
  s->malloc_size += ::malloc_usable_size(p) + kMallocOverhead;
  return p;
}
void ExitFree(JSMallocState* s, void* p) {
  if (!p) return;
  s->malloc_count--;
  s->malloc_size -= ::malloc_usable_size(p) + kMallocOverhead;
  std::free(p);
}
void* ExitRealloc(JSMallocState* s, void* p, std::size_t size) {
  if (!p) return size == 0 ? nullptr : ExitMalloc(s, size);
  std::size_t old = ::malloc_usable_size(p);
  if (size == 0) {
    ExitFree(s, p);
    return nullptr;
  }
  if (s->malloc_size + size - old > s->malloc_limit) return nullptr;
  void* q = std::realloc(p, size);
  if (!q) ::_exit(kExitOutOfMemory);
  s->malloc_size += ::malloc_usable_size(q) - old;
  return q;
}
std::size_t UsableSize(const void* p) { return ::malloc_usable_size(const_cast<void*>(p)); }
const JSMallocFunctions kExitAllocator = {ExitMalloc, ExitFree, ExitRealloc, UsableSize};

// The runtime and context of one run; frees every value the run kept.
class Engine {
 public:
  Engine(RunState& state, OutOfMemory out_of_memory) : state_(state) {
    rt_ = out_of_memory == OutOfMemory::kExitProcess ? JS_NewRuntime2(&kExitAllocator, nullptr) : JS_NewRuntime();
    if (!rt_) return;
    JS_SetMaxStackSize(rt_, kStackBytes);
    JS_SetCanBlock(rt_, 0);  // Atomics.wait would wait past any interrupt
    JS_SetInterruptHandler(rt_, &Engine::Interrupt, &state_);
    JS_SetHostPromiseRejectionTracker(rt_, &Engine::TrackRejection, &state_);
    ctx_ = JS_NewContext(rt_);
  }
  ~Engine() {
    for (Rejection& r : state_.rejections) {
      JS_FreeValue(ctx_, r.promise);
      JS_FreeValue(ctx_, r.reason);
    }
    state_.rejections.clear();
    if (ctx_) JS_FreeContext(ctx_);
    if (rt_) JS_FreeRuntime(rt_);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  JSContext* ctx() const { return ctx_; }
  JSRuntime* rt() const { return rt_; }

 private:
  static int Interrupt(JSRuntime*, void* opaque) {
    auto* state = static_cast<RunState*>(opaque);
    if (!state->DeadlineReached()) return 0;
    state->interrupted = true;
    return 1;
  }
  static void TrackRejection(JSContext* ctx, JSValueConst promise, JSValueConst reason, JS_BOOL is_handled,
                             void* opaque) {
    auto& rejections = static_cast<RunState*>(opaque)->rejections;
    if (!is_handled) {
      rejections.push_back(Rejection{JS_DupValue(ctx, promise), JS_DupValue(ctx, reason)});
      return;
    }
    for (auto it = rejections.begin(); it != rejections.end(); ++it) {
      if (JS_VALUE_GET_PTR(it->promise) == JS_VALUE_GET_PTR(promise)) {
        JS_FreeValue(ctx, it->promise);
        JS_FreeValue(ctx, it->reason);
        rejections.erase(it);
        return;
      }
    }
  }

  RunState& state_;
  JSRuntime* rt_ = nullptr;
  JSContext* ctx_ = nullptr;
};

// Owns one value.
class Value {
 public:
  Value(JSContext* ctx, JSValue value) : ctx_(ctx), value_(value) {}
  ~Value() { JS_FreeValue(ctx_, value_); }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  JSValue get() const { return value_; }
  bool exception() const { return JS_IsException(value_); }

 private:
  JSContext* ctx_;
  JSValue value_;
};

std::string TextOrEmpty(JSContext* ctx, JSValueConst value) {
  std::size_t length = 0;
  const char* text = JS_ToCStringLen(ctx, &length, value);
  if (!text) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return "exception";
  }
  std::string out(text, length);
  JS_FreeCString(ctx, text);
  return out;
}

// The exception's text plus its first position in the user's script.
std::string Describe(JSContext* ctx, JSValueConst error) {
  std::string text = TextOrEmpty(ctx, error);
  if (!JS_IsError(ctx, error)) return text;
  Value stack(ctx, JS_GetPropertyStr(ctx, error, "stack"));
  if (!JS_IsString(stack.get())) return text;
  std::string trace = TextOrEmpty(ctx, stack.get());
  std::size_t at = trace.find(kUserSource);
  if (at == std::string::npos) return text;
  std::size_t end = trace.find_first_of(")\n", at);
  return text + " (" + trace.substr(at, end == std::string::npos ? std::string::npos : end - at) + ")";
}

bool LoadProgram(JSContext* ctx, const unsigned char* bytes, std::size_t size, JSValue& out) {
  JSValue program = JS_ReadObject(ctx, bytes, size, JS_READ_OBJ_BYTECODE);
  if (JS_IsException(program)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return false;
  }
  out = JS_EvalFunction(ctx, program);
  return true;
}

// Attaches handlers to the completion value when it is a promise, using the
// engine's own Promise captured before the user's code ran.
constexpr std::string_view kSettleWatch =
    "(function (P, then) { return function (p) {"
    " if (!(p instanceof P)) return null;"
    " var s = { settled: false, rejected: false, reason: undefined };"
    " then.call(p, function () { s.settled = true; },"
    "   function (e) { s.settled = true; s.rejected = true; s.reason = e; });"
    " return s; }; })(Promise, Promise.prototype.then)";

class Runner {
 public:
  Runner(RunState& state, Engine& engine) : state_(state), ctx_(engine.ctx()), rt_(engine.rt()) {}

  // Loads one library program; returns the failure message or "".
  std::string Load(const unsigned char* bytes, std::size_t size) {
    if (!ctx_) return "스크립트 실행기를 준비하지 못했습니다";
    JSValue value;
    if (!LoadProgram(ctx_, bytes, size, value)) return "스크립트 실행기를 준비하지 못했습니다";
    return Check(value);
  }

  // The run after its checks, with chai already loaded (`chai_error` is what
  // that load reported); returns the failure message or "".
  std::string Execute(std::string_view code, std::chrono::milliseconds time_limit, std::string_view chai_error,
                      Result& result) {
    if (!ctx_) return "스크립트 실행기를 준비하지 못했습니다";
    if (!chai_error.empty()) return std::string(chai_error);
    InstallNatives(ctx_, state_);
    if (auto error = Load(kPreludeBytecode, kPreludeBytecodeSize); !error.empty()) return error;
    // The time limit is the user's code's: loading our own libraries (some
    // milliseconds in a cold process) is not charged to it.
    state_.deadline = Clock::now() + time_limit;
    Value watch(ctx_, JS_Eval(ctx_, kSettleWatch.data(), kSettleWatch.size(), "<sandbox>", JS_EVAL_TYPE_GLOBAL));
    if (watch.exception()) return ScriptError();
    std::string source(code);
    Value completion(ctx_, JS_Eval(ctx_, source.c_str(), source.size(), std::string(kUserSource).c_str(),
                                   JS_EVAL_TYPE_GLOBAL));
    if (completion.exception()) return ScriptError();
    JSValueConst argv[] = {completion.get()};
    Value settle(ctx_, JS_Call(ctx_, watch.get(), JS_UNDEFINED, 1, argv));
    if (settle.exception()) return ScriptError();
    if (auto error = RunJobs(); !error.empty()) return error;
    if (auto error = PromiseOutcome(settle.get()); !error.empty()) return error;
    return Snapshot(result);
  }

 private:
  std::string Check(JSValue value) {
    Value owned(ctx_, value);
    return owned.exception() ? ScriptError() : "";
  }

  std::string ScriptError() {
    Value error(ctx_, JS_GetException(ctx_));
    if (state_.DeadlineReached() || state_.interrupted) return Interrupted();
    return "스크립트 오류: " + Describe(ctx_, error.get());
  }

  std::string Interrupted() const {
    if (state_.DeadlineReached()) return "스크립트 실행을 취소했거나 제한 시간을 초과했습니다";
    return "스크립트 실행을 중단했습니다";
  }

  std::string RunJobs() {
    for (;;) {
      JSContext* job_ctx = nullptr;
      int rc = JS_ExecutePendingJob(rt_, &job_ctx);
      if (rc == 0) return "";
      if (rc < 0) return ScriptError();
    }
  }

  std::string PromiseOutcome(JSValueConst settle) {
    // An interrupt inside a promise job surfaces as a rejection: report the
    // interrupt, not the rejection it caused.
    if (state_.interrupted) return Interrupted();
    if (JS_IsObject(settle)) {
      Value settled(ctx_, JS_GetPropertyStr(ctx_, settle, "settled"));
      if (!JS_ToBool(ctx_, settled.get())) {
        return "스크립트 오류: CompatibilityError: 완료되지 않은 비동기 스크립트는 지원하지 않습니다";
      }
      Value rejected(ctx_, JS_GetPropertyStr(ctx_, settle, "rejected"));
      if (JS_ToBool(ctx_, rejected.get())) {
        Value reason(ctx_, JS_GetPropertyStr(ctx_, settle, "reason"));
        return "스크립트 오류: 처리하지 않은 Promise 오류: " + Describe(ctx_, reason.get());
      }
    }
    if (!state_.rejections.empty()) {
      return "스크립트 오류: 처리하지 않은 Promise 오류: " + Describe(ctx_, state_.rejections.front().reason);
    }
    return "";
  }

  std::string Snapshot(Result& result) {
    Value global(ctx_, JS_GetGlobalObject(ctx_));
    Value snapshot(ctx_, JS_GetPropertyStr(ctx_, global.get(), "__kivSnapshot"));
    if (!JS_IsFunction(ctx_, snapshot.get())) return "스크립트 결과를 읽지 못했습니다";
    Value text(ctx_, JS_Call(ctx_, snapshot.get(), JS_UNDEFINED, 0, nullptr));
    if (text.exception()) return ScriptError();
    std::size_t length = 0;
    const char* bytes = JS_ToCStringLen(ctx_, &length, text.get());
    if (!bytes) return ScriptError();
    std::string json(bytes, length);
    JS_FreeCString(ctx_, bytes);
    if (json.size() > kMaxSnapshotBytes) return "스크립트 변경 값은 합계 4MiB까지 지원합니다";
    auto value = base::ReadJson(json);
    if (!value || !ReadChanges(*value, result.changes)) return "스크립트 변경 값을 읽지 못했습니다";
    const Json& next = value->Get("nextRequest");
    const Json& next_set = value->Get("nextRequestSet");
    if ((!next.IsNull() && !next.IsString()) || (!next_set.IsNull() && !next_set.IsBool())) {
      return "스크립트 변경 값을 읽지 못했습니다";
    }
    result.next_request_set = next_set.AsBool();
    if (next.IsString()) result.next_request = next.AsString();
    return "";
  }

  RunState& state_;
  JSContext* ctx_;
  JSRuntime* rt_;
};

// Step 13: the final scrub of everything recorded, with the complete set.
void FinishRecords(const RunState& state, Result& result) {
  result.logs.clear();
  for (const PendingLog& line : state.logs) {
    std::string message = line.message.Finish(state.scrubber, kShownTextBytes, true);
    if (message.size() > line.share) message = base::RepairUtf8(std::string_view(message).substr(0, line.share));
    result.logs.push_back(Log{line.level, std::move(message)});
  }
  result.tests.clear();
  for (const PendingTest& pending : state.tests) {
    Test test = pending.test;
    test.name = pending.name.Finish(state.scrubber, 800, false);
    test.error = pending.error.Finish(state.scrubber, 4096, true);
    if (test.expected) test.expected = state.scrubber.Walk(*test.expected);
    if (test.actual) test.actual = state.scrubber.Walk(*test.actual);
    result.tests.push_back(std::move(test));
  }
}

}  // namespace

// The engine of a run made ahead of its input, with chai loaded. Its state's
// caller and deadline are placeholders until the run fills them in: while
// chai loads nothing can interrupt it (the worker's parent bounds the whole
// process).
struct WarmEngine::Parts {
  explicit Parts(OutOfMemory out_of_memory) : engine(state, out_of_memory) {}
  RunState state;
  Engine engine;
  std::string chai_error;
  bool loaded = false;  // chai was loaded (LoadLibraries)
  bool used = false;
};

WarmEngine::WarmEngine(OutOfMemory out_of_memory) : parts_(std::make_unique<Parts>(out_of_memory)) {}
WarmEngine::~WarmEngine() = default;

void WarmEngine::LoadLibraries() {
  static const base::Context kNever = base::Context::Background();
  parts_->state.caller = &kNever;
  parts_->state.deadline = Clock::time_point::max();
  parts_->chai_error = Runner(parts_->state, parts_->engine).Load(kChaiBytecode, kChaiBytecodeSize);
  parts_->loaded = true;
}

bool RunState::DeadlineReached() const { return caller->Done() || Clock::now() >= deadline; }

Result Run(const base::Context& context, std::string_view code, const Context& input, const RunOptions& options) {
  Result result;
  if (auto checked = CheckSecrets(input.secrets); !checked) {
    result.error = checked.error().message;
    return result;
  }
  auto started = Clock::now();
  // A run without a warm engine makes its own and loads chai under the run's
  // context and deadline, once its checks have passed.
  std::optional<WarmEngine> own;
  WarmEngine* warm = options.warm;
  if (!warm) warm = &own.emplace(options.out_of_memory);
  WarmEngine::Parts& parts = *warm->parts_;
  RunState& state = parts.state;
  if (parts.used) {
    // Its globals and records are another script's.
    result.error = "스크립트 실행기를 준비하지 못했습니다";
    return result;
  }
  parts.used = true;
  state.caller = &context;
  state.deadline = started;
  state.send_request = &input.send_request;
  state.scrubber.AddValues(input.secrets);

  std::string error = [&]() -> std::string {
    if (auto checked = CheckScript(code); !checked) return checked.error().message;
    auto timeout = CheckTimeout(input.timeout_ms);
    if (!timeout) return timeout.error().message;
    auto written = WriteContext(input);
    if (!written) return written.error().message;
    state.input_json = std::move(*written);
    std::chrono::milliseconds time_limit(*timeout);
    state.deadline = started + time_limit + kLibraryLoadAllowance;
    if (!parts.loaded) parts.chai_error = Runner(state, parts.engine).Load(kChaiBytecode, kChaiBytecodeSize);
    return Runner(state, parts.engine).Execute(code, time_limit, parts.chai_error, result);
  }();

  FinishRecords(state, result);
  if (error.empty()) {
    result.preview = Preview(state.scrubber, result.changes);
    if (result.next_request) result.next_request = state.scrubber.Text(*result.next_request);
  } else {
    result.changes = Changes{};
    result.next_request.reset();
    result.next_request_set = false;
    result.error = state.scrubber.Text(error);
  }
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
  result.duration_ms = static_cast<double>(micros) / 1000.0;
  return result;
}

}  // namespace corvane::scripting
