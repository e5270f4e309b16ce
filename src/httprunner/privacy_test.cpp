#include "httprunner/privacy.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/json_reader.h"
#include "httprunner/httprunner.h"
#include "httprunner/test_server.h"

namespace corvane::httprunner {
namespace {

using base::Json;

TEST(PrivacyTest, OneNameTableWithARulePerPart) {
  struct Case {
    const char* name;
    bool header, http, run, stream;
  };
  for (Case c : {
           Case{"Authorization", true, true, true, true},
           Case{"cookie", true, true, true, true},
           Case{"Set-Cookie", true, true, true, true},
           Case{"Proxy-Authorization", true, true, true, true},
           Case{"X-API-KEY", true, true, true, false},
           // Folded names: only the rules that fold see them.
           Case{"proxy_authorization", false, false, true, true},
           Case{"set_cookie", false, false, true, true},
           Case{"x_api_key", false, false, true, false},
           Case{"api_key", false, true, true, true},
           Case{"apiKey", false, true, true, true},
           Case{"Pass-word", false, true, true, true},
           Case{"passwd", false, true, true, true},
           Case{"SECRET", false, true, true, true},
           Case{"access_token", false, true, true, true},
           Case{"X-Auth-Token", false, true, true, true},
           Case{"refreshToken", false, true, true, true},
           Case{"client_secret", false, false, false, false},
           Case{"secretKey", false, false, false, false},
           Case{"tokens", false, false, false, false},
           Case{"pass_word_hint", false, false, false, false},
           Case{"", false, false, false, false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrivateName(c.name, NameRule::kHeader), c.header);
    EXPECT_EQ(PrivateName(c.name, NameRule::kHttpField), c.http);
    EXPECT_EQ(PrivateName(c.name, NameRule::kRun), c.run);
    EXPECT_EQ(PrivateName(c.name, NameRule::kStream), c.stream);
  }
}

// Every form a private text takes on the wire is replaced; texts of three
// code points or fewer only where a whole value equals them.
TEST(PrivacyTest, EveryFormOfAPrivateText) {
  Redactor r({"p@ss w/rd\"<", "abc", "가나다"}, {}, {});
  struct Case {
    std::string in;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {"x p@ss w/rd\"< y", "x [REDACTED] y"},
           {"q=p%40ss+w%2Frd%22%3C", "q=[REDACTED]"},              // query escape
           {"/p@ss%20w%2Frd%22%3C/", "/[REDACTED]/"},               // path-segment escape
           {R"({"v":"p@ss w/rd\"\u003c"})", R"({"v":"[REDACTED]"})"},  // JSON string form
           {"abc", "abc"},                                           // short: Replace leaves it
           {"xabcx 가나다", "xabcx 가나다"},
       }) {
    EXPECT_EQ(r.Replace(c.in), c.out) << c.in;
  }
  EXPECT_EQ(r.Text("abc"), "[REDACTED]");
  EXPECT_EQ(r.Text("가나다"), "[REDACTED]");
  EXPECT_EQ(r.Text("abcd"), "abcd");

