/*
 * Decides what an unquoted YAML scalar means. ResolvePlain gives this reader's reading: it matches
 * exact word tables and a few patterns, then turns a matched number into a double with from_chars,
 * strtod_l or a digit loop. PlainReadsAsText adds YAML 1.1 booleans and the underscore, base-60,
 * binary and timestamp patterns, so the writer quotes any text that another reader might take for
 * a value. Each pattern builds its own Scan over the text, rewinds it with Reset where a try
 * fails, and needs End() at the finish.
 */
#include "workspace/yaml_scalar.h"

#include <locale.h>
#include <stdlib.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <string>

namespace corvane::workspace {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The match is exact and case-sensitive, so "nULL" or "tRUE" stay text.
template <std::size_t N>
bool OneOf(std::string_view text, const std::array<std::string_view, N>& words) {
  for (auto w : words) {
    if (text == w) return true;
  }
  return false;
}

// The empty entry makes an empty plain scalar read as null, such as the missing value in "r:".
constexpr std::array<std::string_view, 5> kNulls = {"", "~", "null", "Null", "NULL"};
constexpr std::array<std::string_view, 3> kTrues = {"true", "True", "TRUE"};
constexpr std::array<std::string_view, 3> kFalses = {"false", "False", "FALSE"};
// Booleans of YAML 1.1 beyond true/false.
constexpr std::array<std::string_view, 16> kOldBools = {"y",  "Y",  "yes", "Yes", "YES", "n",   "N",   "no",
                                                        "No", "NO", "on",  "On",  "ON",  "off", "Off", "OFF"};
constexpr std::array<std::string_view, 3> kInfs = {"inf", "Inf", "INF"};
constexpr std::array<std::string_view, 3> kNans = {"nan", "NaN", "NAN"};

// A tiny matcher over one text; each method consumes on success only.
class Scan {
 public:
  explicit Scan(std::string_view s) : s_(s) {}
  bool End() const { return i_ == s_.size(); }
  bool Eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
    return false;
  }
  bool EatOneOf(std::string_view set) {
    if (i_ < s_.size() && set.find(s_[i_]) != std::string_view::npos) return ++i_, true;
    return false;
  }
  // Consumes at most max characters that satisfy pred and returns how many it took; Run(IsDigit,
  // 2) on "123" takes "12" and leaves the 3.
  template <typename Pred>
  std::size_t Run(Pred pred, std::size_t max = std::string_view::npos) {
    std::size_t n = 0;
    while (i_ < s_.size() && n < max && pred(s_[i_])) ++i_, ++n;
    return n;
  }
  std::string_view Rest() const { return s_.substr(i_); }
  std::size_t pos() const { return i_; }
  void Reset(std::size_t pos) { i_ = pos; }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

bool DigitOrUnderscore(char c) { return IsDigit(c) || c == '_'; }

// [eE][-+]?[0-9]+ when sign_optional, else [eE][-+][0-9]+; absent is fine.
bool OptionalExponent(Scan& s, bool sign_optional) {
  auto start = s.pos();
  if (!s.EatOneOf("eE")) return true;
  bool sign = s.EatOneOf("+-");
  if ((sign || sign_optional) && s.Run(IsDigit) > 0) return true;
  s.Reset(start);
  return false;
}

// The YAML 1.2 float and decimal integer form: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsCoreDecimal(std::string_view text) {
  // Accepts "1.", ".5", "+7", "012" and "1e400", and refuses "." and "1e". Whether the value fits
  // in a double is checked later, not here.
  Scan s(text);
  s.EatOneOf("+-");
  if (s.Eat('.')) {
    if (s.Run(IsDigit) == 0) return false;
  } else {
    if (s.Run(IsDigit) == 0) return false;
    if (s.Eat('.')) s.Run(IsDigit);
  }
  return OptionalExponent(s, true) && s.End();
}

