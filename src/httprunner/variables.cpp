/*
 * Turns layered name/value lists into a table of fully expanded values, and expands "{{name}}"
 * references in other texts against that table. Create copies the enabled pairs of each scope into
 * raw_, with later scopes replacing earlier ones, then resolves every name in byte order.
 * ResolveAt memoizes each result in resolved_ and calls InterpolateAt for user-written values;
 * InterpolateAt calls ResolveAt for each reference it finds, and pending_ marks the names still
 * being expanded. Each expanded text carries the byte ranges that came from literal values, so the
 * final check for a stray "{{" can skip them. The expansion counter and the resolved-byte total
 * live on the Resolver and are shared by Create and by every later Interpolate or Resolve call.
 */
#include "httprunner/variables.h"

#include <algorithm>

#include "httprunner/text.h"

namespace corvane::httprunner {

namespace {

using base::Fail;

// These are returned as error text, and the tests compare against them exactly; kMissingValue and
// kCycle get the variable name appended.
constexpr std::string_view kListTooLarge = "이름과 값 목록이 너무 큽니다";
constexpr std::string_view kPairTooLarge = "이름 또는 값이 너무 큽니다";
constexpr std::string_view kMissingEnvironment = "선택한 환경이 없습니다";
constexpr std::string_view kPrivateListTooLarge = "개인 변수 목록이 너무 큽니다";
constexpr std::string_view kPrivateEntryTooLarge = "변수 이름 또는 값이 너무 큽니다";
constexpr std::string_view kInputTooLarge = "치환할 값이 너무 큽니다";
constexpr std::string_view kOutputTooLarge = "치환한 값이 너무 큽니다";
constexpr std::string_view kTooDeep = "변수 참조가 너무 깊습니다";
constexpr std::string_view kTooMany = "변수 참조가 너무 많습니다";
constexpr std::string_view kTotalTooLarge = "치환한 변수 전체가 32MiB를 초과합니다";
constexpr std::string_view kBadReference = "변수 참조 형식을 확인하세요";
constexpr std::string_view kMissingValue = "변수 값을 입력하세요: ";
constexpr std::string_view kCycle = "변수가 서로 순환 참조합니다: ";

// A reference: "{{", one or more characters none of them a brace, "}}" (the
// regular language \{\{([^{}]+)\}\}), found leftmost first without overlap.
// Scanning by hand keeps it linear: each "{{" scans only up to the next brace.
struct Match {
  std::size_t begin = 0;
  std::size_t end = 0;
  // InterpolateAt trims the name before lookup, so "{{ a }}" looks up "a".
  std::string_view name;  // between the braces, untrimmed
};

// Returns the first reference starting at or after `from`. A "{{" that does not close is skipped
// and the search resumes one byte later. For example, "{{{a}}}" fails at 0 because a brace follows
// at once, then matches at 1 with begin 1, end 6 and name "a".
bool NextReference(std::string_view text, std::size_t from, Match& match) {
  for (std::size_t i = text.find("{{", from); i != std::string_view::npos; i = text.find("{{", i + 1)) {
    std::size_t j = i + 2;
    while (j < text.size() && text[j] != '{' && text[j] != '}') ++j;
    // j > i + 2 requires a non-empty name, and the closing pair must be whole. So "{{a}",
    // "{{a{b}}" and "{{}}" give no match and are caught later as a stray "{{".
    if (j > i + 2 && j + 1 < text.size() && text[j] == '}' && text[j + 1] == '}') {
      match = Match{i, j + 2, text.substr(i + 2, j - i - 2)};
      return true;
    }
  }
  return false;
}

// Applies the same count and size limits as ValidatePairs to the private and run maps, which do
// not go through ValidatePairs.
base::Status CheckPrivateMap(const std::map<std::string, std::string>& values) {
  if (values.size() > kMaxPairs) return Fail(std::string(kPrivateListTooLarge));
  for (const auto& [name, value] : values) {
    if (name.size() > kMaxKeyBytes || value.size() > kMaxValueBytes) return Fail(std::string(kPrivateEntryTooLarge));
  }
  return base::Ok();
}

// Tells whether pos lies in one of the sorted, disjoint [begin, end) ranges. upper_bound finds the
// first range starting after pos, so the range just before it is the only candidate. With
// {[2,5),[8,9)}, pos 4 gives true and pos 6 gives false.
bool InRanges(const std::vector<std::pair<std::size_t, std::size_t>>& ranges, std::size_t pos) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), pos,
                             [](std::size_t p, const auto& r) { return p < r.first; });
  if (it == ranges.begin()) return false;
  --it;
  return pos >= it->first && pos < it->second;
}

