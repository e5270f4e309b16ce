/*
 * Runs one streaming request of a job through the protocol runner and hands back its outcome as an
 * HTTP-style result. ExecuteStreaming builds the protocol request from the document record and
 * overlays the parts the pre-request script may have changed. It resolves variables and, for a
 * WebSocket, lets the runner take messages from the job's outgoing queue through JobOutgoing. Each
 * event is recorded into the job under `mu` and bumps the generation; afterwards socket_active is
 * cleared and Convert maps the streamed result field by field.
 */
#include "app/streaming.h"

#include <algorithm>

#include "httprunner/httprunner.h"
#include "protocols/protocols.h"

namespace corvane::app {

namespace {

// The job's queue as the runner takes from it.
class JobOutgoing : public protocols::Outgoing {
 public:
  explicit JobOutgoing(std::shared_ptr<OutgoingQueue> queue) : queue_(std::move(queue)) {}
  // Holding the queue by shared pointer keeps it alive for the whole run, even if the job drops
  // its own reference.
  bool Take(const base::Context& context, std::string& message) override { return queue_->Take(context, message); }

 private:
  std::shared_ptr<OutgoingQueue> queue_;
};

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

httprunner::Result Convert(protocols::Result streamed) {
  httprunner::Result result;
  result.id = std::move(streamed.id);
  result.request_id = std::move(streamed.request_id);
  // The protocol name becomes the method in capitals: "sse" gives "SSE" and "WebSocket" gives
  // "WEBSOCKET".
  result.method = Upper(streamed.protocol);
  result.url = std::move(streamed.url);
  result.status = streamed.status;
  result.status_text = std::move(streamed.status_text);
  result.headers = std::move(streamed.headers);
  result.body = std::move(streamed.body);
  result.bytes = streamed.bytes;
  result.duration = streamed.duration;
  result.started_at = std::move(streamed.started_at);
  result.error = std::move(streamed.error);
  return result;
}

}  // namespace

base::Result<httprunner::Result> ExecuteStreaming(const base::Context& context, Core& core,
                                                  const std::shared_ptr<Job>& job, const Json& request,
                                                  const httprunner::ExecuteInput& input, const std::string& folder) {
  protocols::Request stream = protocols::RequestFromJson(request);
  // The HTTP record carries the pre-request script's changes.
  stream.headers = input.request.headers;
  stream.url = input.request.url;
  stream.body = input.request.body;
  stream.auth = input.request.auth;
  stream.query = input.request.query;
  stream.settings = input.request.settings;
  stream.variables = input.request.variables;

  // A resolution failure returns before the runner starts, so nothing is sent.
  TRY_ASSIGN(auto variables, httprunner::ResolveVariables(input.workspace, input.environment_id,
                                                          &input.request.variables, input.secrets, input.run_values));

  std::string protocol = stream.protocol;
  std::transform(protocol.begin(), protocol.end(), protocol.begin(), [](unsigned char c) { return std::tolower(c); });
  // The name is compared lower-cased, so "WebSocket", "WS" and "ws" all count as a WebSocket.
  const bool websocket = protocol == "websocket" || protocol == "ws";
  std::shared_ptr<OutgoingQueue> queue;
  {
    std::lock_guard lock(core.mu);
    queue = job->outgoing;
  }
  // Messages never reach a later connection.
  if (websocket && queue) queue->Clear();
  // When the job has no queue, a new empty one is used; it is only attached to the runner for a
  // WebSocket anyway.
  JobOutgoing outgoing(queue ? queue : std::make_shared<OutgoingQueue>());

  protocols::Options options;
  options.directory = folder;
  options.variables = std::move(variables);
  options.secrets = input.secrets;
  if (websocket) options.outgoing = &outgoing;
  // Runs under the runner's event lock: takes `mu` briefly and never calls
  // back into the runner. The entry is made before taking `mu`; the lock
  // also keeps the entry maker to one thread at a time.
  options.on_event = [&core, job, websocket,
                      entries = protocols::EventEntries(kJobEventData)](const protocols::Event& event) mutable {
    Json entry = entries.Entry(event);
    std::lock_guard lock(core.mu);
    // Any event other than "close" marks the socket active, and a close event clears the flag.
    if (websocket) job->socket_active = event.kind != "close";
    // The event log is capped at kJobEventEntries entries and kJobEventBytes bytes.
    job->events.Add(std::move(entry), kJobEventEntries, kJobEventBytes);
    core.generation++;
  };

  auto streamed = protocols::Run(context, stream, options);
  {
    std::lock_guard lock(core.mu);
    // Cleared whether the run succeeded or failed, since a failed run may never deliver a close
    // event.
    job->socket_active = false;
  }
  // A runner failure becomes the call's error; failures during the exchange already sit in the
  // result's `error`.
  if (!streamed) return base::Fail(std::move(streamed.error()));
  return Convert(std::move(*streamed));
}

}  // namespace corvane::app
