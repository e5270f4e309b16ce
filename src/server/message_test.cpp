/*
 * Table and example tests for the message helpers: each ParseTarget form and rejection,
 * case-insensitive Headers lookup with repeats, field name and value hygiene, and HttpDate's fixed
 * format.
 */
#include "server/message.h"

#include <gtest/gtest.h>

#include "server/server.h"

namespace corvane::server {
namespace {

TEST(ParseTargetTest, SplitsAndDecodesEachForm) {
  struct Case {
    std::string_view target;
    std::optional<std::pair<std::string, std::string>> want;  // path, query
  };
  // Rejections cover an empty target, a bare word with no scheme, a '%' missing one or both
  // digits, non-hex digits and an empty scheme.
  const Case cases[] = {
      {"/", std::pair{"/", ""}},
      {"/a%20b/c%2Fd?x=%20&y", std::pair{"/a b/c/d", "x=%20&y"}},
      {"/q?", std::pair{"/q", ""}},
      {"/%ED%95%9C", std::pair{"/한", ""}},
      {"http://example.test/p?q=1", std::pair{"/p", "q=1"}},
      {"http://example.test", std::pair{"/", ""}},
      {"http://example.test?q", std::pair{"/", "q"}},
      {"*", std::pair{"*", ""}},
      {"", std::nullopt},
      {"p", std::nullopt},
      {"/%", std::nullopt},
      {"/%4", std::nullopt},
      {"/%zz", std::nullopt},
      {"://x/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseTarget(c.target);
    // ASSERT stops on a mismatch, so c.want is dereferenced below only when both hold values.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.target;
    if (!got) continue;
    EXPECT_EQ(got->path, c.want->first) << c.target;
    EXPECT_EQ(got->query, c.want->second) << c.target;
  }
}

TEST(HeadersTest, LookupIgnoresCaseAndKeepsRepeats) {
  Headers headers;
  headers.Add("Set-Cookie", "a=1");
  headers.Add("set-cookie", "b=2");
  headers.Add("X-One", "1");
  EXPECT_EQ(headers.Get("SET-COOKIE"), "a=1");
  EXPECT_EQ(headers.Get("missing"), "");
  EXPECT_EQ(headers.Find("missing"), nullptr);
  headers.Set("SET-cookie", "c=3");
  // Set replaced both case variants of Set-Cookie with one field, leaving it and X-One.
  ASSERT_EQ(headers.fields().size(), 2u);
  EXPECT_EQ(headers.Get("Set-Cookie"), "c=3");
  headers.Remove("x-one");
  EXPECT_FALSE(headers.Has("X-One"));
}

TEST(FieldHygieneTest, NamesAreTokensAndValuesCannotBreakLines) {
  EXPECT_TRUE(IsFieldName("X-Custom_1.a!"));
  EXPECT_FALSE(IsFieldName(""));
  EXPECT_FALSE(IsFieldName("Bad Name"));
  EXPECT_FALSE(IsFieldName("X:Y"));
  EXPECT_FALSE(IsFieldName("X\r\nY"));
  // CR and LF each become one space, so the injected text stays inside the value.
  EXPECT_EQ(CleanFieldValue("a\r\nSet-Cookie: x"), "a  Set-Cookie: x");
  EXPECT_EQ(CleanFieldValue(std::string("a\0b", 3)), "a b");
}

TEST(HttpDateTest, WritesImfFixdate) {
  // The fixed instant must yield the example text from the header comment.
  auto when = std::chrono::system_clock::from_time_t(784111777);
  EXPECT_EQ(HttpDate(when), "Sun, 06 Nov 1994 08:49:37 GMT");
}

}  // namespace
}  // namespace corvane::server
