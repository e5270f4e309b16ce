/*
 * Reads a POST /rpc body as JSON within a value bound sized to the body, and accepts it only as an
 * object whose "method" is a string or null. "params" is passed on as found.
 */
#include "command/rpc_body.h"

#include "base/json_reader.h"

namespace corvane::command {

std::optional<RpcRequest> ParseRpcBody(std::string_view body) {
  auto parsed = base::ReadJson(body, {.max_values = base::UntrustedValueBound(body.size())});
  if (!parsed || !parsed->IsObject()) return std::nullopt;
  const base::Json& method = parsed->Get("method");
  // A number, array or object under "method" rejects the whole body.
  if (!method.IsString() && !method.IsNull()) return std::nullopt;
  return RpcRequest{method.AsString(), parsed->Get("params")};
}

}  // namespace corvane::command
