// Names of the gRPC status codes as results show them ("OK", "NotFound").
#pragma once

#include <string>
#include <string_view>

namespace corvane::protocols::grpc {

// The name of `code`; "Code(<n>)" for a code outside the table.
std::string StatusName(int code);

// The error text of a failed call: the server's message, or, when that is
// empty, a text naming the code, so that a failed call never looks passed.
std::string StatusError(int code, std::string_view message);

}  // namespace corvane::protocols::grpc
