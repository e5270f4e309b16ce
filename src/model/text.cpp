/*
 * Text checks for the document rules. IsBlank decodes the text one UTF-8 sequence at a time and
 * tests each code point against a fixed set of Unicode spaces. IsVariableName checks a pattern
 * byte by byte over ASCII only.
 */
#include "model/text.h"

#include "base/utf8.h"

namespace corvane::model {

namespace {

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Expects one complete sequence of 1 to 4 bytes. A one-byte sequence is its own value; longer lead
// bytes keep 5, 4 or 3 bits, and each following byte keeps 6.
char32_t Decode(std::string_view seq) {
  auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(seq[i])); };
  switch (seq.size()) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

bool IsBlank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = base::Utf8SequenceLength(text.substr(i));
    // A sequence that the length check rejects (length 0) makes the text not blank. Empty text
    // skips the loop and counts as blank.
    if (n == 0 || !IsUnicodeSpace(Decode(text.substr(i, n)))) return false;
    i += n;
  }
  return true;
}

bool IsVariableName(std::string_view text) {
  if (text.empty() || text.size() > 200) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(text[0])) return false;
  for (char c : text.substr(1)) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '-') return false;
  }
  return true;
}

}  // namespace corvane::model
