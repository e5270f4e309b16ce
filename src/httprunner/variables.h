// Variable resolution: "{{name}}" references in a request's texts resolved
// from layered scopes (globals < environment < request variables < private
// values < run values). User-written values are templates themselves; private
// values and run values are literal text, never expanded and never taken for a
// broken reference, so a value that came from a server or the vault cannot pull
// other secrets into a request. Every path is bounded (sizes, depth, count).
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "httprunner/types.h"

namespace corvane::httprunner {

inline constexpr std::size_t kMaxPairs = 2000;
inline constexpr std::size_t kMaxKeyBytes = 800;
inline constexpr std::size_t kMaxValueBytes = 1 << 20;
inline constexpr int kMaxDepth = 32;
inline constexpr int kMaxExpansions = 20000;
inline constexpr std::size_t kMaxResolvedBytes = 32u << 20;

// At most 2000 pairs, keys of at most 800 bytes, values of at most 1 MiB.
base::Status ValidatePairs(const std::vector<Pair>& pairs);

// One resolution: built for one request preparation, used by one thread.
class Resolver {
 public:
  // Merges the scopes and resolves every name in them up front; the first
  // broken variable anywhere in scope fails construction. `request_variables`
  // may be null.
  static base::Result<Resolver> Create(const Workspace& workspace, std::string_view environment_id,
                                       const std::vector<Pair>* request_variables,
                                       const std::map<std::string, std::string>& secrets,
                                       const std::map<std::string, std::string>& run_values);

  // Replaces the references in a user-written text.
  base::Result<std::string> Interpolate(std::string_view text);
  // The resolved value of a name in scope.
  base::Result<std::string> Resolve(std::string_view name);
  // Every name in scope with its resolved value.
  std::map<std::string, std::string> Resolved() const;

 private:
  // A text with the byte ranges that came from literal values; a "{{" inside
  // such a range is data, not a reference.
  struct Text {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> literal;  // [begin, end), sorted, disjoint
  };
  struct Raw {
    std::string text;
    bool literal = false;
  };

  Resolver() = default;
  base::Result<const Text*> ResolveAt(const std::string& name, int depth);
  base::Result<Text> InterpolateAt(std::string_view text, int depth);

  std::unordered_map<std::string, Raw> raw_;
  std::unordered_map<std::string, Text> resolved_;
  std::set<std::string> pending_;
  int expansions_ = 0;
  std::size_t resolved_bytes_ = 0;
};

// Every name in scope with its resolved value, or the first error; the same
// inputs as Resolver::Create. For runners that need the whole variable table.
base::Result<std::map<std::string, std::string>> ResolveVariables(
    const Workspace& workspace, std::string_view environment_id, const std::vector<Pair>* request_variables,
    const std::map<std::string, std::string>& secrets, const std::map<std::string, std::string>& run_values);

}  // namespace corvane::httprunner
