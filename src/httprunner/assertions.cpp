/*
 * Turns a request's tests and extract rules into checked plans, then evaluates them against a
 * finished HTTP result. PlanChecks runs first: it drops disabled entries, refuses over-long lists,
 * unknown check types, bad variable names and bad paths, and stores each JSON path as segments
 * produced by ParsePath. Evaluate then takes that plan, the result and an optional body parsed by
 * ParseBodyJson. Each check is judged against the status, duration, raw body or a value found by
 * Lookup, and its expected and actual values are redacted and size-capped. Extractions come last
 * and run only when a parsed body exists.
 */
#include "httprunner/assertions.h"

#include <re2/re2.h>

#include <charconv>
#include <cmath>

#include "base/json_reader.h"
#include "base/utf8.h"
#include "httprunner/json_text.h"

namespace corvane::httprunner {

namespace {

using base::Fail;
using base::Json;

constexpr std::string_view kTooManyChecks = "검사 또는 추출 목록이 너무 큽니다";
constexpr std::string_view kNameTooLong = "검사 이름이 너무 큽니다";
constexpr std::string_view kBadType = "검사 종류를 확인하세요";
constexpr std::string_view kBadVariable = "추출 변수 이름을 확인하세요";
constexpr std::string_view kBadPath = "JSON 경로 형식을 확인하세요";
constexpr std::string_view kBadSegment = "JSON 경로는 $.data.id 또는 $.items[0] 형식으로 입력하세요";
constexpr std::string_view kForbiddenSegment = "허용하지 않는 JSON 경로입니다";
constexpr std::string_view kExtractTooLarge = "[추출 값의 크기 제한을 초과했습니다]";
constexpr std::string_view kEllipsis = "…";
// Previews of the Contains check are cut at 4096 bytes, and other previews at 8192 bytes.
constexpr std::size_t kContainsPreviewBytes = 4096;
constexpr std::size_t kPreviewBytes = 8192;
constexpr std::size_t kMaxCheckNameBytes = 800;

const RE2& VariablePattern() {
  // A variable name starts with a letter or underscore and has at most 200 characters in all: one
  // leading character plus up to 199 word characters, dots or hyphens.
  static const RE2 pattern(R"(^[A-Za-z_][\w.-]{0,199}$)");
  return pattern;
}
const RE2& SegmentPattern() {
  // The pattern is anchored, so Consume strips one segment from the front at a time. A `.name`
  // segment fills the first capture and a `[n]` segment fills the second. Indexes have no leading
  // zeros, so "$.items[0].id" gives "items", "0" and "id", while "[01]" is refused.
  static const RE2 pattern(R"(^(?:\.([A-Za-z_$][\w$-]*)|\[(0|[1-9][0-9]*)\]))");
  return pattern;
}

// A number, or a text that reads as a decimal floating-point number.
std::optional<double> Number(const Json& v) {
  if (v.IsNumber()) return v.AsNumber();
  if (!v.IsString()) return std::nullopt;
  std::string_view s = v.AsString();
  // A single leading plus is allowed. "+200" reads as 200, but a lone "+" leaves nothing and is
  // refused.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // The whole text must be consumed, so "200ms" or " 200" is not a number.
  if (end != s.data() + s.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) return std::nullopt;
  if (std::isnan(d)) return std::nullopt;
  return d;
}

// The compact text of a body value: strings bare, everything else as JSON
// with members in byte order and numbers as received.
std::string ValueText(const Json& v) { return v.IsString() ? v.AsString() : base::WriteJson(v); }

std::string CutWithEllipsis(std::string_view text, std::size_t max) {
  // The ellipsis is appended after the cut, so a shortened text is longer than max by the ellipsis
  // bytes.
  if (text.size() <= max) return std::string(text);
  std::string out = base::RepairUtf8(text.substr(0, max));
  out += kEllipsis;
  return out;
}

}  // namespace

std::optional<Json> ParseBodyJson(std::string_view text) {
  // Containers below 256 levels under the root are checked but not built: no
  // path can reach them (a path of 500 bytes has at most 249 segments) and
  // redaction shows nothing below depth 64.
  base::JsonReadOptions options;
  options.max_depth = 257;
  // Numbers keep their received text, which is what lets ValueText and the JsonEquals comparison
  // see numbers as received.
  options.keep_number_text = true;
  options.too_deep_placeholder = std::string(kOmittedMarker);
  auto parsed = base::ReadJson(text, options);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

base::Result<std::vector<std::string>> ParsePath(std::string_view path) {
  // A path must start with "$". "$" alone gives no segments and so means the body root.
  if (path.size() > kMaxPathBytes || !path.starts_with('$')) return Fail(std::string(kBadPath));
  std::vector<std::string> segments;
  re2::StringPiece rest(path.data() + 1, path.size() - 1);
  while (!rest.empty()) {
    std::string name, index;
    if (!RE2::Consume(&rest, SegmentPattern(), &name, &index)) return Fail(std::string(kBadSegment));
    std::string segment = name.empty() ? index : name;
    // These names are refused even when they are well-formed segments.
    if (segment == "__proto__" || segment == "constructor" || segment == "prototype") {
      return Fail(std::string(kForbiddenSegment));
    }
    segments.push_back(std::move(segment));
  }
  return segments;
}

const Json* Lookup(const Json& root, const std::vector<std::string>& segments) {
  const Json* current = &root;
  for (const std::string& segment : segments) {
    if (current->IsObject()) {
      // On an object, every segment is a member name, including an index segment: "[0]" looks up
      // the member named "0".
      current = current->Find(segment);
      if (current == nullptr) return nullptr;
    } else if (current->IsArray()) {
      std::size_t index = 0;
      auto [end, ec] = std::from_chars(segment.data(), segment.data() + segment.size(), index);
      // On an array, a name segment fails the digit parse and yields nullptr. An index at or past
      // the size also yields nullptr: on a 2-item array, "2" yields nullptr.
      if (ec != std::errc() || end != segment.data() + segment.size() || index >= current->size()) return nullptr;
      current = &current->Items()[index];
    } else {
      // A scalar reached before the segments run out ends the lookup as not found.
      return nullptr;
    }
  }
  return current;
}

base::Result<Plan> PlanChecks(const Request& request) {
  // Both lists are counted before disabled entries are skipped, so disabled entries count toward
  // the limit.
  if (request.tests.size() > kMaxChecks || request.extract.size() > kMaxChecks) {
    return Fail(std::string(kTooManyChecks));
  }
  Plan plan;
  for (const Assertion& a : request.tests) {
    // An entry with no enabled flag counts as enabled.
    if (!a.enabled.value_or(true)) continue;
    std::optional<CheckType> type = ParseCheckType(a.type);
    if (!type) return Fail(std::string(kBadType));
    PlannedAssertion planned{a, *type, {}};
    if (*type == CheckType::kJsonEquals || *type == CheckType::kJsonExists) {
      // For JSON checks an empty path means the whole body, while an extraction with an empty path
      // fails in ParsePath for lacking "$".
      TRY_ASSIGN(planned.segments, ParsePath(a.path.empty() ? "$" : a.path));
    }
    if (a.name.size() > kMaxCheckNameBytes) return Fail(std::string(kNameTooLong));
    plan.checks.push_back(std::move(planned));
  }
  for (const Extraction& x : request.extract) {
    if (!x.enabled.value_or(true)) continue;
    if (!RE2::FullMatch(x.variable, VariablePattern())) return Fail(std::string(kBadVariable));
    PlannedExtraction planned{x, {}};
    TRY_ASSIGN(planned.segments, ParsePath(x.path));
    plan.extractions.push_back(std::move(planned));
  }
  return plan;
}

Json PreviewValue(const Json& value) {
  std::string text = base::WriteJson(value);
  // A value whose JSON text exceeds 8192 bytes is replaced by a string cut from that text, so the
  // preview type can change from object to string.
  if (text.size() <= kPreviewBytes) return value;
  return Json(CutWithEllipsis(text, kPreviewBytes));
}

void Evaluate(const Plan& plan, Result& result, const Json* parsed, const Redactor& redactor) {
  for (const PlannedAssertion& p : plan.checks) {
    const Assertion& a = p.check;
    // The expected value comes from `expected`, then from `value`, then null.
    Json expected = a.expected ? *a.expected : (a.value ? *a.value : Json());
    Json actual;
    bool passed = false;
    switch (p.type) {
      case CheckType::kStatus: {
        actual = Json(result.status);
        auto n = Number(expected);
        // A string expected value works too: "200" passes for status 200.
        passed = n && *n == result.status;
        break;
      }
      case CheckType::kContains: {
        // The preview shows the redacted body, but the pass test below searches the unredacted
        // private_body.
        std::string text = parsed != nullptr ? base::WriteJson(redactor.Value(*parsed)) : result.private_body;
        actual = Json(CutWithEllipsis(redactor.Text(text), kContainsPreviewBytes));
        passed = expected.IsString() && result.private_body.find(expected.AsString()) != std::string::npos;
        break;
      }
      case CheckType::kDuration: {
        actual = Json(result.duration);
        auto n = Number(expected);
        // Passes when the duration is at most the expected limit: expected 500 passes for 320 and
        // fails for 650.
        passed = n && *n >= result.duration;
        break;
      }
      case CheckType::kJsonEquals: {
        const Json* found = parsed != nullptr ? Lookup(*parsed, p.segments) : nullptr;
        if (found != nullptr) {
          actual = *found;
          // The found value, written with its received number text, is compared with the expected
          // value written with shortest numbers. A missing value leaves actual null and the check
          // failed.
          passed = base::WriteJson(*found) == WriteJsonShortestNumbers(expected);
        }
        break;
      }
      case CheckType::kJsonExists: {
        bool exists = parsed != nullptr && Lookup(*parsed, p.segments) != nullptr;
        actual = Json(exists);
        // Expected is forced to true so the result reads as a yes or no question, whatever the
        // request held.
        expected = Json(true);
        passed = exists;
        break;
      }
    }

    std::string name = a.name.empty() ? std::string(CheckTypeText(p.type)) : a.name;
    std::string key =
        (p.type == CheckType::kJsonEquals && !a.path.empty() && !p.segments.empty()) ? p.segments.back() : "";
    result.tests.push_back(TestResult{
        redactor.Text(name),
        passed,
        PreviewValue(redactor.Value(expected, key, 0)),
        PreviewValue(redactor.Value(actual, key, 0)),
    });
  }

  // Extractions need a parsed JSON body. Without one, no variable is set and there is no preview.
  if (parsed == nullptr) return;
  std::size_t total = 0;
  for (const PlannedExtraction& p : plan.extractions) {
    const Json* found = Lookup(*parsed, p.segments);
    if (found == nullptr) continue;
    const std::string& variable = p.rule.variable;
    std::string text = ValueText(*found);
    // An oversize value gets only the marker as its preview. It sets no variable and adds nothing
    // to the running total, so later smaller values can still fit.
    if (text.size() > kMaxExtractedBytes || total + text.size() > kMaxExtractedTotal) {
      result.extracted_preview[variable] = std::string(kExtractTooLarge);
      continue;
    }
    total += text.size();
    result.extracted_preview[variable] =
        redactor.Field(variable) || redactor.IsPrivate(text) ? std::string(kRedactedMarker) : redactor.Replace(text);
    result.extracted[variable] = std::move(text);
  }
}

}  // namespace corvane::httprunner
