// API documentation of a workspace: an OpenAPI 3.0.3 document generated from
// the workspace document, and a self-contained documentation folder (the
// document, a page that renders it with the embedded viewer, the viewer's
// files and licence texts, a read-me).
//
// Nothing private reaches either output: every value that is, or looks like,
// a credential is collected before anything is written and scrubbed from every
// text. What cannot be represented is reported as an issue beside the output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace corvane::apidocs {

using base::Json;

// At most this many issues are recorded per run; later ones are dropped.
inline constexpr std::size_t kMaxIssues = 5000;

struct OpenApiResult {
  Json document;
  // Issue objects: `requestId` (omitted when empty), `path`, `reason`.
  std::vector<Json> issues;
};

// The OpenAPI document of `workspace` with the public values of the
// environment `environment_id` ("" for none). Fails only for a document that
// does not validate and for an unknown environment id.
base::Result<OpenApiResult> OpenAPI(const Json& workspace, std::string_view environment_id);

// The file names of a documentation folder, in writing order.
inline constexpr std::string_view kDocsFiles[] = {"index.html", "openapi.json", "swagger-ui-bundle.js",
                                                  "swagger-ui.css", "LICENSE", "NOTICE", "README.txt"};

struct Report {
  std::string directory;    // the target folder, absolute, links resolved
  std::vector<Json> issues;  // the generator's issues
  long long operations = 0;  // methods summed over all paths
  // The report as callers print it: directory, files, issues, operations.
  Json ToJson() const;
};

// Writes the documentation folder of `workspace` (no environment's values) to
// `target`, a folder that must not exist yet or be empty. The folder is built
// under a temporary name beside the target and renamed into place at the
// end, so a failure leaves nothing behind; it is refused below a symbolic
// link. Folders get mode 0755 and files 0644, less the umask, so any static
// web server can serve them.
base::Result<Report> Export(const Json& workspace, std::string_view target);

// Fails when an existing ancestor of the absolute, clean `folder` (from its
// parent up to the root) is a symbolic link or not a folder.
base::Status CheckParents(std::string_view folder);

}  // namespace corvane::apidocs