// Drops empty ranges and joins a range that touches the last one. Ranges stay sorted and disjoint
// only if each call starts at or after the previous end, which InterpolateAt's growing offsets
// ensure.
void AddRange(std::vector<std::pair<std::size_t, std::size_t>>& ranges, std::size_t begin, std::size_t end) {
  if (begin == end) return;
  if (!ranges.empty() && ranges.back().second == begin) {
    ranges.back().second = end;
  } else {
    ranges.emplace_back(begin, end);
  }
}

}  // namespace

// The whole list is checked before any pair is used; duplicate keys count toward the 2000 like any
// other pair.
base::Status ValidatePairs(const std::vector<Pair>& pairs) {
  if (pairs.size() > kMaxPairs) return Fail(std::string(kListTooLarge));
  for (const Pair& p : pairs) {
    if (p.key.size() > kMaxKeyBytes || p.value.size() > kMaxValueBytes) return Fail(std::string(kPairTooLarge));
  }
  return base::Ok();
}

base::Result<Resolver> Resolver::Create(const Workspace& workspace, std::string_view environment_id,
                                        const std::vector<Pair>* request_variables,
                                        const std::map<std::string, std::string>& secrets,
                                        const std::map<std::string, std::string>& run_values) {
  Resolver r;
  // Each enabled pair with a non-blank key replaces the name's value. A secret pair removes the
  // name instead, so a lower scope's value stays hidden unless the private or run maps supply it.
  auto merge = [&r](const std::vector<Pair>& pairs) -> base::Status {
    TRY(ValidatePairs(pairs));
    for (const Pair& p : pairs) {
      if (!p.Enabled() || TrimSpace(p.key).empty()) continue;
      if (p.secret) {
        r.raw_.erase(p.key);
      } else {
        r.raw_[p.key] = Raw{p.value, false};
      }
    }
    return base::Ok();
  };

  TRY(merge(workspace.globals));
  // An empty id means no environment; a non-empty id that matches nothing fails rather than
  // falling back to globals.
  if (!environment_id.empty()) {
    auto env = std::find_if(workspace.environments.begin(), workspace.environments.end(),
                            [&](const Environment& e) { return e.id == environment_id; });
    if (env == workspace.environments.end()) return Fail(std::string(kMissingEnvironment));
    TRY(merge(env->values));
  }
  if (request_variables != nullptr) TRY(merge(*request_variables));

  TRY(CheckPrivateMap(secrets));
  TRY(CheckPrivateMap(run_values));
  // Private values are written first and run values second, both marked literal. So a run value
  // beats a secret of the same name, and both beat every user scope.
  for (const auto* values : {&secrets, &run_values}) {
    for (const auto& [name, value] : *values) r.raw_[name] = Raw{value, true};
  }

  // Sorted for a stable choice of which error is reported first.
  std::vector<std::string> names;
  names.reserve(r.raw_.size());
  for (const auto& entry : r.raw_) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  // Every name is resolved now, even one no text references, so any broken or cyclic variable in
  // scope fails Create; later lookups hit the memo.
  for (const std::string& name : names) TRY(r.ResolveAt(name, 0));
  return r;
}

// The returned pointer stays valid while resolved_ grows, because an unordered_map does not move
// its elements when it rehashes.
base::Result<const Resolver::Text*> Resolver::ResolveAt(const std::string& name, int depth) {
  if (auto it = resolved_.find(name); it != resolved_.end()) return &it->second;
  auto raw = raw_.find(name);
  if (raw == raw_.end()) return Fail(std::string(kMissingValue) + name);
  // A name already in pending_ is being expanded further up this call chain, so meeting it again
  // is a cycle. A value of "{{self}}" for self fails here, naming self.
  if (pending_.contains(name)) return Fail(std::string(kCycle) + name);

  Text value;
  if (raw->second.literal) {
    value.text = raw->second.text;
    // A literal value becomes one range covering all of it, so any "{{" it holds is later treated
    // as data.
    AddRange(value.literal, 0, value.text.size());
  } else {
    // The name is marked only while its own text expands, and is unmarked before the error check,
    // so a failure leaves pending_ clean for later calls.
    pending_.insert(name);
    auto interpolated = InterpolateAt(raw->second.text, depth);
    pending_.erase(name);
    if (!interpolated) return Fail(std::move(interpolated).error());
    value = std::move(*interpolated);
  }
  // Only a first resolution reaches here, so each name is counted once: 32 values of 1 MiB fit
  // exactly, and a 33rd fails.
  if (resolved_bytes_ + value.text.size() > kMaxResolvedBytes) return Fail(std::string(kTotalTooLarge));
  resolved_bytes_ += value.text.size();
  auto [it, inserted] = resolved_.emplace(name, std::move(value));
  return &it->second;
}

