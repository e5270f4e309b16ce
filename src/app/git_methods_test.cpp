// The core's Git methods against real Git: bare repositories on disk as
// remotes, workspace folders written by the core itself.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/git_test_support.h"
#include "base/json_reader.h"
#include "testing/temp_dir.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using base::Json;
using base::WriteJson;
using gitsync::testhelp::Sh;
using gitsync::testhelp::ShOut;

// Exercises the core's Git methods end to end through GitCoreTest, which gives each test its own
// cores on private data folders and bare repositories that serve as remotes. A test calls a core
// by method name, with MustCallCore when the call must succeed and ErrorOfCore or CallCore when it
// must fail. It then checks the returned snapshot (workspace name, revision, dirty, the git
// object) and inspects the repositories on disk with shell helpers. A revision taken before a call
// shows whether the open document was reloaded: a reload raises it, while a status or an empty
// sync leaves it as it was.
class GitMethods : public gittest::GitCoreTest {};

// The snapshot holds the revision as a JSON number (a double); the tests compare it as an integer
// before and after a call.
long long Revision(App& app) { return static_cast<long long>(app.Snapshot().Get("revision").AsNumber()); }
// The workspace name is what the tests use to tell which document is open.
std::string Name(const Json& snapshot) { return snapshot.Get("workspace").Get("name").AsString(); }

// The paths of a status's change list, as compact JSON.
std::string Paths(const Json& changes) {
  std::vector<Json> paths;
  // Keeps only each change's path, in the order the status lists them, so a test can compare the
  // result with a literal such as ["api-workspace.yaml"].
  for (const Json& change : changes.Items()) paths.push_back(change.Get("path"));
  return WriteJson(Json::Array(std::move(paths)));
}

// One cloning core is used for all three steps, so each step starts from what the previous one
// left open: first an unsaved new workspace, then the cloned one.
TEST_F(GitMethods, CloneOpensTheSharedWorkspaceOrSavesTheOpenOneIntoAnEmptyRepository) {
  auto app = NewCore("cloner");
  ASSERT_TRUE(app);
  // The new workspace is never saved, so it is unsaved work that the first clone below must refuse
  // to drop.
  MustCallCore(*app, "new_workspace", Json::Object({{"name", "local work"}, {"discardChanges", true}}));

  // Unsaved work is never dropped by a clone without the caller saying so.
  const std::string empty_bare = MakeBare("empty.git");
  const std::string target = dir_.Path("from-empty");
  EXPECT_NE(ErrorOfCore(*app, "git_clone", Json::Object({{"directory", target}, {"url", empty_bare}})), "");
  // A refused clone must not create the target directory either.
  EXPECT_FALSE(fs::exists(target));

  // A repository without a workspace file receives the open document.
  Json cloned = MustCallCore(*app, "git_clone",
                             Json::Object({{"directory", target}, {"url", empty_bare}, {"discardChanges", true}}));
  EXPECT_EQ(cloned.Get("directory").AsString(), target);
  EXPECT_FALSE(cloned.Get("dirty").AsBool());
  EXPECT_EQ(Name(cloned), "local work");
  // The open document was written into the clone under the workspace file name the core looks for.
  EXPECT_TRUE(fs::exists(target + "/api-workspace.yaml"));
  EXPECT_TRUE(cloned.Get("git").Get("repository").AsBool());
  EXPECT_EQ(cloned.Get("git").Get("remote").AsString(), empty_bare);

  // A repository holding a workspace replaces the open document with it.
  auto sharer = NewCore("sharer");
  ASSERT_TRUE(sharer);
  MustCallCore(*sharer, "new_workspace", Json::Object({{"name", "shared work"}, {"discardChanges", true}}));
  const std::string shared_bare = MakeBare("shared.git");
  // The bare repository now holds a commit containing the sharer's workspace file.
  Share(*sharer, dir_.Path("sharer"), shared_bare);
  // Taken before the clone so that a reload shows as a higher revision.
  const long long before = Revision(*app);
  // No discardChanges here: the previous clone left a saved, clean document, so replacing it needs
  // no consent.
  Json opened = MustCallCore(*app, "git_clone",
                             Json::Object({{"directory", dir_.Path("from-shared")}, {"url", shared_bare}}));
  EXPECT_EQ(Name(opened), "shared work");
  EXPECT_GT(opened.Get("revision").AsNumber(), static_cast<double>(before));
  EXPECT_FALSE(opened.Get("dirty").AsBool());
  // A document loaded from a clone starts with an empty undo history.
  EXPECT_FALSE(opened.Get("canUndo").AsBool());

  // A workspace file that does not load: the clone stays, the document too.
  const std::string broken_bare = MakeBare("broken.git");
  const std::string work = dir_.Path("broken-work");
  // The YAML does not parse. It is pushed with plain git rather than through the core, so the
  // remote holds a workspace file that cannot be loaded.
  dir_.Write("broken-work/api-workspace.yaml", "schema: [unclosed\n");
  ASSERT_EQ(Sh(work, "git init -q -b main && git add -A && git commit -qm broken && git push -q '" + broken_bare +
                         "' main"),
            0);
  const std::string broken_target = dir_.Path("from-broken");
  const std::string error = ErrorOfCore(
      *app, "git_clone", Json::Object({{"directory", broken_target}, {"url", broken_bare}}));
  // The message has a fixed prefix followed by the load error, so the test checks the prefix only.
  EXPECT_TRUE(error.starts_with("자료 저장소는 복제했지만 작업공간을 열지 못했습니다. 복제된 파일은 유지됩니다: "))
      << error;
  EXPECT_TRUE(fs::exists(broken_target + "/api-workspace.yaml"));
  // The document opened by the previous clone is still the open one.
  EXPECT_EQ(Name(app->Snapshot()), "shared work");
}

