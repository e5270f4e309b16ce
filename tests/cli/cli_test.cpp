// The run command as users call it: the built executable against a loopback
// server, with its exit codes, output and private data folders.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "base/crypto.h"
#include "base/json_reader.h"
#include "base/utf8.h"
#include "httprunner/test_server.h"
#include "platform/credential_store_memory.h"
#include "process.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using base::Json;
using httprunner::testing::TestServer;

// A fixture that runs the built CLI against one loopback TestServer shared by the whole suite.
// Each test gets a fresh temporary folder, top_, which holds the builder apps' private data, the
// saved workspaces and the CLI's user data folder; it is deleted after the test.
class RunCommandTest : public ::testing::Test {
 protected:
  // The server is created once per suite and deleted in TearDownTestSuite, so its URLs stay valid
  // for every test in between.
  static void SetUpTestSuite() { server_ = new TestServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // mkdtemp fills in the XXXXXX part of this writable array with a unique suffix and creates the
    // directory; top_ keeps the path it returns.
    char tmpl[] = "/tmp/corvane-cli-XXXXXX";
    top_ = ::mkdtemp(tmpl);
  }
  // Removes everything a test wrote, including the CLI's user data under top_/user.
  void TearDown() override { fs::remove_all(top_); }

  // Builds a request from id, name and url, then copies each member of extra onto it by
  // reassigning r with the result of With. For example, Req("b", "둘째", url, {order: 1, tests:
  // Status(201)}) yields an object with five members.
  static Json Req(std::string id, std::string name, std::string url, Json extra = Json::Object()) {
    Json r = Json::Object({{"id", id}, {"name", name}, {"url", url}});
    for (const auto& [k, v] : extra.Members()) r = r.With(k, v);
    return r;
  }
  // A tests list holding one check of type "status" that expects the given code.
  static Json Status(int code) { return Json::Array({Json::Object({{"type", "status"}, {"expected", code}})}); }

  // Writes a workspace folder holding these requests and environments; returns its path.
  std::string MakeWorkspace(const std::string& name, std::vector<Json> requests, std::vector<Json> environments = {},
                            bool scripts_enabled = false) {
    // Each workspace is built by its own app with its own private root, "builder-<name>", and an
    // in-memory credential store, so building never writes into top_/user, which the CLI uses.
    auto made = app::App::New(app::Options{.private_root = top_ + "/builder-" + name,
                                           .credential_store = std::make_shared<platform::MemoryCredentialStore>()});
    EXPECT_TRUE(made);
    auto& core = **made;
    auto ctx = base::Context::Background();
    std::vector<Json> commands;
    // The first command removes the first request of the fresh app's workspace, so the saved
    // workspace holds only the requests passed in.
    commands.push_back(Json::Object({{"type", "remove_request"}, {"args", Json::Object({{"id", core.Snapshot().Get("workspace").Get("requests").Items()[0].Get("id")}})}}));
    for (auto& r : requests) commands.push_back(Json::Object({{"type", "add_request"}, {"args", Json::Object({{"request", r}})}}));
    for (auto& e : environments) commands.push_back(Json::Object({{"type", "add_environment"}, {"args", Json::Object({{"environment", e}})}}));
    if (scripts_enabled) {
      commands.push_back(Json::Object({{"type", "update_workspace"}, {"args", Json::Object({{"scriptsEnabled", true}})}}));
    }
    // All edits go through one "batch" dispatch in a fixed order: the removal, then the requests,
    // then the environments, then the scripts opt-in.
    auto edited = core.Call(ctx, "dispatch", Json::Object({{"command", Json::Object({{"type", "batch"}, {"commands", Json::Array(commands)}})}}));
    EXPECT_TRUE(edited) << (edited ? "" : edited.error().message);
    std::string folder = top_ + "/" + name;
    // Saves to top_/<name>; that folder is what the tests pass to the CLI as --workspace.
    auto saved = core.Call(ctx, "save_workspace", Json::Object({{"directory", folder}}));
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().message);
    return folder;
  }

  // Runs the executable at CORVANE_EXECUTABLE_PATH with the given arguments and Env(), and returns
  // its exit code, stdout and stderr.
  testing::ProcessResult Corvane(std::vector<std::string> args) {
    return testing::RunProcess(CORVANE_EXECUTABLE_PATH, args, Env());
  }
  std::map<std::string, std::string> Env() {
    // CORVANE_USER_DATA points the CLI's data at top_/user, which later tests search and check.
    // The two proxy keys are also given fixed values in this map.
    return {{"CORVANE_USER_DATA", top_ + "/user"}, {"http_proxy", "\x01unset"}, {"HTTP_PROXY", "\x01unset"}};
  }
  // On text that is not JSON, the expectation fails with the offending line and a default Json is
  // returned, so the test keeps running.
  static Json Parse(const std::string& line) {
    auto v = base::ReadJson(line);
    EXPECT_TRUE(v) << line;
    return v ? *v : Json();
  }

  static TestServer* server_;
  std::string top_;
};

