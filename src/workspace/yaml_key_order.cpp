// The natural key order of written files. Letters are told from other
// characters with the C.UTF-8 locale's classification, so Korean and other
// scripts count as letters; digits are the ASCII ones.
#include <locale.h>
#include <wctype.h>

#include <vector>

#include "base/utf8.h"
#include "workspace/yaml.h"

namespace corvane::workspace {
namespace {

std::vector<char32_t> CodePoints(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = base::Utf8SequenceLength(text.substr(i));
    if (n == 0) {
      out.push_back(0xFFFD);
      i += base::Utf8IllFormedLength(text.substr(i));
      continue;
    }
    auto c = static_cast<unsigned char>(text[i]);
    char32_t v = n == 1 ? c : c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < n; ++k) v = (v << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(v);
    i += n;
  }
  return out;
}

bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }

bool IsLetter(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // Without the locale every non-ASCII character counts as a letter.
  return utf8 == static_cast<locale_t>(nullptr) || iswalpha_l(static_cast<wint_t>(c), utf8) != 0;
}

}  // namespace

bool YamlKeyLess(std::string_view a_text, std::string_view b_text) {
  if (a_text == b_text) return false;
  auto a = CodePoints(a_text);
  auto b = CodePoints(b_text);
  bool after_digit = false;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] == b[i]) {
      after_digit = IsDigit(a[i]);
      continue;
    }
    bool al = IsLetter(a[i]), bl = IsLetter(b[i]);
    if (al && bl) return a[i] < b[i];
    if (al || bl) return after_digit ? al : bl;
    // Two non-letters: compare the digit runs starting here as numbers.
    std::size_t ae = i, be = i;
    while (ae < a.size() && IsDigit(a[ae])) ++ae;
    while (be < b.size() && IsDigit(b[be])) ++be;
    // Zeros at the start of a run count when the equal digits before them
    // hold a non-zero one ("19" < "100"); otherwise they are padding.
    bool zeros_count = false;
    if (a[i] == '0' || b[i] == '0') {
      for (std::size_t j = i; j > 0 && IsDigit(a[j - 1]); --j) {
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
    std::size_t alen = ae - as, blen = be - bs;
    if (alen != blen) return alen < blen;
    for (std::size_t k = 0; k < alen; ++k) {
      if (a[as + k] != b[bs + k]) return a[as + k] < b[bs + k];
    }
    if (ae != be) return ae < be;
    return a[i] < b[i];
  }
  return a.size() < b.size();
}

}  // namespace corvane::workspace