TEST_F(GitMethods, StatusNeverReloadsAndASyncThatBringsNothingKeepsTheRevision) {
  auto app = NewCore("solo");
  ASSERT_TRUE(app);
  const std::string folder = dir_.Path("solo");
  const std::string bare = MakeBare("solo.git");
  // Share already synced once and pushed the first commit, so the next sync has nothing to send or
  // fetch.
  Share(*app, folder, bare);
  const long long revision = Revision(*app);

  Json synced = MustCallCore(*app, "git_sync", Json::Object());
  // Nothing came in, so the document was not reloaded and the revision is unchanged.
  EXPECT_EQ(synced.Get("revision").AsNumber(), static_cast<double>(revision));
  const Json& git = synced.Get("git");
  EXPECT_TRUE(git.Get("synced").AsBool());
  EXPECT_TRUE(git.Get("repository").AsBool());
  EXPECT_EQ(git.Get("branch").AsString(), "main");
  EXPECT_EQ(git.Get("remote").AsString(), bare);
  EXPECT_FALSE(git.Get("dirty").AsBool());
  // The snapshot of get_state carries the same Git state.
  EXPECT_EQ(WriteJson(MustCallCore(*app, "get_state", Json::Object()).Get("git")), WriteJson(git));
  // The remote has exactly one commit, and it has this subject.
  EXPECT_EQ(ShOut(bare, "git log --format=%s main"), "Create API workspace");

  // A change made on disk is reported, but the open document stays as it is.
  const std::string file = folder + "/api-workspace.yaml";
  std::string text = testing::ReadFile(file);
  const std::string name = Name(synced);
  // The name must appear verbatim in the saved file for the replace below to change it.
  ASSERT_NE(text.find(name), std::string::npos) << text;
  text.replace(text.find(name), name.size(), "edited on disk");
  testing::WriteFile(file, text);
  Json status = MustCallCore(*app, "git_status", Json::Object());
  // git_status reports the edit but does not read the file back: the name and the revision stay as
  // they were.
  EXPECT_EQ(Name(status), name);
  EXPECT_EQ(status.Get("revision").AsNumber(), static_cast<double>(revision));
  EXPECT_TRUE(status.Get("git").Get("dirty").AsBool());
  EXPECT_EQ(Paths(status.Get("git").Get("managedChanges")), R"(["api-workspace.yaml"])");
}

