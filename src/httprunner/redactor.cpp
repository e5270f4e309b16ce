#include "httprunner/privacy.h"

#include <algorithm>
#include <cstring>

#include "base/crypto.h"
#include "base/utf8.h"
#include "httprunner/decode.h"
#include "httprunner/json_text.h"
#include "httprunner/text.h"
#include "httprunner/url.h"

namespace corvane::httprunner {

namespace {

using base::Json;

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

Redactor::Redactor(const std::set<std::string>& values, std::set<std::string> headers,
                   std::set<std::string> queries)
    : headers_(headers.begin(), headers.end()), queries_(queries.begin(), queries.end()) {
  std::set<std::string> forms;
  for (const std::string& v : values) {
    if (v.empty()) continue;
    values_.insert(v);
    if (CountCodePoints(v) <= 3) continue;
    forms.insert(v);
    forms.insert(QueryEscape(v));
    forms.insert(PathEscape(v));
    forms.insert(JsonStringBody(v));
  }
  forms.erase("");
  forms_.assign(forms.begin(), forms.end());
  std::stable_sort(forms_.begin(), forms_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (unsigned i = 0; i < forms_.size(); ++i) {
    by_first_byte_[static_cast<unsigned char>(forms_[i][0])].push_back(i);
  }
}

bool Redactor::IsPrivate(std::string_view text) const { return !text.empty() && values_.contains(text); }

bool Redactor::Field(std::string_view name) const {
  return PrivateName(name, NameRule::kHttpField) || headers_.contains(ToLowerAscii(name)) || queries_.contains(name);
}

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

std::string Redactor::Text(std::string_view text) const {
  if (IsPrivate(text)) return std::string(kRedactedMarker);
  return Replace(text);
}

std::string Redactor::EscapedPart(std::string_view raw, std::string (*escape)(std::string_view)) const {
  // Matched in the decoded text too: a private text may be written with
  // escapes of another case, or escapes where none were needed.
  std::string decoded = PathUnescape(raw);
  std::string scrubbed = Replace(decoded);
  if (scrubbed != decoded) return EscapeKeepingMarker(scrubbed, escape);
  return EscapeKeepingMarker(Replace(raw), EscapeUrlPath);
}

std::string Redactor::QueryPart(std::string_view query, bool& changed) const {
  QueryValues scrubbed;
  for (const auto& [name, values] : ParseQuery(query)) {
    bool private_name = queries_.contains(name) || PrivateName(name, NameRule::kHttpField);
    std::string shown_name = Text(name);
    if (shown_name != name) changed = true;
    auto& list = scrubbed[std::move(shown_name)];
    for (const std::string& v : values) {
      list.push_back(private_name || IsPrivate(v) ? std::string(kRedactedMarker) : Replace(v));
      if (list.back() != v) changed = true;
    }
  }
  std::string out;
  for (const auto& [name, values] : scrubbed) {
    for (const std::string& v : values) {
      if (!out.empty()) out.push_back('&');
      out += EscapeKeepingMarker(name, QueryEscape);
      out.push_back('=');
      out += EscapeKeepingMarker(v, QueryEscape);
    }
  }
  return out;
}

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
    out += EscapedPart(segment, PathEscape);
    if (slash == std::string_view::npos) break;
    out.push_back('/');
    start = slash + 1;
  }

  if (u.query) {
    bool changed = false;
    std::string query = QueryPart(*u.query, changed);
    if (!query.empty()) out += "?" + query;
  }
  if (u.fragment) out += "#" + EscapedPart(*u.fragment, PathEscape);
  return out;
}

std::string Redactor::Form(std::string_view form) const {
  bool changed = false;
  std::string scrubbed = QueryPart(form, changed);
  // Whatever the pairs hid, a private text may still stand in the raw text
  // (in a piece that is not a pair, say).
  return changed ? scrubbed : Replace(form);
}

Json Redactor::Value(const Json& value, std::string_view key, int depth) const {
  bool changed = false;
  return ValueImpl(value, key, depth, changed);
}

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

std::optional<std::string> Redactor::Bytes(std::string_view raw, std::string_view content_type) const {
  std::string scrubbed = Text(raw);
  // Bytes in another charset may hold a private text in a form of that
  // charset, which only decoding shows.
  std::string decoded = DecodeBody(scrubbed, content_type);
  if (Text(decoded) != decoded) return std::nullopt;
  return scrubbed;
}

Redactor::Body Redactor::Response(std::string_view raw, std::string_view text, const Json* parsed,
                                  std::string_view content_type) const {
  std::string shown = Text(text);
  if (parsed != nullptr) {
    bool changed = false;
    Json scrubbed = ValueImpl(*parsed, {}, 0, changed);
    if (changed) {
      shown = WriteJsonIndented(scrubbed);
      return Body{shown, base::Base64Encode(shown), true};
    }
  }
  std::optional<std::string> bytes = Bytes(raw, content_type);
  if (!bytes) return Body{shown, base::Base64Encode(shown), true};
  bool changed = shown != text || *bytes != raw;
  // A private text visible only in the raw bytes (the decoded text differs):
  // what is shown is those bytes, scrubbed.
  if (shown == text && *bytes != raw) shown = base::RepairUtf8(*bytes);
  return Body{std::move(shown), base::Base64Encode(*bytes), changed};
}

}  // namespace corvane::httprunner
