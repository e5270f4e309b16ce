/*
 * Checks the writer's output form and its separately counted size, the reader's acceptance rules
 * and limits, and how edits share nodes. Most tests reach one answer by two paths: written text
 * against JsonSize, a value against its write-and-reread copy, ReadJson against IsJsonSyntax. A
 * change to either side must keep them in step.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include "base/json_reader.h"

namespace corvane::base {
namespace {

// Each case checks both the written text and JsonSize, so a new number or escape form has to be
// taught to the size count as well as to the writer.
TEST(JsonWriter, OutputFormByTable) {
  struct Case {
    Json value;
    std::string want;
  };
  const Case cases[] = {
      // number forms
      {Json(1.0), "1"},
      {Json(1.5), "1.5"},
      {Json(-0.0), "-0"},
      {Json(300000.0), "300000"},
      {Json(1e21), "1e+21"},
      {Json(1e20), "100000000000000000000"},
      {Json(1e-7), "1e-7"},
      {Json(1e-6), "0.000001"},
      {Json(0.1), "0.1"},
      // the shortest digits that read back, not every digit of the binary value
      {Json(12345678901234567890.0), "12345678901234567000"},
      {Json(-1.5e20), "-150000000000000000000"},
      {Json(123456.789e3), "123456789"},
      {Json(1.234e-5), "0.00001234"},
      {Json(2.5e-7), "2.5e-7"},
      {Json(1.7976931348623157e308), "1.7976931348623157e+308"},
      {Json(1.25e-300), "1.25e-300"},
      {Json(-2.5e+300), "-2.5e+300"},
      {Json(123456789012.5), "123456789012.5"},
      // escapes
      {Json("<a href='x'>&</a>"), R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {Json("q\"b\\n\n\r\t\b\f\x01\x1f"), R"("q\"b\\n\n\r\t\b\f\u0001\u001f")"},
      {Json("\xE2\x80\xA8\xE2\x80\xA9"), R"("\u2028\u2029")"},
      {Json("\xED\x95\x9C/\xF0\x9F\x98\x80"), "\"\xED\x95\x9C/\xF0\x9F\x98\x80\""},
      // invalid UTF-8 is replaced, never passed on
      {Json(std::string("a\xFF" "b\xED\x95")), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\""},
      // keys in byte order whatever the input order; the last repeated key wins
      {Json::Object({{"b", 1}, {"a", 2}, {"B", 3}, {"\xED\x95\x9C", 4}, {"a", 5}}),
       "{\"B\":3,\"a\":5,\"b\":1,\"\xED\x95\x9C\":4}"},
      {Json::Array({Json(), true, false, Json::Array(), Json::Object()}), "[null,true,false,[],{}]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WriteJson(c.value), c.want);
    EXPECT_EQ(c.value.JsonSize(), c.want.size()) << c.want;
  }
}

// The size is counted apart from the writing: both must agree on every byte,
// alone and between plain text, in values and in member names.
TEST(JsonWriter, CountedSizeMatchesTheWrittenTextForEveryByte) {
  // All 256 byte values are tried alone, between ASCII, and next to a U+2028 sequence. Each text
  // is also used as an object key and value beside a second key, so escaping, replacement and
  // separators are all counted.
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    for (const std::string& text : {byte, "ab" + byte + "cd", byte + byte + "\xE2\x80\xA8" + byte}) {
      std::string written;
      AppendJsonString(written, text);
      EXPECT_EQ(JsonStringSize(text), written.size()) << "byte " << b;
      const Json object = Json::Object({{text, Json(text)}, {"z" + text, Json(1.0)}});
      EXPECT_EQ(object.JsonSize(), WriteJson(object).size()) << "byte " << b;
    }
  }
  // Members given in order and out of order build the same object.
  EXPECT_EQ(Json::Object({{"a", 1}, {"b", 2}, {"c", 3}}), Json::Object({{"c", 3}, {"a", 1}, {"b", 2}}));
  // Two members named "a" collapse into one holding the later value 2.
  EXPECT_EQ(WriteJson(Json::Object({{"a", 1}, {"a", 2}, {"b", 3}})), R"({"a":2,"b":3})");
}

// Each text is read, written, read again and compared by value, which covers a surrogate-pair
// escape, an exponent number and surrounding spaces.
TEST(JsonReader, ReadsAndRoundTrips) {
  const std::string texts[] = {
      R"({"b":[1,2.5,-3e-7,{"x":null}],"a":"\u00e9\ud83d\ude00","c":true})",
      R"("\u003c")",
      "  [ ]  ",
  };
  for (const auto& text : texts) {
    auto first = ReadJson(text);
    ASSERT_TRUE(first) << text;
    auto again = ReadJson(WriteJson(*first));
    ASSERT_TRUE(again);
    EXPECT_EQ(*first, *again);
  }
  auto v = ReadJson(R"({"k":1,"k":2})");
  ASSERT_TRUE(v);
  EXPECT_EQ(WriteJson(*v), R"({"k":2})");
  // A lead byte followed by a byte that cannot continue it becomes U+FFFD, and the following '('
  // is kept as its own character.
  auto bad_utf8 = ReadJson("\"a\xC3(\"");
  ASSERT_TRUE(bad_utf8);
  EXPECT_EQ(bad_utf8->AsString(), "a\xEF\xBF\xBD(");
}

// Every case must also pass IsJsonSyntax, because both readers rewrite lone surrogate escapes
// before parsing.
TEST(JsonReader, LoneSurrogateEscapesReadAsReplacementCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("cut \ud83d")", "cut \xEF\xBF\xBD"},
      {R"("\udc00x")", "\xEF\xBF\xBDx"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\\ud83d")", "\\ud83d"},  // an escaped backslash, then plain text
  };
  for (const auto& [text, want] : cases) {
    auto v = ReadJson(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v->AsString(), want) << text;
    EXPECT_TRUE(IsJsonSyntax(text)) << text;
  }
  auto object = ReadJson(R"({"access_token":"eyJ","note":"cut \ud83d"})");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->Get("access_token").AsString(), "eyJ");
  // The repair replaces only the escape; the string is still unterminated and stays refused.
  EXPECT_FALSE(IsJsonSyntax(R"({"a":"\ud83d")"));
}

TEST(JsonReader, RefusesMalformedInput) {
  const std::string bad[] = {"", "{", "[1,]", "{\"a\":1,}", "01", "1 2", "NaN", "'x'", "{a:1}", "1e999",
                             "\"\\ud800", "[1]x"};
  for (const auto& text : bad) {
    auto r = ReadJson(text);
    EXPECT_FALSE(r) << text;
    if (!r) {
      EXPECT_EQ(r.error().message, kJsonSyntaxMessage) << text;
    }
  }
}

TEST(JsonReader, NothingButWhiteSpaceMayFollowTheValue) {
  using namespace std::string_literals;
  // A NUL, a vertical tab and a no-break space after the value are all refused, because only
  // space, tab, CR and LF may follow it.
  const std::string bad[] = {"{\"a\":1}\0"s, "{\"a\":1}\0garbage"s, "[1] \0{}"s, "1\x0b"s, "{}\xc2\xa0"s};
  for (const auto& text : bad) {
    EXPECT_FALSE(ReadJson(text)) << text;
    EXPECT_FALSE(IsJsonSyntax(text)) << text;
  }
  for (std::string text : {" {\"a\":1} \r\n\t", "[1]"}) {
    EXPECT_TRUE(ReadJson(text)) << text;
    EXPECT_TRUE(IsJsonSyntax(text)) << text;
  }
  // A NUL inside a string is not JSON either.
  EXPECT_FALSE(ReadJson("[\"a\0b\"]"s));
}

TEST(JsonReader, TheValueBoundRefusesBeforeBuilding) {
  // Builds "[item,item,...]" with n copies of item.
  auto many = [](int n, std::string_view item) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) (out += i ? "," : "") += item;
    return out + "]";
  };
  // The array itself counts as a value.
  EXPECT_TRUE(ReadJson(many(99, "{}"), {.max_values = 100}));
  auto over = ReadJson(many(100, "{}"), {.max_values = 100});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, kJsonValuesMessage);
  // Each item counts as an object, an array and three scalars, which is 5 values. So 100 items
  // plus the outer array make 501.
  EXPECT_TRUE(ReadJson(many(100, "{\"a\":[1,\"x\",null]}"), {.max_values = 501}));
  EXPECT_FALSE(ReadJson(many(100, "{\"a\":[1,\"x\",null]}"), {.max_values = 500}));
  // Syntax errors keep their own message under a bound.
  EXPECT_EQ(ReadJson("[1,", {.max_values = 10}).error().message, kJsonSyntaxMessage);

  // The untrusted bound takes realistic documents and refuses dense filler.
  std::string pairs = many(20000, R"({"enabled":true,"key":"Accept","secret":false,"value":"*/*"})");
  // Each item is 60 bytes holding 5 values. The text is 1,220,001 bytes, giving a bound of 1024 +
  // 152,500 = 153,524 against 100,001 values.
  EXPECT_TRUE(ReadJson(pairs, {.max_values = UntrustedValueBound(pairs.size())}));
  std::string filler = many(200000, "{}");
  // 600,001 bytes of "{}" give a bound of 76,024 against 200,001 values. The "0" filler of 400,001
  // bytes gives a bound of 51,024 against the same count.
  EXPECT_FALSE(ReadJson(filler, {.max_values = UntrustedValueBound(filler.size())}));
  std::string numbers = many(200000, "0");
  EXPECT_FALSE(ReadJson(numbers, {.max_values = UntrustedValueBound(numbers.size())}));
}

