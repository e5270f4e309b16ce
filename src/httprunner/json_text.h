// JSON output forms the runner needs beyond the house compact form.
#pragma once

#include <string>

#include "base/json.h"

namespace corvane::httprunner {

// Two-space indentation, members in byte order, the house escaping; numbers
// keep the literal text they were read with.
std::string WriteJsonIndented(const base::Json& value);

// The compact house form with every number in its shortest form, ignoring any
// literal text it was read with (how expected values of checks compare).
std::string WriteJsonShortestNumbers(const base::Json& value);

}  // namespace corvane::httprunner
