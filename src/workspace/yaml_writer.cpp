// The writer follows the scalar-style decisions of the libyaml emitter (which
// texts may be plain, single-quoted, double-quoted or a literal block) and its
// layout with 4-column indentation, so that files stay byte-stable across
// saves. Where that emitter's output would not read back as the same text,
// the writer departs from it, see ChooseStyle and LiteralHints.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "workspace/yaml.h"
#include "workspace/yaml_scalar.h"

namespace corvane::workspace {
namespace {

using base::Json;

constexpr int kIndentStep = 4;
// A key longer than this, or holding a line break, is written in the
// explicit "? key" form, as the emitter does.
constexpr std::size_t kMaxSimpleKeyBytes = 128;

bool IsBreakAt(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c == '\r' || c == '\n') return true;
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return true;
  return c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8;
}

bool IsBlankzAt(std::string_view s, std::size_t i) {
  return i >= s.size() || s[i] == ' ' || s[i] == '\t' || s[i] == '\0' || IsBreakAt(s, i);
}

// The emitter's printable test: LF, printable ASCII and the BMP outside the
// C1 controls, surrogates, U+FEFF, U+FFFE and U+FFFF. Characters past the BMP
// (emoji) are not printable for it and end up escaped.
bool IsPrintableAt(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : static_cast<unsigned char>(0); };
  unsigned char c = at(i);
  if (c == 0x0A || (c >= 0x20 && c <= 0x7E)) return true;
  if (c == 0xC2) return at(i + 1) >= 0xA0;
  if (c > 0xC2 && c < 0xED) return true;
  if (c == 0xED) return at(i + 1) < 0xA0;
  if (c == 0xEE) return true;
  if (c == 0xEF) return !(at(i + 1) == 0xBB && at(i + 2) == 0xBF) && !(at(i + 1) == 0xBF && (at(i + 2) & 0xFE) == 0xBE);
  return false;
}

