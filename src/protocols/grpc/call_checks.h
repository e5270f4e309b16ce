// The rules a gRPC request meets before any connection is made: the method's
// form, no query string, a URL path naming the same method, and metadata the
// gRPC library accepts (it aborts the whole process on a value it cannot
// send, so every value is checked here first).
#pragma once

#include <string_view>

#include "base/error.h"
#include "protocols/event_sink.h"
#include "protocols/grpc/call_abi.h"

namespace corvane::protocols::grpc {

// The call described by `request`, every rule above applied. The deadline
// and the workspace are left for the caller to fill.
base::Result<CallSpec> CheckCall(const Prepared& request);

// "package.Service/Method" with identifier parts.
bool ValidMethod(std::string_view method);

}  // namespace corvane::protocols::grpc