// MakeConflict leaves mine in a merge it started itself, with a conflict on the workspace file.
TEST_F(GitMethods, ConflictIsShownReadResolvedAndShared) {
  gittest::Conflict c = MakeConflict();
  ASSERT_TRUE(c.mine && c.theirs);
  const Json& git = c.state.Get("git");
  EXPECT_EQ(WriteJson(git.Get("conflicts")), R"(["api-workspace.yaml"])");
  EXPECT_TRUE(git.Get("mergeInProgress").AsBool());
  EXPECT_TRUE(git.Get("ownedMerge").AsBool());
  // The document is not reloaded from a folder full of conflict markers.
  EXPECT_EQ(Name(c.state), "mine");
  // Edits through dispatch are refused while the conflict is open.
  EXPECT_EQ(ErrorOfCore(*c.mine, "dispatch", RenameParams("again")), "Git 충돌을 먼저 해결하세요");

  auto read = MustCallCore(*c.mine, "read_conflict", Json::Object({{"path", "api-workspace.yaml"}}));
  EXPECT_EQ(read.Get("path").AsString(), "api-workspace.yaml");
  // The raw file is returned, conflict markers included.
  EXPECT_NE(read.Get("content").AsString().find("<<<<<<<"), std::string::npos);
  // Only workspace data inside the folder is read.
  testing::WriteFile(dir_.Path("outside.yaml"), "secret: 1\n");
  // The link lives inside the folder but points to a file outside it.
  fs::create_symlink(dir_.Path("outside.yaml"), c.mine_dir + "/requests/leak.yaml");
  struct Refused {
    std::string path;
    std::string message;
  };
  // A path into .git, a path that climbs out with "..", and the empty path all fail the path
  // check. The symlink passes that check but is refused with a different message because its
  // target lies outside the folder.
  for (const Refused& r : {Refused{".git/config", "공유 파일 경로를 확인하세요"},
                           Refused{"../outside.yaml", "공유 파일 경로를 확인하세요"},
                           Refused{"", "공유 파일 경로를 확인하세요"},
                           Refused{"requests/leak.yaml", "작업 폴더 밖의 파일입니다"}}) {
    EXPECT_EQ(ErrorOfCore(*c.mine, "read_conflict", Json::Object({{"path", r.path}})), r.message) << r.path;
  }
  // Removed so the link cannot affect the resolve and sync below.
  fs::remove(c.mine_dir + "/requests/leak.yaml");

  const long long revision = Revision(*c.mine);
  Json resolved = MustCallCore(*c.mine, "git_resolve",
                               Json::Object({{"path", "api-workspace.yaml"}, {"choice", "theirs"}}));
  EXPECT_EQ(WriteJson(resolved.Get("git").Get("conflicts")), "[]");
  // Resolving with the other side's version reloads the document from the resolved file, so the
  // name becomes "theirs" and the revision rises.
  EXPECT_EQ(Name(resolved), "theirs");
  EXPECT_GT(resolved.Get("revision").AsNumber(), static_cast<double>(revision));

  // This sync concludes the merge and pushes it, leaving exactly one merge commit on the remote
  // branch.
  Json finished = MustCallCore(*c.mine, "git_sync", Json::Object());
  EXPECT_TRUE(finished.Get("git").Get("synced").AsBool());
  EXPECT_FALSE(finished.Get("git").Get("mergeInProgress").AsBool());
  EXPECT_EQ(ShOut(c.bare, "git rev-list --count --merges main"), "1");
}

// git_abort ends the merge and restores the document mine had open, clean and editable.
TEST_F(GitMethods, AbortPutsTheOpenWorkspaceBack) {
  gittest::Conflict c = MakeConflict();
  ASSERT_TRUE(c.mine && c.theirs);
  Json aborted = MustCallCore(*c.mine, "git_abort", Json::Object());
  EXPECT_FALSE(aborted.Get("git").Get("mergeInProgress").AsBool());
  EXPECT_EQ(Name(aborted), "mine");
  EXPECT_FALSE(aborted.Get("dirty").AsBool());
  // MustCallCore fails the test unless the edit is accepted again.
  MustCallCore(*c.mine, "dispatch", RenameParams("editable again"));
}

