/*
 * Byte-level helpers over UTF-8 text: the space tests recognise ASCII white space and a few
 * multi-byte Unicode spaces by their encoded bytes. Trimming applies these tests from both ends.
 * Case folding and comparison touch ASCII letters only, and code points are counted per sequence.
 */
#include "httprunner/text.h"

#include "base/utf8.h"

namespace corvane::httprunner {

namespace {

bool IsAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the Unicode space character starting at text[i], or 0.
std::size_t SpaceAt(std::string_view text, std::size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  if (IsAsciiSpace(c)) return 1;
  std::size_t n = base::Utf8SequenceLength(text.substr(i));
  // A non-space ASCII byte or an ill-formed sequence gives a length below 2, which is not a space.
  if (n < 2) return 0;
  auto b1 = static_cast<unsigned char>(text[i + 1]);
  if (n == 2) return (c == 0xC2 && (b1 == 0x85 || b1 == 0xA0)) ? 2 : 0;
  if (n != 3) return 0;
  auto b2 = static_cast<unsigned char>(text[i + 2]);
  if (c == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;                  // U+1680
  if (c == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
  if (c == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;                  // U+205F
  if (c == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;                  // U+3000
  return 0;
}

// Length of the Unicode space character ending at text[end - 1], or 0.
std::size_t SpaceBefore(std::string_view text, std::size_t end) {
  // A space counts only if it starts exactly n bytes back and is n bytes long. For a trailing
  // U+3000, the first two tries land on continuation bytes and the third finds it.
  for (std::size_t n = 1; n <= 3 && n <= end; ++n) {
    if (SpaceAt(text, end - n) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = SpaceAt(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t n = SpaceBefore(text, end);
    // The end - n < begin test stops the backward scan from taking bytes that the forward scan
    // already passed.
    if (n == 0 || end - n < begin) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::size_t CountCodePoints(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = base::Utf8SequenceLength(text.substr(i));
    // A zero length marks an ill-formed byte, which is stepped over and counted as one code point.
    i += n == 0 ? 1 : n;
    ++count;
  }
  return count;
}

}  // namespace corvane::httprunner
