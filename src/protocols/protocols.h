// Streaming requests: WebSocket, server-sent events and gRPC. A request opens a
// connection, exchanges a bounded number of messages and ends by a close, a
// limit, a timeout or a cancel; every event is recorded, scrubbed of the run's
// private values, and told to the caller as it happens.
//
// This is the module's public header: the core includes only this one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "httprunner/types.h"

namespace corvane::protocols {

// The gRPC part of a request: "package.Service/Method" (may hold references)
// and proto files inside the workspace's `protos` folder (empty: reflection).
struct GrpcSpec {
  std::string method;
  std::vector<std::string> proto_files;
};

// Stream limits as written. Kept as read so that a fraction is refused.
struct StreamLimits {
  double max_messages = 0;  // 0 means 100, else 1..1000
  double duration_ms = 0;   // 0 means none, else 1..300000
};

// A streaming request as the workspace document holds it.
struct Request {
  std::string id;
  std::string protocol;  // "websocket" or "ws", "sse", "grpc"; any case
  std::string url;
  std::vector<httprunner::Pair> headers;
  std::vector<httprunner::Pair> query;
  std::vector<httprunner::Pair> variables;
  httprunner::Auth auth;
  // `text` is the first WebSocket message or the gRPC request as JSON; for
  // SSE, the body of a request whose method is not GET.
  httprunner::Body body;
  // The HTTP method; only SSE uses it (empty or GET: a plain GET).
  std::string method;
  httprunner::Settings settings;  // only `timeout`
  GrpcSpec grpc;
  StreamLimits stream;
};

// Lenient like httprunner::RequestFromJson: a member of the wrong kind reads
// as its empty value.
Request RequestFromJson(const base::Json& request);

// One recorded event. Texts are already scrubbed.
struct Event {
  std::string kind;       // "open", "message", "event", "close"
  std::string direction;  // "sent", "received" or empty
  std::string type;
  std::string data;
  std::string encoding;  // "base64" for binary WebSocket payloads
  std::string id;        // server-sent event id
  std::int64_t retry = 0;
  std::string at;  // RFC 3339, UTC, up to nine fractional digits
};
// Empty texts and a zero retry are left out.
base::Json ToJson(const Event& event);

// Makes the JSON entries a job keeps of a run's events: ToJson of the event,
// its data clipped to `max_data` bytes with the preview marker
// (base::ClipWithMarker). A stream repeats a few short texts in every event
// (kind, direction, type, encoding): the entries share one node for each of
// those instead of allocating and measuring the same text again per event,
// which is most of what recording a fast stream costs. Holds a small cache:
// one per run, used by one thread at a time (the event callback runs under
// the runner's event lock, so a callback may keep one).
class EventEntries {
 public:
  explicit EventEntries(std::size_t max_data) : max_data_(max_data) {}
  base::Json Entry(const Event& event);

 private:
  // The shared node of a short repeated text; a new one past the cache's room.
  // `slot` remembers the field's last text: a stream mostly repeats it.
  enum Slot { kKind, kDirection, kType, kEncoding, kSlots };
  base::Json Shared(Slot slot, const std::string& text);

  std::size_t max_data_;
  std::vector<std::pair<std::string, base::Json>> shared_;
  std::size_t last_[kSlots] = {};  // index into shared_ + 1; 0 when none
};

struct Result {
  std::string id;  // 32 lower-case hexadecimal digits
  std::string request_id;
  std::string protocol;  // lower case
  std::string url;
  std::string method;  // gRPC method; empty otherwise
  int status = 0;
  std::string status_text;
  std::vector<httprunner::Header> headers;
  std::vector<httprunner::Header> trailers;
  std::string body;
  std::vector<Event> messages;
  std::vector<Event> events;
  std::int64_t bytes = 0;  // payload bytes received, before scrubbing
  double duration = 0;     // milliseconds, microsecond resolution
  std::string started_at;
  bool limited = false;
  bool cancelled = false;
  bool complete = false;
  std::string error;
};
base::Json ToJson(const Result& result);

// Texts the user sends on an open WebSocket. Implementations are safe to call
// from the runner's sending thread while other threads put messages.
class Outgoing {
 public:
  virtual ~Outgoing() = default;
  // Blocks until a message is there (true) or `context` ends (false).
  virtual bool Take(const base::Context& context, std::string& message) = 0;
};

// Told of every recorded event, in order, while the runner holds its event
// lock: it must return quickly and must not call back into the runner.
using EventCallback = std::function<void(const Event& event)>;

struct Options {
  std::string directory;                         // the workspace folder (gRPC proto files)
  std::map<std::string, std::string> variables;  // every resolved variable, name -> value
  std::map<std::string, std::string> secrets;    // the run's private values, name -> value
  Outgoing* outgoing = nullptr;                  // must outlive Run; may be null
  EventCallback on_event;                        // may be empty
};

// Runs one streaming request and blocks until it has ended. Fails only when
// preparation failed or the protocol is unknown (nothing was sent); every
// failure of the exchange itself is in Result::error. `context` ends the run
// at its next wait; the run's own time limit comes from the request.
base::Result<Result> Run(const base::Context& context, const Request& request, const Options& options);

// The limits of a run.
inline constexpr std::size_t kMaxPayloadBytes = 4'194'304;  // received, and sent, per run
inline constexpr std::size_t kMaxMessageBytes = 1'048'576;  // one WebSocket message either way

}  // namespace corvane::protocols
