// Binding the document to a folder on disk: open_workspace, save_workspace,
// discard_changes, the folder check every folder-taking method applies, and
// reopening the folder of the previous run at start-up.
#include "app/folder.h"

#include "app/app.h"
#include "app/methods.h"
#include "app/persist.h"
#include "localpath/localpath.h"
#include "model/model.h"
#include "workspace/workspace.h"

namespace corvane::app {

base::Result<std::string> CheckedDir(const Core& core, std::string_view path) {
  if (path.empty()) return base::Fail("작업 폴더를 선택하세요");
  TRY_ASSIGN(std::string canonical, localpath::Resolve(path));
  if (!core.options.server_root.empty()) {
    auto root = localpath::Resolve(core.options.server_root);
    if (!root || !localpath::Contains(*root, canonical)) return base::Fail("서버 작업 폴더 밖에 접근할 수 없습니다");
  }
  if (!core.root.empty() && (localpath::Contains(core.root, canonical) || localpath::Contains(canonical, core.root))) {
    return base::Fail("개인 설정·기록 폴더와 작업 폴더는 분리하세요");
  }
  return canonical;
}

namespace {

constexpr std::string_view kOutsideServerRootMessage = "서버 작업 폴더 밖에 접근할 수 없습니다";
constexpr std::string_view kFolderChangedMessage = "작업 폴더 경로가 확인하는 사이에 바뀌었습니다. 다시 시도하세요";

bool IsLinkOrEscape(const base::Error& error) {
  return error.code == platform::kLinkCode || error.code == platform::kEscapeCode;
}

// Shows what a load left alone in the folder, after any message already
// there, once.
void Notify(Core& core, const std::string& notice) {
  if (notice.empty() || core.recovery_error.find(notice) != std::string::npos) return;
  core.recovery_error = core.recovery_error.empty() ? notice : core.recovery_error + "\n" + notice;
}

}  // namespace

base::Result<platform::Dir> OpenCheckedDir(const Core& core, std::string_view path, platform::Create create) {
  TRY_ASSIGN(std::string canonical, CheckedDir(core, path));
  if (!core.options.server_root.empty()) {
    auto root = localpath::OpenResolved(core.options.server_root);
    if (!root) return base::Fail(std::string(kOutsideServerRootMessage));
    auto inside = localpath::OpenInside(*root, canonical, create);
    if (!inside && IsLinkOrEscape(inside.error())) return base::Fail(std::string(kOutsideServerRootMessage));
    return inside;
  }
  auto opened = platform::OpenFolder(canonical, create);
  if (!opened && IsLinkOrEscape(opened.error())) return base::Fail(std::string(kFolderChangedMessage));
  return opened;
}

workspace::Journal JournalOf(const Core& core) {
  if (core.root.empty()) return {};
  return workspace::Journal{JournalFolder(core.root)};
}

namespace {
void InstallLoaded(Core& core, workspace::Loaded loaded);
}  // namespace

base::Result<Json> OpenWorkspaceWith(Core& core, const Json& params, std::optional<workspace::Loaded> loaded) {
  TRY(RequireClean(core, params));
  const std::string& directory = TextParam(params, "directory");
  if (loaded) {
    // Checked as any folder; used only when it is the very folder checked.
    TRY_ASSIGN(std::string canonical, CheckedDir(core, directory));
    if (loaded->files.directory != canonical || !loaded->files.baseline) loaded.reset();
  }
  if (!loaded) {
    TRY_ASSIGN(platform::Dir folder, OpenCheckedDir(core, directory));
    TRY_ASSIGN(loaded, workspace::Load(folder, JournalOf(core)));
  }
  {
    std::lock_guard lock(core.mu);
    InstallLoaded(core, std::move(*loaded));
  }
  return PersistAndSnapshot(core);
}

void RecoverFolder(Core& core, const std::string& directory) {
  if (directory.empty()) return;
  auto folder = OpenCheckedDir(core, directory);
  base::Result<workspace::Loaded> loaded =
      folder ? workspace::Load(*folder, JournalOf(core)) : base::Fail(folder.error());
  if (!loaded) {
    // The restored document is now the only copy of this work: keep it
    // marked unsaved and say where it came from, so that nothing drops it
    // without asking.
    core.dirty = true;
    core.recovery_error = "작업 폴더를 다시 열지 못해 복구본을 폴더 없이 열었습니다: " + directory + " (" +
                          loaded.error().message + "). 다른 폴더에 저장하세요.";
    return;
  }
  core.files = loaded->files;
  if (core.dirty) {
    core.recovery_error = "저장하지 않은 복구본입니다. 새 폴더에 저장하면 기존 파일을 보존할 수 있어요.";
  } else {
    core.doc = loaded->document;
    core.directory = loaded->files.directory;
  }
  Notify(core, loaded->notice);
}

namespace {

// Installs a document that now belongs to `files`: both counters grow, the
// history of edits and the Git state start over.
void InstallLoaded(Core& core, workspace::Loaded loaded) {
  Notify(core, loaded.notice);
  core.doc = std::move(loaded.document);
  core.directory = loaded.files.directory;
  core.files = std::move(loaded.files);
  core.dirty = false;
  core.revision++;
  core.generation++;
  core.past.clear();
  core.future.clear();
  core.git_state = BlankGitState();
}

base::Result<Json> OpenWorkspace(Core& core, const base::Context&, const Json& params) {
  return OpenWorkspaceWith(core, params, std::nullopt);
}

base::Result<Json> SaveWorkspace(Core& core, const base::Context& context, const Json& params) {
  Json document;
  std::string directory;
  workspace::Files files;
  long long revision = 0;
  {
    std::lock_guard lock(core.mu);
    document = core.doc;
    directory = core.directory;
    files = core.files;
    revision = core.revision;
  }
  const std::string& wanted = TextParam(params, "directory");
  // The document is checked before anything, the target folder included, is
  // created on disk.
  TRY(model::Validate(document));
  TRY_ASSIGN(platform::Dir folder, OpenCheckedDir(core, wanted.empty() ? directory : wanted, platform::Create::kYes));
  TRY(files.Save(context, folder, document, JournalOf(core)));
  {
    std::lock_guard lock(core.mu);
    core.directory = files.directory;
    core.files = std::move(files);
    if (core.revision == revision) core.dirty = false;
    core.generation++;
  }
  return PersistAndSnapshot(core);
}

base::Result<Json> DiscardChanges(Core& core, const base::Context&, const Json& params) {
  if (!FlagParam(params, "confirmed")) return base::Fail("변경을 버리려면 confirmed:true로 확인하세요");
  std::string directory;
  {
    std::lock_guard lock(core.mu);
    directory = core.directory;
  }
  workspace::Loaded loaded;
  if (!directory.empty()) {
    TRY_ASSIGN(platform::Dir folder, OpenCheckedDir(core, directory));
    TRY_ASSIGN(loaded, workspace::Load(folder, JournalOf(core)));
  } else {
    loaded.document = model::New(model::kDefaultWorkspaceName);
  }
  {
    std::lock_guard lock(core.mu);
    core.recovery_error.clear();
    InstallLoaded(core, std::move(loaded));
  }
  return PersistAndSnapshot(core);
}

constexpr Method kFolderMethods[] = {
    {"open_workspace", Lock::kActions, OpenWorkspace},
    {"save_workspace", Lock::kActions, SaveWorkspace},
    {"discard_changes", Lock::kActions, DiscardChanges, Web::kWithheld},
};

}  // namespace

std::span<const Method> FolderMethods() { return kFolderMethods; }

}  // namespace corvane::app
