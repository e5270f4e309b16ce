// The natives the sandbox hands the engine: private values, console lines,
// test records and pm.sendRequest. Each keeps its own budget, so a script
// cannot grow the result without bound.
#include <sys/random.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/json_reader.h"
#include "base/utf8.h"
#include "scripting/run_state.h"

namespace corvane::scripting {
namespace {

using base::Json;

// Per-run budgets: 200 test records, each sent as at most 4 MiB of JSON; 200 log lines sharing 64
// KiB of shown text, each sent as at most 4 MiB of JSON; 10 sendRequest calls with 1 MiB requests
// and 10 MiB responses, the response measured by JsonSize.
constexpr std::size_t kMaxTests = 200;
constexpr std::size_t kMaxTestJsonBytes = 4'194'304;
constexpr std::size_t kMaxLogLines = 200;
constexpr std::size_t kMaxLogBytes = 65'536;
constexpr std::size_t kMaxLogJsonBytes = 4'194'304;
constexpr int kMaxSends = 10;
constexpr std::size_t kMaxSendRequestBytes = 1'048'576;
constexpr std::size_t kMaxSendResponseBytes = 10'485'760;

// The RunState pointer is stored by InstallNatives. Every native depends on that call having run
// first and on the state outliving the context.
RunState& StateOf(JSContext* ctx) { return *static_cast<RunState*>(JS_GetContextOpaque(ctx)); }

// The text form of a value; nullopt with a pending exception when it throws.
std::optional<std::string> TextOf(JSContext* ctx, JSValueConst value) {
  std::size_t length = 0;
  // The length form keeps embedded NUL bytes in the copy; the engine's buffer is freed once
  // copied.
  const char* text = JS_ToCStringLen(ctx, &length, value);
  if (!text) return std::nullopt;
  std::string out(text, length);
  JS_FreeCString(ctx, text);
  return out;
}

// Passing the message through "%s" keeps any '%' in it from being read as a format.
JSValue TypeError(JSContext* ctx, const char* message) { return JS_ThrowTypeError(ctx, "%s", message); }

JSValue NewText(JSContext* ctx, const std::string& text) { return JS_NewStringLen(ctx, text.data(), text.size()); }

JSValue Secret(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  RunState& state = StateOf(ctx);
  auto text = TextOf(ctx, argc > 0 ? argv[0] : JS_UNDEFINED);
  if (!text) return JS_EXCEPTION;
  // Empty and already-known values return before the limit check, so repeating a value never uses
  // up the count.
  if (text->empty() || state.scrubber.Contains(*text)) return JS_UNDEFINED;
  if (state.scrubber.size() >= kMaxSecrets || text->size() > kMaxSecretBytes) {
    return TypeError(ctx, "개인 비밀값 크기 제한을 초과했습니다");
  }
  state.scrubber.Add(*text);
  return JS_UNDEFINED;
}

JSValue LogLine(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  RunState& state = StateOf(ctx);
  // Once the line count or byte budget is used up, further lines are dropped silently, before any
  // argument is converted.
  if (state.logs.size() >= kMaxLogLines || state.log_bytes >= kMaxLogBytes) return JS_UNDEFINED;
  auto level = TextOf(ctx, argc > 0 ? argv[0] : JS_UNDEFINED);
  if (!level) return JS_EXCEPTION;
  auto text = TextOf(ctx, argc > 1 ? argv[1] : JS_UNDEFINED);
  if (!text) return JS_EXCEPTION;
  if (text->size() > kMaxLogJsonBytes) return TypeError(ctx, "로그 데이터가 너무 큽니다");
  auto values = base::ReadJson(*text);
  if (!values || !values->IsArray()) return TypeError(ctx, "로그 값을 확인하세요");
  std::string message;
  bool first = true;
  // The second argument is a JSON array. Each value is scrubbed, strings are joined raw and others
  // as JSON, separated by spaces, and joining stops once the message passes kKeptTextBytes.
  for (const Json& value : values->Items()) {
    if (!first) message += ' ';
    first = false;
    Json shown = state.scrubber.Walk(value, {}, 0, kKeptTextBytes);
    message += shown.IsString() ? shown.AsString() : base::WriteJson(shown);
    if (message.size() > kKeptTextBytes) break;
  }
  PendingLog line{*level, PendingText::Of(std::move(message)), 0};
  std::size_t remaining = kMaxLogBytes - state.log_bytes;
  // Only the size of the finished line is charged, capped at what remains. With log_bytes at
  // 65,000 and a 1,000-byte line, remaining is 536, log_bytes reaches 65,536, and later lines are
  // dropped.
  std::size_t used = std::min(line.message.Finish(state.scrubber, kShownTextBytes, true).size(), remaining);
  line.share = remaining;
  state.log_bytes += used;
  state.logs.push_back(std::move(line));
  return JS_UNDEFINED;
}

JSValue TestRecord(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  RunState& state = StateOf(ctx);
  // Unlike log lines, records past the limit throw instead of being dropped.
  if (state.tests.size() >= kMaxTests) return TypeError(ctx, "스크립트 검사는 최대 200개입니다");
  auto text = TextOf(ctx, argc > 0 ? argv[0] : JS_UNDEFINED);
  if (!text) return JS_EXCEPTION;
  if (text->size() > kMaxTestJsonBytes) return TypeError(ctx, "검사 결과가 너무 큽니다");
  auto value = base::ReadJson(*text);
  PendingTest pending;
  if (!value || !ReadTest(*value, pending.test)) return TypeError(ctx, "검사 결과를 확인하세요");
  // Name and error are scrubbed now; PendingText::Finish scrubs again with the scrubber it is
  // given.
  pending.name = PendingText::Of(state.scrubber.Text(pending.test.name));
  pending.error = PendingText::Of(state.scrubber.Text(pending.test.error));
  if (pending.test.expected) pending.test.expected = state.scrubber.Walk(*pending.test.expected);
  if (pending.test.actual) pending.test.actual = state.scrubber.Walk(*pending.test.actual);
  state.tests.push_back(std::move(pending));
  return JS_UNDEFINED;
}

// Send's answers are single-member objects tagged "compatibility", "error" or "response".
Json Member(std::string_view key, Json value) { return Json::Object({{std::string(key), std::move(value)}}); }

// method and url must be absent or strings, body absent or an object, and headers absent or an
// array of objects whose key and value are strings.
bool ReadRequest(const Json& value) {
  if (!value.IsObject()) return false;
  for (const char* key : {"method", "url"}) {
    if (!value.Get(key).IsNull() && !value.Get(key).IsString()) return false;
  }
  if (!value.Get("body").IsNull() && !value.Get("body").IsObject()) return false;
  const Json& headers = value.Get("headers");
  if (!headers.IsNull() && !headers.IsArray()) return false;
  for (const Json& header : headers.Items()) {
    if (!header.IsObject() || !header.Get("key").IsString() || !header.Get("value").IsString()) return false;
  }
  return true;
}

// The hook's outcome, shared with its task, which may outlive the wait.
struct SendOutcome {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // Starts as a failure so a hook that throws still leaves a failed result.
  base::Result<Json> result = base::Fail("추가 요청 오류");
};

Json Send(RunState& state, const std::string& text) {
  if (!state.send_request || !*state.send_request) {
    return Member("compatibility", "pm.sendRequest (호출자가 네트워크 훅을 제공하지 않았습니다)");
  }
  // The counter rises before the size and format checks, so rejected calls also count; the
  // eleventh call gets the compatibility answer.
  if (++state.send_calls > kMaxSends) return Member("compatibility", "pm.sendRequest (최대 10회)");
  if (text.size() > kMaxSendRequestBytes) return Member("error", "추가 요청이 너무 큽니다.");
  auto request = base::ReadJson(text);
  if (!request || !ReadRequest(*request)) return Member("error", "추가 요청 형식을 확인하세요.");
  // One context carrying the run's deadline is made on the first call and shared by all later
  // calls.
  if (!state.send_context) state.send_context = base::Context::WithDeadline(*state.caller, state.deadline);
  auto outcome = std::make_shared<SendOutcome>();
  // The hook runs on a detached thread with its own copies of the hook, context and request. The
  // shared outcome lets it write after Send has already returned on timeout.
  std::thread([outcome, hook = *state.send_request, context = *state.send_context, request = *request] {
    base::Result<Json> result = base::Fail("추가 요청 오류");
    try {
      result = hook(context, request);
    } catch (...) {
    }
    std::lock_guard lock(outcome->mu);
    outcome->result = std::move(result);
    outcome->done = true;
    outcome->cv.notify_all();
  }).detach();
  std::unique_lock lock(outcome->mu);
  // Polls every 5 ms so the deadline is checked even while the hook is still running.
  while (!outcome->done) {
    if (state.send_context->Done()) return Member("error", "추가 요청 제한 시간을 초과했습니다.");
    outcome->cv.wait_for(lock, std::chrono::milliseconds(5));
  }
  // A result that arrived after the deadline is still reported as a timeout.
  if (state.send_context->Done()) return Member("error", "추가 요청 제한 시간을 초과했습니다.");
  if (!outcome->result) return Member("error", "추가 요청을 완료하지 못했습니다.");
  if (outcome->result->JsonSize() > kMaxSendResponseBytes) return Member("error", "추가 요청 응답이 너무 큽니다.");
  return Member("response", *outcome->result);
}

JSValue SendRequest(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  auto text = TextOf(ctx, argc > 0 ? argv[0] : JS_UNDEFINED);
  if (!text) return JS_EXCEPTION;
  // The argument and answer are both JSON text; every failure inside Send comes back as a tagged
  // object, not a thrown exception.
  return NewText(ctx, base::WriteJson(Send(StateOf(ctx), *text)));
}

// Math.random on the run's own seed. The engine seeds its generator from the
// clock when its context is made, and a worker forked from the zygote copies
// that context: every child would repeat one sequence. The generator is the
// engine's own (xorshift64*, 52 random bits in [0, 1)).
JSValue Random(JSContext* ctx, JSValueConst, int, JSValueConst*) {
  std::uint64_t& x = StateOf(ctx).random_state;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  // The top 52 bits of the 64-bit product, divided by 2^52, give a value in [0, 1).
  std::uint64_t bits = (x * 0x2545F4914F6CDD1DULL) >> 12;
  return JS_NewFloat64(ctx, static_cast<double>(bits) / static_cast<double>(1ULL << 52));
}

std::uint64_t FreshSeed() {
  std::uint64_t seed = 0;
  // A short read or failure falls back to the steady clock mixed with a stack address.
  if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
    seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           reinterpret_cast<std::uintptr_t>(&seed);
  }
  // xorshift stays at zero forever from a zero state, which would make Random always return 0.
  return seed == 0 ? 1 : seed;
}

void ReplaceMathRandom(JSContext* ctx, JSValueConst global) {
  JSValue math = JS_GetPropertyStr(ctx, global, "Math");
  if (JS_IsObject(math)) {
    // The new function is writable and configurable but not enumerable. When Math is not an object
    // nothing is replaced.
    JS_DefinePropertyValueStr(ctx, math, "random", JS_NewCFunction(ctx, Random, "random", 0),
                              JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
  }
  JS_FreeValue(ctx, math);
}

void SetGlobal(JSContext* ctx, JSValueConst global, const char* name, JSValue value) {
  // The property takes ownership of value and is configurable, writable and enumerable.
  JS_DefinePropertyValueStr(ctx, global, name, value, JS_PROP_C_W_E);
}

}  // namespace

PendingText PendingText::Of(std::string text) {
  PendingText out;
  // Only the first kKeptTextBytes are kept; a character split by the cut is mended later by
  // Finish.
  if (text.size() > kKeptTextBytes) {
    text.resize(kKeptTextBytes);
    out.truncated = true;
  }
  out.kept = std::move(text);
  return out;
}

std::string PendingText::Finish(const Scrubber& scrubber, std::size_t max_bytes, bool ellipsis) const {
  // A truncated kept text goes through TextOfPrefix instead of Text.
  std::string text = truncated ? scrubber.TextOfPrefix(kept) : scrubber.Text(kept);
  if (text.size() <= max_bytes && !truncated) return text;
  std::string cut = base::RepairUtf8(std::string_view(text).substr(0, std::min(max_bytes, text.size())));
  // A truncated text gets the ellipsis even when it fits. A 100-byte truncated text with max_bytes
  // 4096 is returned whole plus "…".
  return ellipsis ? cut + "…" : cut;
}

void InstallNatives(JSContext* ctx, RunState& state) {
  // The state is attached before anything else so every native finds it. The seed is drawn before
  // Math.random is replaced.
  JS_SetContextOpaque(ctx, &state);
  state.random_state = FreshSeed();
  JSValue global = JS_GetGlobalObject(ctx);
  ReplaceMathRandom(ctx, global);
  SetGlobal(ctx, global, "__kivInput", NewText(ctx, state.input_json));
  SetGlobal(ctx, global, "__kivSecret", JS_NewCFunction(ctx, Secret, "__kivSecret", 1));
  SetGlobal(ctx, global, "__kivLog", JS_NewCFunction(ctx, LogLine, "__kivLog", 2));
  SetGlobal(ctx, global, "__kivTest", JS_NewCFunction(ctx, TestRecord, "__kivTest", 1));
  SetGlobal(ctx, global, "__kivSend", JS_NewCFunction(ctx, SendRequest, "__kivSend", 1));
  JS_FreeValue(ctx, global);
}

}  // namespace corvane::scripting
