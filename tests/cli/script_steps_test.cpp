// Script steps in the execution pipeline: a core in this process whose script
// worker is the built executable, against the loopback HTTP test server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app.h"
#include "base/crypto.h"
#include "base/json_reader.h"
#include "httprunner/test_server.h"
#include "platform/credential_store_memory.h"
#include "testing/temp_dir.h"

namespace corvane::app {
namespace {

using httprunner::testing::TestServer;
using namespace std::chrono_literals;

// Each test gets a new App over its own temporary private root, with the built executable as the
// script worker and credentials held only in memory. The loopback TestServer is shared by the
// whole suite.
class ScriptStepsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Proxy variables are removed so that requests to the loopback server go straight to it.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    server_ = new TestServer();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    auto made = App::New(Options{.private_root = dir_.path(),
                                 .script_executable = CORVANE_EXECUTABLE_PATH,
                                 .credential_store = std::make_shared<platform::MemoryCredentialStore>()});
    ASSERT_TRUE(made);
    app_ = std::move(*made);
  }
  void TearDown() override { app_.reset(); }

  // A failed call records a test failure and returns an empty Json, so the test can go on to
  // report further checks.
  Json MustCall(std::string_view method, const Json& params) {
    auto r = app_->Call(base::Context::Background(), method, params);
    EXPECT_TRUE(r) << method << ": " << (r ? "" : r.error().message);
    return r ? *r : Json();
  }
  // Replaces every request in one batch dispatch. The batch removes each current request, adds the
  // new ones with order 0, 1, 2, ... in list order, and sets scriptsEnabled.
  void SetRequests(std::vector<Json> requests, bool scripts_enabled = true) {
    std::vector<Json> commands;
    for (const auto& r : MustCall("get_state", Json()).Get("workspace").Get("requests").Items()) {
      commands.push_back(Json::Object({{"type", "remove_request"}, {"args", Json::Object({{"id", r.Get("id")}})}}));
    }
    int order = 0;
    for (auto& r : requests) {
      r = r.With("order", order++);
      commands.push_back(Json::Object({{"type", "add_request"}, {"args", Json::Object({{"request", r}})}}));
    }
    commands.push_back(Json::Object({{"type", "update_workspace"},
                                     {"args", Json::Object({{"scriptsEnabled", scripts_enabled}})}}));
    MustCall("dispatch",
             Json::Object({{"command", Json::Object({{"type", "batch"}, {"commands", Json::Array(commands)}})}}));
  }
  // Starts a run over the whole collection and waits up to 60 s for its finished view. On failure
  // it returns an empty Json.
  Json RunCollection() {
    Json started = MustCall("start_collection", Json::Object());
    auto view = app_->Wait(base::Context::WithTimeout(base::Context::Background(), 60s), started.Get("id").AsString());
    EXPECT_TRUE(view) << (view ? "" : view.error().message);
    return view ? *view : Json();
  }
  // The id is also used as the name. Members of `extra`, such as tests or variables, are laid over
  // the built request.
  static Json Req(std::string id, std::string url, std::string pre = "", std::string tests = "",
                  Json extra = Json::Object()) {
    Json r = Json::Object({{"id", id}, {"name", id}, {"url", url},
                           {"scripts", Json::Object({{"preRequest", pre}, {"tests", tests}})}});
    for (const auto& [k, v] : extra.Members()) r = r.With(k, v);
    return r;
  }
  // Builds a test-server URL that carries the bytes hex-encoded, with a JSON content type, so a
  // test can pick the exact response body.
  static Json Answer(std::string_view bytes) {
    return Json(server_->Url("/bytes?ct=application/json&hex=" + base::HexLower(bytes)));
  }
  // Parses the echoed response body. The result is an empty Json when the body is not JSON.
  static Json EchoOf(const Json& result) {
    auto body = base::ReadJson(result.Get("body").AsString());
    return body ? *body : Json();
  }

  static TestServer* server_;
  testing::TempDir dir_{"corvane-script-steps"};
  std::unique_ptr<App> app_;
};

