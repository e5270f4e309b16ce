// Documentation export: export_docs (a new static documentation folder) and
// export_openapi (the OpenAPI document and its issues, nothing written). Both
// work on a copy of the open document.
#include "apidocs/apidocs.h"
#include "app/folder.h"
#include "app/methods.h"
#include "app/transfer.h"

namespace corvane::app {

namespace {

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
