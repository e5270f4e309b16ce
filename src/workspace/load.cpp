/*
 * Reads a workspace folder into one document. Interrupted saves are settled first. Then every file
 * ReadWorkspace returns is digested and each item file is parsed, in parallel. The items are
 * gathered into per-kind lists that replace those in api-workspace.yaml before validation. The
 * result holds the folder path, every file's digest as the baseline, and the recovery notice.
 */
#include <vector>

#include "base/parallel.h"
#include "localpath/localpath.h"
#include "model/model.h"
#include "platform/os.h"
#include "workspace/folder.h"
#include "workspace/transaction.h"
#include "workspace/workspace.h"
#include "workspace/yaml.h"

namespace corvane::workspace {

using base::Json;

base::Result<Loaded> Load(std::string_view directory, const Journal& journal) {
  TRY_ASSIGN(platform::Dir root, localpath::OpenResolved(directory));
  return Load(root, journal);
}

base::Result<Loaded> Load(const platform::Dir& root, const Journal& journal) {
  // This runs before the folder is read, so the files loaded are those left once settling is done.
  // Its text becomes loaded.notice.
  std::string notice = RecoverInterruptedSaves(root, platform::RealOs(), journal);

  TRY_ASSIGN(FileMap files, ReadWorkspace(root));
  auto top = files.find(std::string(kWorkspaceFile));
  if (top == files.end()) return base::Fail(std::string(kNoWorkspaceFileMessage));
  TRY_ASSIGN(Json document, ReadYaml(top->second));

  // Parsing and digesting dominate the load of a big folder, and each file
  // is independent: both run on every core, and the results are taken in the
  // folder's order so that the first bad file is the one reported.
  struct Parsed {
    const std::string* name = nullptr;
    base::Result<Json> item = Json();
    std::string digest;
  };
  std::vector<Parsed> parsed;
  parsed.reserve(files.size());
  // This keeps pointers to the map's keys, which stay valid because files is not changed while
  // parsed is in use.
  for (const auto& [name, bytes] : files) parsed.push_back(Parsed{&name, Json(), {}});
  base::ParallelFor(parsed.size(), [&](std::size_t i) {
    const std::string& name = *parsed[i].name;
    const std::string& bytes = files.at(name);
    parsed[i].digest = Digest(bytes);
    // Other files only get a digest. Their item stays an empty Json and is skipped in the loop
    // below.
    if (name != kWorkspaceFile && name.ends_with(".yaml")) parsed[i].item = ReadYaml(bytes);
  });

  std::vector<Json> lists[std::size(kItemKinds)];
  for (auto& entry : parsed) {
    const std::string& name = *entry.name;
    if (name == kWorkspaceFile || !name.ends_with(".yaml")) continue;
    TRY_ASSIGN(Json item, std::move(entry.item));
    const Json& id = item.Get("id");
    // For a name without '/', rfind gives npos, and npos + 1 wraps to 0, so the whole name is
    // compared.
    std::string_view file = std::string_view(name).substr(name.rfind('/') + 1);
    if (!id.IsString() || !model::IsIdentifier(id.AsString()) || file != id.AsString() + ".yaml") {
      return base::Fail(std::string(kIdMismatchMessage));
    }
    // This is the text before the first slash, such as "requests" for requests/r1.yaml. An item
    // whose kind is not in kItemKinds is dropped.
    std::string_view kind = std::string_view(name).substr(0, name.find('/'));
    for (std::size_t k = 0; k < std::size(kItemKinds); ++k) {
      if (kind == kItemKinds[k]) lists[k].push_back(std::move(item));
    }
  }
  for (std::size_t k = 0; k < std::size(kItemKinds); ++k) {
    // Every kind is set, even to an empty array, so a list written in api-workspace.yaml never
    // survives.
    document = document.With(kItemKinds[k], Json::Array(std::move(lists[k])));
  }
  TRY(model::Validate(document));

  Loaded loaded;
  loaded.files.directory = root.path();
  Digests baseline;
  for (auto& entry : parsed) baseline.emplace(*entry.name, std::move(entry.digest));
  loaded.files.baseline = std::move(baseline);
  loaded.document = std::move(document);
  loaded.notice = std::move(notice);
  return loaded;
}

base::Status ValidateContent(std::string_view relative_path, std::string_view bytes) {
  bool yaml = relative_path.ends_with(".yaml");
  // Only YAML files and .gitignore have a size limit. It is checked before parsing, so an
  // oversized YAML file reports the size message.
  if ((yaml || relative_path == kGitignoreFile) && bytes.size() > kMaxFileBytes) {
    return base::Fail(std::string(kContentTooLargeMessage));
  }
  if (yaml) TRY(ReadYaml(bytes));
  return base::Ok();
}

}  // namespace corvane::workspace
