// The MCP server layer that both transports share (newline-delimited JSON-RPC
// on standard streams, one message per HTTP POST): decoding JSON-RPC 2.0
// messages, `initialize` with protocol version negotiation, `ping`,
// `tools/list`, and `tools/call` mapped onto a core method through an
// injected caller.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "command/mcp_tools.h"

namespace corvane::command::mcp {

// Performs one core method call; the core's App::Call has this shape. The
// standard-streams transport passes one that reaches the desktop application.
using CoreCaller =
    std::function<base::Result<base::Json>(const base::Context&, std::string_view method, const base::Json& params)>;
// Rewrites a tool's validated arguments before the core call (the web service
// confines paths to its root). An error becomes the tool's error result.
using ArgumentFilter = std::function<base::Result<base::Json>(const base::Json& arguments)>;

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kServerError = -32000;

// Protocol texts (English, as MCP clients show them).
inline constexpr std::string_view kInvalidMessage = "Invalid JSON-RPC request";
inline constexpr std::string_view kInputFailure = "Input limit or read failure";
inline constexpr std::string_view kDuplicateId = "Duplicate active request ID";
inline constexpr std::string_view kMethodMissing = "Method not found";
inline constexpr std::string_view kInvalidToolArguments = "Invalid tool arguments";
inline constexpr std::string_view kUnknownTool = "Unknown tool";
inline constexpr std::string_view kTooManyCalls = "Too many active tool calls";

// The largest message either transport takes, in bytes (a line with its line
// feed on standard streams, a body over HTTP).
inline constexpr std::size_t kMaxMessageBytes = 41943040;

// How the server introduces itself in `initialize`.
struct Identity {
  std::string_view name;
  std::string_view instructions;  // empty: none sent
};
inline constexpr Identity kStreamsIdentity{
    "corvane",
    "Use local Corvane. Read state before edits. Network sends and Git sync have external effects. App starts on an "
    "actual tool call; discovery does not start it."};
inline constexpr Identity kWebIdentity{"corvane-web", ""};

struct Options {
  Identity identity = kStreamsIdentity;
  ArgumentFilter filter_arguments;  // may be empty
};

struct Message {
  bool has_id = false;  // false for a notification
  base::Json id;        // as received, a number keeping its literal; null when absent
  std::string method;
  base::Json params;  // null when absent
};

enum class DecodeProblem {
  kNone,
  kNotAnObject,   // not one JSON object (syntax, depth, another kind of value)
  kTrailingData,  // one object followed by more than white space
  kNotJsonRpc,    // `jsonrpc` is not "2.0" or `method` is not a non-empty text
  kInvalidId,     // an id that is not a string, a number or null (JSON-RPC 2.0 allows no other)
};

struct Decoded {
  DecodeProblem problem = DecodeProblem::kNone;
  // Filled as far as the text allows: with kTrailingData and kNotJsonRpc the
  // id is known and belongs in the error answer of the HTTP transport.
  Message message;
};

// Decodes one message text. The `requestId` parameter of
// `notifications/cancelled` keeps its literal like an id. The text's values
// are bounded as an untrusted body's (base::UntrustedValueBound); past the
// bound it counts as kNotAnObject.
Decoded Decode(std::string_view text);

// True for an id JSON-RPC 2.0 allows: a string, a number or null. Any other
// is refused with -32600 and answered with id null, since it cannot be
// echoed.
bool IsValidId(const base::Json& id);

// The exact JSON text of an id, for telling running calls apart: 1 and "1"
// differ, and so do 1 and 1.0.
std::string IdKey(const base::Json& id);

base::Json ResultMessage(const base::Json& id, base::Json result);
base::Json ErrorMessage(const base::Json& id, int code, std::string_view message);

// The protocol version answered to a client that asked for `requested` (the
// `protocolVersion` parameter, any JSON value): a known version is echoed,
// anything else gets the newest.
std::string_view NegotiateVersion(const base::Json& requested);
base::Json InitializeResult(const base::Json& params, const Identity& identity);

struct RpcError {
  int code;
  std::string message;
};

struct ToolCall {
  const Tool* tool;
  base::Json arguments;  // an object, validated against the tool's schema
};

// Reads `tools/call` params {name, arguments}: absent or null arguments count
// as an empty object. Fails with -32602 "Invalid tool arguments", "Unknown
// tool" or the validation message.
std::expected<ToolCall, RpcError> PrepareToolCall(const base::Json& params);

// Runs a prepared call: filters the arguments, calls the tool's core method
// and wraps the outcome as a tool result. Failures of the tool are results
// with "isError": true, never protocol errors.
base::Json CallTool(const base::Context& context, const ToolCall& call, const CoreCaller& caller,
                    const ArgumentFilter& filter = {});
// {"content":[{"type":"text","text": <value as compact JSON, or the error message>}]}
// with "isError": true for an error.
base::Json ToolResult(const base::Result<base::Json>& outcome);

// Answers one decoded message at once: the response, or null for a
// notification (never answered). `tools/call` runs on the calling thread. The
// standard-streams transport handles `tools/call` and
// `notifications/cancelled` itself (call slots, duplicate ids, cancellation)
// and passes everything else here.
base::Json HandleMessage(const base::Context& context, const Message& message, const CoreCaller& caller,
                         const Options& options = {});
// The same for a message already parsed as JSON; a value that is not a
// JSON-RPC request is answered -32700 "Invalid JSON-RPC request" with id null.
base::Json HandleMessage(const base::Context& context, const base::Json& message, const CoreCaller& caller,
                         const Options& options = {});

// MCP over HTTP: one message per POST body, answered in the response body.
struct HttpReply {
  int status;        // 200, 202 (a notification: no body) or 400
  std::string body;  // one JSON line, or empty
};
HttpReply HandleHttpMessage(const base::Context& context, std::string_view body, const CoreCaller& caller,
                            const Options& options);
// The answer for a body that is not one JSON object, also used for a body
// over kMaxMessageBytes (which the HTTP server does not read whole).
HttpReply HttpUndecodable();

}  // namespace corvane::command::mcp