TestServer* RunCommandTest::server_ = nullptr;

TEST_F(RunCommandTest, ExitCodesFollowTheChecks) {
  // Both requests pass: /json answers 200 and is checked for 200, and /status/201 is checked for
  // 201. A passing run exits 0.
  std::string passing = MakeWorkspace("pass", {Req("a", "첫 요청", server_->Url("/json"), Json::Object({{"tests", Status(200)}})),
                                               Req("b", "둘째", server_->Url("/status/201"), Json::Object({{"order", 1}, {"tests", Status(201)}}))});
  auto ok = Corvane({"run", "--workspace", passing});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  Json view = Parse(ok.out);
  EXPECT_EQ(view.Get("status").AsString(), "done");
  EXPECT_EQ(view.Get("results").size(), 2u);
  // stdout must be exactly one JSON line: it ends in "}\n" and holds a single newline.
  EXPECT_TRUE(ok.out.ends_with("}\n"));
  EXPECT_EQ(std::count(ok.out.begin(), ok.out.end(), '\n'), 1);

  std::string failing = MakeWorkspace("fail", {Req("a", "a", server_->Url("/json"), Json::Object({{"tests", Status(200)}})),
                                               Req("b", "b", server_->Url("/status/500"), Json::Object({{"order", 1}, {"tests", Status(200)}}))});
  auto bad = Corvane({"run", "--workspace", failing});
  // A status check that fails (500 against an expected 200) makes the exit code 1.
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(Parse(bad.out).Get("results").size(), 2u) << "the job is printed even when a check failed";

  // A failure early in a long run fails it, although the printed job keeps only the latest 100 results.
  std::vector<Json> many{Req("first", "first", server_->Url("/status/500"), Json::Object({{"tests", Status(200)}}))};
  // The loop adds 149 passing requests after the failing one, 150 in all. The printed job holds
  // 100 results, but "failed" is still 1, so the failure counts even though it sits outside the
  // results that are printed.
  for (int i = 1; i < 150; ++i) {
    many.push_back(Req("r" + std::to_string(i), "r", server_->Url("/status/200"), Json::Object({{"order", i}, {"tests", Status(200)}})));
  }
  auto early = Corvane({"run", "--workspace", MakeWorkspace("early", many)});
  EXPECT_EQ(early.exit_code, 1);
  Json early_view = Parse(early.out);
  EXPECT_EQ(early_view.Get("results").size(), 100u);
  EXPECT_EQ(early_view.Get("failed").AsNumber(), 1);
}

