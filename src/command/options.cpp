/*
 * Parses command options into typed values and parses duration strings such as "1h30m". An
 * OptionSet is filled by the declaration methods (Text, Integer, Flag, Duration), each of which
 * appends an Option holding its default. Parse then walks the arguments, finds each named Option
 * and hands its value to Set, which converts it by kind. The Get* accessors read the stored values
 * afterwards, and PrintUsage lists the options in declaration order. Declarations must come before
 * Parse, because Parse looks names up only among the options already declared.
 */
#include "command/options.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace corvane::command {

// The sign is taken off first, so "-1h30m" negates the whole sum. A bare "0", after any sign, is
// the only form allowed without a unit. Every other form is a run of number-unit pairs, and their
// scaled values are added up in milliseconds. For example, "2m3.5s" gives 2 × 6e4 + 3.5 × 1e3 =
// 123500 ms.
base::Result<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  // The message is built from the full input, sign included, so every failure reports what the
  // user typed.
  const std::string bad = fmt::format("invalid duration \"{}\"", text);
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::milliseconds(0);
  if (s.empty()) return base::Fail(bad);
  // Each factor converts one unit of that name into milliseconds. The two byte-escaped names also
  // scale by 1e-3, the same as "us".
  static const std::pair<std::string_view, double> kUnits[] = {
      {"ns", 1e-6}, {"us", 1e-3}, {"\xC2\xB5s", 1e-3}, {"\xCE\xBCs", 1e-3}, {"ms", 1}, {"s", 1e3}, {"m", 6e4}, {"h", 3.6e6},
  };
  double total = 0;
  while (!s.empty()) {
    std::size_t digits = 0;
    while (digits < s.size() && (std::isdigit(static_cast<unsigned char>(s[digits])) || s[digits] == '.')) ++digits;
    if (digits == 0) return base::Fail(bad);
    double value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + digits, value);
    if (ec != std::errc() || ptr != s.data() + digits) return base::Fail(bad);
    s.remove_prefix(digits);
    std::size_t unit_len = 0;
    while (unit_len < s.size() && !std::isdigit(static_cast<unsigned char>(s[unit_len])) && s[unit_len] != '.') ++unit_len;
    std::string_view unit = s.substr(0, unit_len);
    const double* scale = nullptr;
    // The match must be exact, so "sec" or "1x" find no factor. An empty unit, as in "10" or
    // "1h30", gets its own "missing unit" message.
    for (const auto& [name, factor] : kUnits) {
      if (name == unit) scale = &factor;
    }
    if (!scale) return base::Fail(unit.empty() ? fmt::format("missing unit in duration \"{}\"", text) : bad);
    total += value * *scale;
    s.remove_prefix(unit_len);
  }
  // Totals above 9.2e15 ms are refused before llround converts them to long long. The check is
  // made on the unsigned sum, before the sign is applied.
  if (total > 9.2e15) return base::Fail(bad);
  auto ms = std::chrono::milliseconds(static_cast<long long>(std::llround(total)));
  return negative ? -ms : ms;
}

// The fallback is copied into the listing field before it is moved into the current value. The
// designated initializer runs first, so the copy still sees the full string.
void OptionSet::Text(std::string name, std::string fallback, std::string help) {
  Option o{.name = std::move(name), .kind = Kind::kText, .help = std::move(help), .fallback = fallback};
  o.text = std::move(fallback);
  options_.push_back(std::move(o));
}

// The listing shows the default as decimal text, and PrintUsage hides it when that text is "0".
void OptionSet::Integer(std::string name, long long fallback, std::string help) {
  Option o{.name = std::move(name), .kind = Kind::kInteger, .help = std::move(help), .fallback = std::to_string(fallback)};
  o.integer = fallback;
  options_.push_back(std::move(o));
}

// A flag's value starts false, and its listing default is the fixed text "false".
void OptionSet::Flag(std::string name, std::string help) {
  options_.push_back(Option{.name = std::move(name), .kind = Kind::kFlag, .help = std::move(help), .fallback = "false"});
}

void OptionSet::Duration(std::string name, std::chrono::milliseconds fallback, std::string help) {
  // duration_cast truncates to whole minutes, so the listing shows 10min as "10m0s" and 90s as
  // "1m0s". The stored value keeps the full milliseconds.
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(fallback).count();
  Option o{.name = std::move(name), .kind = Kind::kDuration, .help = std::move(help),
           .fallback = fmt::format("{}m0s", minutes)};
  o.duration = fallback;
  options_.push_back(std::move(o));
}

