// The program's name and version as every component reports them.
#pragma once

#include <string_view>

namespace corvane::base {

inline constexpr std::string_view kProgramName = "Corvane";
inline constexpr std::string_view kProgramVersion = "1.2.2";

}  // namespace corvane::base
