/*
 * Hides private values in text, URLs and JSON by putting a marker in their place. The constructor
 * turns each value longer than three code points into raw, query-escaped, path-escaped and
 * JSON-escaped forms. It sorts them longest first and indexes them by first byte. Replace scans
 * left to right and replaces the first form that matches at each position. Text also hides a whole
 * string equal to any value, however short. Url rebuilds each part of the URL, re-escaping around
 * markers. ValueImpl walks JSON, hiding whole subtrees under private field names.
 */
#include "httprunner/redact.h"

#include <algorithm>
#include <cstring>

#include "base/crypto.h"
#include "base/utf8.h"
#include "httprunner/json_text.h"
#include "httprunner/text.h"
#include "httprunner/url.h"

namespace corvane::httprunner {

namespace {

using base::Json;

// Compared ignoring case by PrivateHeader, so "Set-Cookie" matches.
constexpr std::array<std::string_view, 5> kPrivateHeaders = {"cookie", "x-api-key", "set-cookie", "authorization",
                                                            "proxy-authorization"};

// Drops the surrounding quotes from AppendJsonString's output, leaving the escaped body. This lets
// a value such as a"b be found as a\"b inside serialized JSON.
std::string JsonStringBody(std::string_view text) {
  std::string quoted;
  base::AppendJsonString(quoted, text);
  return quoted.substr(1, quoted.size() - 2);
}

// Escapes text with `escape`, leaving each redaction marker readable.
template <typename Escape>
std::string EscapeKeepingMarker(std::string_view text, Escape escape) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(kRedactedMarker); at != std::string_view::npos;
       at = text.find(kRedactedMarker, start)) {
    out += escape(text.substr(start, at - start));
    out += kRedactedMarker;
    start = at + kRedactedMarker.size();
  }
  out += escape(text.substr(start));
  return out;
}

}  // namespace

bool PrivateHeader(std::string_view name) {
  for (std::string_view h : kPrivateHeaders) {
    if (EqualsIgnoreCase(name, h)) return true;
  }
  return false;
}

// Besides header names, a name is folded by dropping '-' and '_' and lower-casing ASCII. So
// "API_KEY" becomes "apikey", and "refresh-token" ends with "token".
bool PrivateField(std::string_view name) {
  if (PrivateHeader(name)) return true;
  std::string folded;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return folded == "password" || folded == "passwd" || folded == "secret" || folded == "apikey" ||
         folded.ends_with("token");
}

