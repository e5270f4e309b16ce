/*
 * Holds the redaction rules for script output: which field names are private, how long text is cut
 * for display, and the scrubber that replaces known private texts. A scrubber keeps the set of
 * private texts and rebuilds from it a list of replaceable forms, longest first and bucketed by
 * first byte. Text scans a string against those buckets. TextOfPrefix adds hiding of a trailing
 * partial match for text that was cut. Walk applies Text and the name rules through a JSON tree,
 * bounded in depth and cutting each string to a byte limit.
 */
#include "scripting/scrubber.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/utf8.h"
#include "httprunner/url.h"

namespace corvane::scripting {
namespace {

using base::Json;

// Compared after SensitiveName folds a name, so "x-api-key" and "X_Api_Key" both become "xapikey".
constexpr std::array<std::string_view, 9> kPrivateNames = {
    "authorization", "proxyauthorization", "cookie", "setcookie", "password", "passwd", "secret", "apikey", "xapikey"};
// Past this depth Walk replaces the whole subtree with kTooDeep.
constexpr int kMaxWalkDepth = 64;
// Texts of this many code points or fewer are only caught as whole values.
constexpr std::size_t kShortSecretChars = 3;

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "é" is two bytes but one
// code point. The count is used only to find short secrets.
std::size_t CodePoints(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace

// Folds the name, then matches it exactly or by the "token" suffix: "refresh_TOKEN" gives
// "refreshtoken" and matches, while "tokens" and "token-type" ("tokentype") do not.
bool SensitiveName(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (std::find(kPrivateNames.begin(), kPrivateNames.end(), folded) != kPrivateNames.end()) return true;
  return folded.ends_with("token");
}

std::string CutWithEllipsis(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // RepairUtf8 fixes a character split by the cut; "…" adds 3 bytes, so the result can be
  // max_bytes + 3 bytes long.
  return base::RepairUtf8(text.substr(0, max_bytes)) + "…";
}

bool Scrubber::Add(std::string_view secret) {
  if (secret.empty()) return false;
  // A duplicate leaves the set unchanged and skips the rebuild.
  if (!secrets_.emplace(secret).second) return false;
  Rebuild();
  return true;
}

void Scrubber::AddValues(const std::map<std::string, std::string>& named) {
  bool grew = false;
  for (const auto& [name, value] : named) {
    // The names are not used; only non-empty values are added, and the rebuild runs once at the
    // end rather than once per value.
    if (!value.empty()) grew |= secrets_.emplace(value).second;
  }
  if (grew) Rebuild();
}

void Scrubber::Rebuild() {
  forms_.clear();
  all_forms_.clear();
  for (const std::string& secret : secrets_) {
    // Secrets of three or fewer code points are too likely to match ordinary text, so they get no
    // form; Text still catches them when they are the whole text.
    if (CodePoints(secret) <= kShortSecretChars) continue;
    all_forms_.push_back(secret);
    std::string escaped = httprunner::QueryEscape(secret);
    // Query-escaped copy, such as "secret+value", added only when escaping changes it.
    if (escaped != secret) all_forms_.push_back(std::move(escaped));
  }
  // Longest first, so where one secret contains another, the longer one wins the match in Text.
  std::sort(all_forms_.begin(), all_forms_.end(), [](const std::string& a, const std::string& b) {
    return a.size() > b.size();
  });
  // The buckets are filled from the sorted list, so each bucket stays longest first.
  for (const std::string& form : all_forms_) forms_[static_cast<unsigned char>(form[0])].push_back(form);
}

std::string Scrubber::Text(std::string_view text) const {
  if (text.empty()) return {};
  // The whole-text check comes first and catches short secrets that have no form.
  if (secrets_.contains(std::string(text))) return std::string(kRedacted);
  if (forms_.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  // Scans left to right and takes the first form in the byte's bucket that matches, which is the
  // longest. Matches never overlap: "secret value secret value" gives two replacements with the
  // space kept.
  while (i < text.size()) {
    auto bucket = forms_.find(static_cast<unsigned char>(text[i]));
    const std::string* hit = nullptr;
    if (bucket != forms_.end()) {
      for (const std::string& form : bucket->second) {
        if (text.compare(i, form.size(), form) == 0) {
          hit = &form;
          break;
        }
      }
    }
    if (hit) {
      out += kRedacted;
      i += hit->size();
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

// Example with form "0123456789": "data 01234" ends in the 5-byte prefix "01234", so cut is 5 and
// the result is "data [REDACTED]". Any trailing piece of one byte or more that starts a form
// counts, so "data 0" is also hidden.
std::string Scrubber::TextOfPrefix(std::string_view text) const {
  std::string scrubbed = Text(text);
  // The longest tail of the scrubbed text that is a proper prefix of a form.
  std::size_t cut = scrubbed.size();
  for (const std::string& form : all_forms_) {
    std::size_t longest = std::min(form.size() - 1, scrubbed.size());
    for (std::size_t n = longest; n > 0; --n) {
      // The test on cut keeps the leftmost start across all forms, so the longest hidden tail
      // wins.
      if (scrubbed.size() - n < cut && scrubbed.compare(scrubbed.size() - n, n, form, 0, n) == 0) {
        cut = scrubbed.size() - n;
        break;
      }
    }
  }
  if (cut == scrubbed.size()) return scrubbed;
  scrubbed.resize(cut);
  scrubbed += kRedacted;
  return scrubbed;
}

Json Scrubber::Walk(const Json& value, std::string_view key, int depth, std::size_t max_text) const {
  // The key check runs before the kind switch, so an object or array under a private name is
  // replaced whole.
  if (SensitiveName(key)) return Json(kRedacted);
  if (depth > kMaxWalkDepth) return Json(kTooDeep);
  switch (value.kind()) {
    case Json::Kind::kObject: {
      const Json* name = value.Find("key");
      // A {"key": …, "value": …} pair, as in header lists, whose key is a private name has its
      // value hidden whatever the value holds.
      bool private_pair = name && name->IsString() && SensitiveName(name->AsString());
      std::vector<Json::Member> members;
      members.reserve(value.size());
      for (const auto& [member, item] : value.Members()) {
        if (private_pair && member == "value") {
          members.emplace_back(member, Json(kRedacted));
        } else {
          members.emplace_back(member, Walk(item, member, depth + 1, max_text));
        }
      }
      return Json::Object(std::move(members));
    }
    case Json::Kind::kArray: {
      std::vector<Json> items;
      items.reserve(value.size());
      // Array items carry no name, so only their contents are checked.
      for (const Json& item : value.Items()) items.push_back(Walk(item, {}, depth + 1, max_text));
      return Json::Array(std::move(items));
    }
    case Json::Kind::kString:
      // Scrubbing comes before the cut, so a secret running past the limit is replaced whole
      // before any cutting.
      return Json(CutWithEllipsis(Text(value.AsString()), max_text));
    default:
      return value;
  }
}

}  // namespace corvane::scripting
