// Where the running program file is. Kept apart from the rest of base so the
// executable's light modes link nothing more than they use.
#pragma once

#include <string>

namespace corvane::base {

// The absolute path of the running program file; empty when unknown.
std::string ExecutablePath();

}  // namespace corvane::base
