// start_mock and stop_mock on a real core, with the mock answering on
// loopback.
#include <gtest/gtest.h>

#include "app/test_support.h"
#include "server/test_client.h"
#include "testing/temp_dir.h"

namespace corvane::app {
namespace {

using server::testing::RawClient;
using namespace std::string_view_literals;

// The port is the digits after the last colon of the URL; std::stoi throws if there are none.
int PortOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// The body the mock answers GET `path` with, or the status when not 200.
std::string Get(const std::string& url, std::string_view path) {
  auto answer = server::testing::Exchange("127.0.0.1", PortOf(url),
                                          "GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n\r\n");
  // A failed exchange reads as the text no answer, so a comparison fails with a visible value
  // instead of crashing.
  if (!answer) return "no answer";
  return answer->status == 200 ? answer->body : std::to_string(answer->status);
}

class MockMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test opens a core on its own temporary folder. It then gives the first workspace
    // request the URL {{baseUrl}}/health and a saved 200 example whose body is up.
    app_ = OpenCore(TestOptions(dir_.path()));
    ASSERT_TRUE(app_);
    // The first request serves GET /health with a saved example.
    std::string id = MustCallCore(*app_, "get_state", "{}"sv).Get("workspace").Get("requests").Items()[0].Get("id").AsString();
    Json patch = Json::Object({{"url", "{{baseUrl}}/health"},
                               {"examples", Json::Array({Json::Object({{"status", "200"}, {"body", "up"}})})}});
    MustCallCore(*app_, "dispatch",
                 Json::Object({{"command", Json::Object({{"type", "update_request"},
                                                         {"args", Json::Object({{"id", id}, {"patch", patch}})}})}}));
  }
  // Read from the snapshot. A real start and every stop move it by one; a start that finds a
  // server already running does not.
  long long Generation() { return static_cast<long long>(app_->Snapshot().Get("generation").AsNumber()); }

  testing::TempDir dir_{"corvane-mock-methods"};
  std::unique_ptr<App> app_;
};

TEST_F(MockMethodsTest, StartsOneServerAndStopsIt) {
  long long before = Generation();
  Json started = MustCallCore(*app_, "start_mock", R"({"port": 0})"sv);
  std::string url = started.Get("url").AsString();
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  // The one saved example gives the server one route.
  EXPECT_EQ(started.Get("stats").Get("routes").AsNumber(), 1);
  EXPECT_EQ(Generation(), before + 1);
  EXPECT_EQ(Get(url, "/health"), "up");
  EXPECT_TRUE(app_->Snapshot().Get("mock").IsObject());

  // A second start answers with the running server, whatever port it names.
  Json again = MustCallCore(*app_, "start_mock", R"({"port": 1})"sv);
  EXPECT_EQ(again.Get("url").AsString(), url);
  // The single GET /health above counts as one request.
  EXPECT_EQ(again.Get("stats").Get("requests").AsNumber(), 1);
  EXPECT_EQ(Generation(), before + 1);

  // Later edits do not reach the running server.
  MustCallCore(*app_, "dispatch", RenameParams("renamed"));
  // The rename made after the start is not seen by the server, which still answers from the
  // workspace it started with.
  EXPECT_EQ(Get(url, "/health"), "up");

  Json stopped = MustCallCore(*app_, "stop_mock", "{}"sv);
  EXPECT_TRUE(stopped.Get("mock").IsNull());
  EXPECT_EQ(stopped.Get("generation").AsNumber(), static_cast<double>(Generation()));
  // After stop_mock, nothing accepts connections on the old port.
  EXPECT_FALSE(RawClient("127.0.0.1", PortOf(url)).connected());

  // With nothing running only the generation moves.
  Json idle = MustCallCore(*app_, "stop_mock", "{}"sv);
  EXPECT_EQ(idle.Get("generation").AsNumber(), stopped.Get("generation").AsNumber() + 1);
  // The revision is unchanged, because stopping does not touch the document.
  EXPECT_EQ(idle.Get("revision"), stopped.Get("revision"));
  EXPECT_TRUE(idle.Get("mock").IsNull());
}

TEST_F(MockMethodsTest, ReadsThePortLeniently) {
  struct Case {
    std::string_view params;
    std::string error;  // empty: starts on a free port
  };
  const Case cases[] = {
      {R"({"port": "8080"})", ""},  // not a number: 0
      {R"({"port": 0.9})", ""},     // the integer part
      {R"({"port": 65536})", "포트는 0~65535 사이여야 합니다"},
      {R"({"port": -1})", "포트는 0~65535 사이여야 합니다"},
      {R"({"port": 1e300})", "포트는 0~65535 사이여야 합니다"},
  };
  for (const Case& c : cases) {
    auto result = CallCore(*app_, "start_mock", c.params);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.params << ": " << result.error().message;
      // A free port is picked, so the URL never names port 0.
      EXPECT_NE(PortOf(result->Get("url").AsString()), 0) << c.params;
      // Stops the server between cases; otherwise the next start would just answer with the one
      // still running.
      MustCallCore(*app_, "stop_mock", "{}"sv);
    } else {
      ASSERT_FALSE(result) << c.params;
      EXPECT_EQ(result.error().message, c.error) << c.params;
      // A refused port leaves no server recorded in the snapshot.
      EXPECT_TRUE(app_->Snapshot().Get("mock").IsNull());
    }
  }
}

TEST_F(MockMethodsTest, DroppingTheCoreStopsTheServer) {
  std::string url = MustCallCore(*app_, "start_mock", "{}"sv).Get("url").AsString();
  // Dropping the core without calling stop_mock still closes the listener.
  app_.reset();
  EXPECT_FALSE(RawClient("127.0.0.1", PortOf(url)).connected());
}

}  // namespace
}  // namespace corvane::app
