// save_response: a live result is written as the bytes received; a result
// restored from history.json holds only a preview and is refused, and only
// the entries whose body is not the received bytes carry that mark.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/test_support.h"
#include "app/transfer_response.h"
#include "base/utf8.h"
#include "httprunner/test_server.h"
#include "testing/temp_dir.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using base::Json;

// Runs real requests against a loopback test server shared by the whole suite, then saves their
// history entries. The core's data lives under top_/data, so reopening with the same root_ reads
// the history back from disk.
class SaveResponseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = OpenCore(TestOptions(root_));
    ASSERT_TRUE(app_);
  }
  // The proxy variables are cleared so that requests to the loopback server go direct. The server
  // is created once here and deleted in TearDownTestSuite.
  static void SetUpTestSuite() {
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    server_ = new httprunner::testing::TestServer();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Runs one request to the loopback server; returns its history entry id.
  std::string Run(const std::string& path) {
    // Points the workspace's first request at the server path, starts it, and waits up to 60
    // seconds for it to finish. The id is then taken from history index 0, which the tests treat
    // as the run just finished.
    Json state = MustCallCore(*app_, "get_state", Json());
    std::string request_id = state.Get("workspace").Get("requests").Items()[0].Get("id").AsString();
    MustCallCore(*app_, "dispatch",
                 Json::Object({{"command", Json::Object({{"type", "update_request"},
                                                         {"args", Json::Object({{"id", request_id},
                                                                                {"patch", Json::Object({{"url", server_->Url(path)}})}})}})}}));
    Json started = MustCallCore(*app_, "start_request", Json::Object({{"requestId", request_id}}));
    auto view = app_->Wait(base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(60)),
                           started.Get("id").AsString());
    EXPECT_TRUE(view) << (view ? "" : view.error().message);
    return MustCallCore(*app_, "get_state", Json()).Get("history").Items()[0].Get("id").AsString();
  }
  // Passes no overwrite flag, so every saved name must be new within top_.
  base::Result<Json> Save(const std::string& id, const std::string& name) {
    return CallCore(*app_, "save_response", Json::Object({{"id", id}, {"path", top_.Path(name)}}));
  }

  static httprunner::testing::TestServer* server_;
  // top_ is declared before root_ because root_ is initialised from top_.Path; members initialise
  // in declaration order.
  testing::TempDir top_{"corvane-save-response"};
  std::string root_ = top_.Path("data");
  std::unique_ptr<App> app_;
};

httprunner::testing::TestServer* SaveResponseTest::server_ = nullptr;

TEST_F(SaveResponseTest, LiveResultsAreWrittenExactlyAndRestoredPreviewsAreRefused) {
  // The explicit length of 11 keeps the embedded "\x00" and the bytes after it, which a plain
  // literal would cut off.
  const std::string binary("\x89PNG\r\n\x1a\n\xff\x00\xfe", 11);
  std::string binary_id = Run("/bytes?hex=89504e470d0a1a0aff00fe");
  // 300,000 bytes is above the 200,000-byte preview clip, so only the live entry holds the whole
  // body.
  std::string large_id = Run("/size?n=300000");
  std::string text_id = Run("/json");

  auto saved = Save(binary_id, "binary.png");
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->Get("bytes").AsNumber(), 11);
  EXPECT_EQ(testing::ReadFile(top_.Path("binary.png")), binary);
  ASSERT_TRUE(Save(large_id, "large.txt"));
  EXPECT_EQ(testing::ReadFile(top_.Path("large.txt")), std::string(300'000, 'a'));
  ASSERT_TRUE(Save(text_id, "live.json"));
  // An unknown id fails before any path is checked.
  EXPECT_EQ(ErrorOfCore(*app_, "save_response", Json::Object({{"id", "nope"}, {"path", top_.Path("x")}})),
            "응답을 찾지 못했습니다");

  // After a restart the history holds previews: the clipped body and the
  // binary body's text are refused, a text body still saves exactly.
  app_.reset();
  // Reopening with the same root restores the history from history.json, and MarkRestoredEntry
  // runs on each entry.
  app_ = OpenCore(TestOptions(root_));
  ASSERT_TRUE(app_);
  // The binary body was stored as text with replacement characters and the large body was clipped,
  // so both are marked. Neither save creates a file.
  for (const std::string& id : {binary_id, large_id}) {
    auto r = Save(id, "restored-" + id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().message, kClippedResponseMessage);
    EXPECT_FALSE(fs::exists(top_.Path("restored-" + id)));
  }
  // get_response exposes the same mark that save_response checks.
  EXPECT_TRUE(MustCallCore(*app_, "get_response", Json::Object({{"id", large_id}})).Get(kClippedKey).AsBool());
  // A plain UTF-8 body is its own bytes, so the restored save must match the live one byte for
  // byte.
  ASSERT_TRUE(Save(text_id, "restored.json"));
  EXPECT_EQ(testing::ReadFile(top_.Path("restored.json")), testing::ReadFile(top_.Path("live.json")));
}

// Table of restored entries and whether MarkRestoredEntry sets the mark. The `bytes` counts and
// `redacted` flags are present to show they have no effect.
TEST(TransferResponse, RestoredEntriesAreMarkedOnlyWhenTheirBodyIsNotTheBytes) {
  std::string clipped = std::string(200'000, 'a') + std::string(base::kClipMarker);
  struct Case {
    std::string name;
    Json entry;
    bool marked;
  };
  // The latin-1 case uses "Charset=" to show the charset match ignores case. The stream case has a
  // body longer than its byte count and is still unmarked. The "bytes kept" case has bodyBase64,
  // so it is returned unchanged.
  const Case cases[] = {
      {"plain text", Json::Object({{"body", "hello"}, {"bytes", 5}}), false},
      {"empty", Json::Object({{"body", ""}, {"bytes", 0}}), false},
      {"clipped", Json::Object({{"body", clipped}, {"bytes", 300'000}}), true},
      {"clipped and redacted", Json::Object({{"body", clipped}, {"bytes", 300'000}, {"redacted", true}}), true},
      {"binary as text", Json::Object({{"body", "\xEF\xBF\xBDPNG"}, {"bytes", 4}}), true},
      {"latin-1", Json::Object({{"body", "caf\xC3\xA9 [REDACTED]"}, {"redacted", true},
                                 {"contentType", "text/plain; Charset=ISO-8859-1"}}),
       true},
      {"a stream's event log", Json::Object({{"body", "[{\"kind\":\"open\"}]"}, {"bytes", 9}}), false},
      {"redacted text", Json::Object({{"body", "[REDACTED]"}, {"bytes", 5}, {"redacted", true}}), false},
      {"bytes kept", Json::Object({{"body", "x"}, {"bytes", 9}, {"bodyBase64", "eHl6"}}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MarkRestoredEntry(c.entry).Get(kClippedKey).AsBool(), c.marked) << c.name;
  }
  // In memory, an entry trimmed to its preview (no bytes) is refused too.
  EXPECT_TRUE(IsClippedEntry(Json::Object({{"body", clipped}, {"bodyBase64", ""}})));
  // A non-empty bodyBase64 means the bytes were kept, so a body that merely looks clipped is not
  // refused.
  EXPECT_FALSE(IsClippedEntry(Json::Object({{"body", clipped}, {"bodyBase64", "YQ=="}})));
}

}  // namespace
}  // namespace corvane::app
