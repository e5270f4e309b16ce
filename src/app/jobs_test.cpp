/*
 * Exercises the app's job methods end to end against one local test server shared by the whole
 * suite. Each test builds a fresh App over a temporary private root and replaces the workspace's
 * requests through a single batch dispatch. It then starts a run by RPC and waits on the returned
 * job id. The tests cover request order and iterations, parameter checks, stop-on-failure,
 * scrubbing of private values from everything recorded, rewriting of state files, cancelling,
 * eviction of finished jobs, the concurrency limit and Close. A second suite uses a credential
 * store whose reads stall, to show that Close joins a job thread still running past its deadline.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <atomic>
#include <thread>

#include "app/app.h"
#include "app/test_support.h"
#include "base/crypto.h"
#include "platform/os.h"
#include "base/json_reader.h"
#include "httprunner/test_server.h"
#include "platform/credential_store_memory.h"
#include "testing/temp_dir.h"

namespace corvane::app {
namespace {

using httprunner::testing::TestServer;

class JobsTest : public ::testing::Test {
 protected:
  // Clears both spellings of the proxy variable before any App exists, then starts the one
  // TestServer every test of the suite shares; it lives until TearDownTestSuite deletes it.
  static void SetUpTestSuite() {
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    server_ = new TestServer();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Each test gets its own App over root_. If App::New fails, the fatal assertion stops SetUp and
  // the test body is not run.
  void SetUp() override {
    auto made = App::New(TestOptions(root_));
    ASSERT_TRUE(made);
    app_ = std::move(*made);
  }
  // The app is dropped here, while dir_ and the folder the app writes into still exist.
  void TearDown() override { app_.reset(); }

  base::Result<Json> Call(std::string_view method, const Json& params) { return CallCore(*app_, method, params); }
  Json MustCall(std::string_view method, const Json& params) { return MustCallCore(*app_, method, params); }
  // Replaces the workspace's requests with these (each gets the defaults of a new request).
  void SetRequests(std::vector<Json> requests, Json extra_commands = Json::Array()) {
    // One batch is built in a fixed order: a remove_request for each current request, then
    // extra_commands, then an add_request per new request. The workspace therefore changes in a
    // single dispatch.
    std::vector<Json> commands;
    for (const auto& r : MustCall("get_state", Json()).Get("workspace").Get("requests").Items()) {
      commands.push_back(Json::Object({{"type", "remove_request"}, {"args", Json::Object({{"id", r.Get("id")}})}}));
    }
    for (const auto& c : extra_commands.Items()) commands.push_back(c);
    for (auto& r : requests) {
      commands.push_back(Json::Object({{"type", "add_request"}, {"args", Json::Object({{"request", r}})}}));
    }
    MustCall("dispatch", Json::Object({{"command", Json::Object({{"type", "batch"}, {"commands", Json::Array(commands)}})}}));
  }
  // Starts a job through `method` and blocks for up to 30 seconds on its id. A failed wait records
  // a non-fatal failure carrying its message and returns an empty Json, so the caller's own checks
  // then fail.
  Json RunAndWait(std::string_view method, Json params) {
    Json started = MustCall(method, params);
    auto view = app_->Wait(base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(30)),
                           started.Get("id").AsString());
    EXPECT_TRUE(view) << (view ? "" : view.error().message);
    return view ? *view : Json();
  }
  // Uses the id as both id and name. Each member of `extra` is layered on with With, so a key such
  // as url given in extra replaces the base value.
  static Json Req(std::string id, std::string url, Json extra = Json::Object()) {
    Json r = Json::Object({{"id", id}, {"name", id}, {"url", url}});
    for (const auto& [k, v] : extra.Members()) r = r.With(k, v);
    return r;
  }
  // A tests array holding a single status check that expects `code`.
  static Json StatusCheck(int code) { return Json::Array({Json::Object({{"type", "status"}, {"expected", code}})}); }

  static TestServer* server_;
  testing::TempDir dir_{"corvane-jobs"};
  // dir_ is declared before root_, so the temporary folder already exists when root_ copies its
  // path.
  std::string root_ = dir_.path();
  std::unique_ptr<App> app_;
};

TestServer* JobsTest::server_ = nullptr;

TEST_F(JobsTest, CollectionRunsInOrderWithIterationsAndFeedsExtractedValues) {
  // Run order comes from the order field, not from insertion: first (0) runs before second and
  // third (both 1), and the expected order shows the two order-1 requests keeping the order they
  // were added in.
  SetRequests({
      Req("second", server_->Url("/echo?n={{productName}}"),
          Json::Object({{"order", 1},
                        {"tests", Json::Array({Json::Object({{"type", "jsonEquals"}, {"path", "$.target"}, {"expected", "/echo?n=corvane"}})})}})),
      Req("third", server_->Url("/status/204"), Json::Object({{"order", 1}})),
      Req("first", server_->Url("/json"),
          Json::Object({{"order", 0}, {"extract", Json::Array({Json::Object({{"path", "$.name"}, {"variable", "productName"}})})}})),
  });
  // 2 iterations of 3 requests give a total of 6, and every one of them completes.
  Json view = RunAndWait("start_collection", Json::Object({{"iterations", 2}}));
  EXPECT_EQ(view.Get("status").AsString(), "done");
  EXPECT_EQ(view.Get("total").AsNumber(), 6);
  EXPECT_EQ(view.Get("completed").AsNumber(), 6);
  ASSERT_EQ(view.Get("results").size(), 6u);
  std::vector<std::string> order;
  for (const auto& r : view.Get("results").Items()) order.push_back(r.Get("requestId").AsString());
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third", "first", "second", "third"}));
  // Index 1 is the first run of second. Its jsonEquals check passes only if productName, extracted
  // from first's $.name, was substituted into the URL, giving the echoed target /echo?n=corvane.
  const Json& second = view.Get("results").Items()[1];
  EXPECT_EQ(second.Get("error").AsString(), "");
  ASSERT_EQ(second.Get("tests").size(), 1u);
  EXPECT_TRUE(second.Get("tests").Items()[0].Get("passed").AsBool()) << base::WriteJson(second);

  // The run history holds the newest first, and get_response returns a whole entry.
  Json state = MustCall("get_state", Json());
  // History gets one entry per result, so 6 here.
  ASSERT_EQ(state.Get("history").size(), 6u);
  // Newest first: the last entry written was third in the second iteration.
  EXPECT_EQ(state.Get("history").Items()[0].Get("requestId").AsString(), "third");
  EXPECT_EQ(state.Get("history").Items()[0].Get("error"), Json(""));
  // The history entry's id fetches the full stored response; third hit /status/204, so the status
  // is 204.
  Json full = MustCall("get_response", Json::Object({{"id", state.Get("history").Items()[0].Get("id")}}));
  EXPECT_EQ(full.Get("status").AsNumber(), 204);
}

TEST_F(JobsTest, IterationsAreCheckedAndDefaulted) {
  SetRequests({Req("a", server_->Url("/status/200"))});
  // Zero, an absent value and a non-number string all fall back to one iteration, so total is 1
  // for the single request.
  for (Json iterations : {Json(0), Json(), Json("5")}) {
    Json params = Json::Object({{"requestId", "a"}});
    if (!iterations.IsNull()) params = params.With("iterations", iterations);
    EXPECT_EQ(RunAndWait("start_request", params).Get("total").AsNumber(), 1) << base::WriteJson(iterations);
  }
  // A fraction, a negative number and a value above 100000 are refused at start with the same
  // range message, and no job starts.
  for (Json bad : {Json(2.5), Json(-1), Json(100001)}) {
    auto r = Call("start_request", Json::Object({{"requestId", "a"}, {"iterations", bad}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "반복 횟수는 1~100000의 정수여야 합니다");
  }
  // An unknown requestId leaves nothing to run, so the start itself fails.
  auto none = Call("start_request", Json::Object({{"requestId", "missing"}}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "실행할 요청이 없습니다");
}

TEST_F(JobsTest, StopOnFailureEndsTheRunAfterTheFailingRequest) {
  // The order-0 request answers 500 against an expected 200. With stopOnFailure the job ends
  // failed after that one result; the same collection without the flag runs both requests and ends
  // done.
  SetRequests({Req("bad", server_->Url("/status/500"), Json::Object({{"tests", StatusCheck(200)}})),
               Req("after", server_->Url("/status/200"), Json::Object({{"order", 1}}))});
  Json stopped = RunAndWait("start_collection", Json::Object({{"stopOnFailure", true}}));
  EXPECT_EQ(stopped.Get("status").AsString(), "failed");
  EXPECT_EQ(stopped.Get("error").AsString(), "검사 실패로 실행을 멈췄습니다");
  EXPECT_EQ(stopped.Get("completed").AsNumber(), 1);
  Json ran = RunAndWait("start_collection", Json::Object());
  EXPECT_EQ(ran.Get("status").AsString(), "done");
  EXPECT_EQ(ran.Get("completed").AsNumber(), 2);
}

TEST_F(JobsTest, UnknownEnvironmentFailsEachRequestAsItsOwnResult) {
  SetRequests({Req("a", server_->Url("/status/200")), Req("b", server_->Url("/status/200"))});
  // A missing environment does not fail the job. Each request gets its own result carrying the
  // environment error and a non-empty startedAt, and the job still ends done.
  Json view = RunAndWait("start_collection", Json::Object({{"environmentId", "nope"}}));
  EXPECT_EQ(view.Get("status").AsString(), "done");
  ASSERT_EQ(view.Get("results").size(), 2u);
  for (const auto& r : view.Get("results").Items()) {
    EXPECT_EQ(r.Get("error").AsString(), "선택한 환경이 없습니다");
    EXPECT_FALSE(r.Get("startedAt").AsString().empty());
  }
}

TEST_F(JobsTest, PrivateValuesNeverReachWhatIsRecorded) {
  // A vault value sent in a header comes back in the echoed body; a token the
  // server hands out under a private name is learned and scrubbed too, while
  // its extraction still feeds the next request.
  std::string token_body = R"({"access_token":"learned-token-123","note":"x"})";
  // send puts the vault value into a header that /echo reflects back. issue returns token_body,
  // hex-encoded into its URL, and extracts tok from it. use sends tok in its query.
  SetRequests({
      Req("send", server_->Url("/echo"),
          Json::Object({{"headers", Json::Array({Json::Object({{"key", "X-Custom"}, {"value", "Bearer {{apiSecret}}"}})})}})),
      Req("issue", server_->Url("/bytes?ct=application/json&hex=" + base::HexLower(token_body)),
          Json::Object({{"order", 1},
                        {"extract", Json::Array({Json::Object({{"path", "$.access_token"}, {"variable", "tok"}})})}})),
      Req("use", server_->Url("/echo?t={{tok}}"), Json::Object({{"order", 2}})),
  });
  // The secret is stored only after the requests exist but before the run, so resolving apiSecret
  // reads this value.
  MustCall("set_secret", Json::Object({{"key", "apiSecret"}, {"value", "vault-secret-value"}}));
  Json view = RunAndWait("start_collection", Json::Object());
  ASSERT_EQ(view.Get("status").AsString(), "done");
  Json state = MustCall("get_state", Json());
  // everything gathers the job view, the state, every full response, and then every regular file
  // under both folders. A leak into any of these makes the searches below find it.
  std::string everything = base::WriteJson(view) + base::WriteJson(state);
  for (const auto& entry : state.Get("history").Items()) {
    everything += base::WriteJson(MustCall("get_response", Json::Object({{"id", entry.Get("id")}})));
  }
  // Every file of the private data folder and of the saved workspace folder.
  MustCall("save_workspace", Json::Object({{"directory", root_ + "-workspace"}}));
  for (const auto& dir : {root_, root_ + "-workspace"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      // Each file is read with a cap of 1 << 26 bytes (64 MiB).
      if (entry.is_regular_file()) everything += *platform::ReadFile(entry.path().string(), 1 << 26);
    }
  }
  // The saved workspace folder lies beside dir_, not inside it, so the test removes it itself.
  std::filesystem::remove_all(root_ + "-workspace");
  EXPECT_EQ(everything.find("vault-secret-value"), std::string::npos);
  EXPECT_EQ(everything.find("learned-token-123"), std::string::npos);
  // The marker must appear somewhere, so the two absence checks cannot pass merely because nothing
  // was recorded.
  EXPECT_NE(everything.find("[REDACTED]"), std::string::npos);
  // The third request did send the learned token (its echoed target is scrubbed, not empty).
  const Json& use = view.Get("results").Items()[2];
  EXPECT_EQ(use.Get("status").AsNumber(), 200);
  EXPECT_NE(use.Get("url").AsString().find("[REDACTED]"), std::string::npos) << use.Get("url").AsString();
}

TEST_F(JobsTest, PastThePrivateValueLimitNothingFromTheResponseIsKept) {
  // 2001 distinct values under a private name break the 2000-value bound.
  // Checks on values at both ends: whichever value the walk could not keep,
  // one of them shows it.
  std::vector<Json> checks;
  // Values at indexes 0, 1, 1999 and 2000 cover both ends of the 2001 values.
  for (const char* path : {"$[0].copy", "$[1].copy", "$[1999].copy", "$[2000].copy"}) {
    checks.push_back(Json::Object({{"type", "jsonEquals"}, {"path", path}, {"expected", "x"}}));
  }
  SetRequests({Req("many", server_->Url("/tokens?n=2001"), Json::Object({{"tests", Json::Array(checks)}}))});
  Json view = RunAndWait("start_request", Json::Object({{"requestId", "many"}}));
  ASSERT_EQ(view.Get("results").size(), 1u);
  const Json& result = view.Get("results").Items()[0];
  // Crossing the bound gives the result an error naming the 1 MiB / 2000-value limit, and the body
  // is replaced by a fixed placeholder.
  EXPECT_EQ(result.Get("error").AsString(), "한 실행의 개인 비밀값은 합계 1MiB·2000개까지 보관합니다. 실행을 나누어 주세요");
  EXPECT_EQ(result.Get("body").AsString(), "[개인 비밀값 보관 제한으로 응답 본문을 기록하지 않았습니다]");
  // history.json is read straight from disk (cap 1 << 24 bytes), so the absence is also checked in
  // what was persisted.
  std::string everything = base::WriteJson(view) + *platform::ReadFile(root_ + "/history.json", 1 << 24);
  EXPECT_EQ(everything.find("private-token-value-"), std::string::npos) << base::WriteJson(result);
}

// After a first run has written recovery.json, five more runs of an unchanged document must leave
// the same inode; replacing the file would give it a new st_ino.
TEST_F(JobsTest, UnchangedStateFilesAreNotRewrittenAfterEachRequest) {
  SetRequests({Req("a", server_->Url("/status/200"))});
  RunAndWait("start_request", Json::Object({{"requestId", "a"}}));
  struct stat before {};
  ASSERT_EQ(::stat((root_ + "/recovery.json").c_str(), &before), 0);
  RunAndWait("start_request", Json::Object({{"requestId", "a"}, {"iterations", 5}}));
  struct stat after {};
  ASSERT_EQ(::stat((root_ + "/recovery.json").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "recovery.json was replaced although the document did not change";
}

TEST_F(JobsTest, CancelDuringTheLastRequestEndsCancelled) {
  SetRequests({Req("fast", server_->Url("/status/200")),
               Req("slow", server_->Url("/slow?ms=100&chunks=100"), Json::Object({{"order", 1}}))});
  std::string id = MustCall("start_collection", Json::Object()).Get("id").AsString();
  // Polls get_job up to 100 times, 20 ms apart (about 2 s), until the fast request has completed.
  // The extra 200 ms lets the slow request get under way before the cancel.
  for (int i = 0; i < 100; ++i) {
    if (MustCall("get_job", Json::Object({{"id", id}})).Get("completed").AsNumber() == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  MustCall("cancel_job", Json::Object({{"id", id}}));
  auto view = app_->Wait(base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(5)), id);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->Get("status").AsString(), "cancelled");
  // The request that was under way when cancelled still counts: completed is 2 while the status is
  // cancelled.
  EXPECT_EQ(view->Get("completed").AsNumber(), 2);
}

TEST_F(JobsTest, OlderFinishedJobsAreEvictedAndStaySafeToWaitOn) {
  SetRequests({Req("a", server_->Url("/status/200"))});
  // The first job is waited on without a timeout; it finishes because /status/200 answers at once.
  std::string first = MustCall("start_request", Json::Object({{"requestId", "a"}})).Get("id").AsString();
  auto finished = app_->Wait(base::Context::Background(), first);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->Get("status").AsString(), "done");
  // 24 more finished jobs push the first out: the state lists 24 jobs, and both Wait and get_job
  // on the evicted id return their not-found errors instead of hanging.
  for (int i = 0; i < 24; ++i) RunAndWait("start_request", Json::Object({{"requestId", "a"}}));
  Json state = MustCall("get_state", Json());
  EXPECT_EQ(state.Get("jobs").size(), 24u);
  auto gone = app_->Wait(base::Context::Background(), first);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "실행을 찾지 못했습니다");
  EXPECT_EQ(Call("get_job", Json::Object({{"id", first}})).error().message, "실행 기록이 없습니다");
}

TEST_F(JobsTest, CancelLimitsAndClose) {
  SetRequests({Req("slow", server_->Url("/slow?ms=100&chunks=100"))});
  std::vector<std::string> ids;
  // Four slow jobs fill the concurrency limit, so a fifth start is refused with the limit message.
  for (int i = 0; i < 4; ++i) ids.push_back(MustCall("start_request", Json::Object({{"requestId", "slow"}})).Get("id").AsString());
  auto fifth = Call("start_request", Json::Object({{"requestId", "slow"}}));
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error().message, "동시 실행은 최대 4개입니다");

  // Cancelling an id that is already ending or ended still answers true; only an unknown id
  // answers false.
  EXPECT_EQ(MustCall("cancel_job", Json::Object({{"id", ids[0]}})), Json::Object({{"cancelled", true}}));
  auto ended = app_->Wait(base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(5)), ids[0]);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->Get("status").AsString(), "cancelled");
  EXPECT_EQ(MustCall("cancel_job", Json::Object({{"id", ids[0]}})), Json::Object({{"cancelled", true}}));
  EXPECT_EQ(MustCall("cancel_job", Json::Object({{"id", "unknown"}})), Json::Object({{"cancelled", false}}));
  // With ids[0] ended, one slot is free again, so a start succeeds.
  EXPECT_TRUE(Call("start_request", Json::Object({{"requestId", "slow"}})));

  // A request job has no socket, so send_socket on its id fails.
  auto socket = Call("send_socket", Json::Object({{"id", ids[1]}, {"message", "hi"}}));
  ASSERT_FALSE(socket);
  EXPECT_EQ(socket.error().message, "실행 중인 소켓이 없습니다");
  auto unknown = app_->Wait(base::Context::Background(), "unknown");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "실행을 찾지 못했습니다");

  // Closing cancels what still runs, within its deadline.
  auto start = std::chrono::steady_clock::now();
  // Close must cancel the jobs still running and return within 4 seconds. Afterwards get_job still
  // answers and shows ids[1] cancelled, while a new start is refused with the closing message.
  app_->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  Json view = MustCall("get_job", Json::Object({{"id", ids[1]}}));
  EXPECT_EQ(view.Get("status").AsString(), "cancelled");
  auto after = Call("start_request", Json::Object({{"requestId", "slow"}}));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message, "앱이 종료 중입니다");
  EXPECT_EQ(Call("get_job", Json::Object({{"id", "zzz"}})).error().message, "실행 기록이 없습니다");
}

// A credential store whose reads take a while and ignore cancellation, as a
// system store waiting on a locked keyring may. It stands in for the real
// store because that one cannot be made to hang on purpose.
class StallingStore final : public platform::CredentialStore {
 public:
  // Polled and checked from the test thread while a job thread changes them, hence atomic.
  std::atomic<int> reads_started{0};
  std::atomic<int> reads_finished{0};

 protected:
  // Each read sleeps 4.5 s whatever the context says, which is longer than the 3 s Close waits,
  // and then returns a fixed value.
  base::Result<std::string> DoRead(const base::Context&, std::string_view, std::string_view) override {
    reads_started++;
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    reads_finished++;
    return std::string("value");
  }
  // Writes and deletes succeed at once, so set_secret never stalls.
  base::Status DoWrite(const base::Context&, std::string_view, std::string_view, std::string_view) override {
    return base::Ok();
  }
  base::Status DoDelete(const base::Context&, std::string_view, std::string_view) override { return base::Ok(); }
};

// Close waits its 3 seconds for cancelled jobs and persists; a job still
// running past that is joined before Close returns, so nothing of the core
// runs after its owner has moved on (a process may exit right after Close).
TEST(JobThreadsTest, CloseJoinsAJobThatOutlivesTheDeadline) {
  testing::TempDir dir("corvane-jobs");  // outlives the app
  std::string root = dir.path();
  auto store = std::make_shared<StallingStore>();
  // Options are built by hand so that the stalling store replaces the default one and every secret
  // read goes through DoRead.
  auto app = std::move(*App::New(Options{.private_root = root, .credential_store = store}));
  auto ctx = base::Context::Background();
  ASSERT_TRUE(app->Call(ctx, "set_secret", Json::Object({{"key", "token"}, {"value", "v"}})));
  // The loop waits until the job's thread is inside a stalled read before Close is called.
  std::string id = app->Call(ctx, "start_collection", Json::Object())->Get("id").AsString();
  while (store->reads_started == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  auto start = std::chrono::steady_clock::now();
  app->Close();
  auto took = std::chrono::steady_clock::now() - start;
  // A count of 1 means Close returned only after the stalled read came back; the read itself takes
  // 4.5 s.
  EXPECT_EQ(store->reads_finished, 1) << "a job thread was still running after Close";
  // Close spent at least its 3-second wait before joining.
  EXPECT_GE(took, std::chrono::seconds(3));
  // The recovery file was written at the deadline, not held back by the job.
  Json view = *app->Call(ctx, "get_job", Json::Object({{"id", id}}));
  EXPECT_EQ(view.Get("status").AsString(), "cancelled");
  // The app goes before dir, which was declared first.
  app.reset();
}

}  // namespace
}  // namespace corvane::app
