/*
 * Tests duration parsing on accepted and rejected forms, and OptionSet on dash styles, "=" values,
 * bare flags, defaults, the point where parsing stops, and the inputs it must refuse.
 */
#include "command/options.h"

#include <gtest/gtest.h>

namespace corvane::command {
namespace {

using namespace std::chrono_literals;

TEST(ParseDuration, Forms) {
  // Covers integer and fractional amounts, several units in one string, a bare "0" and a leading
  // minus sign.
  const std::pair<const char*, std::chrono::milliseconds> good[] = {
      {"90s", 90s}, {"10m", 10min}, {"1h30m", 90min}, {"24h", 24h}, {"1.5h", 90min}, {"300ms", 300ms}, {"0", 0ms},
      {"2m3.5s", 123500ms}, {"-1s", -1000ms},
  };
  for (const auto& [text, want] : good) {
    auto d = ParseDuration(text);
    ASSERT_TRUE(d) << text;
    EXPECT_EQ(*d, want) << text;
  }
  // These fail, in order, because the input is empty, "10" has no unit, "s" has no number, "x" is
  // no unit, "30" ends without a unit, "h1" starts with a unit, and the number "1..5" does not
  // parse fully.
  for (const char* bad : {"", "10", "s", "1x", "1h30", "h1", "1..5s"}) EXPECT_FALSE(ParseDuration(bad)) << bad;
}

TEST(OptionSet, ParsesTheWaysUsersWriteOptions) {
  OptionSet set("run");
  set.Text("workspace", "", "w");
  set.Integer("iterations", 1, "i");
  set.Flag("stop-on-failure", "s");
  set.Duration("timeout", 10min, "t");
  // "extra" is the first non-option, so parsing stops there and the "-x" after it is kept in
  // rest() rather than treated as an unknown option.
  ASSERT_TRUE(set.Parse({"--workspace", "/w", "-iterations=3", "--stop-on-failure", "-timeout", "90s", "extra", "-x"}));
  EXPECT_EQ(set.GetText("workspace"), "/w");
  EXPECT_EQ(set.GetInteger("iterations"), 3);
  EXPECT_TRUE(set.GetFlag("stop-on-failure"));
  EXPECT_EQ(set.GetDuration("timeout"), 90s);
  EXPECT_EQ(set.rest(), (std::vector<std::string>{"extra", "-x"}));

  // With no arguments, each value stays at the default given to its declaration.
  OptionSet defaults("run");
  defaults.Integer("iterations", 1, "i");
  defaults.Duration("timeout", 10min, "t");
  ASSERT_TRUE(defaults.Parse({}));
  EXPECT_EQ(defaults.GetInteger("iterations"), 1);
  EXPECT_EQ(defaults.GetDuration("timeout"), 10min);
}

TEST(OptionSet, RefusesWhatItCannotParse) {
  // Refused because: the option is undeclared; help is requested; "x" is no integer; no argument
  // follows; "5" has no unit; "maybe" is no boolean; "---x" has three dashes.
  const std::vector<std::vector<std::string>> bad = {
      {"-unknown"}, {"-h"}, {"--help"}, {"--iterations", "x"}, {"--iterations"}, {"--timeout=5"},
      {"--stop-on-failure=maybe"}, {"---x"},
  };
  for (const auto& args : bad) {
    OptionSet set("run");
    set.Integer("iterations", 1, "i");
    set.Duration("timeout", 10min, "t");
    set.Flag("stop-on-failure", "s");
    EXPECT_FALSE(set.Parse(args)) << args[0];
  }
}

}  // namespace
}  // namespace corvane::command
