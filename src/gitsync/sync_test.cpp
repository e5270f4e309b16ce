// Status, init, clone, sync, resolve and abort against real Git on local bare
// repositories, with collaborator clones made by the service itself.
#include <filesystem>

#include <gtest/gtest.h>

#include "gitsync/gitsync.h"
#include "gitsync/internal.h"
#include "gitsync/test_git.h"

namespace corvane::gitsync {
namespace {

using testhelp::GitTest;
using testhelp::Sh;
using testhelp::ShOut;
namespace fs = std::filesystem;

// Fixture that drives one Service against real Git. The Service is built on first use, so a test
// can replace service_ with a custom Config before any call.
class FlowTest : public GitTest {
 protected:
  // Built lazily so that tests which set validators can install their own Service first; after the
  // first call the instance is reused for the whole test.
  Service& service() {
    if (!service_) service_ = std::make_unique<Service>(MakeConfig());
    return *service_;
  }
  // A workspace initialised against a fresh bare remote and synced once.
  std::string Shared(const std::string& name, const std::string& bare) {
    // Init and Sync run in that order: Init ties the folder to the bare remote, and the first Sync
    // pushes the starting commit that collaborators clone.
    const std::string folder = MakeWorkspace(name);
    Outcome init = service().Init(ctx_, InitParams{folder, bare, "", {}});
    EXPECT_TRUE(init.ok()) << init.error->message;
    Outcome sync = service().Sync(ctx_, SyncParams{folder, "", {}});
    EXPECT_TRUE(sync.ok()) << sync.error->message;
    return folder;
  }
  std::string CloneOf(const std::string& bare, const std::string& name) {
    // The empty branch argument clones whatever the remote's default branch is.
    Outcome clone = service().Clone(ctx_, CloneParams{bare, dir_.Path(name), ""});
    EXPECT_TRUE(clone.ok()) << clone.error->message;
    return dir_.Path(name);
  }
  Outcome SyncOf(const std::string& folder, std::string message = {}) {
    // Every sync in these tests passes the same fixed author identity; an empty message lets the
    // service choose its own.
    return service().Sync(ctx_, SyncParams{folder, std::move(message), {"Kim", "kim@example.test"}});
  }
  std::unique_ptr<Service> service_;
  base::Context ctx_;
};

// A missing folder is not an error: it reports no repository and still serialises an empty changes
// array.
TEST_F(FlowTest, StatusOfMissingFolderAndFreshRepository) {
  Outcome missing = service().GetStatus(ctx_, dir_.Path("nothing"));
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing.status.repository);
  EXPECT_TRUE(missing.status.ToJson().Get("changes").IsArray());

  const std::string folder = MakeWorkspace("ws");
  // The folder holds two untracked workspace files and one untracked file in a nested folder
  // outside the data.
  ASSERT_EQ(Sh(folder, "git init -q -b trunk && mkdir -p new/deep && touch new/deep/x && git mv -h >/dev/null; true"), 0);
  Outcome fresh = service().GetStatus(ctx_, folder);
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(fresh.status.repository);
  EXPECT_EQ(fresh.status.branch, "trunk");
  EXPECT_EQ(fresh.status.ahead, 0);
  // Untracked files one by one, split into data and other files.
  EXPECT_EQ(fresh.status.managed_changes.size(), 2u);
  ASSERT_EQ(fresh.status.unmanaged_changes.size(), 1u);
  // The untracked file is reported by its full path, not by its top folder "new/".
  EXPECT_EQ(fresh.status.unmanaged_changes[0].path, "new/deep/x");
}

TEST_F(FlowTest, ParseChangesKeepsRenameSources) {
  // The explicit length keeps the embedded NULs, which a plain C-string constructor would stop at.
  const std::string text("R  requests/b.yaml\0requests/a.yaml\0?? x\0UU requests/c.yaml\0", 56);
  const std::vector<Change> changes = ParseChanges(text);
  // The rename's source follows as its own NUL-separated field and is attached to the rename
  // rather than counted as a fourth change.
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].path, "requests/b.yaml");
  EXPECT_EQ(changes[0].old_path, "requests/a.yaml");
  EXPECT_FALSE(changes[1].managed);
  EXPECT_EQ(changes[2].status, "UU");
}

