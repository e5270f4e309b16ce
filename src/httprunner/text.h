// Small text helpers shared by the HTTP runner's sources: white-space
// trimming as users expect it (Unicode spaces included), ASCII case folding and
// code-point counting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::httprunner {

// Removes leading and trailing white space: ASCII space, tab, line breaks,
// vertical tab, form feed, and the Unicode space characters (U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view TrimSpace(std::string_view text);

// ASCII letters folded to lower case; other bytes unchanged.
std::string ToLowerAscii(std::string_view text);

// True when the texts are equal ignoring ASCII case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Number of code points in text; each byte of an ill-formed sequence counts as one.
std::size_t CountCodePoints(std::string_view text);

}  // namespace corvane::httprunner
