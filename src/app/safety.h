// Bounds on what the core keeps and writes: result previews, the run history's
// size, and the JSON size of values in job buffers.
#pragma once

#include <cstddef>
#include <vector>

#include "base/json.h"

namespace corvane::app {

using base::Json;

inline constexpr std::size_t kHistoryEntries = 20;
inline constexpr std::size_t kHistoryBytes = 41'943'040;
inline constexpr std::size_t kHistoryFileBody = 200'000;

// A copy of a request result (in its written form) fit for showing and
// storing: no bodyBase64, the body clipped at `limit` bytes, at most 100
// headers and 200 check outcomes and extraction previews, long values clipped.
Json PreviewResult(std::size_t limit, const Json& result);

// The history, newest first, cut to 20 entries and 40 MiB of JSON together; an
// entry larger than that alone is replaced by its preview first.
std::vector<Json> TrimHistory(const std::vector<Json>& history);

// The length of the value's compact JSON text.
inline std::size_t JsonBytes(const Json& value) { return value.JsonSize(); }

}  // namespace corvane::app
