// Writing out of the core: the export path check, export_portable and
// save_response.
#include <algorithm>
#include <optional>

#include "app/transfer.h"
#include "app/transfer_response.h"
#include "app/methods.h"
#include "base/crypto.h"
#include "gitsync/safety.h"
#include "localpath/localpath.h"

namespace corvane::app {

namespace {

// The first parts of a workspace-relative path that belong to the shared
// workspace files, besides every path the Git service counts as managed.
constexpr std::string_view kSharedFolders[] = {".git", "requests", "folders", "environments", "protos"};


// The document as exported: two-space indentation, members in byte order,
// the house escaping, no line break at the end.
void AppendIndented(std::string& out, const Json& value, std::size_t depth) {
  // Scalars and empty containers are written inline by base::AppendJson, so `{}` and `[]` never
  // get a line break. A nonempty container puts each item on its own line, indented two spaces
  // deeper than `depth`. For example, {"a":1} at depth 0 becomes "{\n  \"a\": 1\n}".
  bool object = value.IsObject();
  if ((!object && !value.IsArray()) || value.size() == 0) {
    base::AppendJson(out, value);
    return;
  }
  out += object ? '{' : '[';
  // Writes the separator and indentation for one item. The first item follows the opening bracket
  // with a bare newline and later items with ",\n". In both cases the line is indented 2*(depth+1)
  // spaces, so depth 0 indents items by two.
  auto item_start = [&](bool first) {
    out += first ? "\n" : ",\n";
    out.append(2 * (depth + 1), ' ');
  };
  if (object) {
    bool first = true;
    for (const auto& [key, member] : value.Members()) {
      item_start(first);
      first = false;
      base::AppendJsonString(out, key);
      out += ": ";
      AppendIndented(out, member, depth + 1);
    }
  } else {
    bool first = true;
    for (const Json& item : value.Items()) {
      item_start(first);
      first = false;
      AppendIndented(out, item, depth + 1);
    }
  }
  // The closing bracket gets its own line at the parent's indentation. Nothing follows the
  // outermost bracket, which is why an export ends in "\n}".
  out += '\n';
  out.append(2 * depth, ' ');
  out += object ? '}' : ']';
}

// Only a value FlagParam accepts as a flag allows replacing a file. The tests show that the string
// "true" still refuses.
Overwrite OverwriteParam(const Json& params) {
  return FlagParam(params, "overwrite") ? Overwrite::kAllow : Overwrite::kRefuse;
}

}  // namespace

// Takes an already canonical path and refuses three places: inside the private root, at or under
// the vault's index path, and the workspace folder's shared files. root and the folder are copied
// under core.mu so the file-system checks below run without holding the lock.
base::Status ProtectExport(Core& core, const std::string& path) {
  std::string root;
  std::string workspace_folder;
  {
    std::lock_guard lock(core.mu);
    root = core.root;
    // An unsaved workspace has no directory, so the folder recorded in core.files is used instead.
    workspace_folder = core.directory.empty() ? core.files.directory : core.directory;
  }
  // An empty root skips this check rather than matching every path.
  if (!root.empty() && localpath::Contains(root, path)) return base::Fail(std::string(kPrivateFolderMessage));
  if (core.vault && localpath::Contains(core.vault->index_path().string(), path)) {
    return base::Fail(std::string(kSecretIndexMessage));
  }
  // With no workspace folder there are no shared files to protect, so any path passes here.
  if (workspace_folder.empty()) return base::Ok();
  // The folder is resolved so that it compares like for like with the canonical path CheckedExport
  // builds.
  TRY_ASSIGN(std::string folder, localpath::Resolve(workspace_folder));
  if (!localpath::Contains(folder, path)) return base::Ok();
  // The folder itself becomes ".". A root folder "/" drops only the leading slash, and any other
  // folder drops itself plus its separator. Example: folder "/w" and path "/w/requests/a.json"
  // give "requests/a.json".
  std::string relative = path.size() == folder.size() ? "." : path.substr(folder == "/" ? 1 : folder.size() + 1);
  // For a top-level file find returns npos, so the whole name is taken, e.g. "README.md". For
  // "requests/a.json" the result is "requests".
  std::string_view first = std::string_view(relative).substr(0, relative.find('/'));
  // Shared means the folder itself, a path the Git service manages, or anything under the listed
  // folders. The tests confirm api-workspace.yaml, .gitignore and README.md are refused here.
  bool shared = relative == "." || gitsync::IsManagedPath(relative) ||
                std::find(std::begin(kSharedFolders), std::end(kSharedFolders), first) != std::end(kSharedFolders);
  if (shared) return base::Fail(std::string(kSharedFileMessage));
  return base::Ok();
}

// Returns the file system injected through the options when one is set, and the real one
// otherwise. Both writers go through this, so a test file system sees every write.
platform::Os& FileSystemOf(const Core& core) {
  return core.options.file_system ? *core.options.file_system : platform::RealOs();
}

// Checks the raw path, splits it into folder and name, resolves and opens the folder, and examines
// the name inside that open folder. It then applies the server-root and ProtectExport checks. On
// success it returns the open folder, the name and the canonical path, so the write lands in the
// folder that was checked.
base::Result<ExportTarget> CheckedExport(Core& core, std::string_view path, Overwrite overwrite) {
  // The explicit length of 3 keeps the NUL inside the refused set; a plain literal would stop at
  // it.
  if (localpath::IsBlank(path) || path.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
    return base::Fail(std::string(localpath::kBadPathMessage));
  }
  // A path naming a folder (a trailing "/", or the top) is never a file.
  std::string clean = localpath::Clean(path);
  std::size_t slash = clean.rfind('/');
  // Three cases are refused: a raw trailing slash, a cleaned path with no slash (a relative bare
  // name), and a cleaned path that ends in '/' (such as "/").
  if (path.ends_with('/') || slash == std::string::npos || slash + 1 == clean.size()) {
    return base::Fail(std::string(kNotRealFileMessage));
  }
  std::string name = clean.substr(slash + 1);
  // A slash at index 0 means the file sits directly under "/", so "/" is the folder.
  TRY_ASSIGN(std::string folder_path, localpath::Resolve(slash == 0 ? "/" : clean.substr(0, slash)));
  // Opened without following any link: the canonical path has none, so the
  // folder opened is the folder the checks below speak of.
  TRY_ASSIGN(platform::Dir folder, platform::OpenFolder(folder_path));

  // The tests show that a symlink to a regular file is refused below, just like a folder.
  auto info = platform::Examine(folder, name);
  if (info) {
    if (info->kind != platform::FileInfo::Kind::kFile) return base::Fail(std::string(kNotRealFileMessage));
    if (overwrite == Overwrite::kRefuse) return base::Fail(std::string(kOverwriteMessage));
  } else if (info.error().code != platform::kNotFoundCode) {
    return base::Fail(info.error());
  }
  // Avoids a doubled slash when the folder is the root, e.g. "/" + "x.json" gives "/x.json".
  std::string canonical = (folder_path == "/" ? "" : folder_path) + "/" + name;
  // When a server root is configured, the resolved target must lie inside it. A root that fails to
  // resolve refuses every path. The tests show that "srv/../out.json" is refused once cleaned.
  if (!core.options.server_root.empty()) {
    auto root = localpath::Resolve(core.options.server_root);
    if (!root || !localpath::Contains(*root, canonical)) return base::Fail(std::string(kOutsideServerRootMessage));
  }
  // ProtectExport runs on the canonical path, so a path that reaches the private or shared files
  // through a link is judged by where it lands.
  TRY(ProtectExport(core, canonical));
  return ExportTarget{std::move(folder), std::move(name), std::move(canonical)};
}

// The document is copied under the lock, and checking and writing happen without it. The file
// holds the document as it was at the start of the call.
base::Result<Json> ExportPortable(Core& core, const base::Context&, const Json& params) {
  Json document;
  {
    std::lock_guard lock(core.mu);
    document = core.doc;
  }
  TRY_ASSIGN(ExportTarget target, CheckedExport(core, TextParam(params, "path"), OverwriteParam(params)));
  std::string text;
  AppendIndented(text, document, 0);
  TRY(FileSystemOf(core).WriteAtomic(target.folder, target.name, text));
  // The reply carries the canonical path, which can differ from the requested one after cleaning
  // and resolving.
  return Json::Object({{"path", target.path}});
}

// The entry is copied under the lock, so decoding and writing work on a copy while the history may
// change.
base::Result<Json> SaveResponse(Core& core, const base::Context&, const Json& params) {
  const std::string& id = TextParam(params, "id");
  std::optional<Json> entry;
  {
    std::lock_guard lock(core.mu);
    auto it = std::find_if(core.history.begin(), core.history.end(),
                           [&](const Json& result) { return result.Get("id").AsString() == id; });
    if (it != core.history.end()) entry = *it;
  }
  if (!entry) return base::Fail("응답을 찾지 못했습니다");
  // Preview entries are refused before any path check, so a refused save never touches the target.
  if (IsClippedEntry(*entry)) return base::Fail(std::string(kClippedResponseMessage));
  const std::string& encoded = entry->Get("bodyBase64").AsString();
  // Non-empty bodyBase64 holds the received bytes; a binary body such as the test's 11 bytes with
  // a NUL survives only there. An empty bodyBase64, or one that fails to decode, falls back to the
  // body text.
  std::optional<std::string> decoded = encoded.empty() ? std::nullopt : base::Base64Decode(encoded);
  std::string bytes = decoded ? std::move(*decoded) : entry->Get("body").AsString();
  TRY_ASSIGN(ExportTarget target, CheckedExport(core, TextParam(params, "path"), OverwriteParam(params)));
  TRY(FileSystemOf(core).WriteAtomic(target.folder, target.name, bytes));
  // `bytes` is the count actually written, e.g. 11 for the binary test body.
  return Json::Object({{"bytes", static_cast<long long>(bytes.size())}, {"path", target.path}});
}

}  // namespace corvane::app
