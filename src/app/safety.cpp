/*
 * Shrinks request results and the run history to fixed bounds before they are shown or stored.
 * PreviewResult copies a result, clips its body, header values, check names, expected and actual
 * values and extracted values, and keeps only the first so many headers, checks and extractions.
 * TrimHistory walks the history in order and swaps any entry that alone exceeds the byte budget
 * for its preview. It stops at the entry count, or at the first entry that would push the running
 * total past the budget.
 */
#include "app/safety.h"

#include "base/utf8.h"

namespace corvane::app {

namespace {

constexpr std::size_t kHeaderLimit = 100;
constexpr std::size_t kTestLimit = 200;
constexpr std::size_t kExtractLimit = 200;
constexpr std::size_t kValueBytes = 2048;
constexpr std::size_t kTestNameBytes = 1000;

Json ClippedText(const Json& value, std::size_t limit) {
  // Non-string values and strings within the limit come back unchanged; only a longer string is
  // clipped with the marker.
  if (!value.IsString() || value.AsString().size() <= limit) return value;
  return Json(base::ClipWithMarker(value.AsString(), limit));
}

// An expected or actual value whose JSON text is too long becomes that text, clipped.
Json ClippedValue(const Json& value) {
  // A value whose compact JSON is 3,000 bytes comes back as a string of that JSON text clipped to
  // 2,048 bytes, so an object or number turns into a string.
  if (value.JsonSize() <= kValueBytes) return value;
  return Json(base::ClipWithMarker(base::WriteJson(value), kValueBytes));
}

}  // namespace

Json PreviewResult(std::size_t limit, const Json& result) {
  // bodyBase64 is set to the empty string whether or not the result had one.
  Json out = result.With("bodyBase64", "");
  if (result.Has("body")) out = out.With("body", ClippedText(result.Get("body"), limit));

  if (result.Get("headers").IsArray()) {
    std::vector<Json> headers;
    for (const auto& header : result.Get("headers").Items()) {
      // The count is checked before each push, so exactly the first 100 headers survive; a header
      // with no value is copied as is.
      if (headers.size() == kHeaderLimit) break;
      headers.push_back(header.Has("value") ? header.With("value", ClippedText(header.Get("value"), kValueBytes)) : header);
    }
    out = out.With("headers", Json::Array(std::move(headers)));
  }

  if (result.Get("tests").IsArray()) {
    std::vector<Json> tests;
    for (const auto& test : result.Get("tests").Items()) {
      if (tests.size() == kTestLimit) break;
      Json t = test;
      if (t.Has("name")) t = t.With("name", ClippedText(t.Get("name"), kTestNameBytes));
      for (const char* key : {"expected", "actual"}) {
        if (t.Has(key)) t = t.With(key, ClippedValue(t.Get(key)));
      }
      tests.push_back(std::move(t));
    }
    out = out.With("tests", Json::Array(std::move(tests)));
  }

  if (result.Get("extracted").IsObject()) {
    std::vector<Json::Member> extracted;
    for (const auto& [name, value] : result.Get("extracted").Members()) {
      if (extracted.size() == kExtractLimit) break;
      extracted.emplace_back(name, ClippedText(value, kValueBytes));
    }
    out = out.With("extracted", Json::Object(std::move(extracted)));
  }
  return out;
}

std::vector<Json> TrimHistory(const std::vector<Json>& history) {
  std::vector<Json> kept;
  std::size_t total = 0;
  for (const auto& entry : history) {
    if (kept.size() == kHistoryEntries) break;
    Json e = entry;
    std::size_t size = JsonBytes(e);
    if (size > kHistoryBytes) {
      // The entry is previewed with a 200,000-byte body cap and then measured again.
      e = PreviewResult(kHistoryFileBody, e);
      size = JsonBytes(e);
    }
    total += size;
    // The entry that overflows the budget ends the walk, so every entry after it is dropped, even
    // a small one.
    if (total > kHistoryBytes) break;
    kept.push_back(std::move(e));
  }
  return kept;
}

}  // namespace corvane::app
