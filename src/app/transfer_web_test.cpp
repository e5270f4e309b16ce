// Imports and exports as a web client meets them: `corvane serve` started on
// loopback and called over /rpc, so every path goes through the service's
// confinement to its root before the core's own export checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/transfer_web_support.h"
#include "base/json_reader.h"
#include "httprunner/test_server.h"
#include "model/model.h"
#include "testing/temp_dir.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using base::Json;
using web_testing::ServedCore;

// Each test gets its own temporary root and data folder, plus a freshly started service. served_
// is destroyed at test end, which interrupts the process and expects exit code 0.
class TransferWebTest : public ::testing::Test {
 protected:
  // Runs once per suite. The proxy variables are removed so requests to the shared loopback server
  // are not routed through a proxy.
  static void SetUpTestSuite() {
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    loopback_ = new httprunner::testing::TestServer();
  }
  static void TearDownTestSuite() {
    delete loopback_;
    loopback_ = nullptr;
  }
  void SetUp() override {
    // create_directories also creates root_ itself, and it gives relative export paths such as
    // exports/portable.json an existing parent.
    fs::create_directories(root_ + "/exports");
    served_ = std::make_unique<ServedCore>(root_, data_);
    ASSERT_TRUE(served_->started());
  }

  // Members initialise in declaration order, so top_ must stay above root_ and data_. It is
  // destroyed last, after served_ has stopped the service.
  testing::TempDir top_{"corvane-transfer-web"};
  std::string root_ = top_.Path("root");
  std::string data_ = top_.Path("data");
  std::unique_ptr<ServedCore> served_;
  static httprunner::testing::TestServer* loopback_;
};

httprunner::testing::TestServer* TransferWebTest::loopback_ = nullptr;

TEST_F(TransferWebTest, ImportExportAndProtoThroughRpcStayInsideTheRoot) {
  Json workspace = model::New("웹 가져오기").With("id", "web-ws");
  Json source = Json::Object({{"from", "postman"}});
  Json imported = served_->Result(
      "import_workspace", Json::Object({{"workspace", workspace}, {"source", source}, {"discardChanges", true}}));
  EXPECT_EQ(imported.Get("workspace"), workspace);
  // The import leaves exactly one entry in the private data folder, outside the root.
  ASSERT_EQ(std::distance(fs::directory_iterator(data_ + "/private-imports"), fs::directory_iterator()), 1);

  // A relative path is taken inside the root; the answer names the file written.
  Json exported = served_->Result("export_portable", Json::Object({{"path", "exports/portable.json"}}));
  // The relative path comes back resolved to an absolute path under the root.
  EXPECT_EQ(exported.Get("path").AsString(), root_ + "/exports/portable.json");
  auto read = base::ReadJson(testing::ReadFile(root_ + "/exports/portable.json"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, workspace);

  // Read back by a fresh import, the document is the same.
  served_->Result("new_workspace", Json::Object({{"discardChanges", true}}));
  EXPECT_EQ(served_->Result("import_workspace", Json::Object({{"workspace", *read}, {"discardChanges", true}}))
                .Get("workspace"),
            workspace);

  // The link inside the root points at the root's parent, so linked/outside.json would resolve
  // outside the root. It is refused for being a link, not by the plain outside-root check.
  fs::create_directory_symlink(top_.path(), root_ + "/linked");
  // Saving into ws makes ws/requests part of the shared workspace, which the fourth refused case
  // relies on.
  served_->Result("save_workspace", Json::Object({{"directory", "ws"}}));
  struct Case {
    std::string path;
    std::string message;
  };
  // The cases cover parent traversal, an absolute path outside the root, the symlink, a file of
  // the saved workspace, and the file already written at 164 without overwrite.
  const Case refused[] = {
      {"../outside.json", "서비스 작업 폴더 밖에는 접근할 수 없습니다"},
      {top_.Path("outside.json"), "서비스 작업 폴더 밖에는 접근할 수 없습니다"},
      {"linked/outside.json", "연결된 경로에는 접근할 수 없습니다"},
      {"ws/requests/copy.json", "공유 작업 파일에는 내보낼 수 없습니다. 별도 파일이나 폴더를 선택하세요"},
      {"exports/portable.json", "기존 파일을 바꾸려면 overwrite:true가 필요합니다"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(served_->Error("export_portable", Json::Object({{"path", c.path}})), c.message) << c.path;
  }
  // None of the refused exports left a file outside the root.
  EXPECT_FALSE(fs::exists(top_.Path("outside.json")));

  // A proto file lands in the saved workspace's protos folder, by name only.
  EXPECT_EQ(served_->Result("import_proto", Json::Object({{"name", "a.proto"}, {"content", "syntax = \"proto3\";"}}))
                .Get("path")
                .AsString(),
            "a.proto");
  // The file lands under ws because the workspace was saved there at 176.
  EXPECT_EQ(testing::ReadFile(root_ + "/ws/protos/a.proto"), "syntax = \"proto3\";");
  // A name that climbs out of the folder gets the same single message that covers name and size.
  EXPECT_EQ(served_->Error("import_proto", Json::Object({{"name", "../b.proto"}, {"content", ""}})),
            "proto 파일 이름/크기를 확인하세요");

  Json environments = served_->Result(
      "import_environments",
      Json::Object({{"environments",
                     Json::Array({Json::Object({{"id", "stage"}, {"name", "스테이지"}, {"values", Json::Array()}})})}}));
  EXPECT_EQ(environments.Get("importedEnvironmentIds"), Json::Array({"stage"}));
}

TEST_F(TransferWebTest, SaveResponseWritesTheReceivedBytesInsideTheRoot) {
  Json state = served_->Result("get_state", Json::Object());
  // The first request of the starting workspace is assumed to exist.
  std::string request_id = state.Get("workspace").Get("requests").Items()[0].Get("id").AsString();
  // The test server returns these six hex bytes as the body, including a zero byte and 0xff, so
  // the saved file shows the bytes were written unchanged.
  Json patch = Json::Object({{"url", loopback_->Url("/bytes?hex=00ff10e282ac")}});
  served_->Result("dispatch", Json::Object({{"command", Json::Object({{"type", "update_request"},
                                                                       {"args", Json::Object({{"id", request_id},
                                                                                              {"patch", patch}})}})}}));
  std::string job = served_->Result("start_request", Json::Object({{"requestId", request_id}})).Get("id").AsString();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  Json view;
  // Polls every 50 ms until the job leaves "running" or 60 s pass. On timeout the loop simply
  // falls through and the later checks fail.
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    view = served_->Result("get_job", Json::Object({{"id", job}}));
  } while (view.Get("status").AsString() == "running" && std::chrono::steady_clock::now() < deadline);
  // The first history entry is taken as the record of the run just made.
  std::string id = served_->Result("get_state", Json::Object()).Get("history").Items()[0].Get("id").AsString();

  Json saved = served_->Result("save_response", Json::Object({{"id", id}, {"path", "exports/body.bin"}}));
  EXPECT_EQ(saved.Get("path").AsString(), root_ + "/exports/body.bin");
  // The reported count matches the six bytes written.
  EXPECT_EQ(saved.Get("bytes").AsNumber(), 6);
  EXPECT_EQ(testing::ReadFile(root_ + "/exports/body.bin"), std::string("\x00\xff\x10\xe2\x82\xac", 6));
  EXPECT_EQ(served_->Error("save_response", Json::Object({{"id", id}, {"path", "../body.bin"}})),
            "서비스 작업 폴더 밖에는 접근할 수 없습니다");
}

}  // namespace
}  // namespace corvane::app
