/*
 * Parses, checks, resolves and re-serialises URLs, and percent-escapes and unescapes query and
 * path text. ParseUrl splits text into fragment, scheme, query, authority and path, in that order.
 * It validates host syntax and escapes but stores the path still escaped. WithoutFragment and
 * String rebuild the text, escaping any path bytes that may not appear as they are.
 * ResolveReference combines a base URL with a reference, removing dot segments. QueryEscape and
 * QueryUnescape use "+" for a space while PathEscape and PathUnescape do not. ParseQuery and
 * EncodeQuery convert between query text and QueryValues.
 */
#include "httprunner/url.h"

#include <cstring>

#include "httprunner/text.h"

namespace corvane::httprunner {

namespace {

// Every parse failure returns this one message, whatever part of the URL was wrong.
constexpr std::string_view kBadUrl = "요청 주소 형식을 확인하세요";
constexpr char kHexUpper[] = "0123456789ABCDEF";

bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool IsUnreserved(char c) { return IsAlpha(c) || IsDigit(c) || c == '-' || c == '_' || c == '.' || c == '~'; }
// The '\0' test is needed because strchr also finds the string's terminating null, which would
// otherwise count NUL as a sub-delimiter.
bool IsSubDelim(char c) { return c != '\0' && std::strchr("!$&'()*+,;=", c) != nullptr; }

// Only called after IsHex has accepted c, so the last branch covers 'A' to 'F'.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// True when every "%" in text starts a two-digit escape.
bool ValidEscapes(std::string_view text) {
  // Example: "a%2Fb" passes, while "a%2" (too short) and "%zz" fail. The index then skips the two
  // digits it has checked.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Accepts a bracketed literal such as "[::1]:8080" or a name such as "example.com:80". The port
// must be all digits but may be empty, an empty host passes, and bytes at or above 0x80 are
// allowed in names.
bool ValidHost(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    for (char c : host.substr(1, close - 1)) {
      if (!IsHex(c) && c != ':' && c != '.' && c != '%' && !IsUnreserved(c)) return false;
    }
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    // rfind takes the last colon as the port separator. In the bracketed branch, colons inside the
    // brackets belong to the address.
    std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
    }
    for (char c : name) {
      if (static_cast<unsigned char>(c) < 0x80 && !IsUnreserved(c) && !IsSubDelim(c)) return false;
    }
  }
  for (char c : port) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

}  // namespace

// "%" is kept so that escapes already in the path pass through unchanged. Every other disallowed
// byte, including "?" and "#", is written as %XX, so a space becomes "%20" and the byte 0xC3
// becomes "%C3".
std::string EscapeUrlPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@' || c == '/' || c == '%') {
      out.push_back(c);
    } else {
      auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHexUpper[b >> 4]);
      out.push_back(kHexUpper[b & 0xF]);
    }
  }
  return out;
}

namespace {

// Fragments may also hold "?".
std::string EscapeFragment(std::string_view fragment) {
  // Splitting on "?" and putting it back is needed because EscapeUrlPath would turn each "?" into
  // "%3F".
  std::string out;
  for (std::size_t start = 0;;) {
    std::size_t q = fragment.find('?', start);
    out += EscapeUrlPath(fragment.substr(start, q == std::string_view::npos ? q : q - start));
    if (q == std::string_view::npos) break;
    out.push_back('?');
    start = q + 1;
  }
  return out;
}

// Example: "/a/b/../c/./" gives "/a/c/", and "/a/b/.." gives "/a/" because a final ".." or "."
// leaves a trailing slash. A ".." with nothing left to pop is dropped, so "/../x" gives "/x".
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  bool absolute = !path.empty() && path.front() == '/';
  std::size_t start = absolute ? 1 : 0;
  bool trailing_slash = false;
  // Looping while start <= size lets a path ending in "/" yield its empty last segment. That
  // segment is what keeps the trailing slash, so "/a/" stays "/a/".
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    bool last = slash == std::string_view::npos;
    if (seg == ".") {
      trailing_slash = last;
    } else if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing_slash = last;
    } else {
      out.push_back(seg);
      trailing_slash = false;
    }
    if (last) break;
    start = slash + 1;
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result.push_back('/');
    result.append(out[i]);
  }
  if (trailing_slash && (result.empty() || result.back() != '/')) result.push_back('/');
  return result;
}

