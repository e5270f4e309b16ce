// The bridge server and client in one process, with a real core behind them.
#include "bridge/bridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <regex>

#include "app/test_support.h"
#include "base/json_reader.h"
#include "bridge/client.h"
#include "server/test_client.h"
#include "platform/os.h"
#include "testing/temp_dir.h"

namespace corvane::bridge {
namespace {

using base::Json;

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core_ = app::OpenCore(app::TestOptions(dir_.Path("core")));
    ASSERT_TRUE(core_);
  }

  // Returns null after recording a failure, so each caller asserts the result before using it.
  std::unique_ptr<Server> StartServer(WindowHooks hooks = {}) {
    auto started = Server::Start(root_, *core_, std::move(hooks));
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    return started ? std::move(*started) : nullptr;
  }

  // Goes through the full client path: reads native-bridge.json under root_, checks the pid, then
  // posts.
  base::Result<Json> Call(std::string_view method, const Json& params = Json()) {
    return Request(base::Context::Background(), root_, method, params);
  }

  // dir_ must stay declared before root_, whose initializer calls dir_.Path, because members
  // initialize in declaration order.
  testing::TempDir dir_{"corvane-bridge"};
  std::string root_ = dir_.Path("data");
  std::unique_ptr<app::App> core_;
};

TEST_F(BridgeTest, PublishesItsRecordAndAnswersCoreMethods) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  const std::string text = dir_.Read("data/native-bridge.json");
  // The keys in the record's own order, no line feed.
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\{"url":"http://127\.0\.0\.1:[0-9]+","token":"[0-9a-f]{64}","pid":[0-9]+,"version":"[0-9.]+"\})")))
      << text;
  struct stat st{};
  ASSERT_EQ(::stat(dir_.Path("data/native-bridge.json").c_str(), &st), 0);
  // The mask keeps only the permission bits and drops the file-type bits, so 0100600 becomes 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(root_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto state = Call("get_state");
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_TRUE(state->Get("workspace").IsObject());
  // The core's own error text comes back as the call's error.
  auto unknown = Call("no_such_method");
  ASSERT_FALSE(unknown);
  auto direct = core_->Call(base::Context::Background(), "no_such_method", Json::Object());
  ASSERT_FALSE(direct);
  EXPECT_EQ(unknown.error().message, direct.error().message);

  auto status = Call("__kiv_status");
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->Get("product").AsString(), "corvane");
  EXPECT_EQ(status->Get("pid").AsNumber(), ::getpid());
  EXPECT_TRUE(status->Get("ready").AsBool());
  EXPECT_FALSE(status->Get("executable").AsString().empty());
}

// Each hook is a test double. visible returning false shows that the status reads the hook rather
// than a default.
TEST_F(BridgeTest, WindowMethodsGoThroughTheHooks) {
  std::atomic<int> shown = 0;
  std::atomic<bool> accept = false;
  WindowHooks hooks;
  hooks.show = [&] { ++shown; };
  hooks.prepare_quit = [&](const base::Context&) -> base::Result<bool> { return accept.load(); };
  hooks.visible = [] { return false; };
  hooks.shell = [](const base::Context&, std::string_view method, const Json&, bool& handled) -> base::Result<Json> {
    handled = method == "copy_text";
    return Json("copied");
  };
  auto server = StartServer(std::move(hooks));
  ASSERT_TRUE(server);

  ASSERT_TRUE(Call("__kiv_show"));
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(Call("__kiv_status")->Get("visible").AsBool());
  // A refusal from prepare_quit comes back as accepted false, not as an error.
  EXPECT_EQ(Call("__kiv_prepare_maintenance")->Get("accepted"), Json(false));
  accept = true;
  EXPECT_EQ(Call("__kiv_prepare_maintenance")->Get("accepted"), Json(true));
  EXPECT_EQ(*Call("copy_text"), Json("copied"));
  // state_revision leaves handled false, so the shell's "copied" is dropped and the core answers.
  EXPECT_TRUE(Call("state_revision"));  // not the shell's: reaches the core
}

