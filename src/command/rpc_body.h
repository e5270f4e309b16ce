// The body of a POST /rpc request, read from outside input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace corvane::command {

struct RpcRequest {
  std::string method;
  base::Json params;  // null when absent
};

// Exactly one JSON object with a text `method` and any `params`, followed by
// nothing but white space, with no more values than an untrusted body may
// hold (base::UntrustedValueBound); nullopt for anything else.
std::optional<RpcRequest> ParseRpcBody(std::string_view body);

}  // namespace corvane::command
