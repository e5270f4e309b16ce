// Proto sources compiled into the program: the protobuf well-known types,
// which any workspace proto may import without copying them into its protos
// folder, and the server-reflection protocol, parsed at run time into a pool
// of its own so that nothing clashes with generated code.
#pragma once

#include <optional>
#include <string_view>

namespace corvane::protocols::grpc {

// The source of a well-known type file such as "google/protobuf/timestamp.proto".
std::optional<std::string_view> WellKnownProto(std::string_view name);

enum class ReflectionVersion { kV1, kV1Alpha };
// The path and source of reflection.proto of `version`.
struct EmbeddedFile {
  std::string_view name;
  std::string_view source;
};
EmbeddedFile ReflectionProto(ReflectionVersion version);

}  // namespace corvane::protocols::grpc