TEST_F(FlowTest, StatusV2HeadersAndEntries) {
  using namespace std::string_literals;
  // The s suffix makes each piece a std::string so that the embedded NULs survive concatenation.
  const std::string text = "# branch.oid 0123abcd\0# branch.head main\0# branch.upstream origin/main\0"s +
                           "# branch.ab +2 -1\0"s + "1 .M N... 100644 100644 100644 aa bb requests/my file.yaml\0"s +
                           "2 R. N... 100644 100644 100644 aa bb R100 requests/new.yaml\0requests/old.yaml\0"s +
                           "u UU N... 100644 100644 100644 100644 aa bb cc requests/c.yaml\0"s + "? notes.txt\0"s;
  // Headers fill the branch fields; entry kinds 1, 2, u and ? map to ordinary, renamed, unmerged
  // and untracked changes.
  const PorcelainV2 parsed = ParseStatusV2(text);
  EXPECT_EQ(parsed.head, "0123abcd");
  EXPECT_EQ(parsed.branch, "main");
  EXPECT_EQ(parsed.upstream, "origin/main");
  EXPECT_TRUE(parsed.counted);
  EXPECT_EQ(parsed.ahead, 2);
  EXPECT_EQ(parsed.behind, 1);
  struct Want {
    std::string status, path, old_path;
    bool managed;
  };
  // Dots in the v2 XY field become spaces (".M" becomes " M"), and a type 2 entry takes its source
  // from the next NUL field.
  const Want want[] = {{" M", "requests/my file.yaml", "", true},
                       {"R ", "requests/new.yaml", "requests/old.yaml", true},
                       {"UU", "requests/c.yaml", "", true},
                       {"??", "notes.txt", "", false}};
  ASSERT_EQ(parsed.changes.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(parsed.changes[i].status, want[i].status) << i;
    EXPECT_EQ(parsed.changes[i].path, want[i].path) << i;
    EXPECT_EQ(parsed.changes[i].old_path, want[i].old_path) << i;
    EXPECT_EQ(parsed.changes[i].managed, want[i].managed) << i;
  }
  // Placeholder values for an unborn or detached HEAD leave head and branch empty, and with no ab
  // header nothing is counted.
  const PorcelainV2 fresh = ParseStatusV2("# branch.oid (initial)\0# branch.head (detached)\0"s);
  EXPECT_EQ(fresh.head, "");
  EXPECT_EQ(fresh.branch, "");
  EXPECT_FALSE(fresh.counted);
}

// Ahead and behind come from Git's own count while the branch tracks
// origin, and are counted against the remote-tracking branch otherwise.
TEST_F(FlowTest, AheadBehindWithAndWithoutTheTrackingSetting) {
  // After Shared, one local commit is made and never pushed.
  const std::string bare = MakeBare("remote.git");
  const std::string mine = Shared("mine", bare);
  dir_.Write("mine/requests/local.yaml", "name: local\n");
  ASSERT_EQ(Sh(mine, "git add -A && git commit -qm local"), 0);
  for (const bool tracking : {true, false}) {
    if (!tracking) {
      // The second pass drops the upstream merge setting, so the count must come from comparing
      // with the remote-tracking branch instead.
      ASSERT_EQ(Sh(mine, "git config --unset branch.main.merge"), 0);
    }
    Outcome status = service().GetStatus(ctx_, mine);
    ASSERT_TRUE(status.ok()) << status.error->message;
    // Both ways give the same result: one local commit ahead, nothing behind.
    EXPECT_EQ(status.status.ahead, 1) << tracking;
    EXPECT_EQ(status.status.behind, 0) << tracking;
  }
}

