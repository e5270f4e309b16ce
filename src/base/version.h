// The program's name and version as every component reports them. The version
// comes from project(VERSION) in the top-level CMakeLists.txt, through a header
// that CMake generates into the build folder.
#pragma once

#include <string_view>

#include "base/version_config.h"

namespace corvane::base {

inline constexpr std::string_view kProgramName = "Corvane";
inline constexpr std::string_view kProgramVersion = CORVANE_VERSION;

}  // namespace corvane::base
