// Reads JSON text from outside (RPC parameters, files, response bodies) into a
// Json value. Never recurses on the input: nesting is bounded by max_depth and
// refused beyond it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace corvane::base {

struct JsonReadOptions {
  // Deepest nesting of arrays and objects accepted.
  std::size_t max_depth = 1000;
  // Keep each number's literal text (for comparing and showing response numbers).
  // A number beyond the range of a double then reads as an infinity (or zero)
  // with its literal.
  bool keep_number_text = false;
  // When set, a container nested deeper than max_depth does not fail the read:
  // it is checked but not built, and stands as this text instead.
  std::optional<std::string> too_deep_placeholder = std::nullopt;
};

// Parses exactly one JSON value (surrounding white space allowed). Invalid
// UTF-8 inside strings, and a \u escape of half a surrogate pair (common from
// servers that cut a string inside an emoji), read as U+FFFD; a repeated key
// keeps its last value. Errors carry a Korean message and the byte offset in
// `code`.
Result<Json> ReadJson(std::string_view text, const JsonReadOptions& options = {});

// True when text is one JSON value by the same rules, at any depth; builds
// nothing, so it costs no memory beyond the parser's own stack.
bool IsJsonSyntax(std::string_view text);

inline constexpr std::string_view kJsonSyntaxMessage = "JSON 형식이 올바르지 않습니다";
inline constexpr std::string_view kJsonDepthMessage = "JSON 중첩이 너무 깊습니다";

}  // namespace corvane::base