// Unstaging a data file leaves it untracked while HEAD still holds it:
// adding it back restores the index to HEAD, and there is nothing to commit.
TEST_F(FlowTest, NothingToCommitWhenAddingReturnsTheIndexToHead) {
  const std::string bare = MakeBare("remote.git");
  const std::string mine = Shared("mine", bare);
  // The file stays on disk and in HEAD but leaves the index, so status shows it as deleted plus
  // untracked.
  ASSERT_EQ(Sh(mine, "git rm -q --cached requests/a.yaml"), 0);
  Outcome synced = SyncOf(mine);
  ASSERT_TRUE(synced.ok()) << synced.error->message;
  EXPECT_TRUE(synced.status.synced);
  EXPECT_FALSE(synced.status.dirty);
  // Only the first commit from Init exists on the remote: re-adding produced an index equal to
  // HEAD and no new commit.
  EXPECT_EQ(ShOut(bare, "git rev-list --count main"), "1");
}

TEST_F(FlowTest, InitSyncCloneAheadBehind) {
  const std::string bare = MakeBare("remote.git");
  const std::string mine = Shared("mine", bare);
  // Init's first sync pushes a single commit with this fixed subject.
  EXPECT_EQ(ShOut(bare, "git log --format=%s main"), "Create API workspace");
  // Init sets the branch to track main on origin.
  EXPECT_EQ(ShOut(mine, "git config branch.main.merge"), "refs/heads/main");
  // The first commit carries the service's own author name, not the shell's test identity.
  EXPECT_EQ(Sh(mine, "git log -1 --format=%an | grep -qx Corvane"), 0);

  const std::string theirs = CloneOf(bare, "theirs");
  EXPECT_TRUE(fs::is_regular_file(theirs + "/requests/a.yaml"));
  EXPECT_TRUE(fs::is_regular_file(theirs + "/api-workspace.yaml"));

  dir_.Write("theirs/requests/b.yaml", "name: b\n");
  // notes.txt lies outside the data folders and must not be shared.
  dir_.Write("theirs/notes.txt", "not data\n");
  Outcome shared = SyncOf(theirs, "add b");
  ASSERT_TRUE(shared.ok()) << shared.error->message;
  EXPECT_TRUE(shared.status.synced);
  // grep -c prints 0 when the pushed commit's file list never names notes.txt.
  EXPECT_EQ(ShOut(bare, "git show --stat --format= main | grep -c notes"), "0");

  dir_.Write("mine/requests/c.yaml", "name: c\n");
  // This sync commits c.yaml, merges the collaborator's b.yaml and pushes, leaving both sides
  // level.
  Outcome merged = SyncOf(mine);
  ASSERT_TRUE(merged.ok()) << merged.error->message;
  EXPECT_TRUE(fs::exists(mine + "/requests/b.yaml"));
  EXPECT_EQ(merged.status.ahead, 0);
  EXPECT_EQ(merged.status.behind, 0);

  // Behind after the other side pushes and this side only fetches.
  dir_.Write("theirs/requests/d.yaml", "name: d\n");
  ASSERT_TRUE(SyncOf(theirs).ok());
  ASSERT_EQ(Sh(mine, "git fetch -q origin"), 0);
  Outcome behind = service().GetStatus(ctx_, mine);
  // The count covers every commit the collaborator's last sync put on the remote past this clone's
  // own last sync; only a fetch happened, so nothing is merged.
  EXPECT_EQ(behind.status.behind, 2);

  // Init again: already a repository.
  Outcome again = service().Init(ctx_, InitParams{mine, "", "", {}});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error->code, kAlreadyRepository);
}

