// Runs the shared table of pm cases (src/scripting/js/test/cases.json) through the real sandbox, so the prelude
// behaves in the script engine as its Node suite sees it under Node. The table's "about" states the matching
// rules; this file applies them exactly as the Node suite's cases.mjs does.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/executable.h"
#include "base/json.h"
#include "base/json_reader.h"
#include "scripting/sandbox.h"

namespace corvane::scripting {
namespace {

using base::Json;

// The table lives in the source tree; build folders sit inside it, so look upward from the test program.
std::filesystem::path CasesPath() {
  std::filesystem::path dir = std::filesystem::path(base::ExecutablePath()).parent_path();
  for (; !dir.empty(); dir = dir.parent_path()) {
    std::filesystem::path candidate = dir / "src/scripting/js/test/cases.json";
    if (std::filesystem::exists(candidate)) return candidate;
    if (dir == dir.parent_path()) break;
  }
  return {};
}

const Json& Table() {
  static const Json table = [] {
    std::filesystem::path path = CasesPath();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    base::Result<Json> parsed = base::ReadJson(text.str());
    return parsed ? *parsed : Json();
  }();
  return table;
}

// The loopback stand-in the table calls "echo": 200 with the method, URL and headers as a JSON body and an X-Echo
// header, and a failure for any URL containing "fail".
base::Result<Json> EchoHook(const base::Context&, const Json& request) {
  const Json& url = request.Get("url");
  const Json& method = request.Get("method");
  if (url.IsString() && url.AsString().find("fail") != std::string::npos) return base::Fail("echo refused");
  return Json::Object({
      {"code", 200},
      {"status", "OK"},
      {"responseTime", 1},
      {"body", base::WriteJson(
                   Json::Object({{"method", method}, {"url", url}, {"headers", request.Get("headers")}}))},
      {"headers", Json::Array({Json::Object({{"key", "X-Echo"}, {"value", method}})})},
  });
}

// The defaults with the case's input laid over them member by member, and the case's phase.
Json ContextJsonOf(const Json& entry) {
  Json context = Table().Get("defaults");
  for (const auto& [key, value] : entry.Get("input").Members()) context = context.With(key, value);
  return context.With("phase", entry.Get("phase"));
}

std::string ScriptOf(const Json& entry) {
  std::string script;
  for (const Json& line : entry.Get("script").Items()) {
    if (!script.empty()) script += '\n';
    script += line.AsString();
  }
  return script;
}

void ExpectSame(const std::string& what, const Json& actual, const Json& expected) {
  EXPECT_TRUE(actual == expected) << what << "\n  actual   " << base::WriteJson(actual) << "\n  expected "
                                  << base::WriteJson(expected);
}

std::size_t CaseCount() { return Table().Get("cases").size(); }

// A test name from the case's words: letters and digits kept, every other run of characters one underscore.
std::string CaseName(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string name;
  for (char c : Table().Get("cases").Items()[info.param].Get("name").AsString()) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (word) name += c;
    else if (!name.empty() && name.back() != '_') name += '_';
  }
  return std::to_string(info.param) + "_" + name;
}

class PmCaseTest : public ::testing::TestWithParam<std::size_t> {};

TEST(PmCasesTest, TableIsFound) {
  ASSERT_FALSE(CasesPath().empty()) << "src/scripting/js/test/cases.json not found above the test program";
  EXPECT_GT(CaseCount(), 0u) << "the table did not read";
}

TEST_P(PmCaseTest, EngineAgreesWithNode) {
  const Json& entry = Table().Get("cases").Items()[GetParam()];
  Context input;
  ASSERT_TRUE(ReadContext(ContextJsonOf(entry), input));
  for (const auto& [name, value] : entry.Get("secrets").Members()) input.secrets[name] = value.AsString();
  if (entry.Get("send").IsString() && entry.Get("send").AsString() == "echo") input.send_request = EchoHook;
  // The cases check behaviour, not speed: the longest limit keeps the heavy
  // ones (replaceIn's bounds) clear of it in a sanitizer build.
  input.timeout_ms = 5000;

  const Result result = scripting::Run(base::Context::Background(), ScriptOf(entry), input);
  const Json outcome = ResultJson(result);
  const Json& expect = entry.Get("expect");

  if (const Json* error = expect.Find("error")) {
    EXPECT_NE(result.error.find(error->AsString()), std::string::npos)
        << "error\n  actual   " << result.error << "\n  expected … " << error->AsString() << " …";
  } else {
    EXPECT_EQ(result.error, "");
  }
  for (const char* key : {"tests", "logs", "nextRequest", "nextRequestSet"}) {
    if (const Json* expected = expect.Find(key)) ExpectSame(key, outcome.Get(key), *expected);
  }
  const Json changes = ChangesJson(result.changes);
  for (const auto& [store, expected] : expect.Get("changes").Members()) {
    if (store != "request") {
      ExpectSame("changes." + store, changes.Get(store), expected);
      continue;
    }
    for (const auto& [member, value] : expected.Members()) {
      ExpectSame("changes.request." + member, changes.Get("request").Get(member), value);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PmCaseTest, ::testing::Range<std::size_t>(0, CaseCount()), CaseName);

}  // namespace
}  // namespace corvane::scripting
