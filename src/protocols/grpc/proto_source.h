// Loads the proto files a gRPC request names from the workspace's `protos`
// folder into a descriptor pool. Every file the parser asks for, named or
// imported, is read through the folder's path rules (see proto_path.h) and
// counted against one budget per load; the well-known types come from copies
// built into the program.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace google::protobuf {
class DescriptorPool;
}

namespace corvane::protocols::grpc {

// At most this many files named by one request.
inline constexpr std::size_t kMaxNamedProtos = 128;
// At most this many files and bytes read for one load, named and imported.
inline constexpr std::size_t kMaxLoadedProtos = 256;
inline constexpr std::size_t kMaxLoadedProtoBytes = 8 << 20;

// The parsed files; the pool lives as long as this object.
class ProtoSource {
 public:
  virtual ~ProtoSource() = default;
  virtual const google::protobuf::DescriptorPool* pool() const = 0;
};

// Why a load should stop: the end message of the caller's context, "" while
// it runs. Called between file reads.
using EndCheck = std::function<std::string()>;

// Parses `files` (paths inside `<workspace>/protos`, optionally written with
// a leading "protos/") with that folder as the only import path.
base::Result<std::unique_ptr<ProtoSource>> LoadProtoSource(const EndCheck& ended, const std::string& workspace,
                                                           const std::vector<std::string>& files);

}  // namespace corvane::protocols::grpc