TEST_F(FlowTest, ConflictResolvedThenSynced) {
  const std::string bare = MakeBare("remote.git");
  const std::string mine = Shared("mine", bare);
  const std::string theirs = CloneOf(bare, "theirs");
  // The first collaborator sync changes a.yaml and adds gone.yaml, which this side never touches.
  dir_.Write("theirs/requests/a.yaml", "name: theirs\n");
  dir_.Write("theirs/requests/gone.yaml", "x\n");
  ASSERT_TRUE(SyncOf(theirs).ok());
  dir_.Write("mine/requests/a.yaml", "name: mine\n");
  // a.yaml is changed on both sides and b.yaml is added on both sides with different content, so
  // both conflict.
  dir_.Write("mine/requests/b.yaml", "name: mine\n");
  dir_.Write("theirs/requests/b.yaml", "name: theirs\n");
  ASSERT_TRUE(SyncOf(theirs).ok());

  Outcome conflicted = SyncOf(mine);
  ASSERT_TRUE(conflicted.ok()) << conflicted.error->message;
  EXPECT_TRUE(conflicted.status.merge_in_progress);
  // owned_merge marks a merge the service started, as opposed to one run with plain git.
  EXPECT_TRUE(conflicted.status.owned_merge);
  EXPECT_EQ(conflicted.status.conflicts, (std::vector<std::string>{"requests/a.yaml", "requests/b.yaml"}));
  // Syncing again while conflicts remain is not an error and leaves the same two conflicts.
  Outcome pressed = SyncOf(mine);
  ASSERT_TRUE(pressed.ok());
  EXPECT_EQ(pressed.status.conflicts.size(), 2u);

  const auto resolve = [&](std::string path, std::string choice, std::string content = {}) {
    return service().Resolve(ctx_, ResolveParams{mine, std::move(path), std::move(choice), std::move(content)});
  };
  // gone.yaml merged cleanly, so there is nothing to resolve.
  EXPECT_EQ(resolve("requests/gone.yaml", "ours").error->code, kNotConflicted);
  // A path outside the data is refused before its conflict state is checked.
  EXPECT_EQ(resolve("notes.txt", "ours").error->code, kInvalidResolution);
  // Only ours, theirs and manual are accepted, so "mine" is refused.
  EXPECT_EQ(resolve("requests/a.yaml", "mine").error->code, kInvalidResolution);
  ASSERT_TRUE(resolve("requests/a.yaml", "theirs").ok());
  EXPECT_EQ(dir_.Read("mine/requests/a.yaml"), "name: theirs\n");
  Outcome last = resolve("requests/b.yaml", "manual", "name: both\n");
  ASSERT_TRUE(last.ok()) << last.error->message;
  // With the last conflict resolved the merge is still open and still owned; only the next Sync
  // commits it.
  EXPECT_TRUE(last.status.conflicts.empty());
  EXPECT_TRUE(last.status.owned_merge);

  Outcome done = SyncOf(mine);
  ASSERT_TRUE(done.ok()) << done.error->message;
  EXPECT_TRUE(done.status.synced);
  EXPECT_FALSE(done.status.merge_in_progress);
  EXPECT_EQ(ShOut(bare, "git show main:requests/b.yaml"), "name: both");
  // A completed sync removes the marker file that records a service-owned merge.
  EXPECT_FALSE(fs::exists(MarkerPath(service().runner(), mine)));
}

