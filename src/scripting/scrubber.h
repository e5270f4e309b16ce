// The redaction state of one script run: the private texts known so far and
// the replacer built from them. Everything a run returns for display passes
// through it, and again at the end with the final set, so a value registered
// late also leaves what was recorded before.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/json.h"

namespace corvane::scripting {

inline constexpr std::string_view kRedacted = "[REDACTED]";
inline constexpr std::string_view kTooDeep = "[내용 생략]";
// Texts shown after scrubbing are cut to this many bytes, then "…".
inline constexpr std::size_t kShownTextBytes = 8192;

// True for names whose values are private wherever they appear: with every "-"
// and "_" removed and lower-cased, one of the credential names or ending in
// "token".
bool SensitiveName(std::string_view name);

// The first max_bytes bytes of text, a character cut in two repaired to
// U+FFFD, followed by "…" — or text unchanged when it fits.
std::string CutWithEllipsis(std::string_view text, std::size_t max_bytes);

class Scrubber {
 public:
  // Adds a private text (ignored when empty or known). Returns true when the
  // set grew.
  bool Add(std::string_view secret);
  // Adds every value of a name-to-value table, rebuilding the forms once: a
  // run's input may bring up to 2000 of them.
  void AddValues(const std::map<std::string, std::string>& named);
  std::size_t size() const { return secrets_.size(); }
  bool Contains(std::string_view text) const { return secrets_.contains(std::string(text)); }

  // "[REDACTED]" for a text that is itself private, else every occurrence of a
  // private text longer than three characters (or its query escape) replaced.
  std::string Text(std::string_view text) const;
  // The value with private names' values, private texts and too-deep parts
  // replaced; texts are also cut to max_text bytes, then "…".
  base::Json Walk(const base::Json& value, std::string_view key = {}, int depth = 0,
                  std::size_t max_text = kShownTextBytes) const;
  // Text(text) with a trailing piece that starts a private form also
  // replaced: for text that was cut from a longer one, where a private value
  // may straddle the cut.
  std::string TextOfPrefix(std::string_view text) const;

 private:
  void Rebuild();

  std::unordered_set<std::string> secrets_;
  // Replaceable forms by first byte, longest first.
  std::unordered_map<unsigned char, std::vector<std::string>> forms_;
  std::vector<std::string> all_forms_;
};

}  // namespace corvane::scripting
