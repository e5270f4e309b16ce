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

// The shortest digits that read back as the same double, plain for
// magnitudes in [1e-6, 1e21) and with an exponent otherwise: 1.5, 1e+21,
// 1e-7, and 12345678901234567000 for 12345678901234567890 (a fixed-form
// conversion would write every digit of the double: ...168).
std::string ShortestNumberText(double value);

}  // namespace corvane::httprunner