// A Postman-style collection, as teams bring them over: a login whose test
// script captures a token into the environment, and requests whose
// pre-request scripts add headers and whose tests use chai and the response.
TEST_F(RunCommandTest, ScriptedCollectionRunsWithEveryCheckAndTheTokenRedacted) {
  // The tests below search for this exact text in stdout and in every file of the user data
  // folder.
  const std::string token = "eyJhbGciOiJIUzI1NiJ9.c2NyaXB0ZWQtdG9rZW4.0123456789";
  std::string login_body = R"({"access_token":")" + token + R"(","user":{"id":7,"name":"corvane"}})";
  // The login response is served by /bytes, which gets the content type and the body bytes as
  // lowercase hex.
  std::string login_url = server_->Url("/bytes?ct=application/json&hex=" + base::HexLower(login_body));
  auto scripts = [](std::string pre, std::string tests) {
    return Json::Object({{"preRequest", std::move(pre)}, {"tests", std::move(tests)}});
  };
  // The login request has three pm.test calls plus Status(200), which makes 4 checks. Its script
  // stores the token in the environment and logs it once.
  Json login = Req("login", "로그인", login_url, Json::Object({
      {"method", "POST"},
      {"scripts", scripts("pm.request.headers.add({key: 'X-Client', value: pm.variables.replaceIn('{{client}}-web')});",
                          "pm.test('login answers 200', () => pm.response.to.have.status(200));\n"
                          "const body = pm.response.json();\n"
                          "pm.test('token is a string', () => pm.expect(body.access_token).to.be.a('string'));\n"
                          "pm.test('user', () => pm.expect(body.user).to.deep.equal({id: 7, name: 'corvane'}));\n"
                          "pm.environment.set('authToken', body.access_token);\n"
                          "console.log('logged in with', body.access_token);")},
      {"tests", Status(200)}}));
  // The profile request sends "Bearer {{authToken}}", which only resolves after login's script has
  // run. Its pre-request script adds X-Trace from the environment's client value "web". It has
  // three pm.test calls and no tests field, which makes 3 checks.
  Json profile = Req("profile", "프로필", server_->Url("/echo"), Json::Object({
      {"order", 1},
      {"headers", Json::Array({Json::Object({{"key", "Authorization"}, {"value", "Bearer {{authToken}}"}})})},
      {"scripts", scripts("pm.request.headers.add({key: 'X-Trace', value: 'trace-' + pm.environment.get('client')});",
                          "const echo = pm.response.json();\n"
                          "pm.test('token sent', () => pm.expect(echo.headers.authorization)"
                          ".to.equal('Bearer ' + pm.environment.get('authToken')));\n"
                          "pm.test('trace header', () => pm.expect(echo.headers['x-trace']).to.equal('trace-web'));\n"
                          "pm.test('status', () => pm.response.to.have.status(200));\n"
                          "console.log(pm.response.text());")}}));
  Json environment = Json::Object({{"id", "env-local"}, {"name", "로컬"},
                                   {"values", Json::Array({Json::Object({{"key", "client"}, {"value", "web"}})})}});
  // The last argument turns on scriptsEnabled; without it the saved workspace would not run the
  // scripts.
  std::string folder = MakeWorkspace("scripted", {login, profile}, {environment}, true);

  // Two iterations of two requests give the 4 results expected below. Each request logs once per
  // iteration, which gives the 4 log entries.
  auto run = Corvane({"run", "--workspace", folder, "--environment", "로컬", "--iterations", "2"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  Json view = Parse(run.out);
  ASSERT_EQ(view.Get("results").size(), 4u);
  for (const Json& result : view.Get("results").Items()) {
    EXPECT_EQ(result.Get("error").AsString(), "") << base::WriteJson(result);
    // The expected check counts of 4 for login and 3 for profile follow from the scripts and tests
    // above.
    std::size_t expected_checks = result.Get("requestId").AsString() == "login" ? 4 : 3;
    ASSERT_EQ(result.Get("tests").size(), expected_checks) << base::WriteJson(result.Get("tests"));
    for (const Json& check : result.Get("tests").Items()) EXPECT_TRUE(check.Get("passed").AsBool()) << check.Get("name").AsString();
  }
  EXPECT_EQ(view.Get("logs").size(), 4u);
  // The token printed by console.log appears in the logs as "[REDACTED]".
  EXPECT_NE(base::WriteJson(view.Get("logs")).find("logged in with [REDACTED]"), std::string::npos);

  // The token is recorded nowhere: not in the printed job, not in the private data folder.
  EXPECT_EQ(run.out.find(token), std::string::npos);
  // Every regular file under top_/user is read in full and searched for the token.
  for (const auto& entry : fs::recursive_directory_iterator(top_ + "/user")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find(token), std::string::npos) << entry.path();
  }
}

TEST_F(RunCommandTest, RequestSelectionByIdAndName) {
  // Two requests share a name, and r-four's name is r-three's id. These are the cases where
  // selection by name alone would be ambiguous.
  std::string folder = MakeWorkspace("select", {
      Req("r-one", "같은 이름", server_->Url("/status/200")),
      Req("r-two", "같은 이름", server_->Url("/status/200")),
      Req("r-three", "유일", server_->Url("/status/202")),
      Req("r-four", "r-three", server_->Url("/status/204")),
  });
  auto by_name = Corvane({"run", "--workspace", folder, "--request", "유일"});
  ASSERT_EQ(by_name.exit_code, 0) << by_name.err;
  EXPECT_EQ(Parse(by_name.out).Get("results").Items()[0].Get("status").AsNumber(), 202);
  auto by_id = Corvane({"run", "--workspace", folder, "--request=r-two"});
  ASSERT_EQ(by_id.exit_code, 0) << by_id.err;
  EXPECT_EQ(Parse(by_id.out).Get("results").Items()[0].Get("requestId").AsString(), "r-two");
  // An id wins over a request that has that text as its name.
  auto id_wins = Corvane({"run", "--workspace", folder, "--request", "r-three"});
  ASSERT_EQ(id_wins.exit_code, 0) << id_wins.err;
  EXPECT_EQ(Parse(id_wins.out).Get("results").Items()[0].Get("status").AsNumber(), 202);

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each case must exit 1 with empty stdout and stderr holding exactly {"error": message}.
  // "--timeout 0" and "24h1s" are both rejected, while "24h" is accepted below. The stray
  // positional "extra" yields the same message as a missing --workspace.
  const Case cases[] = {
      {{"--request", "같은 이름"}, "같은 이름이 여러 개입니다. ID를 사용하세요"},
      {{"--request", "없는 요청"}, "지정한 요청/환경이 없습니다"},
      {{"--environment", "없는 환경"}, "지정한 요청/환경이 없습니다"},
      {{"--timeout", "0"}, "timeout은 0~24시간, iterations는 1~100000으로 지정하세요"},
      {{"--iterations", "0"}, "timeout은 0~24시간, iterations는 1~100000으로 지정하세요"},
      {{"--timeout", "24h1s"}, "timeout은 0~24시간, iterations는 1~100000으로 지정하세요"},
      {{"extra"}, "--workspace 폴더를 지정하세요"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"run", "--workspace", folder};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Corvane(args);
    EXPECT_EQ(r.exit_code, 1) << c.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Parse(r.err), Json::Object({{"error", c.message}})) << r.err;
  }
  EXPECT_EQ(Corvane({"run", "--workspace", folder, "--request", "유일", "--timeout", "24h"}).exit_code, 0);
  auto missing = Corvane({"run"});
  EXPECT_EQ(Parse(missing.err), Json::Object({{"error", "--workspace 폴더를 지정하세요"}}));
}