  // Overlapping texts: the longest form wins.
  Redactor overlap({"secret-1", "secret-1-long"}, {}, {});
  EXPECT_EQ(overlap.Replace("secret-1-long secret-1"), "[REDACTED] [REDACTED]");
  // Many texts sharing a prefix: near matches, a text ending mid-match, bytes
  // above 0x7F.
  Redactor shared({"token-abcd", "token-abce", "token-ab-long", "token-\xc3\xa9t\xc3\xa9"}, {}, {});
  EXPECT_EQ(shared.Replace("token-abcf token-abce token-ab-longer token-abcdtoken-abcd token-\xc3\xa9t\xc3\xa9 token-abc"),
            "token-abcf [REDACTED] [REDACTED]er [REDACTED][REDACTED] [REDACTED] token-abc");
  EXPECT_EQ(Redactor().Replace("nothing private"), "nothing private");
}

TEST(PrivacyTest, JsonValues) {
  Redactor r({"tok-12345", "42"}, {"x-custom-key"}, {"sig"});
  auto parsed = base::ReadJson(
      R"({"password":"hunter2","nested":{"access_token":{"deep":1},"note":"has tok-12345 inside"},)"
      R"("tok-12345":"key is private","n":42,"m":421,"list":["tok-12345",true,null],"X-Custom-Key":"v","sig":"s"})",
      {.keep_number_text = true});
  ASSERT_TRUE(parsed.has_value());
  Json out = r.Value(*parsed);
  EXPECT_EQ(base::WriteJson(out),
            R"({"X-Custom-Key":"[REDACTED]","[REDACTED]":"key is private","list":["[REDACTED]",true,null],"m":421,)"
            R"("n":"[REDACTED]","nested":{"access_token":"[REDACTED]","note":"has [REDACTED] inside"},)"
            R"("password":"[REDACTED]","sig":"[REDACTED]"})");

  // Deeper than 64 levels is left out.
  std::string deep = std::string(70, '[') + "1" + std::string(70, ']');
  std::string shown = base::WriteJson(r.Value(*base::ReadJson(deep)));
  EXPECT_NE(shown.find("\"[내용 생략]\""), std::string::npos);
  EXPECT_EQ(shown.find('1'), std::string::npos);
}

TEST(PrivacyTest, Urls) {
  Redactor r({"tok-12345", "a b+c/d"}, {}, {"apikey_in_query"});
  struct Case {
    std::string in;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {"https://h.test/v1/tok-12345/x?access_token=abc&apikey_in_query=k&plain=tok-12345z&b=1#frag-tok-12345",
            "https://h.test/v1/[REDACTED]/x?access_token=[REDACTED]&apikey_in_query=[REDACTED]&b=1&plain=[REDACTED]z"
            "#frag-[REDACTED]"},
           {"http://h.test/a%20b+c%2Fd?q=a+b%2Bc%2Fd", "http://h.test/[REDACTED]?q=[REDACTED]"},
           {"http://tok-12345.h.test/", "http://[REDACTED].h.test/"},
           // Escapes of another case, or where none were needed, hide nothing.
           {"http://h.test/a%20b+c%2fd/x", "http://h.test/[REDACTED]/x"},
           {"http://h.test/v1/%74ok-12345/x", "http://h.test/v1/[REDACTED]/x"},
           {"http://h.test/v1/tok%2d12345", "http://h.test/v1/[REDACTED]"},
           {"http://h.test/p#%74ok%2D12345", "http://h.test/p#[REDACTED]"},
           // Segments without private text keep their escapes as written.
           {"http://h.test/x%2fy/%7Euser/tok-12345", "http://h.test/x%2fy/%7Euser/[REDACTED]"},
           {"not a url with tok-12345 \x01", "not a url with [REDACTED] \x01"},
       }) {
    EXPECT_EQ(r.Url(c.in), c.out) << c.in;
  }
}

TEST(PrivacyTest, FormTexts) {
  Redactor r({"tok/12345"}, {}, {});
  EXPECT_EQ(r.Form("access_token=abc&token_type=bearer"), "access_token=[REDACTED]&token_type=bearer");
  EXPECT_EQ(r.Form("b=1&a=tok%2f12345"), "a=[REDACTED]&b=1");
  // Nothing private: kept byte for byte, order and escapes included.
  EXPECT_EQ(r.Form("b=1&a=%7e"), "b=1&a=%7e");
}