// This is a linear search that returns the first match, so if a name is declared twice the first
// declaration wins.
OptionSet::Option* OptionSet::Find(std::string_view name) {
  for (auto& o : options_) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

// An unknown name returns a shared empty Option, so the Get* accessors yield "", 0, false or 0 ms
// instead of failing.
const OptionSet::Option& OptionSet::Get(std::string_view name) const {
  for (const auto& o : options_) {
    if (o.name == name) return o;
  }
  static const Option kNone{};
  return kNone;
}

// Converts the value by the option's kind. On failure the stored value is left as it was, and the
// error names the value and the option.
base::Status OptionSet::Set(Option& option, const std::string& value) {
  switch (option.kind) {
    case Kind::kText:
      option.text = value;
      return base::Ok();
    case Kind::kInteger: {
      long long n = 0;
      // Integer from_chars accepts a leading '-' but not '+', and an out-of-range value fails, so
      // "+3" and "99999999999999999999" are both refused. The empty check covers "--iterations=".
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (value.empty() || ec != std::errc() || ptr != value.data() + value.size()) {
        return base::Fail(fmt::format("invalid value \"{}\" for flag -{}: parse error", value, option.name));
      }
      option.integer = n;
      return base::Ok();
    }
    case Kind::kFlag:
      // Only these six spellings of true and six of false are accepted. Anything else, such as
      // "yes" or "maybe", is an error.
      if (value == "true" || value == "1" || value == "t" || value == "T" || value == "TRUE" || value == "True") {
        option.flag = true;
      } else if (value == "false" || value == "0" || value == "f" || value == "F" || value == "FALSE" || value == "False") {
        option.flag = false;
      } else {
        return base::Fail(fmt::format("invalid boolean value \"{}\" for -{}: parse error", value, option.name));
      }
      return base::Ok();
    case Kind::kDuration: {
      // The specific reason from ParseDuration is replaced by the generic parse-error text.
      auto d = ParseDuration(value);
      if (!d) return base::Fail(fmt::format("invalid value \"{}\" for flag -{}: parse error", value, option.name));
      option.duration = *d;
      return base::Ok();
    }
  }
  return base::Ok();
}

// Options set before a failing argument keep their new values. rest_ is only replaced when parsing
// succeeds.
base::Status OptionSet::Parse(const std::vector<std::string>& args) {
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Parsing stops at the first non-option. That includes a lone "-" and any argument shorter
    // than two characters, and everything from there on goes to rest_.
    if (arg.size() < 2 || arg[0] != '-') break;
    // The "--" separator is consumed, so what follows it becomes rest_ even if it starts with a
    // dash.
    if (arg == "--") {
      ++i;
      break;
    }
    // One or two leading dashes are equivalent. A third dash ("---x") or a body starting with "="
    // ("-=x") is bad syntax.
    std::string_view body = std::string_view(arg).substr(arg[1] == '-' ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') return base::Fail(fmt::format("bad flag syntax: {}", arg));
    std::string name(body);
    std::string value;
    bool has_value = false;
    // The split is at the first "=", so "-params=a=b" gives the value "a=b". An explicit empty
    // value, as in "-x=", still counts as given.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    Option* option = Find(name);
    if (!option) {
      // "h" and "help" give the help failure only when no option of that name has been declared.
      if (name == "h" || name == "help") return base::Fail("flag: help requested");
      return base::Fail(fmt::format("flag provided but not defined: -{}", name));
    }
    // A bare flag means true. "-flag=false" goes through Set instead, and a flag never takes the
    // next argument as its value.
    if (option->kind == Kind::kFlag && !has_value) {
      option->flag = true;
      continue;
    }
    if (!has_value) {
      // A non-flag option without "=" consumes the next argument, even one that begins with a
      // dash.
      if (i + 1 >= args.size()) return base::Fail(fmt::format("flag needs an argument: -{}", name));
      value = args[++i];
    }
    TRY(Set(*option, value));
  }
  // i is the index of the first argument that was not consumed as an option, a value or the "--"
  // separator.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return base::Ok();
}

const std::string& OptionSet::GetText(std::string_view name) const { return Get(name).text; }
long long OptionSet::GetInteger(std::string_view name) const { return Get(name).integer; }
bool OptionSet::GetFlag(std::string_view name) const { return Get(name).flag; }
std::chrono::milliseconds OptionSet::GetDuration(std::string_view name) const { return Get(name).duration; }

void OptionSet::PrintUsage(std::FILE* out) const {
  fmt::print(out, "Usage of {}:\n", name_);
  for (const auto& o : options_) {
    // Flags show no type word after the name.
    const char* type = o.kind == Kind::kText ? " string" : o.kind == Kind::kInteger ? " int" : o.kind == Kind::kDuration ? " duration" : "";
    fmt::print(out, "  -{}{}\n    \t{}", o.name, type, o.help);
    // Text defaults are shown quoted and only when non-empty. Integer defaults are hidden when
    // "0". Durations always show theirs, and flags never do.
    if (o.kind == Kind::kText && !o.fallback.empty()) fmt::print(out, " (default \"{}\")", o.fallback);
    if ((o.kind == Kind::kInteger && o.fallback != "0") || o.kind == Kind::kDuration) fmt::print(out, " (default {})", o.fallback);
    fmt::print(out, "\n");
  }
}

}  // namespace corvane::command
