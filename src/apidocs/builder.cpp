/*
 * Collects the texts that must not be published, then scrubs output texts against them. Merge
 * loads enabled variables into the table, stores private values as "[REDACTED]", and passes their
 * real values to Collect. CollectUrl and CollectJson add credentials found inside URLs and JSON.
 * SortSecrets copies the collected set into secrets_, longest first. Safe reads only secrets_, so
 * it must be called afterwards. Safe, Sanitize and Expand share that list and the table. SplitUrl
 * is the URL parser used both here and when resolving addresses.
 */
#include "apidocs/builder.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>

#include "apidocs/apidocs.h"
#include "base/json_reader.h"
#include "httprunner/url.h"

namespace corvane::apidocs {

namespace {

// Collection, scrubbing and expansion never go deeper than this, so hostile
// or cyclic values cannot blow up a run.
constexpr int kMaxDepth = 50;
// Bounds how many times Expand re-expands values that themselves hold references.
constexpr int kExpandPasses = 12;
// Caps expanded text at 1 MiB (1,048,576 bytes).
constexpr std::size_t kMaxExpanded = 1'048'576;

// The match is case-insensitive and may fall anywhere in the name. Authorization, cookie,
// password, passwd and secret match anywhere. Token and API-key words match only between "_ .-" or
// the ends. So "X-Api-Key" and "refresh_token" match, but "tokenizer" does not.
const RE2& PrivateKeyPattern() {
  static const RE2 pattern(
      "(?i)(authorization|cookie|password|passwd|secret|(^|[_ .-])(token|api[_ .-]?key)($|[_ .-])|"
      "^(accessToken|refreshToken|clientSecret|apiKey)$)");
  return pattern;
}

// A credential written inline, such as "password=hunter2" or "\"api_key\": x":
// the key part (group 1) stays, the value goes.
const RE2& InlineCredentialPattern() {
  // The value runs up to whitespace, "&", "," or ";". "password=hunter2&x=1" becomes
  // "password=[REDACTED]&x=1".
  static const RE2 pattern(
      R"((?i)((?:password|passwd|secret|access_token|api_key|authorization)["']?\s*[:=]\s*)[^\s&,;]+)");
  return pattern;
}

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  std::size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

// Replacements are non-overlapping, left to right. Text with no match is left untouched. Without
// the guard, an empty `what` would never advance.
void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, start)) {
    out.append(text, start, at - start).append(with);
    start = at + what.size();
  }
  if (start == 0) return;
  out.append(text, start);
  text = std::move(out);
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "%2F" passes. A "%" followed by fewer than two hex digits, or by "%zz", fails.
bool ValidEscapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Hosts keep letters, digits, "-._~", sub-delimiters, ":" and brackets for
// ports and IPv6, "%" escapes, and braces, which the caller reports as an
// unresolved variable rather than as a malformed address.
bool ValidHostChars(std::string_view host) {
  // Bytes from 0x80 up pass, so UTF-8 host names are kept. Space, "/", "\" and "<" fail.
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:[]%{}";
  for (char c : host) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    if (kAllowed.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Calls `replace` with the name inside each "{{name}}" (no braces inside) and
// the whole reference, and puts what it returns in the reference's place; none
// keeps the reference. None when the result would exceed `limit` bytes.
template <typename Replace>
std::optional<std::string> ReplaceReferences(std::string_view text, Replace replace,
                                             std::size_t limit = std::string::npos) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] != '{' || text[i + 1] != '{') {
      ++i;
      continue;
    }
    std::size_t j = i + 2;
    while (j < text.size() && text[j] != '{' && text[j] != '}') ++j;
    if (j == i + 2 || j + 1 >= text.size() || text[j] != '}' || text[j + 1] != '}') {
      ++i;
      continue;
    }
    // `replace` gets the name untrimmed.
    std::optional<std::string> with = replace(text.substr(i + 2, j - i - 2), text.substr(i, j + 2 - i));
    if (with) {
      // The pending unreplaced text counts toward the limit.
      if (out.size() + (i - copied) + with->size() > limit) return std::nullopt;
      out.append(text, copied, i - copied).append(*with);
      copied = j + 2;
    }
    i = j + 2;
  }
  // When nothing was replaced, the input comes back without the limit check.
  if (copied == 0) return std::string(text);
  out.append(text, copied);
  if (out.size() > limit) return std::nullopt;
  return out;
}

}  // namespace

bool IsPrivateKey(std::string_view name) { return RE2::PartialMatch(name, PrivateKeyPattern()); }

bool IsImportedPlaceholder(std::string_view name) { return name.size() > 8 && name.starts_with("IMPORTED_"); }

