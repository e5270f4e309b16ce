// gRPC requests go to the gRPC part of this module (grpc/grpc.h), which opens
// the call module on first use.
#include "protocols/event_sink.h"
#include "protocols/grpc/grpc.h"

namespace corvane::protocols {

base::Status GrpcRequest(const base::Context& run, const Options& options, EventSink& sink, const Prepared& request) {
  return grpc::Request(run, options, sink, request);
}

}  // namespace corvane::protocols
