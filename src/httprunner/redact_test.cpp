/*
 * Tests the redaction rules through the name predicates and the public Redactor methods: which
 * names count as private, the wire forms under which a private text is found, and the scrubbing of
 * parsed JSON, URLs and response bodies. Each test builds its own Redactor and compares exact
 * strings, so the expectations also fix member order, query order and the indented layout.
 */
#include "httprunner/redact.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/json_reader.h"

namespace corvane::httprunner {
namespace {

using base::Json;

TEST(RedactTest, PrivateNames) {
  for (const char* name : {"Authorization", "cookie", "Set-Cookie", "X-API-KEY", "Proxy-Authorization", "password",
                           "Pass-word", "passwd", "SECRET", "api_key", "apiKey", "access_token", "X-Auth-Token",
                           "refreshToken"}) {
    EXPECT_TRUE(PrivateField(name)) << name;
  }
  // Lower-cased with "-" and "_" removed, "client_secret" becomes "clientsecret", which is not
  // exactly "secret", and "tokens" does not end with "token"; the empty name matches no rule.
  for (const char* name : {"client_secret", "secretKey", "tokens", "key", "auth", ""}) {
    EXPECT_FALSE(PrivateField(name)) << name;
  }
  EXPECT_TRUE(PrivateHeader("COOKIE"));
  EXPECT_FALSE(PrivateHeader("x-auth-token"));
}

// Every form a private text takes on the wire is replaced; texts of three
// code points or fewer only where a whole value equals them.
TEST(RedactTest, EveryFormOfAPrivateText) {
  // The first text is longer than three code points, so its wire forms are built; "abc" and the
  // third text have three each and only count where a whole value equals them.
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
  // At each position the longest matching form is taken, so the longer text is replaced whole
  // rather than leaving "-long" after a marker.
  EXPECT_EQ(overlap.Replace("secret-1-long secret-1"), "[REDACTED] [REDACTED]");
  EXPECT_EQ(Redactor().Replace("nothing private"), "nothing private");
}

TEST(RedactTest, JsonValues) {
  Redactor r({"tok-12345", "42"}, {"x-custom-key"}, {"sig"});
  auto parsed = base::ReadJson(
      R"({"password":"hunter2","nested":{"access_token":{"deep":1},"note":"has tok-12345 inside"},)"
      R"("tok-12345":"key is private","n":42,"m":421,"list":["tok-12345",true,null],"X-Custom-Key":"v","sig":"s"})",
      {.keep_number_text = true});
  ASSERT_TRUE(parsed.has_value());
  // Member values are checked under the original member name, so the member named by a private
  // text gets a marker name but keeps its value; "n" is replaced because its kept literal "42" is
  // a whole private text, while "421" is not.
  Json out = r.Value(*parsed);
  EXPECT_EQ(base::WriteJson(out),
            R"({"X-Custom-Key":"[REDACTED]","[REDACTED]":"key is private","list":["[REDACTED]",true,null],"m":421,)"
            R"("n":"[REDACTED]","nested":{"access_token":"[REDACTED]","note":"has [REDACTED] inside"},)"
            R"("password":"[REDACTED]","sig":"[REDACTED]"})");

  // Deeper than 64 levels is left out.
  std::string deep = std::string(70, '[') + "1" + std::string(70, ']');
  // Seventy nested arrays go past depth 64, so the inner levels become kOmittedMarker and the
  // number is gone.
  std::string shown = base::WriteJson(r.Value(*base::ReadJson(deep)));
  EXPECT_NE(shown.find("\"[내용 생략]\""), std::string::npos);
  EXPECT_EQ(shown.find('1'), std::string::npos);
}

TEST(RedactTest, Urls) {
  Redactor r({"tok-12345", "a b+c/d"}, {}, {"apikey_in_query"});
  // Query pairs come out sorted by name, so "b" moves before "plain"; "access_token" hides even
  // the short "abc" because the name itself is private.
  EXPECT_EQ(r.Url("https://h.test/v1/tok-12345/x?access_token=abc&apikey_in_query=k&plain=tok-12345z&b=1#frag-tok-12345"),
            "https://h.test/v1/[REDACTED]/x?access_token=[REDACTED]&apikey_in_query=[REDACTED]&b=1&plain=[REDACTED]z"
            "#frag-[REDACTED]");
  // In the path "+" stays literal, while in the query it decodes to a space, so both decode to the
  // private text; the marker is written back unescaped.
  EXPECT_EQ(r.Url("http://h.test/a%20b+c%2Fd?q=a+b%2Bc%2Fd"), "http://h.test/[REDACTED]?q=[REDACTED]");
  EXPECT_EQ(r.Url("http://tok-12345.h.test/"), "http://[REDACTED].h.test/");
  EXPECT_EQ(r.Url("not a url with tok-12345 \x01"), "not a url with [REDACTED] \x01");
}

TEST(RedactTest, ResponseBodies) {
  Redactor r({"tok-12345"}, {}, {});
  // Plain text.
  auto text = r.Response("echo tok-12345", "echo tok-12345", nullptr);
  EXPECT_EQ(text.text, "echo [REDACTED]");
  EXPECT_TRUE(text.redacted);
  EXPECT_EQ(base::Base64Decode(text.base64), "echo [REDACTED]");

  // JSON without private content keeps its exact bytes.
  std::string body = R"({ "b": 1.50, "a": "x" })";
  auto clean_json = base::ReadJson(body, {.keep_number_text = true});
  auto clean = r.Response(body, body, &*clean_json);
  EXPECT_EQ(clean.text, body);
  EXPECT_FALSE(clean.redacted);
  EXPECT_EQ(base::Base64Decode(clean.base64), body);

  // JSON with a private member is rewritten indented, numbers as received.
  std::string secret_body = R"({"password":"pw","b":1.50})";
  auto parsed = base::ReadJson(secret_body, {.keep_number_text = true});
  auto rewritten = r.Response(secret_body, secret_body, &*parsed);
  EXPECT_EQ(rewritten.text, "{\n  \"b\": 1.50,\n  \"password\": \"[REDACTED]\"\n}");
  EXPECT_TRUE(rewritten.redacted);

  // A private text visible only in the raw bytes (the decoded text differs).
  auto raw = r.Response(std::string("tok-12345\xff"), "decoded differently", nullptr);
  EXPECT_EQ(raw.text, "[REDACTED]\xEF\xBF\xBD");
  EXPECT_TRUE(raw.redacted);
}

}  // namespace
}  // namespace corvane::httprunner
