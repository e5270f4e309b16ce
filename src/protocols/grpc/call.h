// One unary or server-streaming gRPC call as the module runs it: the
// descriptors (proto files or server reflection), the connection, the
// request message, and every header, message and status reported to the
// runner as it arrives.
#pragma once

#include "protocols/grpc/call_abi.h"

namespace corvane::protocols::grpc {

// Largest message sent or received on the transport.
inline constexpr int kMaxTransportMessageBytes = 1 << 20;

void RunCall(const CallSpec& spec, CallEvents& events, CallOutcome& outcome);

}  // namespace corvane::protocols::grpc