TEST_F(FlowTest, ManualContentChecksAndAbortGuards) {
  const std::string bare = MakeBare("remote.git");
  int content_calls = 0;
  Config config = MakeConfig();
  // The callback counts calls and fails any content that contains "bad", so the test can see when
  // it is reached.
  config.validate_content = [&](std::string_view, std::string_view content) -> base::Status {
    ++content_calls;
    if (content.find("bad") != std::string_view::npos) return base::Fail("schema");
    return base::Ok();
  };
  service_ = std::make_unique<Service>(config);
  const std::string mine = Shared("mine", bare);
  dir_.Write("mine/environments/e.json", "{}\n");
  ASSERT_TRUE(SyncOf(mine).ok());
  const std::string theirs = CloneOf(bare, "theirs");
  dir_.Write("theirs/environments/e.json", "{\"a\":1}\n");
  dir_.Write("theirs/requests/a.yaml", "name: t\n");
  ASSERT_TRUE(SyncOf(theirs).ok());
  dir_.Write("mine/environments/e.json", "{\"a\":2}\n");
  dir_.Write("mine/requests/a.yaml", "name: m\n");
  // Both files are changed on both sides, so this sync stops with two conflicts.
  ASSERT_TRUE(SyncOf(mine).ok());

  const auto manual = [&](std::string path, std::string content) {
    return service().Resolve(ctx_, ResolveParams{mine, std::move(path), "manual", std::move(content)});
  };
  EXPECT_EQ(manual("environments/e.json", "{broken").error->code, kInvalidContent);
  // Broken JSON in the .json file is refused before the callback runs.
  EXPECT_EQ(content_calls, 0);
  Outcome refused = manual("requests/a.yaml", "{broken bad");
  EXPECT_EQ(refused.error->code, kInvalidContent);
  // The YAML content reaches the callback, and the callback's failure text comes back as the
  // cause.
  EXPECT_EQ(refused.error->details.Get("cause").AsString(), "schema");
  EXPECT_EQ(content_calls, 1);

  // An unrelated file staged during the merge blocks abort.
  dir_.Write("mine/other.txt", "x\n");
  ASSERT_EQ(Sh(mine, "git add other.txt"), 0);
  // The staged file is no part of the merge, so abort refuses rather than discard it.
  EXPECT_EQ(service().Abort(ctx_, mine).error->code, kUnrelatedStagedChanges);
  ASSERT_EQ(Sh(mine, "git rm -q --cached other.txt"), 0);
  Outcome aborted = service().Abort(ctx_, mine);
  ASSERT_TRUE(aborted.ok()) << aborted.error->message;
  EXPECT_FALSE(aborted.status.merge_in_progress);
  // Abort brings back this side's content from before the merge.
  EXPECT_EQ(dir_.Read("mine/requests/a.yaml"), "name: m\n");

  // A merge begun outside the application is not ours.
  ASSERT_NE(Sh(mine, "git merge -q origin/main"), 0);
  Outcome external = service().Resolve(ctx_, ResolveParams{mine, "requests/a.yaml", "ours", ""});
  EXPECT_EQ(external.error->code, kExternalMerge);
  EXPECT_EQ(service().Abort(ctx_, mine).error->code, kExternalMerge);
  // Resolve, Abort and Sync all refuse to touch the external merge, while GetStatus still reports
  // it.
  EXPECT_EQ(SyncOf(mine).error->code, kExternalMerge);
  Outcome seen = service().GetStatus(ctx_, mine);
  EXPECT_TRUE(seen.status.merge_in_progress);
  EXPECT_FALSE(seen.status.owned_merge);
}

TEST_F(FlowTest, TheirsOnADeletedFileRemovesIt) {
  const std::string bare = MakeBare("remote.git");
  const std::string mine = Shared("mine", bare);
  const std::string theirs = CloneOf(bare, "theirs");
  // The collaborator deletes a.yaml while this side edits it, which makes a modify/delete
  // conflict.
  ASSERT_EQ(Sh(theirs, "git rm -q requests/a.yaml"), 0);
  ASSERT_TRUE(SyncOf(theirs).ok());
  dir_.Write("mine/requests/a.yaml", "name: changed\n");
  ASSERT_TRUE(SyncOf(mine).ok());
  Outcome resolved = service().Resolve(ctx_, ResolveParams{mine, "requests/a.yaml", "theirs", ""});
  ASSERT_TRUE(resolved.ok()) << resolved.error->message;
  // Choosing theirs for a deleted file removes the local copy instead of writing empty content.
  EXPECT_FALSE(fs::exists(mine + "/requests/a.yaml"));
  EXPECT_TRUE(SyncOf(mine).status.synced);
}

