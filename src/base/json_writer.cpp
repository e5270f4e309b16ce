/*
 * Turns Json values into their single output text. AppendJson walks the tree and hands numbers to
 * AppendJsonNumber and strings and keys to AppendJsonString; WriteJson only supplies an empty
 * string. JsonStringSize counts what AppendJsonString would write without writing it, so the two
 * must take the same escape and replacement decisions for every byte.
 */
#include <charconv>
#include <cmath>

#include "base/json.h"
#include "base/utf8.h"

namespace corvane::base {

void AppendJsonNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    // JSON has no form for these; they never come from parsed input.
    out.append("null");
    return;
  }
  // The shortest digits that read back as the same double come from the
  // scientific form ("d.ddde+XX"); the fixed form of to_chars would write
  // every digit of the exact binary value (12345678901234567168 where
  // 12345678901234567000 reads back the same).
  char buf[64];
  // Without a precision, scientific to_chars gives the shortest digits that read back exactly. For
  // example, 1e-7 gives "1e-07" and 1e21 gives "1e+21".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  std::size_t e = text.find('e');
  int exponent = 0;
  // from_chars accepts a leading '-' but not '+', so a '+' is stepped over. "-07" parses as -7.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  std::string_view mantissa = text.substr(0, e);
  double magnitude = std::fabs(value);
  // Zero, including -0, is plain; any other magnitude below 1e-6 or at or above 1e21 uses an
  // exponent.
  bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
  if (!plain) {
    // Only the significant exponent digits: "1e-7", "1e+21".
    out.append(mantissa);
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    out.append(std::to_string(exponent < 0 ? -exponent : exponent));
    return;
  }
  if (mantissa.starts_with('-')) {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // Negative exponents in plain form are between -6 and -1. For 1.234e-05 this writes "0." plus 4
  // zeros plus "1234", giving "0.00001234".
  if (exponent < 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits);
    return;
  }
  // The number of digits before the point. For 1.234567890125e+11, whole is 12, giving
  // "123456789012.5". For 1e+20, the single digit is padded with 20 zeros.
  auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out.append(digits);
    out.append(whole - digits.size(), '0');
    return;
  }
  out.append(digits, 0, whole);
  out.push_back('.');
  out.append(digits, whole);
}

namespace {
// ASCII written as it is: everything but controls, quotes, backslashes and the
// three characters escaped so that the text can sit inside HTML.
constexpr bool Plain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}
}  // namespace

std::size_t JsonStringSize(std::string_view text) {
  std::size_t size = 2;
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (Plain(c)) {
        size += 1;
      } else if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f') {
        size += 2;
      } else {
        size += 6;
      }
      ++i;
      continue;
    }
    std::size_t n = Utf8SequenceLength(text.substr(i));
    if (n == 0) {
      // An ill-formed sequence is written as the 3-byte U+FFFD. It is skipped by the same length
      // AppendJsonString uses, so both stay aligned.
      size += 3;
      i += Utf8IllFormedLength(text.substr(i));
      continue;
    }
    // U+2028 and U+2029 are written as 6-byte escapes; every other valid sequence is copied
    // unchanged.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      size += 6;
    } else {
      size += n;
    }
    i += n;
  }
  return size;
}

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    // A run of plain bytes is copied in one append instead of byte by byte.
    if (Plain(c)) {
      std::size_t end = i + 1;
      while (end < text.size() && Plain(static_cast<unsigned char>(text[end]))) ++end;
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '<':
        case '>':
        case '&':
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          break;
        default:
          if (c < 0x20) {
            out.append("\\u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    std::size_t n = Utf8SequenceLength(text.substr(i));
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      i += Utf8IllFormedLength(text.substr(i));
      continue;
    }
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out.append(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

namespace {
// List items at least this large keep their written text.
constexpr std::size_t kKeptTextMinBytes = 1024;
}  // namespace

void AppendJson(std::string& out, const Json& value, NumberForm numbers) {
  switch (value.kind()) {
    case Json::Kind::kNull:
      out.append("null");
      return;
    case Json::Kind::kBool:
      out.append(value.AsBool() ? "true" : "false");
      return;
    case Json::Kind::kNumber:
      if (auto text = value.NumberText(); !text.empty() && numbers == NumberForm::kAsRead) {
        out.append(text);
      } else {
        AppendJsonNumber(out, value.AsNumber());
      }
      return;
    case Json::Kind::kString:
      AppendJsonString(out, value.AsString());
      return;
    case Json::Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.Items()) {
        if (!first) out.push_back(',');
        first = false;
        // Large items (the requests of a workspace, the results of a run)
        // keep their text: unchanged ones are copied, not formatted again.
        if (numbers == NumberForm::kAsRead && (item.IsObject() || item.IsArray()) &&
            item.JsonSize() >= kKeptTextMinBytes) {
          out.append(*item.WrittenText());
        } else {
          AppendJson(out, item, numbers);
        }
      }
      out.push_back(']');
      return;
    }
    case Json::Kind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.Members()) {
        if (!first) out.push_back(',');
        first = false;
        AppendJsonString(out, key);
        out.push_back(':');
        AppendJson(out, member, numbers);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string WriteJson(const Json& value, NumberForm numbers) {
  std::string out;
  AppendJson(out, value, numbers);
  return out;
}

}  // namespace corvane::base