TEST(PrivacyTest, ResponseBodies) {
  Redactor r({"tok-12345"}, {}, {});
  // Plain text.
  auto text = r.Response("echo tok-12345", "echo tok-12345", nullptr, "text/plain");
  EXPECT_EQ(text.text, "echo [REDACTED]");
  EXPECT_TRUE(text.redacted);
  EXPECT_EQ(base::Base64Decode(text.base64), "echo [REDACTED]");

  // JSON without private content keeps its exact bytes.
  std::string body = R"({ "b": 1.50, "a": "x" })";
  auto clean_json = base::ReadJson(body, {.keep_number_text = true});
  auto clean = r.Response(body, body, &*clean_json, "application/json");
  EXPECT_EQ(clean.text, body);
  EXPECT_FALSE(clean.redacted);
  EXPECT_EQ(base::Base64Decode(clean.base64), body);

  // JSON with a private member is rewritten indented, numbers as received.
  std::string secret_body = R"({"password":"pw","b":1.50})";
  auto parsed = base::ReadJson(secret_body, {.keep_number_text = true});
  auto rewritten = r.Response(secret_body, secret_body, &*parsed, "application/json");
  EXPECT_EQ(rewritten.text, "{\n  \"b\": 1.50,\n  \"password\": \"[REDACTED]\"\n}");
  EXPECT_TRUE(rewritten.redacted);

  // A private text visible only in the raw bytes (the decoded text differs).
  auto raw = r.Response(std::string("tok-12345\xff"), "decoded differently", nullptr, "");
  EXPECT_EQ(raw.text, "[REDACTED]\xEF\xBF\xBD");
  EXPECT_TRUE(raw.redacted);

  // Binary bytes keep everything but the private text.
  auto binary = r.Response("\x89PNG tok-12345\xff", "\xEF\xBF\xBDPNG tok-12345\xEF\xBF\xBD", nullptr, "image/png");
  EXPECT_EQ(binary.text, "\xEF\xBF\xBDPNG [REDACTED]\xEF\xBF\xBD");
  EXPECT_EQ(base::Base64Decode(binary.base64), "\x89PNG [REDACTED]\xff");
  EXPECT_TRUE(binary.redacted);

  // Bytes of another charset that decode to a private text are not kept:
  // the scrubbed text is.
  Redactor accented({"caf\u00e9-1234"}, {}, {});
  auto latin1 = accented.Response("x caf\xe9-1234", "x caf\u00e9-1234", nullptr, "text/plain; charset=latin1");
  EXPECT_EQ(latin1.text, "x [REDACTED]");
  EXPECT_EQ(base::Base64Decode(latin1.base64), "x [REDACTED]");
}

TEST(PrivacyTest, PrivateSetBounds) {
  PrivateSet set;
  set.Add("");
  set.Add("one");
  set.Add("one");
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(set.Names(), (std::map<std::string, std::string>{{"__kiv_private_0", "one"}}));

  PrivateSet many;
  for (int i = 0; i < 2000; ++i) many.Add("value-" + std::to_string(i));
  EXPECT_FALSE(many.limited());
  many.Add("value-0");  // known: no bound reached
  EXPECT_FALSE(many.limited());
  many.Add("value-2000");
  EXPECT_TRUE(many.limited());
  EXPECT_EQ(many.size(), 2000u);

  PrivateSet bytes;
  bytes.Add(std::string(PrivateSet::kMaxBytes - 1, 'a'));
  bytes.Add("b");
  EXPECT_FALSE(bytes.limited());
  bytes.Add("c");
  EXPECT_TRUE(bytes.limited());
}

// What a response teaches the private set: values of private headers, and
// values under private names in JSON and form-encoded bodies.
TEST(PrivacyTest, LearningFromResponses) {
  struct Case {
    std::vector<Header> headers;
    std::string body;
    std::set<std::string> learned;
  };
  const Header json{"Content-Type", "application/json"};
  const Header form{"Content-Type", "Application/X-WWW-Form-Urlencoded; charset=utf-8"};
  for (const Case& c : std::vector<Case>{
           {{json, {"X-Auth-Token", "from-header"}, {"X_Api_Key", "api-header"}, {"X-Other", "plain"}},
            "{}",
            {"from-header", "api-header"}},
           // Numbers are learned by their literal text.
           {{json}, R"({"pin_token": 12345678, "price_token": 1.50, "count": 42})", {"12345678", "1.50"}},
           {{json},
            R"({"data": [{"password": "in-a-list"}, {"secret": {"nested": "objects are walked"}}], "x": true})",
            {"in-a-list"}},
           {{form}, "access_token=form%2Ftok+1&token_type=bearer&refresh_token=r-1&note=x", {"form/tok 1", "r-1"}},
           // A form-looking body of another type is not a form.
           {{{"Content-Type", "text/plain"}}, "access_token=plain-text", {}},
           {{}, "access_token=no-type", {}},
       }) {
    SCOPED_TRACE(c.body);
    Result result;
    result.private_headers = c.headers;
    result.private_body = c.body;
    PrivateSet set;
    LearnFromResponse(result, set);
    std::set<std::string> learned;
    for (const auto& [name, value] : set.Names()) learned.insert(value);
    EXPECT_EQ(learned, c.learned);
  }
}