TestServer* ScriptStepsTest::server_ = nullptr;

// The script adds a header and sets the method in lower case, and its own check expects to read it
// back as POST. The echo confirms what went over the wire.
TEST_F(ScriptStepsTest, PreRequestScriptChangesWhatIsSent) {
  SetRequests({Req("r1", server_->Url("/echo"),
                   "pm.request.headers.add({key: 'X-From-Script', value: 'yes'});\n"
                   "pm.request.method = 'post';\n"
                   "pm.test('pre check', () => pm.expect(pm.request.method).to.equal('POST'));",
                   "", Json::Object({{"tests", Json::Array({Json::Object({{"type", "status"}, {"expected", 200}})})}}))});
  Json view = RunCollection();
  ASSERT_EQ(view.Get("results").size(), 1u);
  const Json& result = view.Get("results").Items()[0];
  EXPECT_EQ(result.Get("error").AsString(), "");
  Json echo = EchoOf(result);
  EXPECT_EQ(echo.Get("method").AsString(), "POST");
  EXPECT_EQ(echo.Get("headers").Get("x-from-script").AsString(), "yes") << base::WriteJson(echo);
  ASSERT_EQ(result.Get("tests").size(), 2u) << "the runner's check first, then the script's";
  EXPECT_EQ(result.Get("tests").Items()[1].Get("name").AsString(), "pre check");
  EXPECT_TRUE(result.Get("tests").Items()[1].Get("passed").AsBool());
}

// The first request's pre-request script calls setNextRequest, which is refused. The second
// request's test script logs and then throws.
TEST_F(ScriptStepsTest, RefusalsAndSwitchedOffScripts) {
  SetRequests({Req("next", server_->Url("/echo"), "postman.setNextRequest('other');"),
               Req("failing", server_->Url("/echo"), "", "console.log('ran'); throw new Error('boom');")});
  Json view = RunCollection();
  ASSERT_EQ(view.Get("results").size(), 2u);
  EXPECT_EQ(view.Get("results").Items()[0].Get("error").AsString(),
            "CompatibilityError: setNextRequest는 지원하지 않습니다. 요청 순서·추출 변수로 시나리오를 구성하세요");
  // A status of 0 shows that no request was sent.
  EXPECT_EQ(view.Get("results").Items()[0].Get("status").AsNumber(), 0) << "a failed pre-request step sends nothing";
  const Json& failing = view.Get("results").Items()[1];
  EXPECT_EQ(failing.Get("status").AsNumber(), 200) << "the response is kept";
  EXPECT_EQ(failing.Get("error").AsString(), "스크립트 오류: Error: boom (workspace-script.js)");
  ASSERT_EQ(view.Get("logs").size(), 1u) << "the log is kept when the step fails";
  EXPECT_EQ(view.Get("logs").Items()[0].Get("message").AsString(), "ran");

  // Both scripts would throw, but scripts are switched off for this run.
  SetRequests({Req("off", server_->Url("/echo"), "throw new Error('pre');", "throw new Error('post');")}, false);
  Json off = RunCollection();
  EXPECT_EQ(off.Get("results").Items()[0].Get("error").AsString(), "") << "scripts switched off never run";
}

