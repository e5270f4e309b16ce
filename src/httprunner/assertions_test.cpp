/*
 * Exercises the assertion module through its public functions: path parsing and lookup, planning
 * of checks and extraction rules, evaluation of each check type, shortest number texts, scrubbing
 * and clipping of outcomes, extraction into variables and previews, and body parsing. Most cases
 * go through Evaluated, which plans the request, parses the body once with ParseBodyJson and then
 * calls Evaluate, the same order the executor follows. Table-driven tests attach the failing input
 * through SCOPED_TRACE or a streamed message, so a mismatch names its case.
 */
#include "httprunner/assertions.h"

#include <gtest/gtest.h>

#include "base/json_reader.h"
#include "httprunner/json_text.h"

namespace corvane::httprunner {
namespace {

using base::Json;

TEST(AssertionsTest, JsonPaths) {
  struct Case {
    std::string path;
    // An empty outcome stands for the root path "$", which parses to no segments at all.
    std::string outcome;  // segments joined by "|", or "!" and the message
  };
  // Member names may begin with "$", a letter or "_" and may contain "-", but may not begin with a
  // digit. Indices are plain decimals with no leading zero or sign. Bracketed quoted names and
  // trailing dots get the format message, while "__proto__" or "constructor" at any position get a
  // separate refusal. The last path is 501 bytes, one over kMaxPathBytes.
  for (const Case& c : std::vector<Case>{
           {"$", ""},
           {"$.data.id", "data|id"},
           {"$.items[0].name", "items|0|name"},
           {"$.$ref.a-b._x", "$ref|a-b|_x"},
           {"$[10][2]", "10|2"},
           {"$['name']", "!JSON 경로는 $.data.id 또는 $.items[0] 형식으로 입력하세요"},
           {"$.items[01]", "!JSON 경로는 $.data.id 또는 $.items[0] 형식으로 입력하세요"},
           {"$.items[-1]", "!JSON 경로는 $.data.id 또는 $.items[0] 형식으로 입력하세요"},
           {"$.9lives", "!JSON 경로는 $.data.id 또는 $.items[0] 형식으로 입력하세요"},
           {"$.a.", "!JSON 경로는 $.data.id 또는 $.items[0] 형식으로 입력하세요"},
           {"$.a.__proto__", "!허용하지 않는 JSON 경로입니다"},
           {"$.constructor.x", "!허용하지 않는 JSON 경로입니다"},
           {"data.id", "!JSON 경로 형식을 확인하세요"},
           {"", "!JSON 경로 형식을 확인하세요"},
           {"$" + std::string(500, 'a'), "!JSON 경로 형식을 확인하세요"},
       }) {
    auto r = ParsePath(c.path);
    std::string got;
    if (r) {
      // Joins the segments with no leading separator, so "$.data.id" gives "data|id" and the root
      // gives "".
      for (std::size_t i = 0; i < r->size(); ++i) got += (i ? "|" : "") + (*r)[i];
    } else {
      got = "!" + r.error().message;
    }
    EXPECT_EQ(got, c.outcome) << c.path;
  }
}

TEST(AssertionsTest, Lookup) {
  Json doc = *base::ReadJson(R"({"a":[{"b":1}],"7":"seven","n":null})");
  // Dereferences the parse result, so every path passed to find must be valid.
  auto find = [&](std::string path) { return Lookup(doc, *ParsePath(path)); };
  ASSERT_NE(find("$.a[0].b"), nullptr);
  EXPECT_EQ(*find("$.a[0].b"), Json(1));
  EXPECT_EQ(*find("$[7]"), Json("seven"));  // an index on an object names a member
  EXPECT_NE(find("$.n"), nullptr);          // present, though null
  EXPECT_EQ(find("$.a[1]"), nullptr);
  // Going past a scalar gives null, not an error.
  EXPECT_EQ(find("$.a[0].b.c"), nullptr);
  // An index far too long for any integer width finds nothing.
  EXPECT_EQ(find("$[99999999999999999999999]"), nullptr);
}

TEST(AssertionsTest, Planning) {
  Request r;
  // 201 entries is one over kMaxChecks. The last field disables each entry, and the size check
  // still applies.
  r.tests.assign(201, Assertion{"status", "", "", {}, {}, false});
  EXPECT_EQ(PlanChecks(r).error().message, "검사 또는 추출 목록이 너무 큽니다");  // even when all are disabled

  struct Case {
    Request request;
    std::string message;
  };
  auto with_test = [](Assertion a) {
    Request q;
    q.tests = {a};
    return q;
  };
  auto with_rule = [](Extraction x) {
    Request q;
    q.extract = {x};
    return q;
  };
  // Type names are case-sensitive, so "Status" is refused. A name of 801 bytes is too long. A
  // variable name may not begin with a digit, and 201 characters is too long. An extraction rule
  // needs a path.
  for (const Case& c : std::vector<Case>{
           {with_test({"Status", "", "", {}, {}, {}}), "검사 종류를 확인하세요"},
           {with_test({"jsonEquals", "", "$.a[01]", {}, {}, {}}), "JSON 경로는 $.data.id 또는 $.items[0] 형식으로 입력하세요"},
           {with_test({"status", std::string(801, 'n'), "", {}, {}, {}}), "검사 이름이 너무 큽니다"},
           {with_rule({"$.a", "1abc", {}}), "추출 변수 이름을 확인하세요"},
           {with_rule({"$.a", std::string(201, 'v'), {}}), "추출 변수 이름을 확인하세요"},
           {with_rule({"", "v", {}}), "JSON 경로 형식을 확인하세요"},
       }) {
    auto plan = PlanChecks(c.request);
    // The message is streamed so that a failed case can be identified even when planning
    // unexpectedly succeeds.
    ASSERT_FALSE(plan.has_value()) << c.message;
    EXPECT_EQ(plan.error().message, c.message);
  }
  // Disabled entries are not validated; an empty JSON-check path means the root.
  Request ok;
  ok.tests = {{"bogus", "", "", {}, {}, false}, {"jsonExists", "", "", {}, {}, {}}};
  // After the first character, variable names may contain ".", "-" and "_".
  ok.extract = {{"", "1bad", false}, {"$.a", "v.a-1_", {}}};
  auto plan = PlanChecks(ok);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->checks.size(), 1u);
  EXPECT_TRUE(plan->checks[0].segments.empty());
  EXPECT_EQ(plan->extractions.size(), 1u);
}

// Sets up a result as the executor leaves it just before evaluation: status, duration and
// private_body are filled in, and the body is parsed only when it is a single JSON value.
// PlanChecks is dereferenced, so every caller must pass entries that plan successfully.
Result Evaluated(std::vector<Assertion> checks, std::vector<Extraction> rules, std::string body, int status = 200,
                 double duration = 10, const Redactor& redactor = Redactor()) {
  Request request;
  request.tests = std::move(checks);
  request.extract = std::move(rules);
  Result result;
  result.status = status;
  result.duration = duration;
  result.private_body = std::move(body);
  auto parsed = ParseBodyJson(result.private_body);
  Evaluate(*PlanChecks(request), result, parsed ? &*parsed : nullptr, redactor);
  return result;
}

TEST(AssertionsTest, CheckOutcomes) {
  struct Case {
    Assertion check;
    std::string body;
    bool passed;
    std::string actual;  // JSON text
  };
  // Has keys out of order and the literal 1.50, so the tests can show that outcomes sort keys but
  // keep number text.
  const std::string json = R"({"id":1,"price":1.50,"obj":{"b":2,"a":1},"s":"text","arr":[1,2]})";
  // Status checks match either "200" or 200. Contains compares against the body text, so the
  // number 1 fails even on body "1", and an empty needle passes. Its actual value is the parsed
  // body rewritten with sorted keys. Duration is compared exactly, so 9.9 fails against 10.
  // jsonEquals compares number text, so the expected 1.5 does not match the literal 1.50. A
  // missing path or a non-JSON body shows null and fails.
  for (const Case& c : std::vector<Case>{
           {{"status", "", "", Json("200"), {}, {}}, json, true, "200"},
           {{"status", "", "", Json(201), {}, {}}, json, false, "200"},
           {{"status", "", "", {}, Json(200), {}}, json, true, "200"},  // `value` stands in for `expected`
           {{"contains", "", "", Json(1), {}, {}}, "1", false, "\"1\""},
           {{"contains", "", "", Json(""), {}, {}}, "anything", true, "\"anything\""},
           {{"contains", "", "", Json("\"s\":\"text\""), {}, {}}, json, true,
            R"("{\"arr\":[1,2],\"id\":1,\"obj\":{\"a\":1,\"b\":2},\"price\":1.50,\"s\":\"text\"}")"},
           {{"duration", "", "", Json(10), {}, {}}, "", true, "10"},
           {{"duration", "", "", Json(9.9), {}, {}}, "", false, "10"},
           {{"jsonEquals", "", "$.id", Json(1), {}, {}}, json, true, "1"},
           {{"jsonEquals", "", "$.price", Json(1.5), {}, {}}, json, false, "1.50"},
           // Expected numbers in their shortest form: the double of 12345678901234567890
           // is written 12345678901234567000, not with every digit (...168).
           {{"jsonEquals", "", "$.big", Json(12345678901234567890.0), {}, {}}, R"({"big":12345678901234567000})",
            true, "12345678901234567000"},
           {{"jsonEquals", "", "$.big", Json(12345678901234567890.0), {}, {}}, R"({"big":12345678901234567890})",
            false, "12345678901234567890"},
           {{"jsonEquals", "", "$.obj", Json::Object({{"b", Json(2)}, {"a", Json(1)}}), {}, {}}, json, true,
            R"({"a":1,"b":2})"},
           {{"jsonEquals", "", "$.missing", Json(), {}, {}}, json, false, "null"},
           {{"jsonEquals", "", "$", Json("x"), {}, {}}, "not json", false, "null"},
           {{"jsonExists", "", "$.arr[1]", {}, {}, {}}, json, true, "true"},
           {{"jsonExists", "", "$.arr[2]", {}, {}, {}}, json, false, "false"},
           {{"jsonExists", "", "$", {}, {}, {}}, "not json", false, "false"},
       }) {
    SCOPED_TRACE(c.check.type + " " + c.check.path);
    Result r = Evaluated({c.check}, {}, c.body);
    ASSERT_EQ(r.tests.size(), 1u);
    EXPECT_EQ(r.tests[0].passed, c.passed);
    // Compares the serialized text, so key order and number literals both count.
    EXPECT_EQ(base::WriteJson(r.tests[0].actual), c.actual);
    // A check with an empty name is named after its type.
    EXPECT_EQ(r.tests[0].name, c.check.type);
  }
  // jsonExists records true as its expected value, whatever the expected value given.
  Result exists = Evaluated({{"jsonExists", "", "$.nope", Json(false), {}, {}}}, {}, json);
  EXPECT_EQ(exists.tests[0].expected, Json(true));
}

TEST(AssertionsTest, ShortestNumberTexts) {
  struct Case {
    double value;
    const char* text;
  };
  // Values from 1e-6 up to below 1e21 are written as plain decimals, and values outside that range
  // use an exponent with a sign. Large integral doubles are padded with zeros instead of their
  // exact digits. 9007199254740993 has no exact double, so it reads back as ...992.
  for (Case c : {Case{1, "1"}, Case{1.5, "1.5"}, Case{-0.0025, "-0.0025"}, Case{0.1, "0.1"}, Case{1e-6, "0.000001"},
                 Case{1e-7, "1e-7"}, Case{1e20, "100000000000000000000"}, Case{1e21, "1e+21"},
                 Case{12345678901234567890.0, "12345678901234567000"}, Case{9007199254740993.0, "9007199254740992"},
                 Case{123456.789, "123456.789"}, Case{-1.5e300, "-1.5e+300"}}) {
    EXPECT_EQ(ShortestNumberText(c.value), c.text) << c.text;
  }
}

TEST(AssertionsTest, OutcomesAreScrubbedAndClipped) {
  // The secret is "tok-12345"; no private header or query names are given.
  Redactor redactor({"tok-12345"}, {}, {});
  // The 9000-character string is longer than the 8192-byte preview limit.
  std::string body = R"({"token":"tok-12345","user":{"password":"pw"},"big":")" + std::string(9000, 'x') + "\"}";
  Result r = Evaluated(
      {
          {"jsonEquals", "tok-12345 check", "$.user.password", Json("pw"), {}, {}},
          {"jsonEquals", "", "$.big", Json("y"), {}, {}},
          {"contains", "", "", Json("tok-12345"), {}, {}},
      },
      {}, body, 200, 10, redactor);
  ASSERT_EQ(r.tests.size(), 3u);
  EXPECT_EQ(r.tests[0].name, "[REDACTED] check");
  // Passes because evaluation compares the unscrubbed values; only the recorded outcome is hidden.
  EXPECT_TRUE(r.tests[0].passed);
  // "pw" is not a listed secret, yet both shown values are hidden.
  EXPECT_EQ(r.tests[0].expected, Json("[REDACTED]"));
  EXPECT_EQ(r.tests[0].actual, Json("[REDACTED]"));
  std::string big = r.tests[1].actual.AsString();
  // 8192 bytes of clipped text plus the three-byte UTF-8 encoding of "…".
  EXPECT_EQ(big.size(), 8192u + 3);
  EXPECT_TRUE(big.ends_with("…"));
  EXPECT_TRUE(r.tests[2].passed);
  std::string contains = r.tests[2].actual.AsString();
  EXPECT_EQ(contains.find("tok-12345"), std::string::npos);
  // The contains outcome is clipped at 4096 bytes, not 8192, and has the secret scrubbed out.
  EXPECT_EQ(contains.size(), 4096u + 3);
}

TEST(AssertionsTest, Extraction) {
  Redactor redactor({"tok-12345"}, {}, {});
  // The huge string is 1 MiB plus one byte, just over kMaxExtractedBytes.
  std::string body = R"({"s":"plain","n":1.50,"o":{"b":[1,true],"a":null},"t":"tok-12345",)"
                     R"("access_token":"abc","mixed":"x tok-12345 y","huge":")" +
                     std::string((1 << 20) + 1, 'h') + "\"}";
  // "s2" is assigned twice, so the test can check that the later rule's value wins.
  Result r = Evaluated({},
                       {{"$.s", "s", {}}, {"$.n", "n", {}}, {"$.o", "o", {}}, {"$.t", "t", {}},
                        {"$.access_token", "access_token", {}}, {"$.mixed", "mixed", {}}, {"$.huge", "huge", {}},
                        {"$.absent", "absent", {}}, {"$.s", "s2", {}}, {"$.n", "s2", {}}},
                       body, 200, 10, redactor);
  EXPECT_EQ(r.extracted.at("s"), "plain");
  // Numbers keep their literal text, strings are stored without quotes, and objects are serialized
  // with sorted keys.
  EXPECT_EQ(r.extracted.at("n"), "1.50");
  EXPECT_EQ(r.extracted.at("o"), R"({"a":null,"b":[1,true]})");
  // The variable keeps the raw secret for later requests; only the preview is scrubbed.
  EXPECT_EQ(r.extracted.at("t"), "tok-12345");
  EXPECT_EQ(r.extracted_preview.at("t"), "[REDACTED]");
  EXPECT_EQ(r.extracted.at("access_token"), "abc");  // still there for later requests
  EXPECT_EQ(r.extracted_preview.at("access_token"), "[REDACTED]");
  // Only the secret part of a mixed value is replaced.
  EXPECT_EQ(r.extracted_preview.at("mixed"), "x [REDACTED] y");
  // A value over the limit is dropped from the variables, and its preview shows the size-limit
  // message instead.
  EXPECT_FALSE(r.extracted.contains("huge"));
  EXPECT_EQ(r.extracted_preview.at("huge"), "[추출 값의 크기 제한을 초과했습니다]");
  // A missing path produces no entry in either map.
  EXPECT_FALSE(r.extracted.contains("absent"));
  EXPECT_FALSE(r.extracted_preview.contains("absent"));
  EXPECT_EQ(r.extracted.at("s2"), "1.50");  // a later rule overwrites