TEST(JsonReader, DeepNestingIsRefusedWithoutCrashing) {
  // A million unclosed brackets would exhaust a recursive parser. Here the default max_depth of
  // 1000 stops it with the depth message.
  std::string deep(1'000'000, '[');
  auto r = ReadJson(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kJsonDepthMessage);

  // Depth 1000 is accepted and 1001 refused, so max_depth counts open containers inclusively.
  std::string ok = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_TRUE(ReadJson(ok));
  std::string over = std::string(1001, '[') + std::string(1001, ']');
  EXPECT_FALSE(ReadJson(over));
  JsonReadOptions shallow;
  shallow.max_depth = 2;
  EXPECT_FALSE(ReadJson("[[[1]]]", shallow));
  EXPECT_TRUE(ReadJson("[[1]]", shallow));
}

TEST(JsonReader, TooDeepContainersCanStandAsAPlaceholder) {
  JsonReadOptions options;
  options.max_depth = 2;
  options.too_deep_placeholder = "[cut]";
  // With max_depth 2, the array under "a" would be a third level. It stands as the placeholder,
  // written as a JSON string, and everything inside it is dropped.
  auto v = ReadJson(R"([{"a":[1,{"b":2}],"c":3},4])", options);
  ASSERT_TRUE(v);
  EXPECT_EQ(WriteJson(*v), R"([{"a":"[cut]","c":3},4])");
  // Skipped levels are only counted, not stacked, so 300,000 levels cost no frames.
  EXPECT_TRUE(ReadJson(std::string(300000, '[') + std::string(300000, ']'), options));
  EXPECT_FALSE(ReadJson(std::string(300000, '['), options)) << "still checked to the end";
}

