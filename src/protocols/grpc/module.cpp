// The gRPC module: gRPC and protobuf live in this shared object alone, which
// the streaming runner opens on its first gRPC request. Only the call entry
// is exported; exceptions never leave it.
#include <google/protobuf/stubs/logging.h>

#include <exception>
#include <mutex>
#include <type_traits>

#include "protocols/grpc/call.h"

extern "C" __attribute__((visibility("default"))) int corvane_grpc_abi_version() {
  return corvane::protocols::grpc::kAbiVersion;
}

extern "C" __attribute__((visibility("default"))) void corvane_grpc_call(
    const corvane::protocols::grpc::CallSpec& spec, corvane::protocols::grpc::CallEvents& events,
    corvane::protocols::grpc::CallOutcome& outcome) {
  // Protobuf would log parse and pool warnings to standard error; failures
  // reach the caller as messages instead.
  static std::once_flag quiet;
  std::call_once(quiet, [] { google::protobuf::SetLogHandler(nullptr); });
  try {
    corvane::protocols::grpc::RunCall(spec, events, outcome);
  } catch (const std::exception& e) {
    outcome.has_error = true;
    outcome.error = std::string("gRPC 요청을 처리하지 못했습니다: ") + e.what();
  } catch (...) {
    outcome.has_error = true;
    outcome.error = "gRPC 요청을 처리하지 못했습니다";
  }
}

static_assert(std::is_same_v<decltype(&corvane_grpc_call), corvane::protocols::grpc::CallFunction>);
static_assert(std::is_same_v<decltype(&corvane_grpc_abi_version), corvane::protocols::grpc::VersionFunction>);