// Replaces the base's last segment: base path "/x/y" with reference "z" gives "/x/z". A base with
// an authority but an empty path gives "/z", and a base path with no slash is replaced entirely.
std::string MergePaths(const Url& base, std::string_view reference) {
  if (base.has_authority && base.path.empty()) return "/" + std::string(reference);
  std::size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return std::string(reference);
  return base.path.substr(0, slash + 1) + std::string(reference);
}

}  // namespace

// For "[::1]:8080" returns "::1" without brackets, and for "example.com:80" returns "example.com".
// Without a port it returns the whole host.
std::string Url::Hostname() const {
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    return host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  std::size_t colon = host.rfind(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

// For a bracketed host the colon search starts at "]", which skips the address's own colons.
// ValidHost refuses ":" in a plain name, so for hosts it accepted the first colon is the port
// separator.
std::string Url::Port() const {
  std::size_t start = 0;
  if (!host.empty() && host.front() == '[') start = host.find(']');
  if (start == std::string::npos) return "";
  std::size_t colon = host.find(':', start);
  return colon == std::string::npos ? "" : host.substr(colon + 1);
}

// Example: "Example.COM" over https gives "example.com:443", and "[::1]" over http gives
// "[::1]:80". Every scheme other than https defaults to 80, and brackets are restored because
// Hostname strips them.
std::string Url::HostKey() const {
  std::string port = Port();
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  std::string name = ToLowerAscii(Hostname());
  if (name.find(':') != std::string::npos) name = "[" + name + "]";
  return name + ":" + port;
}

std::string Url::WithoutFragment() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (has_authority) out += "//" + host;
  out += EscapeUrlPath(path);
  if (query && !query->empty()) out += "?" + *query;
  return out;
}

std::string Url::String() const {
  std::string out = WithoutFragment();
  if (fragment) out += "#" + EscapeFragment(*fragment);
  return out;
}

// Control bytes anywhere are refused first. The fragment is cut at the first "#" before anything
// else, so a later "?" or "/" belongs to the fragment. The query is cut before the authority, so
// "?" ends the host.
base::Result<Url> ParseUrl(std::string_view text) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return base::Fail(std::string(kBadUrl));
  }
  Url url;
  std::string_view rest = text;
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    if (!ValidEscapes(*url.fragment)) return base::Fail(std::string(kBadUrl));
    rest = rest.substr(0, hash);
  }
  // A scheme: a letter, then letters, digits, "+", "-", "."; then ":".
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == ':') {
      if (i == 0) return base::Fail(std::string(kBadUrl));
      url.scheme = ToLowerAscii(rest.substr(0, i));
      rest = rest.substr(i + 1);
      break;
    }
    // A character outside the scheme alphabet ends the scan with no scheme, so "/x:y" keeps its
    // whole text as the path. A ":" at position 0 is an error, and a scheme such as "HTTPS" is
    // stored lower-cased.
    if (!(IsAlpha(c) || (i > 0 && (IsDigit(c) || c == '+' || c == '-' || c == '.')))) break;
  }
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    url.has_authority = true;
    // rfind splits at the last "@", so "u@v@host" keeps "host". The userinfo text is discarded and
    // only has_userinfo records that it was there.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      url.has_userinfo = true;
      authority = authority.substr(at + 1);
    }
    if (!ValidHost(authority)) return base::Fail(std::string(kBadUrl));
    url.host = std::string(authority);
  } else if (url.scheme.empty()) {
    // A relative path whose first segment holds ":" would read as a scheme.
    std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) return base::Fail(std::string(kBadUrl));
  }
  if (!ValidEscapes(rest)) return base::Fail(std::string(kBadUrl));
  url.path = std::string(rest);
  return url;
}

