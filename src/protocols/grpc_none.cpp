// A build without the gRPC part answers every gRPC request with a refusal.
#include "protocols/event_sink.h"

namespace corvane::protocols {

base::Status GrpcRequest(const base::Context&, const Options&, EventSink&, const Prepared&) {
  return base::Fail("이 빌드에서는 grpc 요청을 실행할 수 없습니다");
}

}  // namespace corvane::protocols
