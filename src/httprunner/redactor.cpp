#include "httprunner/privacy.h"

#include <algorithm>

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
  // std::string orders bytes as unsigned char, as LongestForm reads them.
  // One buffer holds them all, in order: the searches stay in few cache lines.
  for (const std::string& form : forms) {
    forms_.push_back({arena_.size(), form.size()});
    arena_ += form;
  }
  first_byte_.fill({0, 0});
  for (std::uint32_t i = 0; i < forms_.size(); ++i) {
    auto& range = first_byte_[static_cast<unsigned char>(FormAt(i)[0])];
    if (range.first == range.second) range.first = i;
    range.second = i + 1;
  }
}

std::size_t Redactor::LongestForm(std::string_view text) const {
  // Forms in [lo, hi) all begin with the text's first `depth` bytes; being
  // sorted, the one that is exactly those bytes (if any) comes first, and the
  // rest are ordered by their next byte. Each step narrows by one byte, so a
  // position costs the length of its longest near match, not the number of forms.
  auto [lo, hi] = first_byte_[static_cast<unsigned char>(text[0])];
  std::size_t best = 0;
  for (std::size_t depth = 1; lo < hi; ++depth) {
    if (forms_[lo].length == depth) {
      best = depth;
      if (++lo == hi) break;
    }
    if (depth == text.size()) break;
    auto byte = static_cast<unsigned char>(text[depth]);
    auto first_byte = static_cast<unsigned char>(arena_[forms_[lo].offset + depth]);
    auto last_byte = static_cast<unsigned char>(arena_[forms_[hi - 1].offset + depth]);
    // Forms sharing a long prefix (tokens of one kind) narrow nothing there:
    // when the first and the last agree, so do all between them.
    if (first_byte == last_byte) {
      if (first_byte != byte) break;
      continue;
    }
    auto begin = forms_.begin();
    auto at = [&](const FormSpan& f) { return static_cast<unsigned char>(arena_[f.offset + depth]); };
    auto first = std::partition_point(begin + lo, begin + hi, [&](const FormSpan& f) { return at(f) < byte; });
    auto last = std::partition_point(first, begin + hi, [&](const FormSpan& f) { return at(f) == byte; });
    lo = static_cast<std::uint32_t>(first - begin);
    hi = static_cast<std::uint32_t>(last - begin);
  }
  return best;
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
    std::size_t length = LongestForm(text.substr(i));
    if (length == 0) {
      ++i;
      continue;
    }
    if (copied == 0) out.reserve(text.size());
    out.append(text.substr(copied, i - copied));
    out.append(kRedactedMarker);
    i += length;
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
