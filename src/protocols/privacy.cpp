#include "protocols/privacy.h"

#include "base/json_reader.h"
#include "base/utf8.h"
#include "httprunner/text.h"

namespace corvane::protocols {

namespace {

// Whether `body` may hold a JSON value: the first byte after JSON white space
// opens one. Most text payloads do not, and are spared a parse.
bool MayBeJson(std::string_view body) {
  for (char c : body) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    return c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n';
  }
  return false;
}

}  // namespace

bool PrivateField(std::string_view name) {
  return httprunner::PrivateName(name, httprunner::NameRule::kRun) ||
         httprunner::PrivateName(name, httprunner::NameRule::kHeader);
}

void Privacy::AddValue(std::string_view value) {
  if (!value.empty()) values_.emplace(value);
}

void Privacy::AddHeader(std::string_view name) { headers_.insert(httprunner::ToLowerAscii(name)); }

void Privacy::AddQuery(std::string_view name) { queries_.emplace(name); }

void Privacy::Seal() { redactor_ = httprunner::Redactor(values_, headers_, queries_); }

bool Privacy::HeaderPrivate(std::string_view name) const {
  return PrivateField(name) || headers_.contains(httprunner::ToLowerAscii(name));
}

std::string Privacy::Text(std::string_view text) const { return redactor_.Text(text); }

std::string Privacy::Url(std::string_view url) const { return redactor_.Url(url); }

std::string Privacy::Body(std::string_view body) const {
  if (MayBeJson(body)) {
    base::JsonReadOptions options;
    options.keep_number_text = true;
    // Deeper values are replaced by the marker anyway; reading them as the
    // marker keeps a deeply nested payload from being kept as raw text.
    options.max_depth = httprunner::kMaxRedactDepth + 2;
    options.too_deep_placeholder = std::string(httprunner::kOmittedMarker);
    options.max_values = base::UntrustedValueBound(body.size());
    if (auto parsed = base::ReadJson(body, options)) return base::WriteJson(redactor_.Value(*parsed));
  }
  if (base::IsValidUtf8(body)) return Text(body);
  return Text(base::RepairUtf8(body));
}

}  // namespace corvane::protocols
