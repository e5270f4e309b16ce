// The execution pipeline through the core's methods, against a real HTTP
// server on loopback (tests/servers/http_server.py).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "app/app.h"
#include "app/test_support.h"
#include "base/crypto.h"
#include "platform/os.h"
#include "base/json_reader.h"
#include "httprunner/test_server.h"
#include "testing/temp_dir.h"
#include "platform/credential_store.h"

namespace corvane::app {
namespace {

using httprunner::testing::TestServer;
using namespace std::chrono_literals;

// A credential store in memory whose reads, once armed, wait until their
// context ends, as a keyring prompt would. It stands in for the Secret
// Service: a real keyring cannot be made to hang on cue here.
class SlowStore final : public platform::CredentialStore {
 public:
  // Reads from the n-th on (1-based, counted from now) wait for their context.
  void BlockFromRead(int n) {
    std::lock_guard lock(mu_);
    reads_ = 0;
    block_from_ = n;
  }
  // Waits until a read is blocked.
  bool WaitBlocked() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [this] { return blocked_.load(); });
  }

 protected:
  base::Result<std::string> DoRead(const base::Context& context, std::string_view service,
                                   std::string_view user) override {
    {
      std::lock_guard lock(mu_);
      ++reads_;
      if (block_from_ > 0 && reads_ >= block_from_) {
        blocked_ = true;
        cv_.notify_all();
      }
    }
    if (blocked_) {
      context.WaitFor(30s);
      return base::Fail(std::string(platform::kCredentialCancelledMessage), std::string(platform::kCredentialCancelled));
    }
    std::lock_guard lock(mu_);
    auto it = entries_.find(std::string(service) + ":" + std::string(user));
    if (it == entries_.end()) {
      return base::Fail(std::string(platform::kCredentialNotFoundMessage), std::string(platform::kCredentialNotFound));
    }
    return it->second;
  }
  base::Status DoWrite(const base::Context&, std::string_view service, std::string_view user,
                       std::string_view value) override {
    std::lock_guard lock(mu_);
    entries_[std::string(service) + ":" + std::string(user)] = std::string(value);
    return base::Ok();
  }
  base::Status DoDelete(const base::Context&, std::string_view, std::string_view) override { return base::Ok(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> entries_;
  int reads_ = 0;
  int block_from_ = 0;
  std::atomic<bool> blocked_ = false;
};

class ExecutionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    server_ = new TestServer();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    store_ = std::make_shared<SlowStore>();
    auto made = App::New(Options{.private_root = root_, .credential_store = store_});
    ASSERT_TRUE(made);
    app_ = std::move(*made);
  }
  void TearDown() override { app_.reset(); }

  Json MustCall(std::string_view method, const Json& params) { return MustCallCore(*app_, method, params); }
  // Replaces the workspace's requests with these, run in the given order.
  void SetRequests(std::vector<Json> requests) {
    std::vector<Json> commands;
    for (const auto& r : MustCall("get_state", Json()).Get("workspace").Get("requests").Items()) {
      commands.push_back(Json::Object({{"type", "remove_request"}, {"args", Json::Object({{"id", r.Get("id")}})}}));
    }
    int order = 0;
    for (auto& r : requests) {
      r = r.With("order", order++);
      commands.push_back(Json::Object({{"type", "add_request"}, {"args", Json::Object({{"request", r}})}}));
    }
    MustCall("dispatch",
             Json::Object({{"command", Json::Object({{"type", "batch"}, {"commands", Json::Array(commands)}})}}));
  }
  Json RunCollection() {
    Json started = MustCall("start_collection", Json::Object());
    auto view = app_->Wait(base::Context::WithTimeout(base::Context::Background(), 60s), started.Get("id").AsString());
    EXPECT_TRUE(view) << (view ? "" : view.error().message);
    return view ? *view : Json();
  }
  // Everything a run leaves behind: the job view, the state, every full
  // history entry and every file of the private data folder.
  std::string Recorded(const Json& view) {
    Json state = MustCall("get_state", Json());
    std::string all = base::WriteJson(view) + base::WriteJson(state);
    for (const auto& entry : state.Get("history").Items()) {
      Json full = MustCall("get_response", Json::Object({{"id", entry.Get("id")}}));
      all += base::WriteJson(full);
      if (auto bytes = base::Base64Decode(full.Get("bodyBase64").AsString())) all += *bytes;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      if (entry.is_regular_file()) all += *platform::ReadFile(entry.path().string(), 1 << 26);
    }
    return all;
  }
  static Json Req(std::string id, std::string url, Json extra = Json::Object()) {
    Json r = Json::Object({{"id", id}, {"name", id}, {"url", url}});
    for (const auto& [k, v] : extra.Members()) r = r.With(k, v);
    return r;
  }
  // A request answered with exactly these bytes and content type.
  static Json Answer(std::string id, std::string_view bytes, std::string_view content_type) {
    return Req(std::move(id),
               server_->Url("/bytes?ct=" + std::string(content_type) + "&hex=" + base::HexLower(bytes)));
  }

  static TestServer* server_;
  testing::TempDir dir_{"corvane-execution"};
  std::string root_ = dir_.path();
  std::shared_ptr<SlowStore> store_;
  std::unique_ptr<App> app_;
};

TestServer* ExecutionTest::server_ = nullptr;

