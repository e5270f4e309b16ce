/*
 * Checks the YAML writer and reader against fixed cases. The writer tests pin the exact file text,
 * number text, key order, the explicit key form and what the writer refuses. The reader tests
 * cover scalar resolution, accepted inputs including aliases and merge keys, the start of each
 * error message, and the depth and alias-expansion bounds. Parse and Write record failures but
 * still return a value, so one bad case does not stop the rest.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/json_reader.h"
#include "workspace/yaml.h"

namespace corvane::workspace {
namespace {

using base::Json;

// Uses EXPECT rather than ASSERT, so a bad JSON literal records a failure and the test goes on
// with null.
Json Parse(std::string_view json) {
  auto r = base::ReadJson(json);
  EXPECT_TRUE(r) << json;
  return r ? *r : Json();
}

std::string Write(const Json& value) {
  auto r = WriteYaml(value);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? *r : std::string();
}

// The expected text shows the writer's rules: keys in YamlKeyLess order ("Zed" before "auth", "k2"
// before "k10") and four-space indentation. It quotes "yes" and the empty string, writes
// multi-line text as a literal block, and uses "|2-" for text that starts with a space and has no
// final newline. It also writes 1000000 as 1e+06 and empty collections as {} and [].
TEST(YamlWriterTest, WritesTheExactFileForm) {
  Json request = Parse(R"({
    "id": "r1", "name": "목록 조회", "method": "GET", "order": 1000000, "folderId": null,
    "url": "https://api.example.com/items?page=1",
    "headers": [{"key": "Accept", "value": "application/json", "enabled": true},
                {"key": "X-Note", "value": " indented\nsecond"}],
    "query": [], "settings": {"timeout": 30000, "followRedirects": true},
    "body": {"mode": "json", "text": "{\n  \"a\": 1\n}\n"},
    "auth": {}, "k10": 1, "k2": 2, "Zed": "yes", "description": "",
    "grid": [[1, 2], []]
  })");
  EXPECT_EQ(Write(request),
            "Zed: \"yes\"\n"
            "auth: {}\n"
            "body:\n"
            "    mode: json\n"
            "    text: |\n"
            "        {\n"
            "          \"a\": 1\n"
            "        }\n"
            "description: \"\"\n"
            "folderId: null\n"
            "grid:\n"
            "    - - 1\n"
            "      - 2\n"
            "    - []\n"
            "headers:\n"
            "    - enabled: true\n"
            "      key: Accept\n"
            "      value: application/json\n"
            "    - key: X-Note\n"
            "      value: |2-\n"
            "         indented\n"
            "        second\n"
            "id: r1\n"
            "k2: 2\n"
            "k10: 1\n"
            "method: GET\n"
            "name: 목록 조회\n"
            "order: 1e+06\n"
            "query: []\n"
            "settings:\n"
            "    followRedirects: true\n"
            "    timeout: 30000\n"
            "url: https://api.example.com/items?page=1\n");
}

// The cases show exponent form from 1e+06 up and below 0.0001, plain decimals in between, a kept
// sign on -0, and the smallest subnormal 5e-324.
TEST(YamlWriterTest, NumberForms) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{30000, "30000"},     {1000000, "1e+06"},   {1234567, "1.234567e+06"}, {0.00001, "1e-05"},
               {-0.0, "-0"},         {0.0001, "0.0001"},   {123456.7, "123456.7"},    {1.5, "1.5"},
               {1e21, "1e+21"},      {-2.5e-7, "-2.5e-07"}, {5e-324, "5e-324"},        {1e100, "1e+100"}};
  for (const auto& c : cases) EXPECT_EQ(YamlNumber(c.value), c.text) << c.value;
}

// Each adjacent pair is checked in both directions, so a tie or a reversed result fails the test.
TEST(YamlWriterTest, KeyOrder) {
  // Each list is in the order the writer uses.
  std::vector<std::vector<std::string>> orders = {
      {"A", "B", "a", "b"},
      {"k2", "k10", "k100"},
      {"a", "ab", "abc"},
      {"a-b", "a1", "ab"},    // a non-letter sorts before a letter
      {"1a", "1-"},           // ...except directly after a digit
      {"x9", "x10", "x019"},  // runs of digits compare as numbers
      {"x19", "x100"},        // zeros after a non-zero digit count
      {"id", "name", "가나", "나"},
  };
  for (const auto& order : orders) {
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
      EXPECT_TRUE(YamlKeyLess(order[i], order[i + 1])) << order[i] << " < " << order[i + 1];
      EXPECT_FALSE(YamlKeyLess(order[i + 1], order[i])) << order[i + 1] << " !< " << order[i];
    }
  }
}

// The 130-character key and the key with a newline both use the "? " form, the multi-line one as a
// literal block, and both read back equal.
TEST(YamlWriterTest, LongAndMultiLineKeysUseTheExplicitForm) {
  std::string long_key(130, 'k');
  Json value = Json::Object({{long_key, Json::Object({{"x", 1}})}, {"a\nb", Json::Array({1})}});
  std::string text = Write(value);
  EXPECT_NE(text.find("? |-\n    a\n    b\n:   - 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("? " + long_key + "\n:   x: 1\n"), std::string::npos) << text;
  auto back = ReadYaml(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, value);
}

// A non-object root and an infinite number are refused. deep starts with one level and the loop
// adds kMaxYamlDepth − 2 more, so with the root object there are exactly kMaxYamlDepth levels, the
// most the reader accepts. Wrapping deep once more makes the writer refuse.
TEST(YamlWriterTest, RefusesWhatItCannotWrite) {
  EXPECT_FALSE(WriteYaml(Json::Array({})));
  EXPECT_FALSE(WriteYaml(Json::Object({{"x", Json(1.0 / 0.0)}})));
  Json deep = Json::Array({});
  for (std::size_t i = 1; i < kMaxYamlDepth - 1; ++i) deep = Json::Array({deep});
  Json root = Json::Object({{"d", deep}});  // exactly kMaxYamlDepth levels
  auto text = WriteYaml(root);
  ASSERT_TRUE(text);
  auto back = ReadYaml(*text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, root);
  EXPECT_FALSE(WriteYaml(Json::Object({{"d", Json::Array({deep})}})));
}

// Shows the line between YAML 1.1 and core forms. yes, on, 1_000, 1:30 and the date stay text,
// while 012 is decimal 12 and 0x1F is 31. 1e400 is text because it overflows, !!str keeps 12 as
// text, and an empty value is null.
TEST(YamlReaderTest, ResolvesHandWrittenScalars) {
  auto r = ReadYaml(
      "a: yes\nb: 012\nc: 0x1F\nd: 1_000\ne: 1e400\nf: 2024-01-02\ng: 1000000\nh: ~\ni: True\nj: -0o17\n"
      "k: !!str 12\nl: '12'\nm: 1.5e3\nn: .5\no: +7\np: 1:30\nq: \"\"\nr:\ns: on\n");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, Parse(R"({"a":"yes","b":12,"c":31,"d":"1_000","e":"1e400","f":"2024-01-02","g":1000000,
      "h":null,"i":true,"j":-15,"k":"12","l":"12","m":1500,"n":0.5,"o":7,"p":"1:30","q":"","r":null,"s":"on"})"));
}

// Covers flow JSON input, a merge where the written y wins, and a merge list where the earlier *a
// wins for x. It also covers a sequence alias, four inputs that each give an empty object, a byte
// order mark with CRLF line ends, and a quoted '<<' read as an ordinary key.
TEST(YamlReaderTest, AcceptsJsonAliasesMergeKeysAndEmptyFiles) {
  struct Case {
    const char* yaml;
    const char* json;
  } cases[] = {
      {R"({"a": [1, "x", {"b": null}], "c": true})", R"({"a":[1,"x",{"b":null}],"c":true})"},
      {"base: &b {x: 1, y: 2}\nuse:\n    <<: *b\n    y: 3\n", R"({"base":{"x":1,"y":2},"use":{"x":1,"y":3}})"},
      {"a: &a {x: 1}\nb: &b {x: 2, z: 2}\nc: {<<: [*a, *b]}\n", R"({"a":{"x":1},"b":{"x":2,"z":2},"c":{"x":1,"z":2}})"},
      {"l: &l [1, 2]\nm: *l\n", R"({"l":[1,2],"m":[1,2]})"},
      {"", "{}"},
      {"# only a comment\n", "{}"},
      {"null\n", "{}"},
      {"---\n", "{}"},
      {"\xEF\xBB\xBFk: v\r\nt: |\r\n  a\r\n  b\r\n", R"({"k":"v","t":"a\nb\n"})"},
      {"'<<': 1\n", R"({"<<":1})"},
  };
  for (const auto& c : cases) {
    auto r = ReadYaml(c.yaml);
    ASSERT_TRUE(r) << c.yaml << ": " << r.error().message;
    EXPECT_EQ(*r, Parse(c.json)) << c.yaml;
  }
}

// Messages are matched by their start only. "a: &x [*x]" fails because an anchor is registered
// only when its collection closes. libyaml itself refuses the tab indentation and the invalid
// UTF-8 byte.
TEST(YamlReaderTest, RefusesWithAMessage) {
  struct Case {
    const char* yaml;
    const char* message_start;
  } cases[] = {
      {"a: 1\nb: 2\na: 3\n", "YAML 키가 중복됩니다: a (3행)"},
      {"1: x\n", "YAML 키는 문자열이어야 합니다"},
      {"null: x\n", "YAML 키는 문자열이어야 합니다"},
      {"? [a]\n: x\n", "YAML 키는 문자열이어야 합니다"},
      {"a: 1\n---\nb: 2\n", "YAML 파일에는 문서가 하나만 있어야 합니다"},
      {"- a\n", "YAML 파일의 최상위 값은"},
      {"just text\n", "YAML 파일의 최상위 값은"},
      {"a: .inf\n", "YAML 숫자는 유한한 값이어야 합니다"},
      {"a: !!binary aGk=\n", "지원하지 않는 YAML 태그입니다: binary"},
      {"a: !!int x\n", "YAML 값이 태그 int와 맞지 않습니다"},
      {"a: *nowhere\n", "정의되지 않은 YAML 별칭입니다: *nowhere"},
      {"a: &x [*x]\n", "정의되지 않은 YAML 별칭입니다: *x"},
      {"a: {<<: 1}\n", "YAML 병합 키(<<)의 값은"},
      {"a: [1\n", "YAML 형식이 올바르지 않습니다"},
      {"a:\n\t- 1\n", "YAML 형식이 올바르지 않습니다"},
      {"a: \"\xFF\"\n", "YAML 형식이 올바르지 않습니다"},
  };
  for (const auto& c : cases) {
    auto r = ReadYaml(c.yaml);
    ASSERT_FALSE(r) << c.yaml;
    EXPECT_TRUE(r.error().message.starts_with(c.message_start)) << c.yaml << " -> " << r.error().message;
  }
}

// The mapping adds one level to kMaxYamlDepth brackets, so the first case is one level too deep.
// The megabyte case stops at the depth check, before libyaml reaches the end of the input. The
// bomb puts ten aliases on each level; the weight count stops it, and the time bound confirms that
// it stops early.
TEST(YamlReaderTest, BoundsDepthAndAliasExpansion) {
  std::string deep = "a: " + std::string(kMaxYamlDepth, '[') + std::string(kMaxYamlDepth, ']') + "\n";
  auto r = ReadYaml(deep);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("YAML 중첩이 너무 깊습니다")) << r.error().message;
  // A megabyte of brackets is refused without reading all of it.
  EXPECT_FALSE(ReadYaml("a: " + std::string(1 << 20, '[')));
  // Flow collections nest at most 64 deep (block ones up to the general bound).
  EXPECT_TRUE(ReadYaml("a: " + std::string(kMaxYamlFlowDepth, '[') + std::string(kMaxYamlFlowDepth, ']') + "\n"));
  auto flow = ReadYaml("a: " + std::string(kMaxYamlFlowDepth + 1, '[') + std::string(kMaxYamlFlowDepth + 1, ']') + "\n");
  ASSERT_FALSE(flow);
  EXPECT_TRUE(flow.error().message.starts_with("YAML 중첩이 너무 깊습니다")) << flow.error().message;

  // Nine levels of ten aliases each would expand to 10^9 texts.
  std::string bomb = "l0: &l0 [\"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\"]\n";
  for (int i = 1; i <= 9; ++i) {
    bomb += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) bomb += (k ? ", *l" : "*l") + std::to_string(i - 1);
    bomb += "]\n";
  }
  auto start = std::chrono::steady_clock::now();
  r = ReadYaml(bomb);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("YAML 별칭을 펼친 내용이 너무 큽니다")) << r.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
}  // namespace corvane::workspace