Url ResolveReference(const Url& base, const Url& ref) {
  Url t;
  if (!ref.scheme.empty()) {
    t = ref;
    // A reference with its own scheme is taken whole, with only its path cleaned, even when its
    // scheme equals the base's.
    t.path = RemoveDotSegments(ref.path);
  } else {
    if (ref.has_authority) {
      t.has_authority = true;
      t.has_userinfo = ref.has_userinfo;
      t.host = ref.host;
      t.path = RemoveDotSegments(ref.path);
      t.query = ref.query;
    } else {
      t.has_authority = base.has_authority;
      t.has_userinfo = base.has_userinfo;
      t.host = base.host;
      if (ref.path.empty()) {
        t.path = base.path;
        t.query = ref.query ? ref.query : base.query;
      } else {
        t.path = RemoveDotSegments(ref.path.front() == '/' ? ref.path : MergePaths(base, ref.path));
        t.query = ref.query;
      }
    }
    t.scheme = base.scheme;
    t.fragment = ref.fragment;
  }
  // A redirect without a fragment keeps the one of the URL it came from.
  if (!t.fragment) t.fragment = base.fragment;
  return t;
}

namespace {

// How an escaper writes a space that `keep` does not accept.
enum class Space { kPercent, kPlus };

// Percent-escapes every byte that `keep` does not accept (upper-case hex).
std::string PercentEscape(std::string_view text, bool (*keep)(char), Space space) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (keep(c)) {
      out.push_back(c);
    } else if (space == Space::kPlus && c == ' ') {
      out.push_back('+');
    } else {
      auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHexUpper[b >> 4]);
      out.push_back(kHexUpper[b & 0xF]);
    }
  }
  return out;
}

// Besides unreserved characters it keeps only "$&+:=@", never "/". So PathEscape("a/b c") gives
// "a%2Fb%20c", which fits within one segment.
bool KeptInPathSegment(char c) {
  return IsUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
}

}  // namespace

// Only unreserved characters survive, so QueryEscape("a b&c=d") gives "a+b%26c%3Dd".
std::string QueryEscape(std::string_view text) { return PercentEscape(text, IsUnreserved, Space::kPlus); }

std::string PathEscape(std::string_view text) { return PercentEscape(text, KeptInPathSegment, Space::kPercent); }

namespace {

// How an unescaper reads "+".
enum class Plus { kSpace, kLiteral };

// A "%" not followed by two hex digits is copied literally, so "%zz" and a trailing "%4" come
// through unchanged instead of failing. For example, "100%25+x" unescapes to "100% x" as a query
// and "100%+x" as a path.
std::string Unescape(std::string_view text, Plus plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus == Plus::kSpace) {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string QueryUnescape(std::string_view text) { return Unescape(text, Plus::kSpace); }

std::string PathUnescape(std::string_view text) { return Unescape(text, Plus::kLiteral); }

QueryValues ParseQuery(std::string_view query) {
  QueryValues values;
  std::size_t start = 0;
  // Empty pieces from "&&" or a leading or trailing "&" are skipped, and a piece with no "=" gives
  // its name an empty value. Repeated names collect their values in order: "a=1&b&a=2" gives a →
  // {"1", "2"} and b → {""}.
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      std::string name = QueryUnescape(piece.substr(0, eq));
      std::string value = eq == std::string_view::npos ? "" : QueryUnescape(piece.substr(eq + 1));
      values[name].push_back(std::move(value));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return values;
}

// Every value is written as name=value, so an empty value gives "b=" and a name with an empty list
// writes nothing. Names appear in QueryValues' iteration order.
std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [name, list] : values) {
    std::string key = QueryEscape(name);
    for (const std::string& v : list) {
      if (!out.empty()) out.push_back('&');
      out += key;
      out.push_back('=');
      out += QueryEscape(v);
    }
  }
  return out;
}

}  // namespace corvane::httprunner
