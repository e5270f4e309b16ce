#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/app.h"
#include "base/json_reader.h"
#include "platform/credential_store_memory.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-folder-XXXXXX";
    top_ = ::mkdtemp(tmpl);
    root_ = top_ + "/private";
    work_ = top_ + "/Work";
    app_ = Open();
  }
  void TearDown() override {
    app_.reset();
    fs::remove_all(top_);
  }
  std::unique_ptr<App> Open(std::string server_root = {}) {
    auto made = App::New(Options{.private_root = root_, .server_root = server_root,
                                 .credential_store = std::make_shared<platform::MemoryCredentialStore>()});
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    return made ? std::move(*made) : nullptr;
  }
  base::Result<Json> Call(std::string_view method, const Json& params, App* app = nullptr) {
    return (app ? app : app_.get())->Call(base::Context::Background(), method, params);
  }
  Json MustCall(std::string_view method, const Json& params, App* app = nullptr) {
    auto r = Call(method, params, app);
    EXPECT_TRUE(r) << method << ": " << (r ? "" : r.error().message);
    return r ? *r : Json();
  }
  std::string ErrorOf(std::string_view method, const Json& params) {
    auto r = Call(method, params);
    return r ? "" : r.error().message;
  }
  Json Rename(const std::string& name) {
    return MustCall("dispatch", Json::Object({{"command", Json::Object({{"type", "update_workspace"}, {"args", Json::Object({{"name", name}})}})}}));
  }

  std::string top_, root_, work_;
  std::unique_ptr<App> app_;
};

TEST_F(FolderTest, SaveOpenAndCompare) {
  Rename("저장할 작업");
  Json before = MustCall("get_state", Json());
  Json saved = MustCall("save_workspace", Json::Object({{"directory", work_}}));
  EXPECT_FALSE(saved.Get("dirty").AsBool());
  EXPECT_EQ(saved.Get("revision"), before.Get("revision"));
  EXPECT_EQ(saved.Get("generation").AsNumber(), before.Get("generation").AsNumber() + 1);
  EXPECT_EQ(saved.Get("directory").AsString(), fs::canonical(work_).string());

  auto other = Open();
  Json opened = MustCall("open_workspace", Json::Object({{"directory", work_}, {"discardChanges", true}}), other.get());
  EXPECT_EQ(opened.Get("workspace"), before.Get("workspace"));
  EXPECT_FALSE(opened.Get("dirty").AsBool());
  EXPECT_FALSE(opened.Get("canUndo").AsBool());
}

TEST_F(FolderTest, GuardsAndFolderChecks) {
  const std::string unsaved = "저장하지 않은 변경이 있습니다. 먼저 저장하거나 discardChanges:true를 명시하세요";
  MustCall("save_workspace", Json::Object({{"directory", work_}}));
  Rename("changed");
  EXPECT_EQ(ErrorOf("open_workspace", Json::Object({{"directory", work_}})), unsaved);
  EXPECT_EQ(ErrorOf("open_workspace", Json::Object({{"directory", work_}, {"discardChanges", "true"}})), unsaved);
  EXPECT_EQ(ErrorOf("open_workspace", Json::Object({{"discardChanges", true}})), "작업 폴더를 선택하세요");
  EXPECT_EQ(ErrorOf("save_workspace", Json::Object({{"directory", root_ + "/inside"}})),
            "개인 설정·기록 폴더와 작업 폴더는 분리하세요");
  EXPECT_EQ(ErrorOf("save_workspace", Json::Object({{"directory", top_}})),
            "개인 설정·기록 폴더와 작업 폴더는 분리하세요");
  EXPECT_EQ(ErrorOf("discard_changes", Json::Object({{"confirmed", "true"}})), "변경을 버리려면 confirmed:true로 확인하세요");

  Json discarded = MustCall("discard_changes", Json::Object({{"confirmed", true}}));
  EXPECT_NE(discarded.Get("workspace").Get("name").AsString(), "changed");
  EXPECT_FALSE(discarded.Get("dirty").AsBool());
}

TEST_F(FolderTest, ServerRootIsEnforcedComponentByComponent) {
  fs::create_directories(top_ + "/srv/api");
  fs::create_directories(top_ + "/srv/api-other");
  fs::create_directories(top_ + "/srv/API");
  auto served = Open(top_ + "/srv/api");
  const std::string outside = "서버 작업 폴더 밖에 접근할 수 없습니다";
  for (const char* path : {"/srv/api-other/w", "/srv/API/w", "/srv/api/../api-other"}) {
    auto r = Call("save_workspace", Json::Object({{"directory", top_ + path}}), served.get());
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message, outside) << path;
  }
  fs::create_symlink(top_ + "/srv/api-other", top_ + "/srv/api/link");
  auto linked = Call("save_workspace", Json::Object({{"directory", top_ + "/srv/api/link"}}), served.get());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message, outside);
  EXPECT_TRUE(Call("save_workspace", Json::Object({{"directory", top_ + "/srv/api/w"}}), served.get()));
}

TEST_F(FolderTest, DiscardOfANeverSavedWorkspaceStartsAfresh) {
  Rename("x");
  Json state = MustCall("discard_changes", Json::Object({{"confirmed", true}}));
  EXPECT_EQ(state.Get("workspace").Get("name").AsString(), "나의 API 작업공간");
  EXPECT_EQ(state.Get("directory").AsString(), "");
  EXPECT_EQ(state.Get("recoveryError").AsString(), "");
}

TEST_F(FolderTest, RecoveryReopensTheFolderOrKeepsTheWorkUnsaved) {
  MustCall("save_workspace", Json::Object({{"directory", work_}}));
  app_.reset();
  {
    // A clean state comes back bound to its folder.
    auto again = Open();
    Json state = again->Snapshot();
    EXPECT_EQ(state.Get("directory").AsString(), fs::canonical(work_).string());
    EXPECT_FALSE(state.Get("dirty").AsBool());
    // Unsaved edits come back detached from the folder that still loads.
    MustCall("dispatch", Json::Object({{"command", Json::Object({{"type", "update_workspace"}, {"args", Json::Object({{"name", "편집 중"}})}})}}), again.get());
  }
  {
    auto again = Open();
    Json state = again->Snapshot();
    EXPECT_EQ(state.Get("workspace").Get("name").AsString(), "편집 중");
    EXPECT_EQ(state.Get("directory").AsString(), "");
    EXPECT_TRUE(state.Get("dirty").AsBool());
    EXPECT_EQ(state.Get("recoveryError").AsString(), "저장하지 않은 복구본입니다. 새 폴더에 저장하면 기존 파일을 보존할 수 있어요.");
    MustCall("discard_changes", Json::Object({{"confirmed", true}}), again.get());
    MustCall("open_workspace", Json::Object({{"directory", work_}}), again.get());
  }
  // A clean state whose folder is gone is the only copy left: it stays unsaved and says where it came from.
  fs::remove_all(work_);
  auto last = Open();
  Json state = last->Snapshot();
  EXPECT_TRUE(state.Get("dirty").AsBool());
  EXPECT_EQ(state.Get("directory").AsString(), "");
  EXPECT_NE(state.Get("recoveryError").AsString().find(fs::weakly_canonical(work_).string()), std::string::npos)
      << state.Get("recoveryError").AsString();
}

}  // namespace
}  // namespace corvane::app
