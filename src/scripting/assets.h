// The library programs every sandbox run loads, compiled to engine bytecode at
// build time (cmake/quickjs.cmake): chai as "chai-4.5.0.js" and the prelude
// as "pm-compatibility.js".
#pragma once

#include <cstddef>

namespace corvane::scripting {

extern const unsigned char kChaiBytecode[];
extern const std::size_t kChaiBytecodeSize;
extern const unsigned char kPreludeBytecode[];
extern const std::size_t kPreludeBytecodeSize;

}  // namespace corvane::scripting