// [-+]?0[xX]hex+, [-+]?0[oO]octal+, [-+]?0[bB]binary+ (which_prefixes limits the set).
bool IsPrefixedInteger(std::string_view text, std::string_view prefixes) {
  Scan s(text);
  s.EatOneOf("+-");
  if (!s.Eat('0')) return false;
  // The prefix letter is peeked before it is consumed so that the digit set can follow it.
  // ResolvePlain allows only "xo", so "0X1F" and "0b101" are text to this reader.
  auto p = s.Rest().empty() ? '\0' : s.Rest().front();
  if (prefixes.find(p) == std::string_view::npos || !s.EatOneOf(prefixes)) return false;
  std::size_t n = 0;
  if (p == 'x' || p == 'X') n = s.Run(IsHex);
  if (p == 'o' || p == 'O') n = s.Run([](char c) { return c >= '0' && c <= '7'; });
  if (p == 'b' || p == 'B') n = s.Run([](char c) { return c == '0' || c == '1'; });
  return n > 0 && s.End();
}

bool IsSpecialFloat(std::string_view text) {
  std::string_view t = text;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (t.empty() || t[0] != '.') return false;
  t.remove_prefix(1);
  return OneOf(t, kInfs) || OneOf(t, kNans);
}

// (:[0-9]{1,2})* — the sexagesimal tail of YAML 1.1 numbers (a little wider
// than the 1.1 form, which only quotes more).
void Sexagesimal(Scan& s) {
  while (true) {
    auto start = s.pos();
    if (!s.Eat(':')) return;
    if (s.Run(IsDigit, 2) == 0) {
      s.Reset(start);
      return;
    }
  }
}

// The YAML 1.1 int and float forms that may contain underscores or colons.
bool IsYaml11Number(std::string_view text) {
  {  // [-+]?[0-9][0-9_]*(:[0-5]?[0-9])*(\.[0-9_]*([eE][-+][0-9]+)?)?  (ints, floats, base 60)
    // Matches "1_000", "1:30" and "1_0.5e+3"; an exponent in this form must have a sign.
    Scan s(text);
    s.EatOneOf("+-");
    if (s.Run(IsDigit, 1) == 1) {
      s.Run(DigitOrUnderscore);
      Sexagesimal(s);
      if (s.Eat('.')) {
        s.Run(DigitOrUnderscore);
        OptionalExponent(s, false);
      }
      if (s.End()) return true;
    }
  }
  {  // [-+]?\.[0-9_]+([eE][-+][0-9]+)?
    Scan s(text);
    s.EatOneOf("+-");
    if (s.Eat('.') && s.Run(DigitOrUnderscore) > 0 && OptionalExponent(s, false) && s.End()) return true;
  }
  {  // [-+]?0b[0-1_]+ and [-+]?0x[0-9a-fA-F_]+
    // Only lowercase b and x are checked here; PlainReadsAsText catches the capital letters
    // through IsPrefixedInteger.
    Scan s(text);
    s.EatOneOf("+-");
    if (s.Eat('0')) {
      if (s.Eat('b') && s.Run([](char c) { return c == '0' || c == '1' || c == '_'; }) > 0 && s.End()) return true;
      if (s.Eat('x') && s.Run([](char c) { return IsHex(c) || c == '_'; }) > 0 && s.End()) return true;
    }
  }
  return false;
}

// Dates and times in the YAML 1.1 timestamp form, loosened to one-digit
// months, days, minutes and seconds as some readers accept.
bool IsTimestamp(std::string_view text) {
  // Accepts, for example, "2024-01-02", "2024-1-2T3:4:5Z" and "2024-01-02 10:00:00.5 +09:00". If a
  // zone offset has a ':', the minutes after it need exactly two digits.
  Scan s(text);
  if (s.Run(IsDigit, 4) != 4 || !s.Eat('-') || s.Run(IsDigit, 2) == 0 || !s.Eat('-') || s.Run(IsDigit, 2) == 0) {
    return false;
  }
  if (s.End()) return true;
  if (!s.EatOneOf("Tt") && s.Run([](char c) { return c == ' ' || c == '\t'; }) == 0) return false;
  if (s.Run(IsDigit, 2) == 0 || !s.Eat(':') || s.Run(IsDigit, 2) == 0 || !s.Eat(':') || s.Run(IsDigit, 2) == 0) {
    return false;
  }
  if (s.Eat('.')) s.Run(IsDigit);
  s.Run([](char c) { return c == ' ' || c == '\t'; });
  if (s.End()) return true;
  if (s.Eat('Z')) return s.End();
  if (!s.EatOneOf("+-") || s.Run(IsDigit, 2) == 0) return false;
  if (s.Eat(':') && s.Run(IsDigit, 2) != 2) return false;
  return s.End();
}

