// gRPC requests of the streaming runner: unary and server-streaming calls,
// described by proto files of the workspace or by the server's reflection
// service. The checks that need no connection run here; the call itself
// runs in libcorvane-grpc.so beside the program, opened on the first gRPC
// request, so that no other mode loads gRPC or protobuf.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "protocols/event_sink.h"

namespace corvane::protocols::grpc {

// The handler for protocol "grpc", with the contract of every handler (see
// event_sink.h): records "open", each reply as a "message" event of type
// "json", the headers, trailers and status, and "close" when the call ended
// OK. A status that is not OK is the returned error (its message, or a text
// naming the code). Fails before connecting on a bad method, query, path or
// metadata entry; a limited run ends without error.
base::Status Request(const base::Context& run, const Options& options, EventSink& sink, const Prepared& request);

// Where tests find the module when it is not beside their executable.
void SetModulePathForTesting(std::string path);

}  // namespace corvane::protocols::grpc