TEST_F(FlowTest, OnlyDataIsStagedAndStagedStrangersStopTheSync) {
  const std::string bare = MakeBare("remote.git");
  const std::string mine = Shared("mine", bare);
  // Names with pattern characters stage only themselves.
  dir_.Write("mine/requests/*.yaml", "star\n");
  dir_.Write("mine/requests/sub/secret.yaml", "secret\n");
  // 250 new files are all expected on the remote; the last one, r249, is checked.
  for (int i = 0; i < 250; ++i) dir_.Write("mine/requests/r" + std::to_string(i) + ".yaml", "n\n");
  // The rename is staged ahead of the sync; the remote must end up with the new name only.
  ASSERT_EQ(Sh(mine, "git mv requests/a.yaml requests/renamed.yaml"), 0);
  Outcome synced = SyncOf(mine);
  ASSERT_TRUE(synced.ok()) << synced.error->message;
  const std::string files = ShOut(bare, "git ls-tree -r --name-only main");
  EXPECT_NE(files.find("requests/*.yaml"), std::string::npos);
  EXPECT_NE(files.find("requests/r249.yaml"), std::string::npos);
  EXPECT_NE(files.find("requests/renamed.yaml"), std::string::npos);
  EXPECT_EQ(files.find("requests/a.yaml"), std::string::npos);
  // The file in a subfolder of requests is left out of the commit.
  EXPECT_EQ(files.find("secret"), std::string::npos);

  // Changes only outside the data: no commit, the push still runs.
  const std::string before = ShOut(mine, "git rev-parse HEAD");
  dir_.Write("mine/notes.txt", "n\n");
  // Syncing with only non-data changes makes no commit, yet still reports synced.
  ASSERT_TRUE(SyncOf(mine).status.synced);
  EXPECT_EQ(ShOut(mine, "git rev-parse HEAD"), before);

  ASSERT_EQ(Sh(mine, "git add notes.txt"), 0);
  dir_.Write("mine/requests/x.yaml", "x\n");
  // A staged non-data file together with a data change makes the sync stop before committing.
  Outcome refused = SyncOf(mine);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error->code, kUnrelatedStagedChanges);
  // HEAD is unchanged, so nothing was committed from the mixed index.
  EXPECT_EQ(ShOut(mine, "git rev-parse HEAD"), before);
}

TEST_F(FlowTest, MessageCutAtAWholeCharacter) {
  EXPECT_EQ(CutMessage("abc", 1000), "abc");
  std::string korean;
  // 500 three-byte characters make 1500 bytes.
  for (int i = 0; i < 500; ++i) korean += "가";  // 3 bytes each
  // A 1000-byte cut would fall inside the 334th character (bytes 999 to 1001), so it backs up to
  // 999 bytes, which is 333 whole characters.
  EXPECT_EQ(CutMessage(korean, 1000).size(), 999u);
  // Plain ASCII is cut at exactly 1000 bytes.
  EXPECT_EQ(CutMessage(std::string(1500, 'a'), 1000).size(), 1000u);

  const std::string bare = MakeBare("remote.git");
  const std::string mine = Shared("mine", bare);
  dir_.Write("mine/requests/k.yaml", "k\n");
  ASSERT_TRUE(SyncOf(mine, korean).ok());
  const std::string stored = ShOut(mine, "git log -1 --format=%B");
  // The stored commit message is the cut text, not the full 1500 bytes.
  EXPECT_EQ(stored, korean.substr(0, 999));
  EXPECT_EQ(SyncOf(mine, std::string("a\0b", 3)).ok(), true);  // nothing to commit: the message is not used
}