// depth counts the references followed to reach this text. It is checked before scanning, so a
// value that sits too deep fails even if it holds no reference.
base::Result<Resolver::Text> Resolver::InterpolateAt(std::string_view text, int depth) {
  if (text.size() > kMaxValueBytes) return Fail(std::string(kInputTooLarge));
  if (depth > kMaxDepth) return Fail(std::string(kTooDeep));

  Text out;
  std::size_t pos = 0;
  Match m;
  while (NextReference(text, pos, m)) {
    // The counter is never reset, so the limit covers every reference expanded during Create and
    // all later calls together.
    if (++expansions_ > kMaxExpansions) return Fail(std::string(kTooMany));
    // Keys in raw_ are stored as written, but the name taken from the braces is trimmed.
    TRY_ASSIGN(const Text* value, ResolveAt(std::string(TrimSpace(m.name)), depth + 1));
    std::string_view literal = text.substr(pos, m.begin - pos);
    // The check comes before appending, so out never exceeds kMaxValueBytes; two 600 KiB values
    // make 1200 KiB and fail here.
    if (out.text.size() + literal.size() + value->text.size() > kMaxValueBytes) {
      return Fail(std::string(kOutputTooLarge));
    }
    out.text.append(literal);
    std::size_t offset = out.text.size();
    out.text.append(value->text);
    // The value's literal ranges are shifted by its offset in out, so literal bytes stay marked
    // through any number of nesting levels.
    for (const auto& [b, e] : value->literal) AddRange(out.literal, offset + b, offset + e);
    pos = m.end;
  }
  std::string_view tail = text.substr(pos);
  if (out.text.size() + tail.size() > kMaxValueBytes) return Fail(std::string(kOutputTooLarge));
  out.text.append(tail);

  // A "{{" left over is a broken reference unless one of its braces belongs
  // to a literal value.
  for (std::size_t i = out.text.find("{{"); i != std::string::npos; i = out.text.find("{{", i + 1)) {
    // A "{{" is excused if either of its braces is literal. From "{{{odd}}}" with odd literal
    // "a{{b", the output is "{a{{b}", and the "{{" at 2 lies in the literal range [1,5).
    if (!InRanges(out.literal, i) && !InRanges(out.literal, i + 1)) return Fail(std::string(kBadReference));
  }
  return out;
}

base::Result<std::string> Resolver::Interpolate(std::string_view text) {
  // Uses depth 0 and keeps only the text once the stray-brace check has passed.
  TRY_ASSIGN(Text out, InterpolateAt(text, 0));
  return std::move(out.text);
}

base::Result<std::string> Resolver::Resolve(std::string_view name) {
  // The name is used exactly as given, not trimmed like a name inside braces.
  TRY_ASSIGN(const Text* value, ResolveAt(std::string(name), 0));
  return value->text;
}

// Copies into a std::map, so names come out in byte order; after a successful Create, this covers
// every name in raw_.
std::map<std::string, std::string> Resolver::Resolved() const {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : resolved_) out.emplace(name, value.text);
  return out;
}

base::Result<std::map<std::string, std::string>> ResolveVariables(
    const Workspace& workspace, std::string_view environment_id, const std::vector<Pair>* request_variables,
    const std::map<std::string, std::string>& secrets, const std::map<std::string, std::string>& run_values) {
  // The Resolver lives only for this call, and its table is returned by value.
  TRY_ASSIGN(Resolver resolver, Resolver::Create(workspace, environment_id, request_variables, secrets, run_values));
  return resolver.Resolved();
}

}  // namespace corvane::httprunner