// Values learned from a form-encoded token answer and from a JSON number,
// and a vault value, echoed later in text and in binary answers: none of them
// reaches any record of the run.
TEST_F(ExecutionTest, LearnedAndVaultValuesNeverReachARecord) {
  const std::string form_token = "form-token/0123456789";
  const std::string number = "987654321";
  const std::string vault = "vault-secret-0123";
  const std::string binary = std::string("\x89PNG\x00\xff", 6);
  SetRequests({
      Answer("form", "access_token=form-token%2F0123456789&token_type=bearer", "application/x-www-form-urlencoded"),
      Answer("number", R"({"pin_token": 987654321})", "application/json"),
      Answer("echo-text", "echo " + form_token + " " + number, "text/plain"),
      Answer("echo-binary", binary + form_token + binary + number + binary + vault, "application/octet-stream"),
  });
  MustCall("set_secret", Json::Object({{"key", "apiSecret"}, {"value", vault}}));
  Json view = RunCollection();
  ASSERT_EQ(view.Get("status").AsString(), "done");
  ASSERT_EQ(view.Get("results").size(), 4u);
  EXPECT_EQ(view.Get("results").Items()[0].Get("body").AsString(), "access_token=[REDACTED]&token_type=bearer");
  EXPECT_EQ(view.Get("results").Items()[2].Get("body").AsString(), "echo [REDACTED] [REDACTED]");

  std::string all = Recorded(view);
  for (const std::string& secret : {form_token, std::string("form-token%2F0123456789"), number, vault}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
  // The binary answer keeps its other bytes.
  Json state = MustCall("get_state", Json());
  Json binary_entry = MustCall("get_response", Json::Object({{"id", state.Get("history").Items()[0].Get("id")}}));
  EXPECT_EQ(*base::Base64Decode(binary_entry.Get("bodyBase64").AsString()),
            binary + "[REDACTED]" + binary + "[REDACTED]" + binary + "[REDACTED]");
  EXPECT_TRUE(binary_entry.Get("redacted").AsBool());
  // A text viewer may leave the base64 copy out of anything but an image.
  Json text_only = MustCall("get_response", Json::Object({{"id", binary_entry.Get("id")}, {"textOnly", true}}));
  EXPECT_EQ(text_only.Get("bodyBase64").AsString(), "");
  EXPECT_EQ(text_only.Get("body"), binary_entry.Get("body"));
}

// Extracted run values reach later requests in their own scope: they do not
// count against a request's own variables, and they have their own bound.
TEST_F(ExecutionTest, RunValuesHaveTheirOwnScopeAndBound) {
  auto extractor = [](int n) {
    std::vector<Json> rules;
    for (int i = 0; i < 200; ++i) {
      rules.push_back(Json::Object({{"path", "$.k" + std::to_string(i)},
                                    {"variable", "r" + std::to_string(n) + "_" + std::to_string(i)}}));
    }
    return Req("extract-" + std::to_string(n), server_->Url("/members?n=200"),
               Json::Object({{"extract", Json::Array(rules)}}));
  };
  std::vector<Json> variables;
  for (int i = 0; i < 1900; ++i) {
    variables.push_back(Json::Object({{"key", "own" + std::to_string(i)}, {"value", std::to_string(i)}}));
  }
  Json uses = Req("uses", server_->Url("/echo?a={{r0_7}}&b={{own1899}}"),
                  Json::Object({{"variables", Json::Array(variables)}}));

  SetRequests({extractor(0), uses});
  Json view = RunCollection();
  ASSERT_EQ(view.Get("results").size(), 2u);
  const Json& used = view.Get("results").Items()[1];
  EXPECT_EQ(used.Get("error").AsString(), "");
  EXPECT_EQ(used.Get("url").AsString(), server_->Url("/echo?a=7&b=1899"));

  // 11 requests of 200 extracted values: the request after them finds 2200
  // run values, one over the bound of the run values.
  std::vector<Json> requests;
  for (int n = 0; n < 11; ++n) requests.push_back(extractor(n));
  requests.push_back(Req("after", server_->Url("/echo")));
  SetRequests(requests);
  view = RunCollection();
  ASSERT_EQ(view.Get("results").size(), 12u);
  EXPECT_EQ(view.Get("results").Items()[10].Get("error").AsString(), "");
  EXPECT_EQ(view.Get("results").Items()[11].Get("error").AsString(), "개인 변수 목록이 너무 큽니다");
}

// A cancel that lands while the pipeline reads the vault ends the job
// "cancelled", and its result tells of the cancel, not of a vault failure.
TEST_F(ExecutionTest, CancelDuringTheVaultReadIsACancel) {
  SetRequests({Req("a", server_->Url("/status/200")), Req("b", server_->Url("/status/200"))});
  MustCall("set_secret", Json::Object({{"key", "apiSecret"}, {"value", "vault-secret-0123"}}));
  // The job reads the vault once for the request, then the pipeline reads it
  // again to build the run's scopes: that second read hangs.
  store_->BlockFromRead(2);
  std::string id = MustCall("start_collection", Json::Object()).Get("id").AsString();
  ASSERT_TRUE(store_->WaitBlocked());
  MustCall("cancel_job", Json::Object({{"id", id}}));
  auto view = app_->Wait(base::Context::WithTimeout(base::Context::Background(), 10s), id);
  ASSERT_TRUE(view) << view.error().message;
  EXPECT_EQ(view->Get("status").AsString(), "cancelled");
  EXPECT_EQ(view->Get("error").AsString(), "");
  ASSERT_EQ(view->Get("results").size(), 1u);
  EXPECT_EQ(view->Get("results").Items()[0].Get("error").AsString(), "요청을 취소했습니다.");
}

}  // namespace
}  // namespace corvane::app
