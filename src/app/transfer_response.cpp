#include "app/transfer_response.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "app/safety.h"
#include "base/utf8.h"

namespace corvane::app {

namespace {

using base::Json;

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// A body cut by the preview: at least the limit's bytes followed by the marker.
bool LooksClipped(std::string_view body) {
  return body.size() >= kHistoryFileBody + base::kClipMarker.size() && body.ends_with(base::kClipMarker);
}

// The response was decoded from a character set other than UTF-8, so its
// text is not its bytes.
bool DecodedFromAnotherCharset(std::string_view content_type) {
  std::string lower(content_type);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t at = lower.find("charset=");
  if (at == std::string::npos) return false;
  std::string_view charset = std::string_view(lower).substr(at + 8);
  return charset.find("latin") != std::string_view::npos || charset.find("8859") != std::string_view::npos ||
         charset.find("utf-16") != std::string_view::npos;
}

}  // namespace

Json MarkRestoredEntry(const Json& entry) {
  if (!entry.IsObject() || entry.Get(kClippedKey).AsBool() || !entry.Get("bodyBase64").AsString().empty()) {
    return entry;
  }
  const std::string& body = entry.Get("body").AsString();
  // The byte count says nothing here: a stream's body is its event log,
  // whatever its messages measured.
  bool inexact = LooksClipped(body) || body.find(kReplacementCharacter) != std::string::npos ||
                 DecodedFromAnotherCharset(entry.Get("contentType").AsString());
  return inexact ? entry.With(kClippedKey, true) : entry;
}

bool IsClippedEntry(const Json& entry) {
  if (entry.Get(kClippedKey).AsBool()) return true;
  return entry.Get("bodyBase64").AsString().empty() && LooksClipped(entry.Get("body").AsString());
}

}  // namespace corvane::app
