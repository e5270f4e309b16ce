// The YAML of workspace files: a bounded reader that turns any YAML mapping
// into a JSON object, and a writer of the fixed form the save produces (block
// style, 4-column indentation, keys in natural order, no line folding,
// Unicode as is), on which Git diffs and the save's byte comparison rely.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace corvane::workspace {

// Deepest nesting of mappings and sequences read or written; the same bound
// as the JSON reader's, so every document that arrives as JSON can be saved.
inline constexpr std::size_t kMaxYamlDepth = 1000;
// Flow collections ("[...]", "{...}") nest at most this deep: libyaml's work
// per token grows with the flow depth, so deep flow nesting would make a small
// hostile file slow to read. Our writer only writes empty ones in flow style.
inline constexpr std::size_t kMaxYamlFlowDepth = 64;
// Largest JSON size (in bytes) that a file may expand to through aliases and
// merge keys: twice the bound of a whole document.
inline constexpr std::size_t kMaxYamlExpandedBytes = 64u << 20;

// Reads one YAML document whose top level is a mapping with text keys, as a
// JSON object: numbers become doubles, dates stay text, anchors, aliases and
// "<<" merge keys are expanded. Empty content or a bare "null" is an empty
// object. Refuses duplicate or non-text keys, more than one document, tags
// other than the standard ones, .inf and .nan, nesting deeper than
// kMaxYamlDepth and alias expansion past kMaxYamlExpandedBytes, each with a
// Korean message naming the line.
base::Result<base::Json> ReadYaml(std::string_view text);

// The file text for `object`, ending in a line feed. Fails for a value that is
// not an object, nests deeper than kMaxYamlDepth, or holds a number that is
// not finite. Every text reads back unchanged, also in YAML 1.1 and 1.2
// readers other than ours.
base::Result<std::string> WriteYaml(const base::Json& object);

// The order of keys in written files: letters compare by code point, a
// non-letter sorts before a letter except directly after a digit, runs of
// digits compare as numbers ("k2" before "k10"), and a prefix comes first.
bool YamlKeyLess(std::string_view a, std::string_view b);

// A number in the file form: the shortest text that reads back as the same
// double, with an exponent when the decimal exponent is below -4 or at least
// 6 (30000, 1e+06, 1.234567e+06, 1e-05, -0).
std::string YamlNumber(double value);

}  // namespace corvane::workspace
