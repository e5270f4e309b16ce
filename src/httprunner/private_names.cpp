// The one table of private names. Every part of the program that decides
// whether a name holds a private value asks PrivateName with its own rule, so
// a name added here reaches every rule that lists it.
#include <cstdint>

#include "httprunner/privacy.h"
#include "httprunner/text.h"

namespace corvane::httprunner {

namespace {

// How a row's text is compared with a name.
enum class Form : std::uint8_t {
  kLower,   // the name lower-cased, as a whole
  kFolded,  // the name lower-cased without "-" and "_", as a whole
  kSuffix,  // the folded name ends with the text
};

using Rules = std::uint8_t;
constexpr Rules Bit(NameRule rule) { return static_cast<Rules>(1u << static_cast<unsigned>(rule)); }
constexpr Rules kHeader = Bit(NameRule::kHeader);
constexpr Rules kHttp = Bit(NameRule::kHttpField);
constexpr Rules kRun = Bit(NameRule::kRun);
constexpr Rules kStream = Bit(NameRule::kStream);

struct Row {
  std::string_view text;
  Form form;
  Rules rules;  // the rules that list this row
};

constexpr Row kNames[] = {
    {"cookie", Form::kLower, kHeader | kHttp},
    {"x-api-key", Form::kLower, kHeader | kHttp},
    {"set-cookie", Form::kLower, kHeader | kHttp},
    {"authorization", Form::kLower, kHeader | kHttp},
    {"proxy-authorization", Form::kLower, kHeader | kHttp},
    {"authorization", Form::kFolded, kRun | kStream},
    {"proxyauthorization", Form::kFolded, kRun | kStream},
    {"cookie", Form::kFolded, kRun | kStream},
    {"setcookie", Form::kFolded, kRun | kStream},
    {"password", Form::kFolded, kHttp | kRun | kStream},
    {"passwd", Form::kFolded, kHttp | kRun | kStream},
    {"secret", Form::kFolded, kHttp | kRun | kStream},
    {"apikey", Form::kFolded, kHttp | kRun | kStream},
    {"xapikey", Form::kFolded, kRun},
    {"token", Form::kSuffix, kHttp | kRun | kStream},
};

std::string Fold(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return folded;
}

}  // namespace

bool PrivateName(std::string_view name, NameRule rule) {
  const std::string lower = ToLowerAscii(name);
  const std::string folded = Fold(name);
  for (const Row& row : kNames) {
    if ((row.rules & Bit(rule)) == 0) continue;
    switch (row.form) {
      case Form::kLower:
        if (lower == row.text) return true;
        break;
      case Form::kFolded:
        if (folded == row.text) return true;
        break;
      case Form::kSuffix:
        if (folded.ends_with(row.text)) return true;
        break;
    }
  }
  return false;
}

}  // namespace corvane::httprunner
