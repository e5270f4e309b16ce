/*
 * Drives the app core through its method-call surface and checks the snapshot it returns: its
 * exact key set, the strict revision check on dispatch, undo and redo with their bound, the guard
 * on discarding unsaved work, secret handling, behaviour after Close, and concurrent dispatch.
 * Every test gets a fresh core over its own temporary private folder and an in-memory credential
 * store. The helpers wrap calls by method name with JSON text parameters, so each test reads as a
 * sequence of client requests.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/os.h"
#include "base/json_reader.h"
#include "base/version.h"
#include "platform/credential_store_memory.h"
#include "app/test_support.h"
#include "testing/temp_dir.h"

namespace corvane::app {
namespace {

// Each test opens a new core; the store is held here as well so tests can inspect its entries and
// make it fail.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<platform::MemoryCredentialStore>();
    app_ = OpenCore(Options{.private_root = root_, .credential_store = store_});
    ASSERT_TRUE(app_);
  }

  base::Result<Json> Call(std::string_view method, std::string_view params = "{}") {
    return CallCore(*app_, method, params);
  }
  // ErrorOf yields the call's error message, and an empty string when the call succeeds, which the
  // revision test relies on.
  Json MustCall(std::string_view method, std::string_view params = "{}") { return MustCallCore(*app_, method, params); }
  std::string ErrorOf(std::string_view method, std::string_view params = "{}") {
    return ErrorOfCore(*app_, method, params);
  }
  // Each rename is one successful edit, so it raises both revision and generation by one and
  // pushes one document onto the undo stack.
  Json Rename(int n) { return MustCallCore(*app_, "dispatch", RenameParams("w" + std::to_string(n))); }

  // Declared before root_ so that root_ is initialised from an already created folder.
  testing::TempDir dir_{"corvane-app"};
  std::string root_ = dir_.path();
  std::shared_ptr<platform::MemoryCredentialStore> store_;
  std::unique_ptr<App> app_;
};

TEST_F(AppTest, FreshCoreSnapshot) {
  Json state = MustCall("get_state");
  // The snapshot must hold exactly these fourteen keys: the size check below rejects any extra key
  // as well as any missing one.
  for (const char* key : {"workspace", "revision", "generation", "dirty", "directory", "version", "git", "jobs",
                          "history", "mock", "secretNames", "canUndo", "canRedo", "recoveryError"}) {
    EXPECT_TRUE(state.Has(key)) << key;
  }
  EXPECT_EQ(state.size(), 14u);
  EXPECT_EQ(state.Get("workspace").Get("name").AsString(), "나의 API 작업공간");
  // A fresh core starts dirty because its document has never been saved to a folder.
  EXPECT_TRUE(state.Get("dirty").AsBool());
  EXPECT_EQ(state.Get("version").AsString(), base::kProgramVersion);
  EXPECT_EQ(MustCall("get_workspace"), state);
  // No edit has happened yet, so the generation counter is still zero.
  EXPECT_EQ(MustCall("state_revision"), Json::Object({{"generation", 0}}));
}

TEST_F(AppTest, RevisionCheckIsStrict) {
  Rename(1);
  Rename(2);
  Rename(3);
  // Three renames from revision 0 give revision 3.
  ASSERT_EQ(MustCall("get_state").Get("revision").AsNumber(), 3);
  const std::string stale = "다른 편집이 먼저 반영됐습니다. 다시 읽으세요";
  const char* edit = R"("command":{"type":"update_workspace","args":{"name":"x"}})";
  // The check demands a JSON number equal to the current revision: the string "3", null and the
  // older value 2 all fail, and none of them changes anything.
  EXPECT_EQ(ErrorOf("dispatch", std::string("{\"expectedRevision\":\"3\",") + edit + "}"), stale);
  EXPECT_EQ(ErrorOf("dispatch", std::string("{\"expectedRevision\":null,") + edit + "}"), stale);
  EXPECT_EQ(ErrorOf("dispatch", std::string("{\"expectedRevision\":2,") + edit + "}"), stale);
  // Matching revision 3 succeeds and moves the revision to 4; leaving expectedRevision out skips
  // the check, so the next edit brings it to 5.
  EXPECT_EQ(ErrorOf("dispatch", std::string("{\"expectedRevision\":3,") + edit + "}"), "");
  EXPECT_EQ(ErrorOf("dispatch", std::string("{") + edit + "}"), "");
  EXPECT_EQ(MustCall("get_state").Get("revision").AsNumber(), 5);
}

TEST_F(AppTest, FailedEditChangesNothing) {
  Json before = MustCall("get_state");
  // A blank name fails inside model::Apply, which runs on a copy before the core is touched, so
  // the snapshot stays equal to the one taken before.
  EXPECT_EQ(ErrorOf("dispatch", R"({"command":{"type":"update_workspace","args":{"name":" "}}})"),
            "작업공간 형식/이름을 확인하세요");
  EXPECT_EQ(ErrorOf("dispatch", R"({"command":"nope"})"), "지원하지 않는 편집 명령입니다");
  EXPECT_EQ(MustCall("get_state"), before);
}

TEST_F(AppTest, UndoRedoAndTheHundredBound) {
  // Undo with nothing to undo changes nothing at all.
  Json before = MustCall("get_state");
  // With an empty undo stack, dispatch returns the current snapshot and leaves the counters
  // unchanged.
  EXPECT_EQ(MustCall("dispatch", R"({"command":{"type":"undo"}})"), before);

  // 101 renames give revision 101, but the undo stack keeps only the last 100 documents, dropping
  // the oldest, so the original name cannot be reached.
  for (int i = 1; i <= 101; ++i) Rename(i);
  int undos = 0;
  while (MustCall("get_state").Get("canUndo").AsBool()) {
    MustCall("dispatch", R"({"command":{"type":"undo"}})");
    ++undos;
  }
  // Each undo also counts as a change: 101 + 100 = 201, and the document stays dirty.
  EXPECT_EQ(undos, 100);
  Json state = MustCall("get_state");
  EXPECT_EQ(state.Get("workspace").Get("name").AsString(), "w1");
  EXPECT_EQ(state.Get("revision").AsNumber(), 201);
  EXPECT_TRUE(state.Get("dirty").AsBool());

  MustCall("dispatch", R"({"command":{"type":"redo"}})");
  EXPECT_EQ(MustCall("get_state").Get("workspace").Get("name").AsString(), "w2");
  // An edit after undos drops what could have been redone.
  Rename(500);
  state = MustCall("get_state");
  EXPECT_FALSE(state.Get("canRedo").AsBool());
  Json redo = MustCall("dispatch", R"({"command":{"type":"redo"}})");
  EXPECT_EQ(redo.Get("revision"), state.Get("revision"));
}

TEST_F(AppTest, NewWorkspaceGuardsUnsavedWork) {
  const std::string guard = "저장하지 않은 변경이 있습니다. 먼저 저장하거나 discardChanges:true를 명시하세요";
  // Without discardChanges, a dirty core refuses; the string "true" is refused too, so the flag
  // must be a JSON boolean.
  EXPECT_EQ(ErrorOf("new_workspace", R"({"name":"x"})"), guard);
  EXPECT_EQ(ErrorOf("new_workspace", R"({"name":"x","discardChanges":"true"})"), guard);
  Rename(1);
  Json state = MustCall("new_workspace", R"({"name":"새 작업","discardChanges":true})");
  EXPECT_EQ(state.Get("workspace").Get("name").AsString(), "새 작업");
  EXPECT_FALSE(state.Get("canUndo").AsBool());
  // The rename and the new workspace each count one change, giving revision 2, and the undo
  // history is cleared.
  EXPECT_EQ(state.Get("revision").AsNumber(), 2);
  // A blank name falls back to the default workspace name.
  EXPECT_EQ(MustCall("new_workspace", R"({"name":" ","discardChanges":true})").Get("workspace").Get("name").AsString(),
            "나의 API 작업공간");
}

TEST_F(AppTest, UnknownMethodsAndResponses) {
  EXPECT_EQ(ErrorOf("fly_to_moon"), "지원하지 않는 동작: fly_to_moon");
  EXPECT_EQ(ErrorOf("get_response", R"({"id":"nope"})"), "응답 기록을 찾지 못했습니다");
}

TEST_F(AppTest, SecretsGoToTheStoreAndOnlyTheirNamesShow) {
  // An empty scope ties the secret to the open workspace, as the workspace member of its name
  // entry shows.
  Json state = MustCall("set_secret", R"({"scope":"","key":"token","value":"s3cr3t-value"})");
  Json names = state.Get("secretNames");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names.Items()[0].Get("key").AsString(), "token");
  EXPECT_EQ(names.Items()[0].Get("workspace"), state.Get("workspace").Get("id"));
  EXPECT_EQ(store_->Names().size(), 1u);
  // None of the private state files that exist may contain the secret value; a file that is absent
  // is skipped.
  for (const char* file : {"/recovery.json", "/recovery.journal", "/secret-index.json", "/history.json"}) {
    auto text = platform::ReadFile(root_ + file, 1 << 20);
    if (text) {
      EXPECT_EQ(text->find("s3cr3t-value"), std::string::npos) << file;
    }
  }
  EXPECT_EQ(ErrorOf("set_secret", R"({"key":"","value":"x"})"), "비밀값 이름은 200자, 값은 4000바이트까지 지원합니다");
  // A failing store must surface as an error from set_secret; clearing the failure lets the Git
  // credential call succeed.
  store_->FailWith(base::Error{"store down", ""});
  EXPECT_NE(ErrorOf("set_secret", R"({"key":"other","value":"x"})"), "");
  store_->FailWith(std::nullopt);
  EXPECT_EQ(MustCall("set_git_credentials", R"({"url":"https://git.example/x.git","username":"u","password":"p"})"),
            Json::Object({{"saved", true}}));
}

TEST_F(AppTest, AfterCloseOnlyOpenMethodsAnswer) {
  // A second Close must be harmless.
  app_->Close();
  app_->Close();
  // After Close, only the two read methods still answer; every other method, including unknown
  // names, gets the closing message.
  EXPECT_TRUE(Call("get_state"));
  EXPECT_TRUE(Call("state_revision"));
  EXPECT_EQ(ErrorOf("dispatch", R"({"command":{"type":"undo"}})"), "앱이 종료 중입니다");
  EXPECT_EQ(ErrorOf("new_workspace", R"({"discardChanges":true})"), "앱이 종료 중입니다");
  EXPECT_EQ(ErrorOf("fly_to_moon"), "앱이 종료 중입니다");
}

// Four threads each make fifty edits interleaved with reads; all 200 edits must land, so the
// revision is 200 and 200 folders exist.
TEST_F(AppTest, ConcurrentEditsAndReadsStayConsistent) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) {
        auto r = app_->Call(base::Context::Background(), "dispatch",
                            Json::Object({{"command", Json::Object({{"type", "add_folder"},
                                                                     {"args", Json::Object({{"folder", Json::Object({{"name", std::to_string(t)}})}})}})}}));
        EXPECT_TRUE(r);
        auto s = app_->Call(base::Context::Background(), "get_state", Json());
        EXPECT_TRUE(s);
      }
    });
  }
  for (auto& t : threads) t.join();
  Json state = MustCall("get_state");
  EXPECT_EQ(state.Get("revision").AsNumber(), 200);
  EXPECT_EQ(state.Get("workspace").Get("folders").size(), 200u);
}

}  // namespace
}  // namespace corvane::app