  // A non-JSON body extracts nothing, not even at the root path.
  Result not_json = Evaluated({}, {{"$", "all", {}}}, "plain text");
  EXPECT_TRUE(not_json.extracted.empty());
  EXPECT_TRUE(not_json.extracted_preview.empty());
}

TEST(AssertionsTest, BodyParsing) {
  // Whitespace around the single value is allowed, but trailing text, empty input and a leading
  // UTF-8 byte-order mark are not.
  EXPECT_TRUE(ParseBodyJson(" {\"a\":1} \n").has_value());
  EXPECT_FALSE(ParseBodyJson("{\"a\":1} x").has_value());
  EXPECT_FALSE(ParseBodyJson("").has_value());
  EXPECT_FALSE(ParseBodyJson("\xEF\xBB\xBF{}").has_value());
  // Literal number text survives the parse: "1.0e0", "-0", and an integer too wide for a double.
  EXPECT_EQ(base::WriteJson(*ParseBodyJson("[1.0e0, -0, 12345678901234567890123]")), "[1.0e0,-0,12345678901234567890123]");
  // Far deeper than any path reaches: kept as the marker, without recursion.
  std::string deep = std::string(300000, '[') + std::string(300000, ']');
  // 300000 nested arrays parse without recursion.
  auto parsed = ParseBodyJson(deep);
  ASSERT_TRUE(parsed.has_value());
  // Following index 0 for 256 levels reaches an array whose only item is the omission marker.
  const Json* inner = Lookup(*parsed, std::vector<std::string>(256, "0"));
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->Items()[0], Json("[내용 생략]"));
  // Brackets that are never closed make the parse fail, however deep they go.
  EXPECT_FALSE(ParseBodyJson(std::string(300000, '[')).has_value());
}

}  // namespace
}  // namespace corvane::httprunner