// Field looks up headers_ by the lower-cased name, so only lower-case entries in `headers` can
// ever match.
Redactor::Redactor(const std::set<std::string>& values, std::set<std::string> headers,
                   std::set<std::string> queries)
    : headers_(headers.begin(), headers.end()), queries_(queries.begin(), queries.end()) {
  std::set<std::string> forms;
  for (const std::string& v : values) {
    if (v.empty()) continue;
    values_.insert(v);
    // Values of three code points or fewer are kept only for whole-string equality. "abc" hides a
    // field equal to "abc", but not the "abc" inside "abcdef".
    if (CountCodePoints(v) <= 3) continue;
    forms.insert(v);
    forms.insert(QueryEscape(v));
    forms.insert(PathEscape(v));
    forms.insert(JsonStringBody(v));
  }
  forms.erase("");
  forms_.assign(forms.begin(), forms.end());
  // Longest first, so at any position a longer form wins over one that is its prefix. The
  // first-byte lists are filled in ascending index order, so they keep this order.
  std::stable_sort(forms_.begin(), forms_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (unsigned i = 0; i < forms_.size(); ++i) {
    // Every form is non-empty, so [0] exists. A scan position tries only forms starting with its
    // byte.
    by_first_byte_[static_cast<unsigned char>(forms_[i][0])].push_back(i);
  }
}

bool Redactor::IsPrivate(std::string_view text) const { return !text.empty() && values_.contains(text); }

bool Redactor::Field(std::string_view name) const {
  return PrivateField(name) || headers_.contains(ToLowerAscii(name)) || queries_.contains(name);
}

// copied marks how much of the input is already in out. Matches never overlap, because scanning
// resumes after a hit. With form "hunter22", "pw=hunter22&x" becomes "pw=" + marker + "&x". Input
// with no hit is returned as it was.
std::string Redactor::Replace(std::string_view text) const {
  if (forms_.empty()) return std::string(text);
  std::string out;
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto& candidates = by_first_byte_[static_cast<unsigned char>(text[i])];
    const std::string* hit = nullptr;
    for (unsigned index : candidates) {
      const std::string& form = forms_[index];
      if (form.size() <= text.size() - i && std::memcmp(text.data() + i, form.data(), form.size()) == 0) {
        hit = &form;
        break;
      }
    }
    if (hit == nullptr) {
      ++i;
      continue;
    }
    out.append(text.substr(copied, i - copied));
    out.append(kRedactedMarker);
    i += hit->size();
    copied = i;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

// The equality check comes first, so it also catches values too short to be replaced inside longer
// text.
std::string Redactor::Text(std::string_view text) const {
  if (IsPrivate(text)) return std::string(kRedactedMarker);
  return Replace(text);
}

// Text that does not parse as a URL is scrubbed as plain text. Otherwise the host is replaced as
// it stands, each path segment between slashes is replaced and re-escaped, and the fragment is
// treated like a segment.
std::string Redactor::Url(std::string_view text) const {
  auto parsed = ParseUrl(text);
  if (!parsed) return Text(text);
  const httprunner::Url& u = *parsed;

  std::string out;
  if (!u.scheme.empty()) out += u.scheme + ":";
  if (u.has_authority) out += "//" + Replace(u.host);

  std::string_view path = u.path;
  for (std::size_t start = 0;;) {
    std::size_t slash = path.find('/', start);
    std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    out += EscapeKeepingMarker(Replace(segment), EscapeUrlPath);
    if (slash == std::string_view::npos) break;
    out.push_back('/');
    start = slash + 1;
  }

  if (u.query) {
    QueryValues scrubbed;
    for (const auto& [name, values] : ParseQuery(*u.query)) {
      // A private or listed query name hides every one of its values. Otherwise a value equal to a
      // private value is hidden whole, and any other value gets substring replacement.
      bool private_name = queries_.contains(name) || PrivateField(name);
      // Values are grouped under the scrubbed name, so two names that scrub to the same text end
      // up in one list.
      auto& list = scrubbed[Text(name)];
      for (const std::string& v : values) {
        list.push_back(private_name || IsPrivate(v) ? std::string(kRedactedMarker) : Replace(v));
      }
    }
    std::string query;
    for (const auto& [name, values] : scrubbed) {
      for (const std::string& v : values) {
        if (!query.empty()) query.push_back('&');
        query += EscapeKeepingMarker(name, QueryEscape);
        query.push_back('=');
        query += EscapeKeepingMarker(v, QueryEscape);
      }
    }
    // When no pairs remain, the '?' is dropped as well.
    if (!query.empty()) out += "?" + query;
  }
  if (u.fragment) out += "#" + EscapeKeepingMarker(Replace(*u.fragment), EscapeUrlPath);
  return out;
}

// Entry point that discards ValueImpl's change flag.
Json Redactor::Value(const Json& value, std::string_view key, int depth) const {
  bool changed = false;
  return ValueImpl(value, key, depth, changed);
}

// The key is checked first, so a private field name hides its whole value, whatever its type. Past
// kMaxRedactDepth, the subtree is replaced by the omitted marker. A container that is unchanged is
// returned as the original, which keeps its number texts.
Json Redactor::ValueImpl(const Json& value, std::string_view key, int depth, bool& changed) const {
  if (Field(key)) {
    changed = true;
    return Json(kRedactedMarker);
  }
  if (depth > kMaxRedactDepth) {
    changed = true;
    return Json(kOmittedMarker);
  }
  switch (value.kind()) {
    case Json::Kind::kNull:
    case Json::Kind::kBool:
      return value;
    case Json::Kind::kNumber: {
      // A number is hidden only when its whole literal is a private value, for example a PIN
      // learned as "123456".
      std::string literal(value.NumberText());
      if (literal.empty()) base::AppendJsonNumber(literal, value.AsNumber());
      if (IsPrivate(literal)) {
        changed = true;
        return Json(kRedactedMarker);
      }
      return value;
    }
    case Json::Kind::kString: {
      std::string scrubbed = Text(value.AsString());
      if (scrubbed == value.AsString()) return value;
      changed = true;
      return Json(std::move(scrubbed));
    }
    case Json::Kind::kArray: {
      bool any = false;
      std::vector<Json> items;
      items.reserve(value.size());
      for (const Json& item : value.Items()) items.push_back(ValueImpl(item, {}, depth + 1, any));
      if (!any) return value;
      changed = true;
      return Json::Array(std::move(items));
    }
    case Json::Kind::kObject: {
      bool any = false;
      std::vector<Json::Member> members;
      members.reserve(value.size());
      for (const auto& [name, member] : value.Members()) {
        // The member name is scrubbed for output, but ValueImpl checks the field rule against the
        // original name.
        std::string scrubbed_name = Text(name);
        if (scrubbed_name != name) any = true;
        members.emplace_back(std::move(scrubbed_name), ValueImpl(member, name, depth + 1, any));
      }
      if (!any) return value;
      changed = true;
      return Json::Object(std::move(members));
    }
  }
  return value;
}

// When the parsed JSON changed, the indented rewrite replaces the scrubbed text, so layout may
// differ from the input. If the text changed, the bytes are re-encoded from it. Otherwise the raw
// bytes are scrubbed. Unchanged bytes return the original text. Changed bytes give repaired UTF-8
// as the text and the scrubbed bytes as base64.
Redactor::Body Redactor::Response(std::string_view raw, std::string_view text, const Json* parsed) const {
  std::string redacted = Text(text);
  if (parsed != nullptr) {
    bool changed = false;
    Json scrubbed = ValueImpl(*parsed, {}, 0, changed);
    if (changed) redacted = WriteJsonIndented(scrubbed);
  }
  if (redacted != text) return Body{redacted, base::Base64Encode(redacted), true};
  std::string raw_scrubbed = Text(raw);
  if (raw_scrubbed == raw) return Body{std::string(text), base::Base64Encode(raw), false};
  return Body{base::RepairUtf8(raw_scrubbed), base::Base64Encode(raw_scrubbed), true};
}

}  // namespace corvane::httprunner
