/*
 * Tests open_workspace, save_workspace, discard_changes, OpenWorkspaceWith and start-up recovery
 * against cores whose private data folder and workspaces sit in one temporary directory. Each test
 * gets a FolderTest fixture core, and further cores on the same private root stand in for later
 * runs, so what one core persisted is what the next restores. The Swapper thread races atomic
 * folder/link exchanges against opens and saves under a server root. Results are checked through
 * snapshot fields such as dirty, revision, generation, directory and recoveryError.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "app/core.h"
#include "app/folder.h"
#include "base/json_reader.h"
#include "platform/credential_store_memory.h"
#include "app/test_support.h"
#include "testing/temp_dir.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The private folder and the workspace folder are siblings under top_, so neither contains the
    // other and CheckedDir accepts work_.
    root_ = top_ + "/private";
    work_ = top_ + "/Work";
    app_ = Open();
  }
  void TearDown() override { app_.reset(); }
  // An empty server_root turns off server-root confinement; every core opened here shares root_,
  // which is how later cores see earlier persisted state.
  std::unique_ptr<App> Open(std::string server_root = {}) {
    return OpenCore(Options{.private_root = root_, .server_root = server_root,
                            .credential_store = std::make_shared<platform::MemoryCredentialStore>()});
  }
  // Returns the failure instead of asserting; a null app means the fixture's own core.
  base::Result<Json> Call(std::string_view method, const Json& params, App* app = nullptr) {
    return CallCore(app ? *app : *app_, method, params);
  }
  Json MustCall(std::string_view method, const Json& params, App* app = nullptr) {
    return MustCallCore(app ? *app : *app_, method, params);
  }
  std::string ErrorOf(std::string_view method, const Json& params) { return ErrorOfCore(*app_, method, params); }
  Json Rename(const std::string& name) { return MustCall("dispatch", RenameParams(name)); }

  testing::TempDir dir_{"corvane-folder"};
  // top_ reads dir_.path(), which works only because dir_ is declared, and so initialised, before
  // top_.
  std::string top_ = dir_.path(), root_, work_;
  std::unique_ptr<App> app_;
};

TEST_F(FolderTest, SaveOpenAndCompare) {
  Rename("저장할 작업");
  Json before = MustCall("get_state", Json());
  Json saved = MustCall("save_workspace", Json::Object({{"directory", work_}}));
  EXPECT_FALSE(saved.Get("dirty").AsBool());
  // A save leaves revision alone and raises generation by exactly one, as SaveWorkspace does under
  // the lock.
  EXPECT_EQ(saved.Get("revision"), before.Get("revision"));
  EXPECT_EQ(saved.Get("generation").AsNumber(), before.Get("generation").AsNumber() + 1);
  // The reported directory is the resolved form, so a caller passing a different spelling of the
  // same folder sees the canonical path.
  EXPECT_EQ(saved.Get("directory").AsString(), fs::canonical(work_).string());

  auto other = Open();
  Json opened = MustCall("open_workspace", Json::Object({{"directory", work_}, {"discardChanges", true}}), other.get());
  EXPECT_EQ(opened.Get("workspace"), before.Get("workspace"));
  EXPECT_FALSE(opened.Get("dirty").AsBool());
  // InstallLoaded clears the edit history, so a freshly opened document has nothing to undo.
  EXPECT_FALSE(opened.Get("canUndo").AsBool());
}

TEST_F(FolderTest, GuardsAndFolderChecks) {
  const std::string unsaved = "저장하지 않은 변경이 있습니다. 먼저 저장하거나 discardChanges:true를 명시하세요";
  MustCall("save_workspace", Json::Object({{"directory", work_}}));
  Rename("changed");
  EXPECT_EQ(ErrorOf("open_workspace", Json::Object({{"directory", work_}})), unsaved);
  // discardChanges must be the boolean true; the string "true" still counts as unsaved work.
  EXPECT_EQ(ErrorOf("open_workspace", Json::Object({{"directory", work_}, {"discardChanges", "true"}})), unsaved);
  // With the guard satisfied the empty directory is what fails, showing RequireClean runs before
  // the folder check.
  EXPECT_EQ(ErrorOf("open_workspace", Json::Object({{"discardChanges", true}})), "작업 폴더를 선택하세요");
  EXPECT_EQ(ErrorOf("save_workspace", Json::Object({{"directory", root_ + "/inside"}})),
            "개인 설정·기록 폴더와 작업 폴더는 분리하세요");
  // top_ holds the private folder, so it is refused in the other direction: the workspace would
  // surround the private data.
  EXPECT_EQ(ErrorOf("save_workspace", Json::Object({{"directory", top_}})),
            "개인 설정·기록 폴더와 작업 폴더는 분리하세요");
  // As with discardChanges, only a boolean confirmed is accepted.
  EXPECT_EQ(ErrorOf("discard_changes", Json::Object({{"confirmed", "true"}})), "변경을 버리려면 confirmed:true로 확인하세요");

  // The core is bound to work_ by the earlier save, so discarding reloads the saved name rather
  // than keeping "changed".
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
  // Containment is by whole path components after resolution: api-other only shares a text prefix,
  // API differs in case, and .. is resolved before the comparison.
  for (const char* path : {"/srv/api-other/w", "/srv/API/w", "/srv/api/../api-other"}) {
    auto r = Call("save_workspace", Json::Object({{"directory", top_ + path}}), served.get());
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message, outside) << path;
  }
  fs::create_symlink(top_ + "/srv/api-other", top_ + "/srv/api/link");
  auto linked = Call("save_workspace", Json::Object({{"directory", top_ + "/srv/api/link"}}), served.get());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message, outside);
  // A missing folder inside the root is created, since save_workspace opens with Create::kYes.
  EXPECT_TRUE(Call("save_workspace", Json::Object({{"directory", top_ + "/srv/api/w"}}), served.get()));
}

TEST_F(FolderTest, DiscardOfANeverSavedWorkspaceStartsAfresh) {
  Rename("x");
  Json state = MustCall("discard_changes", Json::Object({{"confirmed", true}}));
  // With no folder bound, DiscardChanges builds a new document under the default name and clears
  // any recovery message.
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
    // The persisted state is dirty now, so RecoverFolder takes its dirty branch: the edited
    // document is kept and no directory is bound.
    auto again = Open();
    Json state = again->Snapshot();
    EXPECT_EQ(state.Get("workspace").Get("name").AsString(), "편집 중");
    EXPECT_EQ(state.Get("directory").AsString(), "");
    EXPECT_TRUE(state.Get("dirty").AsBool());
    EXPECT_EQ(state.Get("recoveryError").AsString(), "저장하지 않은 복구본입니다. 새 폴더에 저장하면 기존 파일을 보존할 수 있어요.");
    MustCall("discard_changes", Json::Object({{"confirmed", true}}), again.get());
    // Discarding and reopening leaves a clean state bound to work_ for the next core to restore.
    MustCall("open_workspace", Json::Object({{"directory", work_}}), again.get());
  }
  // A clean state whose folder is gone is the only copy left: it stays unsaved and says where it came from.
  fs::remove_all(work_);
  auto last = Open();
  Json state = last->Snapshot();
  EXPECT_TRUE(state.Get("dirty").AsBool());
  EXPECT_EQ(state.Get("directory").AsString(), "");
  // weakly_canonical is needed because the folder no longer exists and fs::canonical would throw.
  EXPECT_NE(state.Get("recoveryError").AsString().find(fs::weakly_canonical(work_).string()), std::string::npos)
      << state.Get("recoveryError").AsString();
}

// Swaps `a` and `b` (a folder and a link) again and again until `stop`.
class Swapper {
 public:
  // thread_ is the last member, so the thread starts only after the paths and counters are
  // initialised.
  Swapper(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)), thread_([this] { Run(); }) {}
  ~Swapper() {
    stop_ = true;
    thread_.join();
  }
  long swaps() const { return swaps_; }

 private:
  void Run() {
    while (!stop_) {
      // RENAME_EXCHANGE swaps the two names in one step, so the path inside is at every moment
      // either the real folder or the link.
      if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
    }
    // Leave the folder where it was.
    if (fs::is_symlink(a_)) ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
  }
  std::string a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

TEST_F(FolderTest, AFolderSwappedForALinkToOutsideTheServerRootIsNeverUsed) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kPhase = std::chrono::seconds(2);
  const std::string served = top_ + "/srv", inside = served + "/w", swap = served + "/swap";
  const std::string outside_ws = top_ + "/outside-ws", outside_empty = top_ + "/outside-empty";
  fs::create_directories(served);
  // Inside: a workspace named "안쪽"; outside: one named "바깥", and an empty folder.
  Rename("안쪽");
  MustCall("save_workspace", Json::Object({{"directory", inside}}));
  Rename("바깥");
  MustCall("save_workspace", Json::Object({{"directory", outside_ws}}));
  fs::create_directories(outside_empty);

  // Opening: a load that reads the outside workspace is an escape.
  auto app = Open(served);
  long opens = 0, open_escapes = 0;
  // While swapped, the inside path is a link to a real workspace outside the server root, which a
  // followed link would load.
  fs::create_directory_symlink(outside_ws, swap);
  {
    Swapper swapper(inside, swap);
    for (auto end = Clock::now() + kPhase; Clock::now() < end; ++opens) {
      auto r = Call("open_workspace", Json::Object({{"directory", inside}, {"discardChanges", true}}), app.get());
      // Failed opens are acceptable; only a successful open that returns the outside document
      // counts as an escape.
      if (r && r->Get("workspace").Get("name").AsString() != "안쪽") ++open_escapes;
    }
    // Guards against a run where the swapping thread barely ran and the race was never exercised.
    EXPECT_GT(swapper.swaps(), 100);
  }
  fs::remove(swap);

  // Saving a new workspace: the folder inside holds a workspace, so the save
  // is refused there; anything written into the empty outside folder is an escape.
  long saves = 0, save_escapes = 0;
  // The second phase links to an empty folder, so any file appearing there proves a write went
  // through the link.
  fs::create_directory_symlink(outside_empty, swap);
  {
    // A refused save leaves the core's binding as it was: one core serves
    // until a save escapes.
    auto fresh = Open(served);
    Swapper swapper(inside, swap);
    for (auto end = Clock::now() + kPhase; Clock::now() < end; ++saves) {
      // Refusals are expected while the folder is swapped; only escapes count.
      (void)Call("save_workspace", Json::Object({{"directory", inside}}), fresh.get());
      if (!fs::is_empty(outside_empty)) {
        ++save_escapes;
        // The outside folder is emptied so the next escape can be detected again, and a fresh core
        // replaces the one a successful save rebound.
        for (const auto& e : fs::directory_iterator(outside_empty)) fs::remove_all(e.path());
        fresh = Open(served);
      }
    }
    EXPECT_GT(swapper.swaps(), 100);
  }
  // Counts are printed so a run shows how much racing took place even when it passes.
  std::printf("symlink swap race: open_workspace %ld calls, %ld escapes; save_workspace %ld calls, %ld escapes\n",
              opens, open_escapes, saves, save_escapes);
  EXPECT_GT(opens, 50);
  EXPECT_GT(saves, 50);
  EXPECT_EQ(open_escapes, 0);
  EXPECT_EQ(save_escapes, 0);
  // The inside workspace is untouched.
  auto reopened = Open(served);
  EXPECT_EQ(MustCall("open_workspace", Json::Object({{"directory", inside}, {"discardChanges", true}}), reopened.get())
                .Get("workspace").Get("name").AsString(), "안쪽");
}

TEST_F(FolderTest, OpeningAnAlreadyLoadedFolderUsesItOrLoadsTheCheckedOne) {
  Rename("디스크");
  MustCall("save_workspace", Json::Object({{"directory", work_}}));
  Rename("다른 폴더");
  MustCall("save_workspace", Json::Object({{"directory", top_ + "/Other"}}));
  // A bare Core with only root set: no server root, and a canonical private root so containment
  // checks match.
  auto core = std::make_shared<Core>();
  core->root = fs::canonical(root_).string();
  const Json params = Json::Object({{"directory", work_}, {"discardChanges", true}});

  // The document handed on is installed as it is: the folder is not read again.
  auto loaded = workspace::Load(work_);
  ASSERT_TRUE(loaded);
  loaded->document = loaded->document.With("name", Json("넘겨받은 문서"));
  // This document's folder equals the checked folder and carries a baseline, so it is installed
  // without reading the folder again.
  auto opened = OpenWorkspaceWith(*core, params, std::move(*loaded));
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->Get("workspace").Get("name").AsString(), "넘겨받은 문서");
  EXPECT_EQ(opened->Get("directory").AsString(), fs::canonical(work_).string());

  // One loaded from another folder is not used; the checked folder is loaded.
  auto elsewhere = workspace::Load(top_ + "/Other");
  ASSERT_TRUE(elsewhere);
  // Its folder is Other, not the checked work_, so it is dropped and work_ is loaded from disk,
  // giving the saved name.
  opened = OpenWorkspaceWith(*core, params, std::move(*elsewhere));
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->Get("workspace").Get("name").AsString(), "디스크");

  // The folder checks come first, with their own messages.
  auto inside_private = workspace::Load(work_);
  // The folder check fails before the handed document is even compared, with the same message
  // open_workspace gives.
  auto refused = OpenWorkspaceWith(*core, Json::Object({{"directory", root_ + "/x"}, {"discardChanges", true}}),
                                   std::move(*inside_private));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "개인 설정·기록 폴더와 작업 폴더는 분리하세요");
}

TEST_F(FolderTest, ATransactionFolderNotOfOursIsReportedOnOpen) {
  MustCall("save_workspace", Json::Object({{"directory", work_}}));
  const std::string planted = ".corvane-txn-00000000-0000-4000-8000-000000000000";
  // A transaction-shaped folder that this core's journal never recorded, so a load must leave it
  // untouched.
  fs::create_directories(work_ + "/" + planted + "/backup");
  auto other = Open();
  Json state = MustCall("open_workspace", Json::Object({{"directory", work_}, {"discardChanges", true}}), other.get());
  // The load's notice reaches recoveryError through Notify, naming the folder it left alone.
  EXPECT_EQ(state.Get("recoveryError").AsString(),
            "이 컴퓨터의 Corvane이 시작하지 않은 저장 작업 폴더가 있어 손대지 않았습니다: " + planted +
                ". 내용을 확인한 뒤 직접 지우세요");
  EXPECT_TRUE(fs::exists(work_ + "/" + planted + "/backup"));
}

}  // namespace
}  // namespace corvane::app
