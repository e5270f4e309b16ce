// Git operations: the git_* methods and read_conflict. Each Git method saves
// the open document into its folder first where the operation needs it, runs
// the Git service on the folder, and afterwards keeps the repository's status
// for the snapshot and reloads the document that Git may have changed. Both
// happen only when the operation's folder is the open workspace's folder: a
// method pointed at another folder reports on that folder and leaves the open
// document and its Git state alone.
#include <string>

#include "app/folder.h"
#include "app/methods.h"
#include "gitsync/gitsync.h"
#include "gitsync/safety.h"
#include "localpath/localpath.h"
#include "platform/os.h"
#include "vault/vault.h"
#include "workspace/folder.h"
#include "workspace/workspace.h"

namespace corvane::app {

namespace {

enum class GitOp { kInit, kClone, kStatus, kSync, kResolve, kAbort };

constexpr std::string_view kDefaultAuthorName = "Corvane user";
constexpr std::string_view kConflictPathMessage = "공유 파일 경로를 확인하세요";
constexpr std::string_view kOutsideFolderMessage = "작업 폴더 밖의 파일입니다";
constexpr std::string_view kCloneUnopenedMessage =
    "자료 저장소는 복제했지만 작업공간을 열지 못했습니다. 복제된 파일은 유지됩니다: ";
constexpr std::size_t kConflictFileLimit = 2'097'152;

// The core's Git service, built on first use from the core's options: the
// private data folder's `data-git` as its private root, Git credentials from
// the vault, and the workspace loader and content check as its validators.
// The caller holds `actions`, which every Git method does.
gitsync::Service& GitService(Core& core) {
  if (core.git) return *core.git;
  gitsync::Config config;
  config.git_executable = core.options.git_executable;
  config.git_directory = core.options.git_folder;
  if (!core.root.empty()) config.private_root = core.root + "/data-git";
  // The vault lives as long as the core, and the service with it.
  const vault::Vault* vault = core.vault.get();
  config.credentials = [vault](const base::Context& context, std::string_view,
                               std::string_view url) -> base::Result<gitsync::Credential> {
    TRY_ASSIGN(vault::GitCredential saved, vault->Git(context, url));
    return gitsync::Credential{std::move(saved.username), std::move(saved.password)};
  };
  config.validate_workspace = [](std::string_view folder) -> base::Status {
    TRY(workspace::Load(folder));
    return base::Ok();
  };
  config.validate_content = [](std::string_view path, std::string_view content) {
    return workspace::ValidateContent(path, content);
  };
  core.git = std::make_shared<gitsync::Service>(std::move(config));
  return *core.git;
}

gitsync::Author AuthorOf(const Json& params) {
  gitsync::Author author{TextParam(params, "authorName"), TextParam(params, "authorEmail")};
  if (author.name.empty()) author.name = kDefaultAuthorName;
  if (author.email.empty()) author.email = gitsync::kPlaceholderEmail;
  return author;
}

bool IsOpenFolder(Core& core, const std::string& folder) {
  std::lock_guard lock(core.mu);
  return !core.directory.empty() && core.directory == folder;
}

// Shows what a load left alone in the folder, once; the caller holds `mu`.
void Notify(Core& core, const std::string& notice) {
  if (notice.empty() || core.recovery_error.find(notice) != std::string::npos) return;
  core.recovery_error = core.recovery_error.empty() ? notice : core.recovery_error + "\n" + notice;
}

// Saves the open document into `folder` exactly as save_workspace with that
// directory does (the document is bound to the folder afterwards).
base::Status SaveInto(Core& core, const base::Context& context, const std::string& folder) {
  const Method* save = FindMethod("save_workspace");
  TRY(save->handler(core, context, Json::Object({{"directory", folder}})));
  return base::Ok();
}

// After a successful clone into `folder`: open the workspace it holds, or,
// when the repository has no workspace file, write the open document there.
base::Status OpenClone(Core& core, const base::Context& context, const std::string& folder) {
  TRY_ASSIGN(platform::Dir dir, OpenCheckedDir(core, folder));
  auto loaded = workspace::Load(dir, JournalOf(core));
  if (loaded) {
    std::lock_guard lock(core.mu);
    Notify(core, loaded->notice);
    core.doc = std::move(loaded->document);
    core.directory = loaded->files.directory;
    core.files = std::move(loaded->files);
    core.dirty = false;
    core.revision++;
    core.generation++;
    return base::Ok();
  }
  auto marker = platform::Examine(dir, workspace::kWorkspaceFile);
  if (marker) return base::Fail(std::string(kCloneUnopenedMessage) + loaded.error().message);
  if (marker.error().code != platform::kNotFoundCode) return base::Fail(marker.error());
  Json document;
  {
    std::lock_guard lock(core.mu);
    document = core.doc;
  }
  workspace::Files fresh;
  TRY(fresh.Save(context, dir, document, JournalOf(core)));
  std::lock_guard lock(core.mu);
  core.directory = fresh.directory;
  core.files = std::move(fresh);
  core.dirty = false;
  core.generation++;
  return base::Ok();
}

// Loads the folder again after Git changed it. The revision grows only when
// the document read differs from the one held. A failed load changes nothing.
void Reload(Core& core, const std::string& folder) {
  auto dir = OpenCheckedDir(core, folder);
  if (!dir) return;
  auto loaded = workspace::Load(*dir, JournalOf(core));
  if (!loaded) return;
  std::lock_guard lock(core.mu);
  Notify(core, loaded->notice);
  if (!(loaded->document == core.doc)) core.revision++;
  core.doc = std::move(loaded->document);
  core.directory = loaded->files.directory;
  core.files = std::move(loaded->files);
  core.dirty = false;
  core.past.clear();
  core.future.clear();
  core.generation++;
}

// The steps every Git method shares; see the file comment.
base::Result<Json> GitCall(Core& core, const base::Context& context, const Json& params, GitOp op) {
  std::string wanted = TextParam(params, "directory");
  if (wanted.empty()) {
    std::lock_guard lock(core.mu);
    wanted = core.directory;
  }
  TRY_ASSIGN(const std::string folder, CheckedDir(core, wanted));
  gitsync::Service& git = GitService(core);
  gitsync::Outcome outcome;
  switch (op) {
    case GitOp::kInit:
      TRY(SaveInto(core, context, folder));
      outcome = git.Init(context, {folder, TextParam(params, "url"), TextParam(params, "branch"), AuthorOf(params)});
      break;
    case GitOp::kClone:
      TRY(RequireClean(core, params));
      outcome = git.Clone(context, {TextParam(params, "url"), folder, TextParam(params, "branch")});
      if (outcome.ok()) TRY(OpenClone(core, context, folder));
      break;
    case GitOp::kStatus:
      outcome = git.GetStatus(context, folder);
      break;
    case GitOp::kSync: {
      gitsync::Outcome before = git.GetStatus(context, folder);
      if (!before.ok()) return base::Fail(before.error->ToError());
      // Another folder never receives the open document: it holds its own.
      if (!before.status.merge_in_progress && IsOpenFolder(core, folder)) TRY(SaveInto(core, context, folder));
      outcome = git.Sync(context, {folder, TextParam(params, "message"), AuthorOf(params)});
      break;
    }
    case GitOp::kResolve:
      outcome = git.Resolve(context, {folder, TextParam(params, "path"), TextParam(params, "choice"),
                                      TextParam(params, "content")});
      break;
    case GitOp::kAbort:
      outcome = git.Abort(context, folder);
      break;
  }

  const bool open_folder = IsOpenFolder(core, folder);
  if (open_folder && (outcome.ok() || outcome.status.repository)) {
    std::lock_guard lock(core.mu);
    core.git_state = outcome.status.ToJson();
    core.generation++;
  }
  if (open_folder && outcome.ok() && outcome.status.conflicts.empty() && op != GitOp::kStatus) Reload(core, folder);
  Json snapshot = PersistAndSnapshot(core);
  if (!outcome.ok()) return base::Fail(outcome.error->ToError());
  return snapshot;
}

template <GitOp op>
base::Result<Json> GitMethod(Core& core, const base::Context& context, const Json& params) {
  return GitCall(core, context, params, op);
}

base::Result<Json> ReadConflict(Core& core, const base::Context&, const Json& params) {
  const std::string& path = TextParam(params, "path");
  if (!gitsync::IsManagedPath(path)) return base::Fail(std::string(kConflictPathMessage));
  std::string directory;
  {
    std::lock_guard lock(core.mu);
    directory = core.directory;
  }
  TRY_ASSIGN(const std::string folder, CheckedDir(core, directory));
  TRY_ASSIGN(platform::Dir dir, OpenCheckedDir(core, folder));
  // A link leading out of the folder is named as such; the read below then
  // goes through the opened folder and follows no link at all, so what is
  // read is the file inside the folder that was checked.
  TRY_ASSIGN(const std::string resolved, localpath::Resolve(folder + "/" + path));
  if (resolved == folder || !localpath::Contains(folder, resolved)) {
    return base::Fail(std::string(kOutsideFolderMessage));
  }
  auto content = platform::ReadBounded(dir, path, kConflictFileLimit);
  if (!content) {
    if (content.error().code == platform::kShapeCode) return base::Fail(std::string(platform::kFileShapeMessage));
    if (content.error().code == platform::kGrewCode) return base::Fail(std::string(platform::kFileTooLargeMessage));
    return base::Fail(content.error());
  }
  return Json::Object({{"path", path}, {"content", std::move(*content)}});
}

constexpr Method kGitMethods[] = {
    {"git_init", Lock::kActions, GitMethod<GitOp::kInit>},
    {"git_clone", Lock::kActions, GitMethod<GitOp::kClone>},
    {"git_status", Lock::kActions, GitMethod<GitOp::kStatus>},
    {"git_sync", Lock::kActions, GitMethod<GitOp::kSync>},
    {"git_resolve", Lock::kActions, GitMethod<GitOp::kResolve>},
    {"git_abort", Lock::kActions, GitMethod<GitOp::kAbort>},
    {"read_conflict", Lock::kActions, ReadConflict},
};

}  // namespace

std::span<const Method> GitMethods() { return kGitMethods; }

}  // namespace corvane::app
