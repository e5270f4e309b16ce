// A descriptor source backed by the server's reflection service. The
// reflection protocol is parsed at run time from the built-in copy of its
// proto file into a pool of its own (so it never meets generated code);
// version v1 is tried first, v1alpha when the server does not implement v1.
// Files are fetched lazily as the pool asks for symbols and dependencies,
// over one reflection stream per call, carrying the call's metadata.
#pragma once

#include <google/protobuf/descriptor.h>
#include <grpcpp/generic/generic_stub.h>

#include <memory>
#include <string>

#include "protocols/grpc/blocking_stream.h"

namespace corvane::protocols::grpc {

class ReflectionSource {
 public:
  ReflectionSource(::grpc::GenericStub& stub, Metadata metadata,
                   std::optional<std::chrono::steady_clock::time_point> deadline);
  ~ReflectionSource();
  ReflectionSource(const ReflectionSource&) = delete;
  ReflectionSource& operator=(const ReflectionSource&) = delete;

  const google::protobuf::DescriptorPool* pool() const;
  // The last failure of the reflection exchange, "" when none.
  std::string last_error() const;
  // Thread-safe: ends the reflection stream in use.
  void Cancel();

 private:
  class Database;
  std::unique_ptr<Database> database_;
  std::unique_ptr<google::protobuf::DescriptorPool> pool_;
};

}  // namespace corvane::protocols::grpc
