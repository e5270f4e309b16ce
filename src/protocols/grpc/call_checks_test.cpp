/*
 * Tests CheckCall through Make, which builds a Prepared gRPC request from a URL, a method and
 * headers. They cover accepted and refused method forms, the query and path checks, metadata names
 * and values with their exact texts, and the target, TLS flag and blank-body rule.
 */
#include "protocols/grpc/call_checks.h"

#include <gtest/gtest.h>

namespace corvane::protocols::grpc {
namespace {

Prepared Make(std::string url, std::string method, std::vector<std::pair<std::string, std::string>> headers = {}) {
  Prepared prepared;
  prepared.protocol = "grpc";
  prepared.url = httprunner::ParseUrl(url).value();
  prepared.grpc_method = std::move(method);
  prepared.headers = std::move(headers);
  return prepared;
}

TEST(CallChecksTest, MethodForms) {
  struct Case {
    const char* method;
    bool ok;
  };
  // The refused forms cover a missing slash, an empty service or method part, a leading digit, an
  // extra '/' part, a hyphen, and a double leading slash, which keeps one '/' after stripping.
  const Case cases[] = {
      {"pkg.v1.Service/Method", true}, {"/pkg.Service/Method", true}, {"Service/_m9", true},
      {"Service", false},              {"/Method", false},            {"pkg..Service/M", false},
      {"1pkg.Service/M", false},       {"pkg.Service/M/x", false},    {"pkg.Service/", false},
      {"pkg.Ser-vice/M", false},       {"//pkg.Service/M", false},    {"", false},
  };
  for (const Case& c : cases) {
    auto spec = CheckCall(Make("grpc://127.0.0.1:9", c.method));
    EXPECT_EQ(spec.has_value(), c.ok) << c.method;
    // Only refused cases that really failed have their text compared; a wrongly accepted case was
    // already reported just above.
    if (!c.ok && !spec) {
      EXPECT_EQ(spec.error().message, "gRPC 메서드는 package.Service/Method 형식으로 입력하세요");
    }
  }
  // The stripped leading '/' is not kept in the spec's method.
  EXPECT_EQ(CheckCall(Make("grpc://h", "/a.B/C"))->method, "a.B/C");
}

TEST(CallChecksTest, QueryAndPathMustAgreeWithTheMethod) {
  EXPECT_EQ(CheckCall(Make("grpc://h/?a=1", "a.B/C")).error().message,
            "gRPC 인증과 매개변수는 메타데이터 헤더로 전달하세요");
  EXPECT_EQ(CheckCall(Make("grpc://h/a.B/D", "a.B/C")).error().message, "주소와 gRPC 메서드가 서로 다릅니다");
  EXPECT_TRUE(CheckCall(Make("grpc://h/a.B/C", "/a.B/C")).has_value());
  // The root path names no method, so it never conflicts with one.
  EXPECT_TRUE(CheckCall(Make("grpc://h/", "a.B/C")).has_value());
  EXPECT_TRUE(CheckCall(Make("grpc://h?", "a.B/C")).has_value()) << "an empty query is no query";
}

TEST(CallChecksTest, MetadataNamesAndValues) {
  const std::string bad_name = "gRPC 메타데이터 이름을 확인하세요";
  struct Case {
    std::string name;
    std::string value;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"X-Trace-Id", "abc 123 ~!", ""},
      {"Authorization", "Bearer t0k.en", ""},
      {"X-Raw-Bin", std::string("\0\xff\n한", 6), ""},
      {"Te", "trailers", bad_name},
      {"Host", "example", bad_name},
      {"Connection", "close", bad_name},
      {"Content-Type", "application/grpc", bad_name},
      {"Grpc-Timeout", "1S", bad_name},
      {"X-Name:", "v", bad_name},
      {"X-Korean", "한글", "gRPC 메타데이터 값은 출력 가능한 ASCII 문자만 쓸 수 있습니다: x-korean"},
      {"X-Tab", "a\tb", "gRPC 메타데이터 값은 출력 가능한 ASCII 문자만 쓸 수 있습니다: x-tab"},
      {"X-Del", "a\x7f", "gRPC 메타데이터 값은 출력 가능한 ASCII 문자만 쓸 수 있습니다: x-del"},
  };
  // Each header is checked alone, so every refused case shows its own message.
  for (const Case& c : cases) {
    auto spec = CheckCall(Make("grpc://h", "a.B/C", {{c.name, c.value}}));
    if (c.error.empty()) {
      ASSERT_TRUE(spec.has_value()) << c.name << ": " << spec.error().message;
      ASSERT_EQ(spec->metadata.size(), 1u);
      EXPECT_EQ(spec->metadata[0].second, c.value);
    } else {
      ASSERT_FALSE(spec.has_value()) << c.name;
      EXPECT_EQ(spec.error().message, c.error) << c.name;
    }
  }
  // Repeated names are lower-cased and kept in order, not merged.
  auto spec = CheckCall(Make("grpc://h", "a.B/C", {{"X-Trace-Id", "1"}, {"X-Trace-Id", "2"}}));
  ASSERT_TRUE(spec.has_value());
  EXPECT_EQ(spec->metadata, (std::vector<std::pair<std::string, std::string>>{{"x-trace-id", "1"}, {"x-trace-id", "2"}}));
}

TEST(CallChecksTest, TargetTransportAndRequestText) {
  struct Case {
    const char* url;
    const char* target;
    bool tls;
  };
  // Without a port, grpc gets 80 and grpcs gets 443. The IPv6 host comes back in brackets.
  const Case cases[] = {
      {"grpc://127.0.0.1:50051", "127.0.0.1:50051", false},
      {"grpc://example.test", "example.test:80", false},
      {"grpcs://example.test", "example.test:443", true},
      {"grpcs://[::1]:8443", "[::1]:8443", true},
  };
  for (const Case& c : cases) {
    auto spec = CheckCall(Make(c.url, "a.B/C"));
    ASSERT_TRUE(spec.has_value()) << c.url;
    EXPECT_EQ(spec->target, c.target);
    EXPECT_EQ(spec->tls, c.tls);
  }
  Prepared blank = Make("grpc://h", "a.B/C");
  // A whitespace-only body becomes "{}", while a real body passes through unchanged.
  blank.body = " \n\t";
  EXPECT_EQ(CheckCall(blank)->request_json, "{}");
  blank.body = R"({"a":1})";
  EXPECT_EQ(CheckCall(blank)->request_json, R"({"a":1})");
}

}  // namespace
}  // namespace corvane::protocols::grpc
