// Reads JSON text from outside (RPC parameters, files, response bodies) into a
// Json value. Never recurses on the input: nesting is bounded by max_depth and
// refused beyond it; the number of values may be bounded too, because a tree
// value costs far more memory than its few bytes of text.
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
  // Most values (scalars, arrays and objects, each counting once) the text
  // may hold; 0 for no bound. Counted before anything is built, so a refused
  // text allocates nothing.
  std::size_t max_values = 0;
};

// The value bound for a text of `text_bytes` from an untrusted client (a
// request body): one value per 8 bytes, plus 1024. Real documents spend more
// than 10 bytes a value (keys, quotes, separators), while `[{},{},...]`
// spends 3 and would otherwise build a tree some fifty times its size.
std::size_t UntrustedValueBound(std::size_t text_bytes);

// Parses exactly one JSON value (surrounding JSON white space allowed, and
// nothing else: a NUL byte after the value is refused like any other). Invalid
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
inline constexpr std::string_view kJsonValuesMessage = "JSON 값이 너무 많습니다";

}  // namespace corvane::base