// One core acts on another core's folder by passing an explicit directory.
TEST_F(GitMethods, AnotherFoldersOperationLeavesTheOpenDocumentAndGitStateAlone) {
  auto app = NewCore("open");
  auto other = NewCore("other");
  ASSERT_TRUE(app && other);
  Share(*app, dir_.Path("open"), MakeBare("open.git"));
  const std::string other_dir = dir_.Path("other");
  const std::string other_bare = MakeBare("other.git");
  MustCallCore(*other, "new_workspace", Json::Object({{"name", "other work"}, {"discardChanges", true}}));
  Share(*other, other_dir, other_bare);
  MustCallCore(*other, "dispatch", RenameParams("other work, changed"));
  // The other core's rename is saved to its folder but not shared; the sync that app runs below
  // pushes it.
  MustCallCore(*other, "save_workspace", Json::Object());

  const Json before = app->Snapshot();
  // Both calls name the other folder; app's own folder and snapshot must not change.
  Json status = MustCallCore(*app, "git_status", Json::Object({{"directory", other_dir}}));
  Json synced = MustCallCore(*app, "git_sync", Json::Object({{"directory", other_dir}}));
  // The two returned snapshots and app's current snapshot are each compared field by field with
  // the state before.
  for (const Json& after : {status, synced, app->Snapshot()}) {
    EXPECT_EQ(WriteJson(after.Get("workspace")), WriteJson(before.Get("workspace")));
    EXPECT_EQ(after.Get("directory").AsString(), before.Get("directory").AsString());
    EXPECT_EQ(after.Get("revision").AsNumber(), before.Get("revision").AsNumber());
    EXPECT_EQ(WriteJson(after.Get("git")), WriteJson(before.Get("git")));
  }
  // The other folder was shared with its own content, not the open document.
  EXPECT_NE(testing::ReadFile(other_dir + "/api-workspace.yaml").find("other work, changed"), std::string::npos);
  // Two commits: the first share, and the saved rename pushed by app's sync of the other folder.
  EXPECT_EQ(ShOut(other_bare, "git rev-list --count main"), "2");
}

TEST_F(GitMethods, FailuresComeBackWithTheGitStateRefreshed) {
  auto app = NewCore("failing");
  ASSERT_TRUE(app);
  // No folder yet, and a folder that is no repository.
  EXPECT_EQ(ErrorOfCore(*app, "git_sync", Json::Object()), "작업 폴더를 선택하세요");
  const std::string folder = dir_.Path("plain");
  // Saving into a plain folder gives the core a directory that is not a repository.
  MustCallCore(*app, "save_workspace", Json::Object({{"directory", folder}}));
  auto no_repo = CallCore(*app, "git_sync", Json::Object());
  // CallCore returns the full result, so the error code can be checked as well as the message.
  ASSERT_FALSE(no_repo);
  EXPECT_EQ(no_repo.error().code, "NOT_REPOSITORY");
  // The snapshot's Git state was refreshed by the failed call.
  EXPECT_FALSE(app->Snapshot().Get("git").Get("repository").AsBool());

  // A repository without a remote: the sync fails, the state still shows it.
  MustCallCore(*app, "git_init", Json::Object());
  auto no_remote = CallCore(*app, "git_sync", Json::Object());
  ASSERT_FALSE(no_remote);
  EXPECT_EQ(no_remote.error().code, "NO_REMOTE");
  EXPECT_EQ(no_remote.error().message, "자료 저장소 주소가 연결되지 않았습니다.");
  const Json git = app->Snapshot().Get("git");
  EXPECT_TRUE(git.Get("repository").AsBool());
  EXPECT_EQ(git.Get("remote").AsString(), "");
  // The repository already has a local commit, even though there is no remote to push it to.
  EXPECT_EQ(ShOut(folder, "git log --format=%an"), "Corvane user");
}

}  // namespace
}  // namespace corvane::app
