/*
 * Tests the Resolver through small workspaces holding only globals or a single environment, and
 * compares each outcome as text: "=" followed by the value, or "!" followed by the error message.
 * The cases cover the reference scanner, scope order and hiding, cycles, the depth and expansion
 * limits, the size limits, and the literal treatment of private and run values.
 */
#include "httprunner/variables.h"

#include <gtest/gtest.h>

namespace corvane::httprunner {
namespace {

using Map = std::map<std::string, std::string>;

// Leaves the third field at its default, which the scope test shows keeps the pair in scope, and
// sets the secret flag off.
Pair P(std::string key, std::string value) { return Pair{std::move(key), std::move(value), {}, false}; }

// Builds a fresh Resolver on every call, so the expansion counter and byte budget start at zero.
// Create resolves all globals first, so a broken global fails even when `text` does not name it.
base::Result<std::string> Interpolate(const std::vector<Pair>& globals, std::string_view text, const Map& secrets = {},
                                      const Map& run_values = {}) {
  Workspace w;
  w.globals = globals;
  TRY_ASSIGN(Resolver r, Resolver::Create(w, "", nullptr, secrets, run_values));
  return r.Interpolate(text);
}

// Folds success and failure into one string, so one EXPECT_EQ checks both the branch taken and its
// text.
std::string Outcome(const base::Result<std::string>& r) { return r ? "=" + *r : "!" + r.error().message; }

TEST(VariablesTest, TemplateScanner) {
  struct Case {
    std::string text;
    std::string outcome;
  };
  // "brace" holds "{x", which passes alone because it contains no "{{".
  std::vector<Pair> vars = {P("a", "A"), P("two words", "W"), P("brace", "{x")};
  // "{a}}" passes unchanged because it contains no "{{". In "{{}}" the name is empty, and "}}{{"
  // has nothing closing its "{{", so both leave a stray "{{".
  for (const Case& c : std::vector<Case>{
           {"{{a}}", "=A"},
           {"x{{ a }}y", "=xAy"},
           {"{{two words}}", "=W"},
           {"{{a}}{{a}}", "=AA"},
           {"{{{a}}}", "={A}"},
           {"{{{brace}}}", "!변수 참조 형식을 확인하세요"},  // "{" + "{x" forms a stray "{{"
           {"{{}}", "!변수 참조 형식을 확인하세요"},
           {"{{a}", "!변수 참조 형식을 확인하세요"},
           {"{{a{b}}", "!변수 참조 형식을 확인하세요"},
           {"{a}}", "={a}}"},
           {"}}{{", "!변수 참조 형식을 확인하세요"},
           {"{{missing}}", "!변수 값을 입력하세요: missing"},
           {"no references", "=no references"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Outcome(Interpolate(vars, c.text)), c.outcome);
  }
}

TEST(VariablesTest, ScopesOverrideInOrderAndSecretPairsHide) {
  Workspace w;
  // "off" is disabled and "  " has a blank key, so neither enters the table; "hidden" is set only
  // so the request's secret pair can remove it.
  w.globals = {P("g", "global"), P("shared", "from-global"), P("hidden", "global-value"),
               Pair{"off", "x", false, false}, P("  ", "blank key")};
  w.environments = {Environment{"env", {P("shared", "from-env"), P("e", "{{g}}-env")}}};
  std::vector<Pair> request = {P("shared", "from-request"), Pair{"hidden", "", {}, true}};

  // The scopes apply in the order globals, environment, request: "shared" takes the request's
  // value, and "e" expands its global reference to "global-env".
  auto table = ResolveVariables(w, "env", &request, {}, {});
  ASSERT_TRUE(table.has_value()) << table.error().message;
  EXPECT_EQ(*table, (Map{{"e", "global-env"}, {"g", "global"}, {"shared", "from-request"}}));

  Map run = {{"shared", "from-run"}};
  Map secrets = {{"hidden", "from-vault"}, {"shared", "from-vault"}};
  // The secrets map supplies "hidden" again after the request hid it, and the run map overrides
  // both the request and the secret for "shared".
  auto with_private = ResolveVariables(w, "env", &request, secrets, run);
  ASSERT_TRUE(with_private.has_value());
  EXPECT_EQ(with_private->at("shared"), "from-run");
  EXPECT_EQ(with_private->at("hidden"), "from-vault");

  // A named environment that does not exist is an error, not an empty scope.
  EXPECT_EQ(ResolveVariables(w, "nope", nullptr, {}, {}).error().message, "선택한 환경이 없습니다");
  Workspace hidden_only;
  hidden_only.globals = {P("x", "{{hidden}}")};
  std::vector<Pair> hide = {Pair{"hidden", "", {}, true}};
  // Hiding leaves no value at all, so a global that references the hidden name fails with the
  // missing-value message naming it.
  EXPECT_EQ(ResolveVariables(hidden_only, "", &hide, {}, {}).error().message, "변수 값을 입력하세요: hidden");
}

TEST(VariablesTest, CyclesDepthAndBudget) {
  // Create resolves "a" first, marks it pending, reaches "b", then meets "a" again, so the error
  // comes from Create and not from the text "x".
  EXPECT_EQ(Outcome(Interpolate({P("a", "{{b}}"), P("b", "{{a}}")}, "x")).substr(0, 1), "!");
  EXPECT_TRUE(Outcome(Interpolate({P("a", "{{b}}"), P("b", "{{a}}")}, "x")).starts_with("!변수가 서로 순환 참조합니다: "));
  EXPECT_EQ(Outcome(Interpolate({P("self", "{{self}}")}, "x")), "!변수가 서로 순환 참조합니다: self");

  // A chain v0 -> v1 -> ... -> vN resolved from a text that names v0.
  auto chain = [](int n) {
    std::vector<Pair> vars;
    // Each v_i refers to v_(i+1) and the last holds plain text, so chain(n) has n references in a
    // row.
    for (int i = 0; i < n; ++i) vars.push_back(P("v" + std::to_string(i), "{{v" + std::to_string(i + 1) + "}}"));
    vars.push_back(P("v" + std::to_string(n), "end"));
    return vars;
  };
  // Construction resolves names in byte order, so v0 is resolved first and
  // its whole chain is walked from the top: 32 references deep pass, 33 fail.
  EXPECT_EQ(Outcome(Interpolate(chain(32), "{{v0}}")), "=end");
  // With 33 links, v33 ("end") is interpolated at depth 33, which exceeds kMaxDepth before its
  // text is scanned.
  EXPECT_EQ(Outcome(Interpolate(chain(33), "{{v0}}")), "!변수 참조가 너무 깊습니다");

  std::string many;
  // 20000 copies take 100000 bytes, far below the 1 MiB input limit, so only the expansion count
  // matters. Resolving "a" during Create expands nothing, which leaves exactly 20000 for the text.
  for (int i = 0; i < 20000; ++i) many += "{{a}}";
  EXPECT_EQ(Outcome(Interpolate({P("a", "")}, many)), "=");
  EXPECT_EQ(Outcome(Interpolate({P("a", "")}, many + "{{a}}")), "!변수 참조가 너무 많습니다");
}

TEST(VariablesTest, SizeLimits) {
  // Identical keys pass because ValidatePairs counts pairs without merging them.
  std::vector<Pair> pairs(2000, P("k", "v"));
  EXPECT_TRUE(ValidatePairs(pairs).has_value());
  pairs.push_back(P("k", "v"));
  EXPECT_EQ(ValidatePairs(pairs).error().message, "이름과 값 목록이 너무 큽니다");
  EXPECT_TRUE(ValidatePairs({P(std::string(800, 'k'), std::string(1 << 20, 'v'))}).has_value());
  EXPECT_EQ(ValidatePairs({P(std::string(801, 'k'), "")}).error().message, "이름 또는 값이 너무 큽니다");
  EXPECT_EQ(ValidatePairs({P("k", std::string((1 << 20) + 1, 'v'))}).error().message, "이름 또는 값이 너무 큽니다");

  // 600 KiB is a valid value on its own, but two copies make 1200 KiB, over the 1 MiB output
  // limit.
  std::string half(600 * 1024, 'x');
  EXPECT_EQ(Outcome(Interpolate({P("h", half)}, "{{h}}{{h}}")), "!치환한 값이 너무 큽니다");
  // The input size is checked before any scanning.
  EXPECT_EQ(Outcome(Interpolate({}, std::string((1 << 20) + 1, 'x'))), "!치환할 값이 너무 큽니다");

  Map too_many;
  for (int i = 0; i < 2001; ++i) too_many["k" + std::to_string(i)] = "v";
  // CheckPrivateMap refuses 2001 secrets before any name is resolved.
  EXPECT_EQ(Outcome(Interpolate({}, "x", too_many)), "!개인 변수 목록이 너무 큽니다");
  EXPECT_EQ(Outcome(Interpolate({}, "x", {}, {{std::string(801, 'n'), "v"}})), "!변수 이름 또는 값이 너무 큽니다");

  // 40 values of 1 MiB exceed the 32 MiB total.
  std::vector<Pair> big;
  for (int i = 0; i < 40; ++i) big.push_back(P("b" + std::to_string(i), std::string(1 << 20, 'x')));
  // Every value is resolved in Create. After 32 names the total is exactly 32 MiB, which passes,
  // and the 33rd name fails.
  EXPECT_EQ(Outcome(Interpolate(big, "x")), "!치환한 변수 전체가 32MiB를 초과합니다");
}

// Private values and run values are literal text: a "{{...}}" inside one is
// data, neither expanded nor a broken reference.
TEST(VariablesTest, PrivateAndRunValuesAreLiteral) {
  // "url" is user-written, so its "{{token}}" is expanded, but token's run value is inserted
  // untouched.
  std::vector<Pair> globals = {P("url", "https://api.test/{{token}}"), P("secretName", "global-secret")};
  Map secrets = {{"vaultSecret", "top-secret"}, {"odd", "a{{b"}};
  Map run = {{"token", "{{vaultSecret}}"}};

  // The run value is literal, so the secret it names is never pulled in.
  EXPECT_EQ(Outcome(Interpolate(globals, "{{token}}", secrets, run)), "={{vaultSecret}}");
  EXPECT_EQ(Outcome(Interpolate(globals, "{{url}}", secrets, run)), "=https://api.test/{{vaultSecret}}");
  EXPECT_EQ(Outcome(Interpolate(globals, "x{{odd}}y", secrets, run)), "=xa{{by");
  // The scanner matches at the second brace and gives "{a{{b}"; the inner "{{" lies in odd's
  // literal range.
  EXPECT_EQ(Outcome(Interpolate(globals, "{{{odd}}}", secrets, run)), "={a{{b}");
  // A user-written stray "{{" still fails next to a literal value.
  EXPECT_EQ(Outcome(Interpolate(globals, "{{odd}}{{", secrets, run)), "!변수 참조 형식을 확인하세요");
}

}  // namespace
}  // namespace corvane::httprunner
