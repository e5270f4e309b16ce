// Reading streaming requests from the workspace document and writing events
// and results in their JSON form.
#include <string>

#include "base/utf8.h"
#include "httprunner/types.h"
#include "protocols/protocols.h"

namespace corvane::protocols {

using base::Json;

namespace {

// Missing or non-numeric values read as 0.
double NumberOr0(const Json& value) { return value.IsNumber() ? value.AsNumber() : 0; }

Json Headers(const std::vector<httprunner::Header>& headers) {
  std::vector<Json> list;
  list.reserve(headers.size());
  // Each header becomes an object with key and value, in the order given.
  for (const auto& h : headers) list.push_back(Json::Object({{"key", h.key}, {"value", h.value}}));
  return Json::Array(std::move(list));
}

Json Events(const std::vector<Event>& events) {
  std::vector<Json> list;
  list.reserve(events.size());
  for (const auto& e : events) list.push_back(ToJson(e));
  return Json::Array(std::move(list));
}

}  // namespace

// Uses the HTTP request reader for the common fields and moves them over. Protocol, grpc and
// stream settings are then read from the same JSON.
Request RequestFromJson(const Json& json) {
  httprunner::Request http = httprunner::RequestFromJson(json);
  Request request;
  request.id = std::move(http.id);
  request.protocol = json.Get("protocol").AsString();
  request.url = std::move(http.url);
  request.headers = std::move(http.headers);
  request.query = std::move(http.query);
  request.variables = std::move(http.variables);
  request.auth = std::move(http.auth);
  request.body = std::move(http.body);
  request.method = std::move(http.method);
  request.settings = http.settings;
  const Json& grpc = json.Get("grpc");
  request.grpc.method = grpc.Get("method").AsString();
  // Each proto file entry is read as a string, in order.
  for (const auto& file : grpc.Get("protoFiles").Items()) request.grpc.proto_files.push_back(file.AsString());
  const Json& stream = json.Get("stream");
  request.stream.max_messages = NumberOr0(stream.Get("maxMessages"));
  request.stream.duration_ms = NumberOr0(stream.Get("durationMs"));
  return request;
}

Json ToJson(const Event& event) {
  // kind and at are always written. Each text field is written only when non-empty and retry only
  // when nonzero, so absent values vanish from the JSON.
  std::vector<Json::Member> members{{"kind", event.kind}, {"at", event.at}};
  auto text = [&](const char* key, const std::string& value) {
    if (!value.empty()) members.emplace_back(key, value);
  };
  text("direction", event.direction);
  text("type", event.type);
  text("data", event.data);
  text("encoding", event.encoding);
  text("id", event.id);
  if (event.retry != 0) members.emplace_back("retry", static_cast<long long>(event.retry));
  return Json::Object(std::move(members));
}

Json EventEntries::Shared(Slot slot, const std::string& text) {
  // Texts longer than this are payload-like (an SSE event name may be up to a
  // line long): kept apart so that the cache stays small.
  constexpr std::size_t kMaxSharedText = 64;
  constexpr std::size_t kMaxShared = 16;
  // last_ holds one plus the index of the slot's previous hit, with 0 meaning none. A repeat of
  // that text is answered before the linear scan of shared_.
  if (last_[slot] != 0 && shared_[last_[slot] - 1].first == text) return shared_[last_[slot] - 1].second;
  for (std::size_t i = 0; i < shared_.size(); ++i) {
    if (shared_[i].first == text) {
      last_[slot] = i + 1;
      return shared_[i].second;
    }
  }
  // Once 16 texts are cached, or for a text over 64 bytes, a fresh node is built on every call,
  // and the slot's last_ is left as it was.
  Json node(text);
  if (text.size() <= kMaxSharedText && shared_.size() < kMaxShared) {
    shared_.emplace_back(text, node);
    last_[slot] = shared_.size();
  }
  return node;
}

Json EventEntries::Entry(const Event& event) {
  // The members in key order, as Json::Object keeps them.
  std::vector<Json::Member> members;
  // Eight is the most members the code below can add: at, data, direction, encoding, id, kind,
  // retry and type.
  members.reserve(8);
  members.emplace_back("at", event.at);
  if (!event.data.empty()) {
    // Data longer than max_data_ is clipped with a marker; shorter data is kept whole.
    members.emplace_back("data", event.data.size() > max_data_ ? Json(base::ClipWithMarker(event.data, max_data_))
                                                               : Json(event.data));
  }
  if (!event.direction.empty()) members.emplace_back("direction", Shared(kDirection, event.direction));
  if (!event.encoding.empty()) members.emplace_back("encoding", Shared(kEncoding, event.encoding));
  if (!event.id.empty()) members.emplace_back("id", event.id);
  // kind is always present. direction, encoding and type go through Shared, while at, data and id,
  // which differ per event, do not.
  members.emplace_back("kind", Shared(kKind, event.kind));
  if (event.retry != 0) members.emplace_back("retry", static_cast<long long>(event.retry));
  if (!event.type.empty()) members.emplace_back("type", Shared(kType, event.type));
  return Json::Object(std::move(members));
}

// Every field is written even when empty or zero, except method and error, which appear only when
// set.
Json ToJson(const Result& result) {
  std::vector<Json::Member> members{
      {"id", result.id},
      {"requestId", result.request_id},
      {"protocol", result.protocol},
      {"url", result.url},
      {"status", result.status},
      {"statusText", result.status_text},
      {"headers", Headers(result.headers)},
      {"trailers", Headers(result.trailers)},
      {"body", result.body},
      {"messages", Events(result.messages)},
      {"events", Events(result.events)},
      {"bytes", static_cast<long long>(result.bytes)},
      {"duration", result.duration},
      {"startedAt", result.started_at},
      {"limited", result.limited},
      {"cancelled", result.cancelled},
      {"complete", result.complete},
  };
  if (!result.method.empty()) members.emplace_back("method", result.method);
  if (!result.error.empty()) members.emplace_back("error", result.error);
  return Json::Object(std::move(members));
}

}  // namespace corvane::protocols
