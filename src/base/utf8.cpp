/*
 * Checks, repairs and encodes UTF-8 one sequence at a time. ExpectedLength picks a sequence length
 * from the lead byte, and SecondByteFits narrows the second byte; together with the continuation
 * test they exclude overlong forms, surrogates and values past U+10FFFF. IsValidUtf8 and
 * AppendRepairedUtf8 walk the text with Utf8SequenceLength. When that returns 0, the repair path
 * appends one replacement and skips Utf8IllFormedLength bytes. RepairUtf8 and ClipWithMarker both
 * go through AppendRepairedUtf8.
 */
#include "base/utf8.h"

namespace corvane::base {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The well-formed byte sequences of Unicode's table 3-7: the allowed range of
// the second byte depends on the first.
bool SecondByteFits(unsigned char lead, unsigned char second) {
  if (lead == 0xE0) return second >= 0xA0 && second <= 0xBF;
  if (lead == 0xED) return second >= 0x80 && second <= 0x9F;
  if (lead == 0xF0) return second >= 0x90 && second <= 0xBF;
  if (lead == 0xF4) return second >= 0x80 && second <= 0x8F;
  return second >= 0x80 && second <= 0xBF;
}

// Returns 0 for bytes that can never lead a sequence: continuation bytes 0x80–0xBF, the overlong
// leads 0xC0 and 0xC1, and 0xF5 and above.
int ExpectedLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

// text[0] is read unchecked, so text must not be empty. For example, ED 95 at the end of text
// passes the second-byte test, stops at n = 2 and becomes one replacement rather than two.
std::size_t Utf8IllFormedLength(std::string_view text) {
  auto lead = static_cast<unsigned char>(text[0]);
  int want = ExpectedLength(lead);
  if (want == 0 || text.size() < 2) return 1;
  if (!SecondByteFits(lead, static_cast<unsigned char>(text[1]))) return 1;
  std::size_t n = 2;
  while (n < static_cast<std::size_t>(want) && n < text.size() &&
         (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
    ++n;
  }
  return n;
}

std::size_t Utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  auto lead = static_cast<unsigned char>(text[0]);
  int want = ExpectedLength(lead);
  // A sequence that runs past the end of text counts as ill-formed, which is how a character cut
  // by clipping is caught.
  if (want == 0 || text.size() < static_cast<std::size_t>(want)) return 0;
  if (want == 1) return 1;
  if (!SecondByteFits(lead, static_cast<unsigned char>(text[1]))) return 0;
  for (int i = 2; i < want; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
  }
  return static_cast<std::size_t>(want);
}

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = Utf8SequenceLength(text.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void AppendRepairedUtf8(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Each pass copies the longest well-formed run from start in a single append, then replaces
    // the ill-formed subpart that stopped it.
    std::size_t start = i;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    while (i < text.size()) {
      std::size_t n = Utf8SequenceLength(text.substr(i));
      if (n == 0) break;
      i += n;
    }
    out.append(text.substr(start, i - start));
    if (i < text.size()) {
      out.append(kReplacement);
      i += Utf8IllFormedLength(text.substr(i));
    }
  }
}

std::string RepairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendRepairedUtf8(out, text);
  return out;
}

std::string ClipWithMarker(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::string out;
  // The extra 3 bytes cover the replacement for a character cut at the end. Other ill-formed bytes
  // can grow the string past this reservation.
  out.reserve(max_bytes + kClipMarker.size() + 3);
  AppendRepairedUtf8(out, text.substr(0, max_bytes));
  out.append(kClipMarker);
  return out;
}

void AppendCodePoint(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    out.append(kReplacement);
  } else if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // For example, U+00E9 gives 0xC0|3 = C3, then 0x80|0x29 = A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace corvane::base
