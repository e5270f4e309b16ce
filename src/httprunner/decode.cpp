/*
 * Turns response bytes into UTF-8 text. CharsetOf parses a Content-Type value strictly: a type
 * token, an optional "/subtype", then ";name=value" parameters. It returns the lower-cased charset
 * parameter, and any malformed value gives an empty string. DecodeBody picks Latin-1, UTF-16 or
 * UTF-8 decoding from that charset; an empty or unknown charset means UTF-8. Undecodable input
 * becomes U+FFFD rather than an error.
 */
#include "httprunner/decode.h"

#include <cstring>
#include <set>

#include "base/utf8.h"
#include "httprunner/text.h"

namespace corvane::httprunner {

namespace {

// U+FFFD in UTF-8, appended for each undecodable unit or run.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool IsTokenChar(char c) {
  auto b = static_cast<unsigned char>(c);
  // Visible ASCII other than the listed separators. Space, control bytes, DEL and non-ASCII bytes
  // all end a token.
  return b > 0x20 && b < 0x7F && std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

void SkipSpace(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// Consumes the longest run, which may be empty; callers treat an empty token as a parse failure.
std::string_view Token(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n])) ++n;
  std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

// A quoted string with backslash escapes; false when unterminated.
bool QuotedString(std::string_view& s, std::string& out) {
  // Drops the opening quote, which the caller has already checked. A backslash takes the next
  // character literally, and a backslash at the end fails.
  s.remove_prefix(1);
  while (!s.empty()) {
    char c = s.front();
    s.remove_prefix(1);
    if (c == '"') return true;
    if (c == '\\') {
      if (s.empty()) return false;
      c = s.front();
      s.remove_prefix(1);
    }
    out.push_back(c);
  }
  return false;
}

std::string DecodeUtf16(std::string_view raw, bool big_endian) {
  if (raw.size() >= 2) {
    auto b0 = static_cast<unsigned char>(raw[0]), b1 = static_cast<unsigned char>(raw[1]);
    if (b0 == 0xFE && b1 == 0xFF) {
      big_endian = true;
      raw.remove_prefix(2);
    } else if (b0 == 0xFF && b1 == 0xFE) {
      big_endian = false;
      raw.remove_prefix(2);
    }
  }
  std::string out;
  out.reserve(raw.size());
  auto unit = [&](std::size_t i) -> char16_t {
    auto a = static_cast<unsigned char>(raw[i]), b = static_cast<unsigned char>(raw[i + 1]);
    return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  std::size_t i = 0;
  for (; i + 1 < raw.size(); i += 2) {
    char16_t u = unit(i);
    // A high surrogate pairs only when a full two-byte unit follows. Example: D83D then DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < raw.size()) {
      char16_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        base::AppendCodePoint(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A lone surrogate of either half becomes one replacement character.
    if (u >= 0xD800 && u <= 0xDFFF) {
      out.append(kReplacement);
    } else {
      base::AppendCodePoint(out, u);
    }
  }
  // An odd byte left over at the end is replaced as well.
  if (i < raw.size()) out.append(kReplacement);
  return out;
}

std::string DecodeLatin1(std::string_view raw) {
  std::string out;
  // Each byte from 0x80 up encodes as two UTF-8 bytes, so twice the size always suffices.
  out.reserve(raw.size() * 2);
  for (char c : raw) base::AppendCodePoint(out, static_cast<unsigned char>(c));
  return out;
}

std::string DecodeUtf8(std::string_view raw) {
  // Valid input is returned unchanged, including any byte-order mark.
  if (base::IsValidUtf8(raw)) return std::string(raw);
  std::string out;
  out.reserve(raw.size() + 16);
  std::size_t i = 0;
  bool in_bad_run = false;
  while (i < raw.size()) {
    std::size_t n = base::Utf8SequenceLength(raw.substr(i));
    if (n == 0) {
      // One replacement per run of bad bytes: "a\xFF\xFEb" becomes "a", U+FFFD, "b". Advancing one
      // byte at a time lets a valid sequence right after the run be recovered.
      if (!in_bad_run) out.append(kReplacement);
      in_bad_run = true;
      ++i;
      continue;
    }
    in_bad_run = false;
    out.append(raw.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

std::string CharsetOf(std::string_view value) {
  std::string_view s = value;
  SkipSpace(s);
  if (Token(s).empty()) return "";
  if (!s.empty() && s.front() == '/') {
    s.remove_prefix(1);
    if (Token(s).empty()) return "";
  }
  std::string charset;
  std::set<std::string> seen;
  for (;;) {
    SkipSpace(s);
    if (s.empty()) break;
    if (s.front() != ';') return "";
    s.remove_prefix(1);
    SkipSpace(s);
    if (s.empty()) break;  // a trailing ";" is tolerated
    std::string name = ToLowerAscii(Token(s));
    // The name must be followed directly by "=", with no space before it.
    if (name.empty() || s.empty() || s.front() != '=') return "";
    s.remove_prefix(1);
    std::string param;
    if (!s.empty() && s.front() == '"') {
      if (!QuotedString(s, param)) return "";
    } else {
      param = std::string(Token(s));
      if (param.empty()) return "";
    }
    // Names are compared lower-cased, so "charset=a; Charset=b" is a duplicate and the whole value
    // gives "".
    if (!seen.insert(name).second) return "";
    if (name == "charset") charset = ToLowerAscii(param);
  }
  return charset;
}

std::string DecodeBody(std::string_view raw, std::string_view content_type) {
  std::string charset = CharsetOf(content_type);
  // "utf-16" with no byte-order mark is read as little-endian.
  if (charset == "latin1" || charset == "latin-1" || charset == "iso-8859-1") return DecodeLatin1(raw);
  if (charset == "utf-16" || charset == "utf-16le") return DecodeUtf16(raw, false);
  if (charset == "utf-16be") return DecodeUtf16(raw, true);
  return DecodeUtf8(raw);
}

}  // namespace corvane::httprunner