// An unknown option exits 2 and stderr lists the options, including "-stop-on-failure" and the
// Korean text for the workspace folder. "-h" also exits 2, unlike "help" and "--help", which exit
// 0.
TEST_F(RunCommandTest, ParseErrorsExitTwoWithTheOptionList) {
  auto r = Corvane({"run", "-unknown"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("-unknown"), std::string::npos);
  EXPECT_NE(r.err.find("-stop-on-failure"), std::string::npos);
  EXPECT_NE(r.err.find("작업공간 폴더"), std::string::npos);
  EXPECT_EQ(Corvane({"run", "-h"}).exit_code, 2);
}

TEST_F(RunCommandTest, OutputIsEscapedAndValidUtf8) {
  // A body of "<>&" and a stray 0xFF byte.
  std::string folder = MakeWorkspace("escape", {Req("a", "a", server_->Url("/bytes?ct=text/plain&hex=3c3e26ff"))});
  auto r = Corvane({"run", "--workspace", folder});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(base::IsValidUtf8(r.out));
  EXPECT_EQ(r.out.find('<'), std::string::npos);
  EXPECT_NE(r.out.find("\\u003c\\u003e\\u0026\xEF\xBF\xBD"), std::string::npos) << r.out;
}

TEST_F(RunCommandTest, InterruptCancelsTheJob) {
  std::string folder = MakeWorkspace("slow", {Req("a", "a", server_->Url("/slow?ms=200&chunks=100"))});
  // The process starts on construction. The 800 ms sleep lets the slow request begin before SIGINT
  // is sent.
  testing::Process p(CORVANE_EXECUTABLE_PATH, {"run", "--workspace", folder}, Env());
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  auto start = std::chrono::steady_clock::now();
  p.Signal(SIGINT);
  auto r = p.Finish();
  // The process must end within 3 seconds of the signal, with exit code 1 and the cancellation
  // message on stderr.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Parse(r.err), Json::Object({{"error", "실행을 취소했거나 전체 제한 시간을 초과했습니다"}}));
}

TEST_F(RunCommandTest, EachWorkspaceGetsItsOwnPrivateFolder) {
  std::string one = MakeWorkspace("one", {Req("a", "a", server_->Url("/status/200"))});
  std::string two = MakeWorkspace("two", {Req("a", "a", server_->Url("/status/200"))});
  ASSERT_EQ(Corvane({"run", "--workspace", one}).exit_code, 0);
  ASSERT_EQ(Corvane({"run", "--workspace", two}).exit_code, 0);
  for (const auto& folder : {one, two}) {
    // The CLI's private folder for a workspace is user/cli/ followed by the first 16 hex
    // characters of the SHA-256 of the folder path. Two folders therefore get two separate history
    // files.
    std::string hash = base::Sha256Hex(folder).substr(0, 16);
    EXPECT_TRUE(fs::exists(top_ + "/user/cli/" + hash + "/history.json")) << folder;
  }
  EXPECT_FALSE(fs::exists(top_ + "/user/recovery.json")) << "the desktop's recovery file is never touched";
}

// The texts users and scripts read: the usage text line for line, the
// version object, and what becomes of arguments that name no command.
TEST_F(RunCommandTest, HelpVersionAndArgumentsThatAreNoCommand) {
  // The help text is compared byte for byte, for both "help" and "--help".
  const std::string usage =
      "Corvane native commands\n"
      "  run --workspace <folder> [--request <id/name>] [--environment <id/name>] [--iterations 1] [--stop-on-failure]\n"
      "  docs --workspace <folder> --output <new-folder>\n"
      "  mock --workspace <folder> [--port 0]\n"
      "  serve --root <folder> [--host 127.0.0.1] [--port 5311]\n"
      "  rpc --method get_state [--params '{}'] [--no-start]\n"
      "  maintenance [--data-dir <desktop-user-data>]\n"
      "  mcp [--data-dir <desktop-user-data>]\n"
      "All commands accept --data-dir. Scripts follow the saved workspace opt-in setting.\n"
      "run/docs print JSON. mock/serve print startup JSON and stay running until stopped.\n"
      "MCP uses newline-delimited JSON-RPC on stdin/stdout, with no discovery-time app launch.\n";
  for (const char* help : {"help", "--help"}) {
    auto r = Corvane({help});
    EXPECT_EQ(r.exit_code, 0) << help;
    EXPECT_EQ(r.out, usage) << help;
  }
  auto version = Corvane({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  // The version is printed as one line of compact JSON.
  EXPECT_EQ(version.out, "{\"name\":\"Corvane\",\"version\":\"1.2.2\"}\n");
  // Not commands (matched exactly, case-sensitive): the desktop window's turn,
  // which this build answers with its own message.
  for (const char* other : {"/some/file.yaml", "RUN", "-run", "runs"}) {
    auto r = Corvane({other, "--workspace", top_});
    EXPECT_EQ(r.exit_code, 1) << other;
    EXPECT_NE(r.err.find("데스크톱"), std::string::npos) << other << ": " << r.err;
  }
}

}  // namespace
}  // namespace corvane
