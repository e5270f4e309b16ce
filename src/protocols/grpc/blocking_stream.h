// One gRPC call on the generic stub, driven step by step from the calling
// thread through a completion queue of its own: every step waits for its
// own completion, so headers, messages and the status arrive in order on
// one thread and nothing needs a lock. Cancel may be called from any
// thread; it only asks the library to end the call, and the waiting step
// then returns false.
#pragma once

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::protocols::grpc {

using Metadata = std::vector<std::pair<std::string, std::string>>;

class BlockingStream {
 public:
  // `method` is "package.Service/Method"; the call is not started yet.
  BlockingStream(::grpc::GenericStub& stub, const std::string& method, const Metadata& metadata,
                 std::optional<std::chrono::steady_clock::time_point> deadline);
  ~BlockingStream();
  BlockingStream(const BlockingStream&) = delete;
  BlockingStream& operator=(const BlockingStream&) = delete;

  // Each returns false when the call has ended; Finish then tells why.
  bool Start();
  bool Write(const std::string& bytes);
  bool WritesDone();
  bool ReadHeaders();
  bool Read(std::string* bytes);
  ::grpc::Status Finish();

  // Thread-safe: ends the call at its next step.
  void Cancel() { context_.TryCancel(); }
  const ::grpc::ClientContext& context() const { return context_; }

 private:
  bool Wait();

  ::grpc::CompletionQueue queue_;
  ::grpc::ClientContext context_;
  std::unique_ptr<::grpc::GenericClientAsyncReaderWriter> stream_;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace corvane::protocols::grpc