TEST_F(FlowTest, ForcePushedRemoteRejectedPushAndUnrelatedHistories) {
  const std::string bare = MakeBare("remote.git");
  const std::string mine = Shared("mine", bare);
  dir_.Write("mine/requests/b.yaml", "b\n");
  ASSERT_TRUE(SyncOf(mine).ok());
  const std::string theirs = CloneOf(bare, "theirs");
  // The last shared commit is rewritten and force-pushed behind this clone's back.
  dir_.Write("theirs/requests/t.yaml", "t\n");
  // The collaborator amends the last shared commit and force-pushes, so the remote no longer
  // contains this side's HEAD.
  ASSERT_EQ(Sh(theirs, "git add -A && git commit -q --amend -m rewrite && git push -qf origin main"), 0);
  dir_.Write("mine/requests/m.yaml", "m\n");
  Outcome first = SyncOf(mine);
  ASSERT_TRUE(first.ok()) << first.error->message;  // merged, nothing forced
  EXPECT_TRUE(first.status.synced);
  EXPECT_TRUE(fs::exists(mine + "/requests/t.yaml"));
  // The rewritten commit is an ancestor of the remote main: this side merged it instead of
  // overwriting it.
  EXPECT_EQ(ShOut(bare, "git merge-base --is-ancestor " + ShOut(theirs, "git rev-parse HEAD") + " main && echo yes"),
            "yes");

  // A history with no common ancestor is refused by the merge, unforced.
  const std::string stranger = MakeWorkspace("stranger");
  // This repository has its own first commit and shares no history with the remote.
  ASSERT_EQ(Sh(stranger, "git init -q && git add -A && git commit -qm other && git remote add origin '" + bare + "'"),
            0);
  Outcome unrelated = SyncOf(stranger);
  ASSERT_FALSE(unrelated.ok());
  // The merge failure is reported with Git's own text, and nothing is forced.
  EXPECT_EQ(unrelated.error->code, kMergeFailed);
  EXPECT_NE(unrelated.error->message.find("unrelated histories"), std::string::npos);

  // A push the remote refuses is a command error carrying Git's message;
  // the local commit stays and a later sync goes through.
  ASSERT_EQ(Sh(bare, "printf '#!/bin/sh\\nexit 1\\n' > hooks/pre-receive && chmod +x hooks/pre-receive"), 0);
  dir_.Write("mine/requests/n.yaml", "n\n");
  Outcome rejected = SyncOf(mine);
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.error->code, kGitCommand);
  EXPECT_EQ(rejected.status.ahead, 0);  // the status read before the push
  fs::remove(bare + "/hooks/pre-receive");
  // The commit left behind by the refused push goes up once the hook is gone.
  Outcome recovered = SyncOf(mine);
  ASSERT_TRUE(recovered.ok()) << recovered.error->message;
  EXPECT_EQ(ShOut(bare, "git show main:requests/n.yaml"), "n");
}

TEST_F(FlowTest, CloneCases) {
  const std::string empty_bare = MakeBare("empty.git");
  // A remote with no commits can still be cloned into a new folder.
  Outcome empty = service().Clone(ctx_, CloneParams{empty_bare, dir_.Path("e/target"), ""});
  ASSERT_TRUE(empty.ok()) << empty.error->message;
  EXPECT_TRUE(empty.status.repository);
  dir_.Write("full/.hidden", "x");
  Outcome full = service().Clone(ctx_, CloneParams{empty_bare, dir_.Path("full"), ""});
  // A target holding only a hidden file counts as not empty.
  EXPECT_EQ(full.error->code, kDirectoryNotEmpty);
  fs::create_directories(dir_.Path("emptydir"));
  // An existing but empty folder is accepted as a target.
  EXPECT_TRUE(service().Clone(ctx_, CloneParams{empty_bare, dir_.Path("emptydir"), ""}).ok());

  // A tree whose requests folder is a link is refused before checkout.
  const std::string bad = MakeWorkspace("bad");
  // The committed tree has requests as a symlink pointing outside the repository.
  ASSERT_EQ(Sh(bad, "git init -q && rm -rf requests && ln -s /etc requests && git add -A && git commit -qm x"), 0);
  Outcome refused = service().Clone(ctx_, CloneParams{bad, dir_.Path("victim"), ""});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error->code, kUnsafeManagedFile);
  // Neither the target nor a leftover ".api-clone-" temporary folder remains in the parent after
  // the refusal.
  EXPECT_FALSE(fs::exists(dir_.Path("victim")));
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".api-clone-"), std::string::npos);
  }

  // A branch, and init without a workspace.
  const std::string bare = MakeBare("remote.git");
  const std::string mine = Shared("mine", bare);
  ASSERT_EQ(Sh(mine, "git push -q origin main:side"), 0);
  // Naming a branch checks out that branch instead of the default one.
  Outcome side = service().Clone(ctx_, CloneParams{bare, dir_.Path("side"), "side"});
  ASSERT_TRUE(side.ok());
  EXPECT_EQ(side.status.branch, "side");
  fs::create_directories(dir_.Path("plain"));
  // A folder without the workspace files cannot be initialised.
  EXPECT_EQ(service().Init(ctx_, InitParams{dir_.Path("plain"), "", "", {}}).error->code, kNotApiWorkspace);
  const std::string ws = MakeWorkspace("dist");
  // Init with the distribution repository as the remote is refused.
  EXPECT_EQ(service().Init(ctx_, InitParams{ws, "https://github.com/corvane-app/corvane", "", {}}).error->code,
            kDistributionRepository);
  // The refusal comes before any repository is created.
  EXPECT_FALSE(fs::exists(ws + "/.git"));
}

