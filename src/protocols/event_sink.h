// What the protocol handlers share: the prepared request, and the event sink
// that records every event of a run under one lock and enforces the run's
// limits. Internal to the streaming module (and its gRPC part).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "httprunner/url.h"
#include "protocols/privacy.h"
#include "protocols/protocols.h"

namespace corvane::protocols {

// A request after variables, scheme, headers, authentication and limits were
// applied. Read-only for the handlers.
struct Prepared {
  std::string protocol;  // "ws", "websocket", "sse" or "grpc"
  httprunner::Url url;   // without fragment; query re-encoded
  // Canonical names in the order given; a repeated name keeps every value.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string method;  // SSE: upper-case HTTP method, "GET" unless the request names another
  std::string body;    // interpolated body text
  std::string grpc_method;
  std::vector<std::string> proto_files;
  std::string directory;
  std::chrono::milliseconds timeout{30000};
  std::size_t max_messages = 100;
  Privacy privacy;
};

enum class Direction { kNone, kSent, kReceived };

// One event as a handler hands it over, unscrubbed.
struct EventFields {
  std::string_view kind{};
  Direction direction = Direction::kNone;
  std::string_view type{};
  std::string_view data{};
  std::string_view encoding{};
  std::string_view id{};
  std::int64_t retry = 0;
  // Payload bytes as received, when `data` is an encoding of them (base64);
  // by default the size of `data`.
  std::optional<std::size_t> payload_size{};
};

// The collector of one run. Every method takes the one lock; the callback
// runs under it.
class EventSink {
 public:
  static constexpr std::size_t kMaxPayloadBytes = protocols::kMaxPayloadBytes;

  EventSink(Result& result, const Privacy& privacy, std::size_t max_messages, EventCallback callback);

  // Records an event; false when the handler must stop (a limit was reached:
  // the run is then marked limited).
  bool Emit(const EventFields& event);
  // Whether one more sent message of `size` bytes fits; marks limited if not.
  bool CanSend(std::size_t size);
  void SetStatus(int code, std::string_view text);
  enum class HeaderPart { kHeaders, kTrailers };
  // Sorted by name; private values replaced.
  void SetHeaders(std::vector<httprunner::Header> headers, HeaderPart part);
  void SetBody(std::string_view body);
  void Complete();
  void Limited();
  bool IsLimited();

 private:
  std::mutex mu_;
  Result& result_;
  const Privacy& privacy_;
  std::size_t max_messages_;
  EventCallback callback_;
  std::size_t received_ = 0;
  std::size_t sent_ = 0;
  std::size_t bytes_ = 0;
  std::size_t sent_bytes_ = 0;
  // The last event type and its scrubbed form.
  std::string last_type_;
  std::string last_scrubbed_type_;
  bool last_type_known_ = false;
};

// A protocol handler: runs the exchange until it ends. `run` ends at the run's
// deadline or the caller's cancel; a handler then returns soon, with any
// error (the runner decides what to report). Only the error's text is kept.
using Handler = base::Status (*)(const base::Context& run, const Options& options, EventSink& sink,
                                 const Prepared& request);

base::Status WebSocketRequest(const base::Context& run, const Options& options, EventSink& sink,
                              const Prepared& request);
base::Status SseRequest(const base::Context& run, const Options& options, EventSink& sink, const Prepared& request);
base::Status GrpcRequest(const base::Context& run, const Options& options, EventSink& sink, const Prepared& request);

}  // namespace corvane::protocols
