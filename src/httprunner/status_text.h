// Standard reason phrases of HTTP status codes.
#pragma once

#include <string_view>

namespace corvane::httprunner {

// The registered reason phrase of `code`, or empty for a code without one.
std::string_view StatusText(int code);

}  // namespace corvane::httprunner