TEST(JsonReader, KeepsNumberTextWhenAsked) {
  JsonReadOptions keep;
  keep.keep_number_text = true;
  // 12345678901234567890 is written from its literal here, not as the 12345678901234567000 of the
  // shortest form.
  auto v = ReadJson(R"([1.0, 12345678901234567890, 1E2])", keep);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Items()[0].NumberText(), "1.0");
  EXPECT_EQ(v->Items()[0].AsNumber(), 1.0);
  EXPECT_EQ(WriteJson(*v), "[1.0,12345678901234567890,1E2]");
  EXPECT_EQ(v->JsonSize(), WriteJson(*v).size());
  // A number too small for a double keeps its literal.
  auto tiny = ReadJson("1e-400", keep);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->NumberText(), "1e-400");
  EXPECT_EQ(tiny->AsNumber(), 0);
  // Without the option the writer's own form is used.
  EXPECT_EQ(WriteJson(*ReadJson("[1.0, 1E2]")), "[1,100]");
}

TEST(JsonValue, EditsShareUnchangedNodes) {
  Json big = Json::Array({Json::Object({{"name", "a"}}), Json::Object({{"name", "b"}})});
  Json doc = Json::Object({{"requests", big}, {"name", "ws"}});
  Json edited = doc.With("name", "renamed");
  // With copies only the top object; the untouched "requests" array stays the same node.
  EXPECT_TRUE(edited.Get("requests").SameNode(doc.Get("requests")));
  EXPECT_EQ(doc.Get("name").AsString(), "ws");
  EXPECT_EQ(edited.Get("name").AsString(), "renamed");

  Json item = big.Items()[1].With("name", "c");
  // WithItem replaces one slot. Item 0 stays shared, and big itself still holds "b".
  Json list = big.WithItem(1, item);
  EXPECT_TRUE(list.Items()[0].SameNode(big.Items()[0]));
  EXPECT_EQ(big.Items()[1].Get("name").AsString(), "b");
  EXPECT_EQ(WriteJson(list), R"([{"name":"a"},{"name":"c"}])");

  EXPECT_EQ(doc.Without("name").Has("name"), false);
  // Append on a string and With on a number start from an empty array or object rather than
  // failing.
  EXPECT_EQ(Json("x").Append(1), Json::Array({1}));
  EXPECT_EQ(Json(1).With("k", 2), Json::Object({{"k", 2}}));
}

TEST(JsonValue, EqualityAndWrongKindAccessors) {
  // Integer constructors convert to double, so 1 and 1.0 are equal, while null and false are
  // distinct kinds.
  EXPECT_EQ(Json(1), Json(1.0));
  EXPECT_NE(Json(1), Json("1"));
  EXPECT_NE(Json(), Json(false));
  EXPECT_EQ(Json::Object({{"a", 1}, {"b", 2}}), Json::Object({{"b", 2}, {"a", 1}}));
  EXPECT_EQ(Json(5).AsString(), "");
  EXPECT_EQ(Json("5").AsNumber(), 0);
  EXPECT_TRUE(Json("x").Items().empty());
  EXPECT_TRUE(Json(3).Get("k").IsNull());
}

}  // namespace
}  // namespace corvane::base