// Parses a decimal number in the core form; overflow gives infinity.
double ParseDecimal(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc() && end == text.data() + text.size()) return value;
  // Out of range: strtod tells overflow (HUGE_VAL) from underflow (0 or a
  // subnormal), in the C locale whatever the process's locale is.
  static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

// Expects text that IsPrefixedInteger already matched with "xo": an optional sign, a '0', then the
// prefix letter at text[1]. Hex letters are folded to lowercase with | 0x20, so "0x1F" gives 1 ×
// 16 + 15 = 31 and "-0o17" gives −15. A very long digit run reaches infinity, and the caller turns
// that into text.
double ParsePrefixed(std::string_view text) {
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  char p = text[1];
  double base = (p == 'x' || p == 'X') ? 16 : 8;
  double value = 0;
  for (char c : text.substr(2)) {
    int digit = IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * base + digit;
  }
  return negative ? -value : value;
}

}  // namespace

// The word tables are checked first, and kNulls includes the empty string. The first-character
// test keeps ordinary words away from the number patterns. The core decimal form is tried before
// the prefixed one, so "012" reads as decimal 12; after that come 0x and 0o, then the non-finite
// words.
PlainValue ResolvePlain(std::string_view text) {
  if (OneOf(text, kNulls)) return {PlainKind::kNull};
  if (OneOf(text, kTrues)) return {PlainKind::kTrue};
  if (OneOf(text, kFalses)) return {PlainKind::kFalse};
  if (text.empty()) return {};
  char c = text[0];
  if (!IsDigit(c) && c != '+' && c != '-' && c != '.') return {};
  if (IsCoreDecimal(text)) {
    double value = ParseDecimal(text);
    if (std::isinf(value)) return {};
    return {PlainKind::kNumber, value};
  }
  if (IsPrefixedInteger(text, "xo")) {
    double value = ParsePrefixed(text);
    if (std::isinf(value)) return {};
    return {PlainKind::kNumber, value};
  }
  if (IsSpecialFloat(text)) return {PlainKind::kNonFinite};
  return {};
}

// Stricter than ResolvePlain. The text must first read as text there, which also rules out the
// empty string before text[0] is read. Then YAML 1.1 booleans, "<<" and "=" are refused, and a
// first character outside digits, sign and dot ends the checks. The wider number and timestamp
// patterns come next. The underscore pass catches forms such as "1e1_0", which no pattern above
// matches but which reads as 1e10 once the underscores are dropped.
bool PlainReadsAsText(std::string_view text) {
  if (ResolvePlain(text).kind != PlainKind::kText) return false;
  if (OneOf(text, kOldBools) || text == "<<" || text == "=") return false;
  char c = text[0];
  if (!IsDigit(c) && c != '+' && c != '-' && c != '.') return true;
  if (IsCoreDecimal(text) || IsPrefixedInteger(text, "xXoObB") || IsSpecialFloat(text)) return false;
  if (IsYaml11Number(text) || IsTimestamp(text)) return false;
  // Some readers drop underscores before reading a number.
  if (text.find('_') != std::string_view::npos) {
    std::string stripped;
    for (char ch : text) {
      if (ch != '_') stripped.push_back(ch);
    }
    if (!stripped.empty() && (IsCoreDecimal(stripped) || IsPrefixedInteger(stripped, "xXoObB"))) return false;
  }
  return true;
}

}  // namespace corvane::workspace
