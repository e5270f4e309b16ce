// The natural key order of written files. Letters are told from other
// characters with the C.UTF-8 locale's classification, so Korean and other
// scripts count as letters; digits are the ASCII ones.
#include <locale.h>
#include <wctype.h>


#include "base/utf8.h"
#include "workspace/yaml.h"

namespace corvane::workspace {
namespace {

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes
};

// The code point at byte `i`; an ill-formed sequence reads as U+FFFD.
CodePoint At(std::string_view text, std::size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return {c, 1};
  std::size_t n = base::Utf8SequenceLength(text.substr(i));
  if (n == 0) return {0xFFFD, base::Utf8IllFormedLength(text.substr(i))};
  char32_t v = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < n; ++k) v = (v << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return {v, n};
}

bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }

bool IsLetter(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // Without the locale every non-ASCII character counts as a letter.
  return utf8 == static_cast<locale_t>(nullptr) || iswalpha_l(static_cast<wint_t>(c), utf8) != 0;
}

}  // namespace

bool YamlKeyLess(std::string_view a, std::string_view b) {
  // Equal code points are equal bytes, so one byte offset walks both keys.
  bool after_digit = false;
  std::size_t i = 0;
  while (i < a.size() && i < b.size()) {
    CodePoint ca = At(a, i), cb = At(b, i);
    if (ca.length == cb.length && a.compare(i, ca.length, b, i, cb.length) == 0) {
      after_digit = IsDigit(ca.value);
      i += ca.length;
      continue;
    }
    if (ca.value == cb.value) return a.substr(i, ca.length) < b.substr(i, cb.length);  // two ill-formed sequences
    bool al = IsLetter(ca.value), bl = IsLetter(cb.value);
    if (al && bl) return ca.value < cb.value;
    if (al || bl) return after_digit ? al : bl;
    // Two non-letters: compare the runs of (ASCII) digits starting here as numbers.
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t ae = i, be = i;
    while (ae < a.size() && is_digit(a[ae])) ++ae;
    while (be < b.size() && is_digit(b[be])) ++be;
    // Zeros at the start of a run count when the equal digits before them
    // hold a non-zero one ("19" < "100"); otherwise they are padding.
    bool zeros_count = false;
    if (a[i] == '0' || b[i] == '0') {
      for (std::size_t j = i; j > 0 && is_digit(a[j - 1]); --j) {
        if (a[j - 1] != '0') {
          zeros_count = true;
          break;
        }
      }
    }
    std::size_t as = i, bs = i;
    if (!zeros_count) {
      while (as < ae && a[as] == '0') ++as;
      while (bs < be && b[bs] == '0') ++bs;
    }
    std::string_view ra = a.substr(as, ae - as), rb = b.substr(bs, be - bs);
    if (ra.size() != rb.size()) return ra.size() < rb.size();
    if (ra != rb) return ra < rb;
    if (ae != be) return ae < be;
    return ca.value < cb.value;
  }
  return a.size() < b.size();
}

}  // namespace corvane::workspace
