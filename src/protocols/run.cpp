// Run: prepare, pick the protocol's handler, time the run and fill the result.
#include <chrono>

#include "base/crypto.h"
#include "protocols/clock.h"
#include "protocols/event_sink.h"
#include "protocols/prepare.h"

namespace corvane::protocols {

namespace {

// The timeout text is used only when the run's deadline ended the run and neither a limit nor a
// normal end explains it. It is not scrubbed, because it holds no request data.
constexpr std::string_view kTimeoutMessage = "요청 시간이 초과됐습니다";

// One row per protocol name.
struct HandlerRow {
  std::string_view protocol;
  Handler handler;
};
// Matched against prepared.protocol, which Prepare lower-cases ("gRPC" becomes "grpc" in the
// tests), so "ws" and "websocket" reach the same handler. A name with no row leaves the handler
// null.
constexpr HandlerRow kHandlers[] = {
    {"ws", WebSocketRequest},
    {"websocket", WebSocketRequest},
    {"sse", SseRequest},
    {"grpc", GrpcRequest},
};

std::string ResultId() {
  auto bytes = base::SecureRandomBytes(16);
  // When secure random bytes are unavailable, the id falls back to sixteen zero bytes. It is then
  // 32 zeros: still the documented form, but not distinct between runs.
  return base::HexLower(bytes ? *bytes : std::string(16, '\0'));
}

}  // namespace

base::Result<Result> Run(const base::Context& context, const Request& request, const Options& options) {
  const auto started = std::chrono::steady_clock::now();
  Result result;
  result.id = ResultId();
  result.request_id = request.id;
  Prepared prepared;
  // A preparation failure returns here, before anything is sent, and the partly filled result is
  // dropped.
  TRY(Prepare(request, options, prepared));
  result.protocol = prepared.protocol;
  result.started_at = NowRfc3339();
  result.url = prepared.privacy.Url(prepared.url.WithoutFragment());
  result.method = prepared.privacy.Text(prepared.grpc_method);
  if (prepared.protocol != "grpc") result.method.clear();

  Handler handler = nullptr;
  for (const auto& row : kHandlers) {
    if (row.protocol == prepared.protocol) handler = row.handler;
  }
  if (!handler) return base::Fail("지원하는 프로토콜은 WebSocket·SSE·gRPC입니다");

  // The handler sees only this context. It ends at the caller's cancel or after prepared.timeout,
  // whichever comes first.
  const base::Context run = base::Context::WithTimeout(context, prepared.timeout);
  EventSink sink(result, prepared.privacy, prepared.max_messages, options.on_event);
  base::Status status = handler(run, options, sink, prepared);

  // The handler has returned: nothing else touches the result now.
  if (context.Done()) {
    result.cancelled = true;
    result.error.clear();
  } else if (run.Done() && !result.limited && !result.complete) {
    result.error = std::string(kTimeoutMessage);
  } else if (!status && !result.limited) {
    result.error = prepared.privacy.Text(status.error().message);
  }
  // Whole microseconds divided by 1000, so 1234567 µs is stored as 1234.567 ms.
  result.duration =
      static_cast<double>(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count()) /
      1000.0;
  std::string body;
  bool first = true;
  // Received message data is joined with newlines: "a" then "b" gives "a\nb". Sent messages are
  // skipped. With no received message the body stays empty.
  for (const auto& message : result.messages) {
    if (message.direction != "received") continue;
    if (!first) body += '\n';
    body += message.data;
    first = false;
  }
  if (!first) result.body = std::move(body);
  return result;
}

}  // namespace corvane::protocols