// A token set by a pre-request script must be redacted everywhere it is recorded. A plain script
// variable, a request-level variable (`gone`) and an unset must still resolve in later URLs.
TEST_F(ScriptStepsTest, VariablesFlowBetweenRequestsAndPrivateOnesAreRedacted) {
  const std::string token = "script-made-token-0123456789";
  SetRequests({
      Req("set", server_->Url("/echo"),
          "pm.variables.set('sessionToken', '" + token + "'); pm.variables.set('keep', 'kept-value');", ""),
      Req("use", server_->Url("/echo?t={{sessionToken}}&k={{keep}}&g={{gone}}"),
          "", "console.log(pm.response.text());", Json::Object({{"variables", Json::Array({Json::Object(
                                                                                 {{"key", "gone"}, {"value", "here"}})})}})),
      Req("remove", server_->Url("/echo"), "pm.variables.unset('keep');"),
      Req("after", server_->Url("/echo?k={{keep}}")),
  });
  Json view = RunCollection();
  ASSERT_EQ(view.Get("results").size(), 4u);
  // Everything recorded (the workspace itself holds the script's text).
  std::string all = base::WriteJson(view) + base::WriteJson(MustCall("get_state", Json()).Get("history"));
  EXPECT_EQ(all.find(token), std::string::npos)
      << "a script variable under a private name is private: "
      << all.substr(all.find(token) == std::string::npos ? 0 : all.find(token) - std::min<std::size_t>(all.find(token), 300), 400);
  Json used = EchoOf(view.Get("results").Items()[1]);
  EXPECT_NE(used.Get("target").AsString().find("k=kept-value"), std::string::npos) << base::WriteJson(used);
  // The private value is sent, but the recorded target shows it redacted.
  EXPECT_NE(used.Get("target").AsString().find("t=[REDACTED]"), std::string::npos);
  EXPECT_NE(used.Get("target").AsString().find("g=here"), std::string::npos);
  Json after = EchoOf(view.Get("results").Items()[3]);
  // After the unset, {{keep}} no longer resolves to the earlier value.
  EXPECT_EQ(after.Get("target").AsString().find("kept-value"), std::string::npos) << "removed from the run values";
}

// A token the pipeline learns from the response body is private to the test
// script, which sees the body in clear and logs it.
TEST_F(ScriptStepsTest, ValuesLearnedFromTheResponseStayOutOfTheTestScriptsLog) {
  const std::string token = "learned-access-token-0123456789";
  // The URL is set afterwards because it must carry the response bytes with the token.
  Json request = Req("login", "", "", "console.log(pm.response.text()); pm.environment.set('t', pm.response.json().access_token);");
  request = request.With("url", Answer(R"({"access_token": ")" + token + R"("})"));
  SetRequests({request});
  Json view = RunCollection();
  ASSERT_EQ(view.Get("logs").size(), 1u);
  // The test script logged the body in clear, but the log records the learned token as redacted.
  EXPECT_EQ(view.Get("logs").Items()[0].Get("message").AsString(), R"({"access_token": "[REDACTED]"})");
  EXPECT_EQ(base::WriteJson(view).find(token), std::string::npos);
}

TEST_F(ScriptStepsTest, HostileScriptsLeaveTheCoreAnswering) {
  std::vector<Json> requests;
  // One script backtracks in a regular expression and the other grows memory without bound.
  SetRequests({Req("loop", server_->Url("/echo"), "/(a+)+$/.test('a'.repeat(40) + 'b');"),
               Req("bomb", server_->Url("/echo"), "const a = []; for (;;) a.push('x'.repeat(1 << 20) + a.length);")});
  std::vector<std::string> jobs;
  for (int i = 0; i < 4; ++i) {
    // The jobs alternate loop, bomb, loop, bomb, so four hostile workers run at once.
    Json started = MustCall("start_request", Json::Object({{"requestId", i % 2 ? "bomb" : "loop"}}));
    jobs.push_back(started.Get("id").AsString());
  }
  std::chrono::steady_clock::duration slowest{};
  // Twenty state reads 50 ms apart cover about one second while the workers run. Each read must
  // take less than 100 ms.
  for (int i = 0; i < 20; ++i) {
    auto started = std::chrono::steady_clock::now();
    MustCall("get_state", Json());
    slowest = std::max(slowest, std::chrono::steady_clock::now() - started);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_LT(slowest, 100ms);
  for (const std::string& id : jobs) {
    auto view = app_->Wait(base::Context::WithTimeout(base::Context::Background(), 30s), id);
    ASSERT_TRUE(view);
    // Each job ends, within 30 s, with an error rather than a result.
    EXPECT_NE(view->Get("results").Items()[0].Get("error").AsString(), "");
  }
}

}  // namespace
}  // namespace corvane::app
