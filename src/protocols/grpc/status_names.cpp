/*
 * Maps gRPC status codes to display names through a table indexed by code, and builds a call's
 * error text from the server's message or, when that is empty, from that name.
 */
#include "protocols/grpc/status_names.h"

#include <array>

#include <fmt/format.h>

namespace corvane::protocols::grpc {
namespace {

// Indexed by code.
constexpr std::array<std::string_view, 17> kNames = {
    "OK",       "Canceled",          "Unknown",           "InvalidArgument", "DeadlineExceeded", "NotFound",
    "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted", "OutOfRange",
    "Unimplemented", "Internal",        "Unavailable",       "DataLoss",        "Unauthenticated",
};

}  // namespace

// Codes 0 to 16 come from the table; any other, e.g. 17 or -1, becomes "Code(17)" or "Code(-1)".
std::string StatusName(int code) {
  if (code >= 0 && static_cast<std::size_t>(code) < kNames.size()) return std::string(kNames[static_cast<std::size_t>(code)]);
  return fmt::format("Code({})", code);
}

std::string StatusError(int code, std::string_view message) {
  if (!message.empty()) return std::string(message);
  return fmt::format("gRPC 오류: {}", StatusName(code));
}

}  // namespace corvane::protocols::grpc
