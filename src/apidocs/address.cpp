// Request URLs as the document shows them: a server and a path template.
#include <re2/re2.h>

#include <cctype>

#include "apidocs/generator.h"

namespace corvane::apidocs {

namespace {

// Caps how many leading "{{name}}" references are replaced one after another. A base value that
// itself begins with a reference, or refers to itself, therefore cannot loop without end. After 12
// passes, whatever text remains is parsed as it stands.
constexpr int kLeadingVariablePasses = 12;

constexpr std::string_view kNoPublicBaseIssue = "주소 변수의 공개 기본값이 없어 상대 경로로 내보냈습니다";
constexpr std::string_view kUserInfoIssue = "주소의 사용자 이름과 비밀번호를 문서에서 제거했습니다";
constexpr std::string_view kHostVariableIssue = "호스트 변수의 기본값을 확인하세요";

// Empty when the text is all whitespace. Otherwise it is a view into the same text, so it must not
// outlive it.
std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  std::size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

// "id" and "user.id" match. "1id", "a b" and "" do not.
bool IsPlaceholderName(std::string_view name) {
  static const RE2 pattern("^[A-Za-z_][A-Za-z0-9_.-]*$");
  return RE2::FullMatch(name, pattern);
}

// The length of a leading "<scheme>://", or 0.
std::size_t SchemePrefix(std::string_view text) {
  std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
  for (char c : text.substr(0, sep)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return 0;
  }
  return sep + 3;
}

// Each "{{name}}" written as the path placeholder "{name}".
std::string BracesToPlaceholders(std::string_view text) {
  std::string out;
  // "{{ id }}" becomes "{id}". An empty "{{}}" or an unclosed "{{id}" is copied one character at a
  // time, unchanged.
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, 2) == "{{") {
      std::size_t j = i + 2;
      while (j < text.size() && text[j] != '{' && text[j] != '}') ++j;
      if (j > i + 2 && j + 1 < text.size() && text[j] == '}' && text[j + 1] == '}') {
        out.append("{").append(Trim(text.substr(i + 2, j - i - 2))).append("}");
        i = j + 2;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

}  // namespace

// Returns the names between single braces that hold no brace, in order, with duplicates kept.
// "/a/{x}/{}/{y" yields only "x".
std::vector<std::string> Placeholders(std::string_view path) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '{') continue;
    std::size_t j = i + 1;
    while (j < path.size() && path[j] != '{' && path[j] != '}') ++j;
    if (j > i + 1 && j < path.size() && path[j] == '}') {
      names.emplace_back(path.substr(i + 1, j - i - 1));
      i = j;
    }
  }
  return names;
}

// Each placeholder becomes "{_}", so "/users/{id}" and "/users/{userId}" compare equal. Unmatched
// braces are copied unchanged.
std::string NormalizedPath(std::string_view path) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '{') continue;
    std::size_t j = i + 1;
    while (j < path.size() && path[j] != '{' && path[j] != '}') ++j;
    if (j > i + 1 && j < path.size() && path[j] == '}') {
      out.append(path, copied, i - copied).append("{_}");
      copied = j + 1;
      i = j;
    }
  }
  out.append(path, copied);
  return out;
}

// The steps run in order: the leading base variable is replaced, the authority is expanded, the
// text is split, the server is chosen, colon segments are rewritten, names are checked, and the
// result is scrubbed.
base::Result<Address> ResolveAddress(Builder& builder, std::string_view url) {
  std::string text(Trim(url));
  // A leading variable is the base address: its public value, or nothing.
  for (int pass = 0; pass < kLeadingVariablePasses && text.starts_with("{{"); ++pass) {
    std::size_t close = text.find("}}");
    if (close == std::string::npos) break;
    auto value = builder.Lookup(Trim(std::string_view(text).substr(2, close - 2)));
    if (value && !value->empty() && *value != kRedacted) {
      // The next pass checks the new text again, so a base value that starts with its own
      // reference is resolved too.
      text = *value + text.substr(close + 2);
      continue;
    }
    text.erase(0, close + 2);
    builder.Issue("url", kNoPublicBaseIssue);
    break;
  }

  // Only the authority of an absolute address is expanded here. The path keeps its references,
  // which become placeholders.
  if (std::size_t start = SchemePrefix(text); start > 0) {
    std::size_t end = text.find_first_of("/?#", start);
    if (end == std::string::npos) end = text.size();
    std::string authority = text.substr(start, end - start);
    // The last "@" ends the user information. The user information is dropped before Expand
    // resolves references in the host.
    if (std::size_t at = authority.rfind('@'); at != std::string::npos) {
      authority.erase(0, at + 1);
      builder.Issue("url", kUserInfoIssue);
    }
    text = text.substr(0, start) + builder.Expand(authority) + text.substr(end);
  }

  // The query keeps its references, so that its examples come from the
  // public values like every other parameter's.
  std::optional<UrlParts> raw = SplitUrl(text);
  // Both splits must succeed. The path is taken from the placeholder form, and the query is taken
  // from the raw form.
  std::optional<UrlParts> parts = SplitUrl(BracesToPlaceholders(text));
  if (!parts || !raw) return base::Fail("invalid address");
  // An empty scheme is allowed, as in "/users" or "//host/x".
  if (!parts->scheme.empty() && parts->scheme != "http" && parts->scheme != "https") {
    return base::Fail("unsupported protocol");
  }

  Address address;
  if (parts->host.empty()) {
    address.server = "/";
  } else if (parts->host.find_first_of("{}") != std::string::npos) {
    builder.Issue("url", kHostVariableIssue);
    return base::Fail("unresolved host");
  } else {
    address.server = (parts->scheme.empty() ? "" : parts->scheme + ":") + "//" + parts->host;
  }
  // User information is still present here only when the step above did not run, as with
  // "//user:pw@host".
  if (parts->userinfo) {
    builder.CollectUrl(parts->scheme + "://" + *parts->userinfo + "@" + parts->host);
    builder.Issue("url", kUserInfoIssue);
  }

  std::string path = parts->path.empty() ? "/" : parts->path;
  // "users/1" fails here. An empty path counts as "/".
  if (!path.starts_with("/")) return base::Fail("relative path");
  // "/users/:id" is the placeholder "/users/{id}".
  static const RE2 colon_segment("^:[A-Za-z_][A-Za-z0-9_.-]*$");
  std::string rewritten;
  // "/users/:id/x" becomes "/users/{id}/x". A trailing slash leaves an empty last segment, so
  // "/a/" stays "/a/".
  for (std::size_t start = 1;;) {
    std::size_t slash = path.find('/', start);
    std::string_view segment = std::string_view(path).substr(start, slash == std::string::npos ? slash : slash - start);
    rewritten.push_back('/');
    if (RE2::FullMatch(segment, colon_segment)) {
      rewritten.append("{").append(segment.substr(1)).append("}");
    } else {
      rewritten.append(segment);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // Placeholder names from braces and from colons must both pass, so "/a/{b c}" fails.
  for (const std::string& name : Placeholders(rewritten)) {
    if (!IsPlaceholderName(name)) return base::Fail("invalid path variable");
  }

  // Scrubbing comes last so that it sees the final texts.
  address.server = builder.Safe(address.server);
  address.path = builder.Safe(rewritten);
  if (raw->query) address.query = httprunner::ParseQuery(*raw->query);
  return address;
}

}  // namespace corvane::apidocs
