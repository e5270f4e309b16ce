// The option parser of the commands: options with one or two leading dashes,
// a value as the next argument or after "=", a boolean option alone meaning
// true, parsing stopping at the first argument that is not an option.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace corvane::command {

class OptionSet {
 public:
  explicit OptionSet(std::string name) : name_(std::move(name)) {}

  // Declarations, in the order the listing shows them.
  void Text(std::string name, std::string fallback, std::string help);
  void Integer(std::string name, long long fallback, std::string help);
  void Flag(std::string name, std::string help);
  void Duration(std::string name, std::chrono::milliseconds fallback, std::string help);

  // Parses `args`. On failure returns the parser's message; PrintUsage shows
  // the option list. A request for help ("-h", "--help") fails too.
  base::Status Parse(const std::vector<std::string>& args);

  const std::string& GetText(std::string_view name) const;
  long long GetInteger(std::string_view name) const;
  bool GetFlag(std::string_view name) const;
  std::chrono::milliseconds GetDuration(std::string_view name) const;
  // Arguments left after the options.
  const std::vector<std::string>& rest() const { return rest_; }

  // "Usage of <name>:" and every option with its type, help text and default.
  void PrintUsage(std::FILE* out) const;

 private:
  enum class Kind { kText, kInteger, kFlag, kDuration };
  struct Option {
    std::string name = {};
    Kind kind = Kind::kText;
    std::string help = {};
    std::string fallback = {};  // as shown in the listing
    std::string text = {};
    long long integer = 0;
    bool flag = false;
    std::chrono::milliseconds duration{0};
  };
  Option* Find(std::string_view name);
  const Option& Get(std::string_view name) const;
  base::Status Set(Option& option, const std::string& value);

  std::string name_;
  std::vector<Option> options_;
  std::vector<std::string> rest_;
};

// Parses a duration written like 90s, 10m, 1h30m, 1.5h or 300ms (units ns,
// us, ms, s, m, h; "0" alone is zero). Rounds to milliseconds.
base::Result<std::chrono::milliseconds> ParseDuration(std::string_view text);

}  // namespace corvane::command