TEST_F(FlowTest, EmptyRepositoryWithoutCommitsHasNothingToSave) {
  const std::string bare = MakeBare("remote.git");
  const std::string folder = MakeWorkspace("ws");
  // An unborn repository whose only file is kept out by info/exclude, with the data folder and
  // workspace YAML removed.
  ASSERT_EQ(Sh(folder, "git init -q && git remote add origin '" + bare + "' && rm -rf requests api-workspace.yaml && "
                       "echo x > api-workspace.json && echo api-workspace.json > .git/info/exclude"),
            0);
  Outcome outcome = SyncOf(folder);
  ASSERT_TRUE(outcome.ok()) << outcome.error->message;
  // The sync succeeds and gives a fixed reason instead of making an empty first commit.
  EXPECT_EQ(outcome.status.reason, "저장할 요청이 없습니다.");
}

TEST_F(FlowTest, ValidatorFailuresStopBeforeSharingAndLocalDistributionClonesAreRefused) {
  const std::string bare = MakeBare("remote.git");
  bool valid = true;
  Config config = MakeConfig();
  // valid lets the test switch the workspace validator from passing to failing after the initial
  // share.
  config.validate_workspace = [&](std::string_view) -> base::Status {
    if (valid) return base::Ok();
    return base::Fail("broken file");
  };
  service_ = std::make_unique<Service>(config);
  const std::string mine = Shared("mine", bare);
  const std::string before = ShOut(bare, "git rev-parse main");
  dir_.Write("mine/requests/x.yaml", "x\n");
  // The validator fails only from here on, after Shared has already pushed.
  valid = false;
  Outcome refused = SyncOf(mine);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error->code, kInvalidWorkspace);
  EXPECT_EQ(refused.error->message, "자료 검증에 실패해 Git 저장을 중단했습니다.");
  EXPECT_EQ(refused.error->details.Get("cause").AsString(), "broken file");
  // The remote main is unchanged: validation stops the sync before anything is shared.
  EXPECT_EQ(ShOut(bare, "git rev-parse main"), before);
  // The local file is kept even though the sync was refused.
  EXPECT_TRUE(fs::exists(mine + "/requests/x.yaml"));

  // A local repository whose own origin is the distribution repository.
  const std::string mirror = MakeBare("mirror.git");
  // The mirror's own origin points at the distribution repository, which is judged from the source
  // repository's configuration.
  ASSERT_EQ(Sh(mirror, "git config remote.origin.url https://github.com/corvane-app/corvane.git"), 0);
  Outcome guarded = service().Clone(ctx_, CloneParams{mirror, dir_.Path("copy"), ""});
  ASSERT_FALSE(guarded.ok());
  // The clone is refused because of that configuration, even though the clone source itself is a
  // local path.
  EXPECT_EQ(guarded.error->code, kDistributionRepository);
}

}  // namespace
}  // namespace corvane::gitsync
