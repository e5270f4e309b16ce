// How plain (unquoted) YAML scalars are understood, shared by the reader and
// the writer so that every text the writer leaves plain reads back as text.
#pragma once

#include <string_view>

namespace corvane::workspace {

enum class PlainKind { kText, kNull, kTrue, kFalse, kNumber, kNonFinite };

struct PlainValue {
  PlainKind kind = PlainKind::kText;
  double number = 0;
};

// What the reader makes of a plain scalar: the YAML 1.2 core schema (null,
// true/false, decimal, 0o octal and 0x hexadecimal integers, floats), with a
// sign also allowed before 0x and 0o. Everything else, including YAML 1.1
// forms such as "yes", "1_000" and dates, is text. A number too large for a
// double reads as text; .inf and .nan are kNonFinite, which JSON cannot hold.
PlainValue ResolvePlain(std::string_view text);

// True when `text`, written plain, reads back as the same text in every
// reader a workspace file is likely to meet: this reader, YAML 1.2 core
// readers and YAML 1.1 readers (which also take yes/no/on/off, y/n, 0b101,
// 017, 1_000, 1:30, dates, "<<" and "=" as other types). The writer quotes
// every text for which this is false.
bool PlainReadsAsText(std::string_view text);

}  // namespace corvane::workspace