std::optional<UrlParts> SplitUrl(std::string_view text) {
  for (char c : text) {
    // Rejects bytes below 0x20 and DEL. Otherwise the fragment is dropped before anything else is
    // split.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  UrlParts parts;
  std::string_view rest = text;
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  // A scheme is a letter, then letters, digits and "+-.", before a ":" that
  // comes ahead of any "/" or "?"; anything else before a ":" is path.
  std::size_t colon = rest.find(':');
  // With neither "/" nor "?", any colon counts. "mailto:x" has a scheme, while "/a:b" and
  // "a?x=1:2" do not.
  if (colon != std::string_view::npos && colon > 0 && colon < rest.find_first_of("/?")) {
    std::string_view scheme = rest.substr(0, colon);
    bool valid = std::isalpha(static_cast<unsigned char>(scheme[0])) != 0;
    for (char c : scheme) {
      valid = valid && (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.');
    }
    // An invalid scheme such as "1a:" leaves the whole text to be read as path.
    if (valid) {
      parts.scheme.assign(scheme);
      std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      rest = rest.substr(colon + 1);
    }
  }
  // The query is split before the authority, so "//h?x" gives host "h" and query "x".
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    parts.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    parts.has_authority = true;
    rest = rest.substr(2);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // "//a@b@h" gives user information "a@b" and host "h".
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      parts.userinfo = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    if (!ValidHostChars(authority) || !ValidEscapes(authority)) return std::nullopt;
    parts.host.assign(authority);
  }
  if (!ValidEscapes(rest)) return std::nullopt;
  parts.path.assign(rest);
  return parts;
}

// Issues past kMaxIssues are dropped. requestId is added only while a request is set.
void Builder::Issue(std::string_view path, std::string_view reason) {
  if (issues_.size() >= kMaxIssues) return;
  std::vector<Json::Member> members = {{"path", Json(path)}, {"reason", Json(reason)}};
  if (!request_id_.empty()) members.emplace_back("requestId", Json(request_id_));
  issues_.push_back(Json::Object(std::move(members)));
}

void Builder::Collect(std::string_view text) {
  // Texts holding a reference are skipped, because Safe handles private references by name.
  if (text.empty() || text.find("{{") != std::string_view::npos) return;
  secret_set_.emplace(text);
  // "Bearer <token>" and "Basic <credentials>": the credential alone too.
  std::string_view first = Trim(text);
  std::size_t gap = first.find_first_of(" \t\r\n\v\f");
  if (gap == std::string_view::npos) return;
  std::string_view word = first.substr(0, gap);
  std::string_view second = Trim(first.substr(gap));
  if (second.empty() || second.find_first_of(" \t\r\n\v\f") != std::string_view::npos) return;
  std::string lower(word);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // "Bearer abc123" collects both the whole text and "abc123". "Bearer a b" collects only the
  // whole text.
  if (lower == "bearer" || lower == "basic") secret_set_.emplace(second);
}

// Collects the user name and password as written and as returned by PathUnescape. It also collects
// query values whose names are private: "?api_key=abc" collects "abc", while "?page=2" collects
// nothing.
void Builder::CollectUrl(std::string_view text) {
  std::optional<UrlParts> parts = SplitUrl(Trim(text));
  if (!parts) return;
  if (parts->userinfo) {
    std::string_view info = *parts->userinfo;
    std::size_t colon = info.find(':');
    std::string_view user = info.substr(0, colon);
    Collect(user);
    Collect(httprunner::PathUnescape(user));
    if (colon != std::string_view::npos) {
      std::string_view password = info.substr(colon + 1);
      Collect(password);
      Collect(httprunner::PathUnescape(password));
    }
  }
  if (parts->query) {
    for (const auto& [name, values] : httprunner::ParseQuery(*parts->query)) {
      if (!IsPrivateKey(name)) continue;
      for (const std::string& value : values) Collect(value);
    }
  }
}

void Builder::CollectJson(std::string_view text) {
  // Unparseable text collects nothing.
  auto value = base::ReadJson(text, {.too_deep_placeholder = std::string(kOmitted)});
  if (value) CollectJsonValue(*value, 0);
}

// String members under private keys are collected at every depth up to kMaxDepth. Array items have
// no key, so only their nested members count.
void Builder::CollectJsonValue(const Json& value, int depth) {
  if (depth > kMaxDepth) return;
  for (const auto& [key, member] : value.Members()) {
    if (member.IsString() && IsPrivateKey(key)) Collect(member.AsString());
    CollectJsonValue(member, depth + 1);
  }
  for (const Json& item : value.Items()) CollectJsonValue(item, depth + 1);
}

// A pair is skipped only when "enabled" is explicitly false. Every value passes through
// CollectUrl, so credentials inside public URLs are caught too. A later pair with the same key
// overwrites an earlier one.
void Builder::Merge(const Json& pairs) {
  for (const Json& pair : pairs.Items()) {
    const Json& enabled = pair.Get("enabled");
    if (enabled.IsBool() && !enabled.AsBool()) continue;
    const std::string& key = pair.Get("key").AsString();
    const std::string& value = pair.Get("value").AsString();
    CollectUrl(value);
    if (pair.Get("secret").AsBool() || IsPrivateKey(key) || IsImportedPlaceholder(key)) {
      private_names_.insert(key);
      Collect(value);
      table_[key] = std::string(kRedacted);
    } else {
      table_[key] = value;
    }
  }
}

// Longest first, so "abc123xyz" is replaced before its part "abc123" and no fragment is left
// behind. The stable sort keeps the set's ordering among equal lengths, so output stays
// repeatable.
void Builder::SortSecrets() {
  secrets_.assign(secret_set_.begin(), secret_set_.end());
  std::stable_sort(secrets_.begin(), secrets_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

// Private variables yield "[REDACTED]", not their values.
std::optional<std::string> Builder::Lookup(std::string_view name) const {
  auto it = table_.find(name);
  if (it == table_.end()) return std::nullopt;
  return it->second;
}

bool Builder::IsPrivateName(std::string_view name) const {
  return private_names_.contains(name) || IsPrivateKey(name) || IsImportedPlaceholder(name);
}

std::string Builder::Safe(std::string_view text) const {
  std::string out(text);
  for (const std::string& secret : secrets_) {
    // An exact match is redacted at any length, even when the secret is three characters or fewer.
    if (out == secret) return std::string(kRedacted);
    // Short values are too likely to occur by chance inside other texts.
    if (secret.size() <= 3) continue;
    ReplaceAll(out, secret, kRedacted);
    // The query-escaped form is also replaced, which catches secrets written into URLs.
    ReplaceAll(out, httprunner::QueryEscape(secret), kRedacted);
  }
  // With no limit given, ReplaceReferences always returns a value.
  out = *ReplaceReferences(out, [&](std::string_view name, std::string_view) -> std::optional<std::string> {
    if (IsPrivateName(Trim(name))) return std::string(kRedacted);
    return std::nullopt;
  });
  // "\\1" keeps the key and separator, so "secret: x" becomes "secret: [REDACTED]".
  RE2::GlobalReplace(&out, InlineCredentialPattern(), "\\1[REDACTED]");
  return out;
}

Json Builder::Sanitize(const Json& value, std::string_view key, int depth) const {
  // The key is checked before depth, so a private value is redacted at any depth. Member names
  // pass through Safe, but the child is judged by the unscrubbed name.
  if (!key.empty() && IsPrivateKey(key)) return Json(kRedacted);
  if (depth > kMaxDepth) return Json(kOmitted);
  switch (value.kind()) {
    case Json::Kind::kObject: {
      std::vector<Json::Member> members;
      members.reserve(value.size());
      for (const auto& [name, member] : value.Members()) {
        members.emplace_back(Safe(name), Sanitize(member, name, depth + 1));
      }
      return Json::Object(std::move(members));
    }
    case Json::Kind::kArray: {
      std::vector<Json> items;
      items.reserve(value.size());
      for (const Json& item : value.Items()) items.push_back(Sanitize(item, {}, depth + 1));
      return Json::Array(std::move(items));
    }
    case Json::Kind::kString:
      return Json(Safe(value.AsString()));
    default:
      return value;
  }
}

// Each pass replaces every resolvable reference once. A value equal to its own reference, such as
// a = "{{a}}", is left alone. With host = "{{h}}.x" and h = "api", "{{host}}" becomes "{{h}}.x",
// then "api.x", then stops. A cycle from a to b to a ends after 12 passes with references still in
// place.
std::string Builder::Expand(std::string_view text) const {
  std::string current(text);
  for (int pass = 0; pass < kExpandPasses; ++pass) {
    bool changed = false;
    auto next = ReplaceReferences(
        current,
        [&](std::string_view name, std::string_view whole) -> std::optional<std::string> {
          auto value = Lookup(Trim(name));
          if (!value || *value == whole) return std::nullopt;
          changed = true;
          return value;
        },
        kMaxExpanded);
    if (!next) return std::string(kRedacted);
    current = std::move(*next);
    if (!changed) break;
  }
  // This catches input that was already over 1 MiB, which ReplaceReferences returns unchecked when
  // it replaces nothing.
  if (current.size() > kMaxExpanded) return std::string(kRedacted);
  return Safe(current);
}

}  // namespace corvane::apidocs
