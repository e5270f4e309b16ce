/*
 * Carries the JSON-RPC 2.0 work that both MCP transports share: a message, whether already parsed
 * as JSON or decoded from an HTTP body, is checked, turned into a Message and dispatched by name
 * through the kMethods table. Notifications get no answer and unlisted methods get -32601.
 * `tools/call` is split in two steps. PrepareToolCall decodes the params and validates them
 * against the tool's schema, and its failures are protocol errors. CallTool then filters the
 * arguments, calls the injected CoreCaller and wraps any outcome, failure included, as a tool
 * result.
 */
#include "command/mcp.h"

#include <array>
#include <utility>

#include "base/version.h"

namespace corvane::command::mcp {

using base::Json;

namespace {

// Protocol versions this server speaks; the last is the newest.
constexpr std::array<std::string_view, 5> kProtocolVersions = {"2024-10-07", "2024-11-05", "2025-03-26", "2025-06-18",
                                                               "2025-11-25"};

using Outcome = std::expected<Json, RpcError>;
using MethodHandler = Outcome (*)(const base::Context&, const Json& params, const CoreCaller&, const Options&);

Outcome Initialize(const base::Context&, const Json& params, const CoreCaller&, const Options& options) {
  return InitializeResult(params, options.identity);
}

Outcome Ping(const base::Context&, const Json&, const CoreCaller&, const Options&) { return Json::Object(); }

Outcome ListTools(const base::Context&, const Json&, const CoreCaller&, const Options&) { return ToolListResult(); }

// Only a failure to prepare becomes a JSON-RPC error here; a filter refusal or core failure comes
// back inside a normal result carrying "isError": true.
Outcome CallToolMethod(const base::Context& context, const Json& params, const CoreCaller& caller,
                       const Options& options) {
  auto call = PrepareToolCall(params);
  if (!call) return std::unexpected(std::move(call.error()));
  return CallTool(context, *call, caller, options.filter_arguments);
}

struct MethodRow {
  std::string_view name;
  MethodHandler handler;
};

// The methods answered with a result; every other method with an id gets
// -32601, and notifications are never answered.
constexpr MethodRow kMethods[] = {
    {"initialize", Initialize},
    {"ping", Ping},
    {"tools/list", ListTools},
    {"tools/call", CallToolMethod},
};

// The appended line feed is the framing both transports use: one JSON value per line.
std::string Line(const Json& message) {
  std::string out = base::WriteJson(message);
  out.push_back('\n');
  return out;
}

}  // namespace

Json ResultMessage(const Json& id, Json result) {
  return Json::Object({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

Json ErrorMessage(const Json& id, int code, std::string_view message) {
  return Json::Object(
      {{"jsonrpc", "2.0"}, {"id", id}, {"error", Json::Object({{"code", code}, {"message", Json(message)}})}});
}

// Only a string equal to a listed version is echoed: "2025-03-26" returns itself, while
// "2099-01-01", the number 1 or an absent parameter (null) all get "2025-11-25", the last entry.
std::string_view NegotiateVersion(const Json& requested) {
  for (std::string_view version : kProtocolVersions) {
    if (requested.IsString() && requested.AsString() == version) return version;
  }
  return kProtocolVersions.back();
}

Json InitializeResult(const Json& params, const Identity& identity) {
  std::vector<Json::Member> result = {
      {"protocolVersion", Json(NegotiateVersion(params.Get("protocolVersion")))},
      {"capabilities", Json::Object({{"tools", Json::Object({{"listChanged", false}})}})},
      {"serverInfo", Json::Object({{"name", Json(identity.name)}, {"version", Json(base::kProgramVersion)}})},
  };
  // kWebIdentity has empty instructions, so the web transport's answer carries no "instructions"
  // key at all.
  if (!identity.instructions.empty()) result.emplace_back("instructions", Json(identity.instructions));
  return Json::Object(std::move(result));
}

std::expected<ToolCall, RpcError> PrepareToolCall(const Json& params) {
  const Json& name = params.Get("name");
  const Json& arguments = params.Get("arguments");
  bool decodes = (params.IsObject() || params.IsNull()) && (name.IsString() || name.IsNull()) &&
                 (arguments.IsObject() || arguments.IsNull());
  if (!decodes) return std::unexpected(RpcError{kInvalidParams, std::string(kInvalidToolArguments)});
  const Tool* tool = FindTool(name.AsString());
  if (tool == nullptr) return std::unexpected(RpcError{kInvalidParams, std::string(kUnknownTool)});
  // Absent or null arguments are validated as {}, so a tool whose schema requires nothing can be
  // called without them.
  Json checked = arguments.IsObject() ? arguments : Json::Object();
  if (auto valid = ValidateArguments(tool->input_schema, checked); !valid) {
    return std::unexpected(RpcError{kInvalidParams, valid.error().message});
  }
  return ToolCall{tool, std::move(checked)};
}

// Success gives the compact JSON text of the value as the text item; failure gives the error
// message. Only failure adds "isError", so a successful result has no such key.
Json ToolResult(const base::Result<Json>& outcome) {
  std::string text = outcome ? base::WriteJson(*outcome) : outcome.error().message;
  std::vector<Json::Member> result = {
      {"content", Json::Array({Json::Object({{"type", "text"}, {"text", Json(std::move(text))}})})},
  };
  if (!outcome) result.emplace_back("isError", true);
  return Json::Object(std::move(result));
}

Json CallTool(const base::Context& context, const ToolCall& call, const CoreCaller& caller,
              const ArgumentFilter& filter) {
  // A copy, since `call` is const and the filter returns a rewritten value.
  Json arguments = call.arguments;
  if (filter) {
    auto filtered = filter(arguments);
    // A refused filter stops the call before the core is reached.
    if (!filtered) return ToolResult(std::unexpected(filtered.error()));
    arguments = std::move(*filtered);
  }
  return ToolResult(caller(context, call.tool->method, arguments));
}

Json HandleMessage(const base::Context& context, const Message& message, const CoreCaller& caller,
                   const Options& options) {
  // Checked before the method lookup, so even a notification for an unknown method gets null
  // (nothing sent) rather than -32601.
  if (!message.has_id) return Json();
  for (const auto& row : kMethods) {
    if (row.name != message.method) continue;
    auto outcome = row.handler(context, message.params, caller, options);
    if (!outcome) return ErrorMessage(message.id, outcome.error().code, outcome.error().message);
    return ResultMessage(message.id, std::move(*outcome));
  }
  return ErrorMessage(message.id, kMethodNotFound, kMethodMissing);
}

Json HandleMessage(const base::Context& context, const Json& message, const CoreCaller& caller,
                   const Options& options) {
  const Json& method = message.Get("method");
  // The method is checked before the id, so a malformed message is answered with id null even when
  // it carried a valid id.
  if (!message.IsObject() || message.Get("jsonrpc") != Json("2.0") || !method.IsString() ||
      method.AsString().empty()) {
    return ErrorMessage(Json(), kParseError, kInvalidMessage);
  }
  // Has distinguishes an absent id (a notification) from an explicit null id, which is a request
  // and gets an answer.
  if (message.Has("id") && !IsValidId(message.Get("id"))) return ErrorMessage(Json(), kInvalidRequest, kInvalidMessage);
  Message decoded;
  decoded.has_id = message.Has("id");
  decoded.id = message.Get("id");
  decoded.method = method.AsString();
  decoded.params = message.Get("params");
  return HandleMessage(context, decoded, caller, options);
}

HttpReply HandleHttpMessage(const base::Context& context, std::string_view body, const CoreCaller& caller,
                            const Options& options) {
  // The size is checked before Decode, so an oversized body is refused without being parsed.
  if (body.size() > kMaxMessageBytes) return HttpUndecodable();
  Decoded decoded = Decode(body);
  switch (decoded.problem) {
    case DecodeProblem::kNone:
      break;
    case DecodeProblem::kNotAnObject:
      return HttpUndecodable();
    case DecodeProblem::kTrailingData:
    case DecodeProblem::kNotJsonRpc:
    case DecodeProblem::kInvalidId:
      // Here the decoded id goes into the 400 answer; with kTrailingData or kNotJsonRpc that id is
      // the one the client sent.
      return {400, Line(ErrorMessage(decoded.message.id, kInvalidRequest, kInvalidMessage))};
  }
  // A notification is answered 202 with an empty body and is never passed to HandleMessage.
  if (!decoded.message.has_id) return {202, ""};
  return {200, Line(HandleMessage(context, decoded.message, caller, options))};
}

HttpReply HttpUndecodable() { return {400, Line(ErrorMessage(Json(), kParseError, kInvalidMessage))}; }

}  // namespace corvane::command::mcp
