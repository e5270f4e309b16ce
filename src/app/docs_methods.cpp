// Documentation export: export_docs (a new static documentation folder) and
// export_openapi (the OpenAPI document and its issues, nothing written). Both
// work on a copy of the open document.
#include "apidocs/apidocs.h"
#include "app/folder.h"
#include "app/methods.h"
#include "gitsync/safety.h"
#include "localpath/localpath.h"

namespace corvane::app {

namespace {

// The first part of a workspace-relative path that only the workspace's own
// files and Git may use.
constexpr std::string_view kSharedFolders[] = {".git", "requests", "folders", "environments", "protos"};

// Refuses an export target (canonical) inside the private data folder, at
// or inside the secret index, or among the workspace's shared files.
base::Status ProtectExport(Core& core, const std::string& path) {
  std::string root;
  std::string folder;
  {
    std::lock_guard lock(core.mu);
    root = core.root;
    folder = core.directory.empty() ? core.files.directory : core.directory;
  }
  if (!root.empty() && localpath::Contains(root, path)) return base::Fail("개인 설정·기록 파일에는 내보낼 수 없습니다");
  if (!core.options.secret_index.empty()) {
    auto index = localpath::Resolve(core.options.secret_index);
    if (index && localpath::Contains(*index, path)) return base::Fail("개인 비밀값 색인 파일에는 내보낼 수 없습니다");
  }
  if (folder.empty()) return base::Ok();
  TRY_ASSIGN(std::string workspace, localpath::Resolve(folder));
  if (!localpath::Contains(workspace, path)) return base::Ok();
  std::string relative = path.size() > workspace.size() ? path.substr(workspace.size() + 1) : ".";
  std::string_view first = std::string_view(relative).substr(0, relative.find('/'));
  bool shared = relative == "." || gitsync::IsManagedPath(relative);
  for (std::string_view name : kSharedFolders) shared = shared || first == name;
  if (shared) return base::Fail("공유 작업 파일에는 내보낼 수 없습니다. 별도 파일이나 폴더를 선택하세요");
  return base::Ok();
}

Json DocumentCopy(Core& core) {
  std::lock_guard lock(core.mu);
  return core.doc;
}

base::Result<Json> ExportDocs(Core& core, const base::Context&, const Json& params) {
  const std::string& directory = TextParam(params, "directory");
  TRY_ASSIGN(std::string checked, CheckedDir(core, directory));
  TRY(ProtectExport(core, checked));
  // The folder is written by the path as given: the export refuses a link
  // among its parents, which the checked (resolved) form would no longer show.
  TRY_ASSIGN(apidocs::Report report, apidocs::Export(DocumentCopy(core), directory));
  return report.ToJson();
}

base::Result<Json> ExportOpenApi(Core& core, const base::Context&, const Json& params) {
  TRY_ASSIGN(apidocs::OpenApiResult result, apidocs::OpenAPI(DocumentCopy(core), TextParam(params, "environmentId")));
  return Json::Object({{"spec", result.document}, {"issues", Json::Array(std::move(result.issues))}});
}

constexpr Method kDocsMethods[] = {
    {"export_docs", Lock::kActions, ExportDocs},
    {"export_openapi", Lock::kActions, ExportOpenApi},
};

}  // namespace

std::span<const Method> DocsMethods() { return kDocsMethods; }

}  // namespace corvane::app