TEST_F(BridgeTest, RefusesCallsWithoutTheTokenOrFromAPage) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  const Info& info = server->info();
  const int port = std::stoi(info.url.substr(info.url.rfind(':') + 1));
  const std::string body = R"({"method":"state_revision","params":null})";
  // Raw HTTP is used instead of the client, so that headers and paths the client never sends can
  // be tried.
  auto post = [&](std::string_view path, std::string_view extra_headers, std::string_view payload) {
    std::string request = "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                          std::string(extra_headers) + "Content-Length: " + std::to_string(payload.size()) +
                          "\r\nConnection: close\r\n\r\n" + std::string(payload);
    return server::testing::Exchange("127.0.0.1", port, request);
  };
  const std::string bearer = "Authorization: Bearer " + info.token + "\r\n";
  struct Case {
    const char* name;
    std::string path;
    std::string headers;
    std::string payload;
    int status;
    std::string text;  // the start of the body
  };
  // The token is accepted with or without the Bearer prefix. Any Origin header turns an otherwise
  // valid call into 401, whatever its value.
  const Case cases[] = {
      {"bearer token", "/rpc", bearer, body, 200, "{\"result\":{\"generation\":"},
      {"bare token", "/rpc", "Authorization: " + info.token + "\r\n", body, 200, "{\"result\":"},
      {"no token", "/rpc", "", body, 401, "Unauthorized\n"},
      {"wrong token", "/rpc", "Authorization: Bearer " + std::string(64, '0') + "\r\n", body, 401, "Unauthorized\n"},
      {"any origin", "/rpc", bearer + "Origin: http://127.0.0.1\r\n", body, 401, "Unauthorized\n"},
      {"other path", "/rpc/x", bearer, body, 401, "Unauthorized\n"},
      {"not json", "/rpc", bearer, "{", 400, "Invalid request\n"},
      {"params not an object", "/rpc", bearer, R"({"method":"get_state","params":[1]})", 400, "Invalid request\n"},
      {"not an object", "/rpc", bearer, "[]", 400, "Invalid request\n"},
  };
  for (const Case& c : cases) {
    auto answer = post(c.path, c.headers, c.payload);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_TRUE(answer->body.starts_with(c.text)) << c.name << ": " << answer->body;
    // Every answer, refusals included, must carry both headers.
    EXPECT_EQ(answer->headers.Get("Cache-Control"), "no-store") << c.name;
    EXPECT_EQ(answer->headers.Get("X-Content-Type-Options"), "nosniff") << c.name;
  }
  // A GET is refused even with a valid token: only POST to /rpc is served.
  auto get = server::testing::Exchange(
      "127.0.0.1", port, "GET /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bearer + "Connection: close\r\n\r\n");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 401);
}

TEST_F(BridgeTest, OneInstanceAFolderAndCloseRemovesOnlyItsOwnRecord) {
  auto first = StartServer();
  ASSERT_TRUE(first);
  // A second server on the same folder fails while the first still answers there.
  auto second = Server::Start(root_, *core_, {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, kAlreadyRunning);

  first->Close();
  // With the record removed, the client turns the missing file into the unavailable code rather
  // than trying a connection.
  EXPECT_NE(::access(dir_.Path("data/native-bridge.json").c_str(), F_OK), 0);
  auto gone = Call("get_state");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(Unavailable(gone.error())) << gone.error().message;

  // A record already replaced by a newer instance stays when the older closes.
  auto older = StartServer();
  ASSERT_TRUE(older);
  std::string newer = dir_.Read("data/native-bridge.json");
  // Swapping in another token makes the file belong to someone else, so Close must leave it in
  // place.
  newer.replace(newer.find(older->info().token), 64, std::string(64, 'a'));
  ASSERT_TRUE(platform::WriteFileAtomic(dir_.Path("data/native-bridge.json"), newer));
  older->Close();
  EXPECT_EQ(dir_.Read("data/native-bridge.json"), newer);
}

TEST_F(BridgeTest, CancellingTheCallerEndsTheCallOnBothSides) {
  std::atomic<bool> ended = false;
  WindowHooks hooks;
  hooks.shell = [&](const base::Context& context, std::string_view method, const Json&,
                    bool& handled) -> base::Result<Json> {
    handled = method == "wait";
    if (!handled) return Json();
    context.WaitFor(std::chrono::minutes(5));
    ended = true;
    return Json(true);
  };
  auto server = StartServer(std::move(hooks));
  ASSERT_TRUE(server);
  // This is a cancellable child of Background. The canceller thread gets its own copy and cancels
  // it after 300 ms.
  base::Context context = base::Context::WithCancel(base::Context::Background());
  std::thread canceller([context] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    context.Cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto answer = Request(context, root_, "wait");
  canceller.join();
  ASSERT_FALSE(answer);
  // The client returns the context's own end message, not a transport error, because Post checks
  // Done before anything else.
  EXPECT_EQ(answer.error().message, context.EndMessage());
  // 30 s is far below both the shell's five-minute wait and the 90 s call limit, so passing shows
  // that cancellation ended the call.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  server->Close();  // waits for the handler, whose context ended with the connection
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace corvane::bridge