TEST(PrivacyTest, ScrubbingAWholeResult) {
  PrivateSet set;
  set.Add("tok/0123456789");
  set.Add("bin-0123456789");
  Result r;
  r.url = "http://h.test/v1/tok%2f0123456789?x=tok%2F0123456789";
  r.status_text = "OK";
  r.error = "failed with bin-0123456789";
  r.headers = {{"X-Echo", "tok/0123456789"}};
  r.private_headers = {{"Content-Type", "application/octet-stream"}};
  // Binary bytes around the private text: the base64 bytes are scrubbed too.
  std::string bytes = std::string("\x00\x01", 2) + "bin-0123456789\xff";
  r.body = "\xEF\xBF\xBD\x01bin-0123456789\xEF\xBF\xBD";
  r.body_base64 = base::Base64Encode(bytes);
  r.extracted_preview = {{"t", "tok/0123456789"}};
  r.tests = {{"check tok/0123456789", false, Json("tok/0123456789"), Json::Object({{"v", "bin-0123456789"}})}};
  ScrubResult(r, set);

  EXPECT_EQ(r.url, "http://h.test/v1/[REDACTED]?x=[REDACTED]");
  EXPECT_EQ(r.error, "failed with [REDACTED]");
  EXPECT_EQ(r.headers[0].value, "[REDACTED]");
  EXPECT_EQ(*base::Base64Decode(r.body_base64), std::string("\x00\x01", 2) + "[REDACTED]\xff");
  EXPECT_TRUE(r.redacted);
  EXPECT_EQ(r.extracted_preview["t"], "[REDACTED]");
  EXPECT_EQ(r.tests[0].name, "check [REDACTED]");
  EXPECT_EQ(r.tests[0].expected, Json("[REDACTED]"));
  EXPECT_EQ(base::WriteJson(r.tests[0].actual), R"({"v":"[REDACTED]"})");

  // A value learned after the runner scrubbed the body, echoed in Latin-1:
  // the bytes would show it once decoded, so the scrubbed text is kept.
  PrivateSet accented;
  accented.Add("caf\u00e9-1234");
  Result l;
  l.private_headers = {{"Content-Type", "text/plain; charset=iso-8859-1"}};
  l.body = "echo caf\u00e9-1234";
  l.body_base64 = base::Base64Encode("echo caf\xe9-1234");
  ScrubResult(l, accented);
  EXPECT_EQ(l.body, "echo [REDACTED]");
  EXPECT_EQ(*base::Base64Decode(l.body_base64), "echo [REDACTED]");

  // A form body: scrubbed by its pairs, so other escapes hide nothing.
  Result f;
  f.private_headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  f.body = "access_token=tok%2f0123456789&token_type=bearer";
  f.body_base64 = base::Base64Encode(f.body);
  ScrubResult(f, set);
  EXPECT_EQ(f.body, "access_token=[REDACTED]&token_type=bearer");
  EXPECT_EQ(*base::Base64Decode(f.body_base64), f.body);
  EXPECT_TRUE(f.redacted);
}

// A token endpoint answering form-encoded: learned and scrubbed as its JSON
// twin is, against a real server.
TEST(PrivacyTest, FormEncodedTokenAnswerIsLearnedAndScrubbed) {
  testing::TestServer server;
  std::string body = "access_token=form-tok%2F0123456789&token_type=bearer&expires_in=3600";
  ExecuteInput in;
  in.request.method = "GET";
  in.request.url = server.Url("/bytes?ct=application/x-www-form-urlencoded&hex=" + base::HexLower(body));
  auto result = Execute({}, in);
  ASSERT_TRUE(result) << result.error().message;
  PrivateSet set;
  LearnFromResponse(*result, set);
  ScrubResult(*result, set);
  std::string written = base::WriteJson(ToJson(*result));
  EXPECT_EQ(written.find("form-tok"), std::string::npos) << written;
  EXPECT_EQ(result->body, "access_token=[REDACTED]&expires_in=3600&token_type=bearer");
  EXPECT_EQ(*base::Base64Decode(result->body_base64), result->body);

  // A later response of the run that echoes the token, in binary.
  ExecuteInput echo;
  echo.request.method = "GET";
  echo.request.url = server.Url("/bytes?hex=00ff" + base::HexLower("form-tok/0123456789") + "ff");
  auto second = Execute({}, echo);
  ASSERT_TRUE(second);
  ScrubResult(*second, set);
  EXPECT_EQ(*base::Base64Decode(second->body_base64), std::string("\x00\xff", 2) + "[REDACTED]\xff");
}

}  // namespace
}  // namespace corvane::httprunner
