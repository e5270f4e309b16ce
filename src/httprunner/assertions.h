// Declarative checks and extraction: planning (validating types, names,
// variable names and JSON paths before anything is sent) and evaluation
// against a response, with outcomes and previews scrubbed by the run's redactor.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "httprunner/privacy.h"
#include "httprunner/types.h"

namespace corvane::httprunner {

inline constexpr std::size_t kMaxChecks = 200;
inline constexpr std::size_t kMaxPathBytes = 500;
inline constexpr std::size_t kMaxExtractedBytes = 1 << 20;
inline constexpr std::size_t kMaxExtractedTotal = 4u << 20;

// A JSON path "$", "$.data.id", "$.items[0]" as its segments (member names or
// index digits).
base::Result<std::vector<std::string>> ParsePath(std::string_view path);

// The value at the path, or null when it is not there.
const base::Json* Lookup(const base::Json& root, const std::vector<std::string>& segments);

struct PlannedAssertion {
  Assertion check;
  CheckType type = CheckType::kStatus;
  std::vector<std::string> segments;
};
struct PlannedExtraction {
  Extraction rule;
  std::vector<std::string> segments;
};
struct Plan {
  std::vector<PlannedAssertion> checks;
  std::vector<PlannedExtraction> extractions;
};

// Validates the enabled checks and rules; disabled ones are skipped unchecked.
base::Result<Plan> PlanChecks(const Request& request);

// Parses a response body: exactly one JSON value, numbers keeping their
// literal text. Nesting of any depth is accepted without recursion; values
// deeper than any path can reach are kept as kOmittedMarker. Empty when the
// text is not JSON.
std::optional<base::Json> ParseBodyJson(std::string_view text);

// Runs the checks and extractions on a complete response: reads status,
// private_body and duration from `result`, appends to result.tests and fills
// result.extracted and result.extracted_preview.
void Evaluate(const Plan& plan, Result& result, const base::Json* parsed_body, const Redactor& redactor);

// A value shown in a check outcome: kept when its JSON text is at most 8192
// bytes, else that text cut there (repaired) followed by "…".
base::Json PreviewValue(const base::Json& value);

}  // namespace corvane::httprunner
