/*
 * Checks the scrubber's rules directly, without an engine: which field names count as private, how
 * Text replaces known texts, how Walk handles names, key/value pairs, long strings and deep
 * nesting, and how TextOfPrefix hides a private value cut at the end of a text.
 */
#include "scripting/scrubber.h"

#include <gtest/gtest.h>

namespace corvane::scripting {
namespace {

using base::Json;

TEST(ScrubberTest, SensitiveNames) {
  for (std::string_view name : {"Authorization", "proxy-authorization", "Set_Cookie", "PASSWORD", "passwd", "x-api-key",
                                "api_key", "secret", "accessToken", "refresh_TOKEN", "a-p-i-k-e-y"}) {
    // Hyphens and underscores are ignored, so even "a-p-i-k-e-y" folds to "apikey".
    EXPECT_TRUE(SensitiveName(name)) << name;
  }
  // Exact names only: "tokens" does not end in "token", and "author" and "secrets" are not in the
  // list.
  for (std::string_view name : {"", "user", "tokens", "secrets", "author", "token-type"}) {
    EXPECT_FALSE(SensitiveName(name)) << name;
  }
}

TEST(ScrubberTest, TextReplacesLongestFormsAndShortValuesOnlyWhole) {
  Scrubber scrubber;
  scrubber.Add("abc");          // three characters: only as a whole value
  scrubber.Add("secret value");  // also caught in its query-escaped form
  scrubber.Add("secret value and more");
  scrubber.Add("");
  // The empty text was ignored, so three secrets remain.
  EXPECT_EQ(scrubber.size(), 3u);
  // "xabcx" is kept because "abc" is three code points and is caught only whole. "q=secret+value"
  // matches the query-escaped form, and the longer secret wins inside the angle brackets.
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "[REDACTED]"},
      {"xabcx", "xabcx"},
      {"q=secret+value&r=1", "q=[REDACTED]&r=1"},
      {"<secret value and more>", "<[REDACTED]>"},
      {"secret value secret value", "[REDACTED] [REDACTED]"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(scrubber.Text(in), out) << in;
}

TEST(ScrubberTest, WalkHidesPrivateNamesPairsAndDeepParts) {
  Scrubber scrubber;
  scrubber.Add("hunter22");
  Json deep = Json("bottom");
  // 70 nested arrays go past the depth limit of 64, so part of the tree becomes the elided marker.
  for (int i = 0; i < 70; ++i) deep = Json::Array({deep});
  Json value = Json::Object({
      {"password", "plain"},
      {"headers", Json::Array({Json::Object({{"key", "X-Api-Key"}, {"value", "k"}}),
                               Json::Object({{"key", "Accept"}, {"value", "hunter22"}})})},
      {"n", 5},
      {"long", std::string(9000, 'a')},
      {"deep", deep},
  });
  Json walked = scrubber.Walk(value);
  EXPECT_EQ(walked.Get("password").AsString(), "[REDACTED]");
  // Hidden because the pair's key is a private name, though "k" is no known secret; the next pair
  // is hidden because its value is one.
  EXPECT_EQ(walked.Get("headers").Items()[0].Get("value").AsString(), "[REDACTED]");
  EXPECT_EQ(walked.Get("headers").Items()[1].Get("value").AsString(), "[REDACTED]");
  EXPECT_EQ(walked.Get("n").AsNumber(), 5);
  EXPECT_EQ(walked.Get("long").AsString(), std::string(8192, 'a') + "…");
  EXPECT_NE(base::WriteJson(walked.Get("deep")).find("내용 생략"), std::string::npos);
}

TEST(ScrubberTest, PrefixOfAPrivateValueAtTheEndIsHidden) {
  Scrubber scrubber;
  scrubber.Add("0123456789");
  // The trailing "01234" starts the secret and is hidden; a whole occurrence is replaced as in
  // Text; "9" starts no form, so the text is unchanged.
  EXPECT_EQ(scrubber.TextOfPrefix("data 01234"), "data [REDACTED]");
  EXPECT_EQ(scrubber.TextOfPrefix("data 0123456789 x"), "data [REDACTED] x");
  EXPECT_EQ(scrubber.TextOfPrefix("data 9"), "data 9");
}

}  // namespace
}  // namespace corvane::scripting
