/*
 * Builds a copy of a run's changes that can be shown to the user. It walks the whole changes JSON
 * through the scrubber and reads it back, and gives up with empty Changes when that fails. When
 * the request URL parses, its userinfo is dropped and its query is rebuilt in name order with
 * private values redacted. The rebuilt URL then goes through the scrubber once more.
 */
#include "scripting/preview.h"

#include <map>
#include <vector>

#include "httprunner/url.h"

namespace corvane::scripting {
namespace {

using base::Json;

// The query re-encoded with names in byte order and private values replaced.
// Pieces without "=" keep an empty value, as a form reader takes them.
std::string ScrubQuery(const Scrubber& scrubber, std::string_view query) {
  // A std::map orders names by byte order, while several values for one name keep the order they
  // arrived in.
  std::map<std::string, std::vector<std::string>> values;
  std::size_t start = 0;
  // The `<=` reads the piece after the last '&'. Empty pieces, as in "a&&b", are skipped, and
  // after the last piece start is size()+1, which ends the loop.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string name = httprunner::QueryUnescape(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : httprunner::QueryUnescape(piece.substr(eq + 1));
    // A value is replaced whole when its name is sensitive or the value itself is a known private
    // value; an empty value never counts as private.
    bool hidden = SensitiveName(name) || (!value.empty() && scrubber.Contains(value));
    values[name].push_back(hidden ? std::string(kRedacted) : scrubber.Text(value));
  }
  std::string out;
  for (const auto& [name, list] : values) {
    for (const std::string& value : list) {
      if (!out.empty()) out += '&';
      out += httprunner::QueryEscape(name) + "=" + httprunner::QueryEscape(value);
    }
  }
  return out;
}

}  // namespace

Changes Preview(const Scrubber& scrubber, const Changes& changes) {
  Changes preview;
  if (!ReadChanges(scrubber.Walk(ChangesJson(changes)), preview)) return Changes{};
  const Json* url = changes.request.Find("url");
  if (!url || !url->IsString()) return preview;
  auto parsed = httprunner::ParseUrl(url->AsString());
  if (!parsed) return preview;
  parsed->has_userinfo = false;
  if (parsed->query) {
    std::string query = ScrubQuery(scrubber, *parsed->query);
    // A query made only of empty pieces rebuilds to "" and is removed rather than kept empty.
    parsed->query = query.empty() ? std::nullopt : std::optional<std::string>(query);
  }
  // The URL is parsed from the unscrubbed changes, not from the walked preview. The reassembled
  // string is scrubbed as text afterwards.
  preview.request = preview.request.With("url", scrubber.Text(parsed->String()));
  return preview;
}

}  // namespace corvane::scripting