std::size_t Width(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

char32_t Decode(std::string_view s, std::size_t i, std::size_t width) {
  auto c = static_cast<unsigned char>(s[i]);
  if (width == 1) return c;
  char32_t v = c & (width == 2 ? 0x1F : width == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < width; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return v;
}

struct Analysis {
  bool multiline = false;
  bool block_plain_allowed = true;
  bool single_quoted_allowed = true;
  bool block_allowed = true;
  bool special_characters = false;
  bool other_breaks = false;  // NEL, U+2028, U+2029 or CR
};

Analysis Analyze(std::string_view s) {
  Analysis a;
  if (s.empty()) {
    a.block_allowed = false;
    return a;
  }
  bool block_indicators = s.starts_with("---") || s.starts_with("...");
  bool line_breaks = false, leading_space = false, leading_break = false, trailing_space = false,
       trailing_break = false, break_space = false, space_break = false, previous_space = false,
       previous_break = false;
  bool preceded_by_whitespace = true;
  bool followed_by_whitespace = IsBlankzAt(s, Width(s, 0));
  for (std::size_t i = 0; i < s.size();) {
    std::size_t w = Width(s, i);
    bool first = i == 0, last = i + w >= s.size();
    char c = s[i];
    if (first) {
      if (std::string_view("#,[]{}&*!|>'\"%@`").find(c) != std::string_view::npos) block_indicators = true;
      if ((c == '?' || c == ':' || c == '-') && followed_by_whitespace) block_indicators = true;
    } else if ((c == ':' && followed_by_whitespace) || (c == '#' && preceded_by_whitespace)) {
      block_indicators = true;
    }
    if (!IsPrintableAt(s, i)) a.special_characters = true;
    if (IsBreakAt(s, i)) {
      line_breaks = true;
      if (c != '\n') a.other_breaks = true;
    }
    if (c == ' ') {
      if (first) leading_space = true;
      if (last) trailing_space = true;
      if (previous_break) break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (IsBreakAt(s, i)) {
      if (first) leading_break = true;
      if (last) trailing_break = true;
      if (previous_space) space_break = true;
      previous_break = true;
      previous_space = false;
    } else {
      previous_space = previous_break = false;
    }
    preceded_by_whitespace = IsBlankzAt(s, i);
    i += w;
    if (i < s.size()) followed_by_whitespace = IsBlankzAt(s, i + Width(s, i));
  }
  a.multiline = line_breaks;
  if (leading_space || leading_break || trailing_space || trailing_break) a.block_plain_allowed = false;
  if (trailing_space) a.block_allowed = false;
  if (break_space) a.block_plain_allowed = a.single_quoted_allowed = false;
  if (space_break || a.special_characters) {
    a.block_plain_allowed = a.single_quoted_allowed = a.block_allowed = false;
  }
  if (line_breaks || block_indicators) a.block_plain_allowed = false;
  return a;
}

enum class Style { kPlain, kSingle, kDouble, kLiteral };

Style ChooseStyle(std::string_view s, const Analysis& a, bool simple_key) {
  Style style = s.find('\n') != std::string_view::npos ? Style::kLiteral
                : PlainReadsAsText(s)                    ? Style::kPlain
                                                         : Style::kDouble;
  // Line breaks other than LF (NEL, U+2028, U+2029, CR) are line breaks to
  // YAML 1.1 readers and ordinary characters to YAML 1.2 readers, so only an
  // escape carries them to both unchanged. (The emitter would leave U+2028
  // and U+2029 raw inside single quotes or a literal block.)
  if (a.other_breaks) return Style::kDouble;
  if (simple_key && a.multiline) return Style::kDouble;
  if (style == Style::kPlain && !a.block_plain_allowed) style = Style::kSingle;
  if (style == Style::kSingle && !a.single_quoted_allowed) style = Style::kDouble;
  if (style == Style::kLiteral && (!a.block_allowed || simple_key)) style = Style::kDouble;
  return style;
}

// Where a nested node's lines start, from the indentation of its parent
// collection (-1 at the top): two columns past a sequence's "-", else the
// next multiple of four.
enum class Parent { kMapping, kSequence };

int NestedIndent(int indent, Parent parent, bool scalar) {
  if (indent < 0) return scalar ? kIndentStep : 0;
  if (parent == Parent::kSequence) return indent + 2;
  return kIndentStep * ((indent + kIndentStep) / kIndentStep);
}

class Emitter {
 public:
  base::Status Node(const Json& value, int indent, Parent parent, std::size_t depth) {
    switch (value.kind()) {
      case Json::Kind::kNull:
        Plain("null");
        return base::Ok();
      case Json::Kind::kBool:
        Plain(value.AsBool() ? "true" : "false");
        return base::Ok();
      case Json::Kind::kNumber:
        if (!std::isfinite(value.AsNumber())) return base::Fail("작업공간 값에 유한하지 않은 숫자가 있습니다");
        Plain(YamlNumber(value.AsNumber()));
        return base::Ok();
      case Json::Kind::kString:
        Text(value.AsString(), indent, parent, false);
        return base::Ok();
      case Json::Kind::kArray:
      case Json::Kind::kObject:
        break;
    }
    if (depth > kMaxYamlDepth) return base::Fail("작업공간 값의 중첩이 너무 깊습니다");
    if (value.size() == 0) {
      Indicator(value.IsArray() ? "[" : "{", true, true, false);
      Indicator(value.IsArray() ? "]" : "}", false, false, false);
      return base::Ok();
    }
    int inner = NestedIndent(indent, parent, false);
    if (value.IsArray()) {
      for (const auto& item : value.Items()) {
        WriteIndent(inner);
        Indicator("-", true, false, true);
        TRY(Node(item, inner, Parent::kSequence, depth + 1));
      }
      return base::Ok();
    }
    std::vector<const Json::Member*> members;
    for (const auto& m : value.Members()) members.push_back(&m);
    // Stable: the order must not depend on the sort's inner workings.
    std::stable_sort(members.begin(), members.end(),
              [](const Json::Member* a, const Json::Member* b) { return YamlKeyLess(a->first, b->first); });
    for (const auto* m : members) {
      WriteIndent(inner);
      std::string key = base::IsValidUtf8(m->first) ? m->first : base::RepairUtf8(m->first);
      if (key.size() <= kMaxSimpleKeyBytes && !Analyze(key).multiline) {
        Text(key, inner, Parent::kMapping, true);
        Indicator(":", false, false, false);
      } else {
        Indicator("?", true, false, true);
        Text(key, inner, Parent::kMapping, false);
        WriteIndent(inner);
        Indicator(":", true, false, true);
      }
      TRY(Node(m->second, inner, Parent::kMapping, depth + 1));
    }
    return base::Ok();
  }

  std::string Finish() {
    WriteIndent(0);
    return std::move(out_);
  }

 private:
  void Put(char c) {
    out_.push_back(c);
    ++column_;
  }
  void Append(std::string_view s) {
    out_.append(s);
    column_ += static_cast<int>(s.size());
  }
  void PutBreak() {
    out_.push_back('\n');
    column_ = 0;
    indention_ = true;
  }
  void WriteIndent(int indent) {
    if (!indention_ || column_ > indent || (column_ == indent && !whitespace_)) PutBreak();
    while (column_ < indent) Put(' ');
    whitespace_ = indention_ = true;
  }
  void Indicator(std::string_view text, bool need_whitespace, bool is_whitespace, bool is_indention) {
    if (need_whitespace && !whitespace_) Put(' ');
    Append(text);
    whitespace_ = is_whitespace;
    indention_ = indention_ && is_indention;
  }
  void Plain(std::string_view text) {
    if (!text.empty() && !whitespace_) Put(' ');
    Append(text);
    whitespace_ = indention_ = false;
  }

  void Text(const std::string& raw, int indent, Parent parent, bool simple_key) {
    std::string repaired;
    std::string_view text = raw;
    if (!base::IsValidUtf8(raw)) text = repaired = base::RepairUtf8(raw);
    Analysis a = Analyze(text);
    switch (ChooseStyle(text, a, simple_key)) {
      case Style::kPlain:
        Plain(text);
        return;
      case Style::kSingle:
        Indicator("'", true, false, false);
        for (char c : text) c == '\'' ? Append("''") : Put(c);
        Indicator("'", false, false, false);
        return;
      case Style::kDouble:
        DoubleQuoted(text);
        return;
      case Style::kLiteral:
        Literal(text, indent, NestedIndent(indent, parent, true));
        return;
    }
  }

  void DoubleQuoted(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    Indicator("\"", true, false, false);
    for (std::size_t i = 0; i < s.size();) {
      std::size_t w = Width(s, i);
      char c = s[i];
      bool bom = w == 3 && s.substr(i, 3) == "\xEF\xBB\xBF";
      if (IsPrintableAt(s, i) && !bom && !IsBreakAt(s, i) && c != '"' && c != '\\') {
        Append(s.substr(i, w));
        i += w;
        continue;
      }
      char32_t v = Decode(s, i, w);
      Put('\\');
      switch (v) {
        case 0x00: Put('0'); break;
        case 0x07: Put('a'); break;
        case 0x08: Put('b'); break;
        case 0x09: Put('t'); break;
        case 0x0A: Put('n'); break;
        case 0x0B: Put('v'); break;
        case 0x0C: Put('f'); break;
        case 0x0D: Put('r'); break;
        case 0x1B: Put('e'); break;
        case '"': Put('"'); break;
        case '\\': Put('\\'); break;
        case 0x85: Put('N'); break;
        case 0xA0: Put('_'); break;
        case 0x2028: Put('L'); break;
        case 0x2029: Put('P'); break;
        default: {
          int digits = v <= 0xFF ? 2 : v <= 0xFFFF ? 4 : 8;
          Put(v <= 0xFF ? 'x' : v <= 0xFFFF ? 'u' : 'U');
          for (int k = digits - 1; k >= 0; --k) Put(kHex[(v >> (4 * k)) & 0xF]);
        }
      }
      i += w;
    }
    Indicator("\"", false, false, false);
  }

  // A literal block. Its header carries an indentation indicator when the
  // text begins with a space or line break; the indicator counts from the
  // enclosing collection's indentation to the content's, which is 2 inside a
  // list item and 4 elsewhere (a fixed "4" would misplace list-item content).
  // Chomping: "-" without a final line break, none for exactly one, "+" for
  // more than one or when the whole text is one line break (which would
  // otherwise read back empty).
  void Literal(std::string_view s, int parent_indent, int content_indent) {
    Indicator("|", true, false, false);
    if (s[0] == ' ' || IsBreakAt(s, 0)) {
      int hint = content_indent - std::max(parent_indent, 0);
      Indicator(std::string(1, static_cast<char>('0' + hint)), false, false, false);
    }
    std::size_t n = s.size();
    if (s[n - 1] != '\n') {
      Indicator("-", false, false, false);
    } else if (n == 1 || s[n - 2] == '\n') {
      Indicator("+", false, false, false);
    }
    PutBreak();
    whitespace_ = true;
    bool breaks = true;
    for (char c : s) {
      if (c == '\n') {
        PutBreak();
        breaks = true;
        continue;
      }
      if (breaks) WriteIndent(content_indent);
      Put(c);
      indention_ = breaks = false;
    }
  }

  std::string out_;
  int column_ = 0;
  bool whitespace_ = true;
  bool indention_ = true;
};

}  // namespace

std::string YamlNumber(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  int exponent = 0;
  auto e = sci.find('e');
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  if (exponent < -4 || exponent >= 6) return std::string(sci);
  auto [fend, fec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, static_cast<std::size_t>(fend - buf));
}

base::Result<std::string> WriteYaml(const Json& object) {
  if (!object.IsObject()) return base::Fail("작업공간 파일의 최상위 값은 객체여야 합니다");
  Emitter emitter;
  TRY(emitter.Node(object, -1, Parent::kMapping, 1));
  return emitter.Finish();
}

}  // namespace corvane::workspace
