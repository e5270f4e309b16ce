// The transactional save. The order of its steps is what makes it safe:
// nothing in the workspace is touched until every new file is staged, read
// back, and backed up with a manifest; each target is checked again right
// before it is replaced; the result is checked as a whole; and any failure
// puts back what was already replaced, from the backups.
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "base/crypto.h"
#include "localpath/localpath.h"
#include "model/model.h"
#include "platform/os.h"
#include "workspace/folder.h"
#include "workspace/journal.h"
#include "workspace/transaction.h"
#include "workspace/workspace.h"
#include "workspace/yaml.h"

namespace corvane::workspace {
namespace {

using base::Json;
using platform::Dir;
using platform::Os;

// Ignore patterns that every saved workspace's .gitignore lists, in order.
constexpr std::string_view kIgnorePatterns[] = {".env", ".env.*", "*.local.yaml", ".corvane-txn-*", ".DS_Store"};

struct DesiredFile {
  std::string bytes;
  std::string digest;
  Json source;  // the value a YAML file was written from; null for .gitignore
};
using DesiredFiles = std::map<std::string, DesiredFile>;

std::string FolderOf(std::string_view name) {
  auto slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash));
}

std::optional<unsigned> ModeOf(const Dir& root, std::string_view name) {
  auto info = platform::Examine(root, name);
  if (!info || info->kind != platform::FileInfo::Kind::kFile) return std::nullopt;
  return info->mode;
}

std::string Gitignore(std::string text) {
  for (auto pattern : kIgnorePatterns) {
    std::string line = "\n" + std::string(pattern) + "\n";
    if (("\n" + text + "\n").find(line) == std::string::npos) text += line;
  }
  return text;
}

base::Status AddYaml(DesiredFiles& files, std::string name, const Json& value) {
  TRY_ASSIGN(std::string bytes, WriteYaml(value));
  std::string digest = Digest(bytes);
  files[std::move(name)] = DesiredFile{std::move(bytes), std::move(digest), value};
  return base::Ok();
}

base::Result<DesiredFiles> BuildDesired(const Json& document, const FileMap& current) {
  DesiredFiles files;
  Json top = document;
  for (auto kind : kItemKinds) {
    top = top.Without(kind);
    for (const auto& item : document.Get(kind).Items()) {
      TRY(AddYaml(files, std::string(kind) + "/" + item.Get("id").AsString() + ".yaml", item));
    }
  }
  TRY(AddYaml(files, std::string(kWorkspaceFile), top));
  auto old = current.find(std::string(kGitignoreFile));
  std::string gitignore = Gitignore(old == current.end() ? std::string() : old->second);
  std::string digest = Digest(gitignore);
  files[std::string(kGitignoreFile)] = DesiredFile{std::move(gitignore), std::move(digest), Json()};
  return files;
}

// Every YAML file about to be written must read back as the value it was
// written from, so that no save can report success for a file that loads
// differently or not at all.
base::Status CheckReadsBack(const std::string& name, const DesiredFile& file) {
  if (!name.ends_with(".yaml")) return base::Ok();
  auto back = ReadYaml(file.bytes);
  if (!back) return base::Fail(fmt::format(fmt::runtime(kReadBackFailedPattern), name, back.error().message));
  if (!(*back == file.source)) return base::Fail(fmt::format(fmt::runtime(kReadBackDiffersPattern), name));
  return base::Ok();
}

base::Status CheckTarget(const Files& files, const std::string& root, const FileMap& current) {
  if (files.directory != root || !files.baseline) {
    if (current.contains(std::string(kWorkspaceFile))) return base::Fail(std::string(kOpenExistingFirstMessage));
    for (const auto& [name, digest] : current) {
      if (name != kGitignoreFile) return base::Fail(std::string(kChooseNewFolderMessage));
    }
    return base::Ok();
  }
  if (current != *files.baseline) return base::Fail(std::string(kChangedSinceLoadMessage));
  return base::Ok();
}

class Transaction {
 public:
  Transaction(Os& os, const Dir& root, const Journal& journal) : os_(os), root_(root), journal_(journal) {}
  ~Transaction() {
    if (!created_ || keep_) return;
    RemoveTransaction(root_, name_);
    RecordEnd(journal_, name_);
  }

  base::Status Create() {
    name_ = std::string(kTransactionPrefix) + base::NewUuid();
    // Recorded first, so that a later load knows this folder for ours. A
    // save without its record still runs; if it is interrupted, the load
    // only reports the folder.
    (void)RecordStart(journal_, name_, root_.path());
    auto made = os_.MakeFolder(root_, name_, kPrivateFolderMode);
    if (!made) {
      RecordEnd(journal_, name_);
      return base::Fail(FolderError(made.error()));
    }
    created_ = true;
    TRY_ASSIGN(txn_, platform::OpenFolderAt(root_, name_));
    lock_ = TransactionLock::Acquire(txn_, "", true);
    for (auto area : {kStagedArea, kBackupArea, kRestoreArea}) TRY(os_.MakeFolder(txn_, area, kPrivateFolderMode));
    return base::Ok();
  }

  // Stages every changed file, reads it back, backs up the old content and
  // writes the manifest. Fills changes_ in byte order of their names.
  base::Status Prepare(const FileMap& current, const FileMap& current_digests, const DesiredFiles& desired) {
    for (const auto& [name, file] : desired) {
      auto old = current_digests.find(name);
      if (old != current_digests.end() && old->second == file.digest) continue;
      TRY(CheckName(name));
      std::optional<unsigned> mode;
      if (old != current_digests.end()) mode = ModeOf(root_, name);
      TRY(WriteSync(os_, txn_, kStagedArea, name, file.bytes, mode.value_or(kDefaultFileMode),
                    mode ? platform::ModeBits::kExact : platform::ModeBits::kLessUmask));
      auto staged = ReadBoundedFile(txn_, AreaName(kStagedArea, name), kMaxFileBytes);
      if (!staged) return base::Fail(fmt::format(fmt::runtime(kReadBackFailedPattern), name, staged.error().message));
      if (Digest(*staged) != file.digest) return base::Fail(fmt::format(fmt::runtime(kReadBackDiffersPattern), name));
      Change change;
      change.path = name;
      change.desired_digest = file.digest;
      changes_.push_back(std::move(change));
    }
    for (const auto& [name, digest] : current_digests) {
      if (!desired.contains(name)) changes_.push_back(Change{name, false, {}, std::nullopt, std::nullopt});
    }
    std::sort(changes_.begin(), changes_.end(), [](const Change& a, const Change& b) { return a.path < b.path; });
    for (auto& change : changes_) {
      auto old = current.find(change.path);
      change.existed = old != current.end();
      if (!change.existed) continue;
      change.original_digest = current_digests.at(change.path);
      change.original_mode = ModeOf(root_, change.path);
      TRY(WriteSync(os_, txn_, kBackupArea, change.path, old->second, kPrivateFileMode, platform::ModeBits::kExact));
    }
    return WriteSync(os_, txn_, "", std::string(kManifestFile), ManifestJson(root_.path(), changes_),
                     kPrivateFileMode, platform::ModeBits::kExact);
  }

  // Replaces or removes each changed file, checking each target first, then
  // flushes the folders that changed. Stops at the first failure.
  base::Status Apply() {
    for (const auto& change : changes_) {
      TRY(CheckName(change.path));
      TRY(ExpectFile(root_, change.path, change.original_digest, change.existed));
      TRY(MakeParents(os_, root_, change.path, kDefaultFolderMode, &touched_));
      touched_.push_back(FolderOf(change.path));
      if (change.removed()) {
        if (auto removed = os_.Remove(root_, change.path); !removed) return base::Fail(FolderError(removed.error()));
      } else {
        auto renamed = os_.Rename(txn_, AreaName(kStagedArea, change.path), root_, change.path);
        if (!renamed) return base::Fail(FolderError(renamed.error()));
      }
      applied_.push_back(&change);
    }
    return SyncFolders(os_, root_, touched_);
  }

  // Puts back every applied file, newest first. On failure the transaction
  // folder is kept and the error names its backups.
  base::Error RollBack(const base::Error& cause) {
    std::string collected;
    auto collect = [&](const std::string& message) {
      if (!collected.empty()) collected.push_back('\n');
      collected += message;
    };
    std::vector<std::string> touched;
    for (auto it = applied_.rbegin(); it != applied_.rend(); ++it) {
      const Change& change = **it;
      if (auto checked = CheckName(change.path); !checked) {
        collect(fmt::format(fmt::runtime(kRollbackPathPattern), change.path, checked.error().message));
        continue;
      }
      if (auto ours = ExpectFile(root_, change.path, change.desired_digest.value_or(""), !change.removed()); !ours) {
        collect(fmt::format(fmt::runtime(kRollbackOutsideChangePattern), change.path, ours.error().message));
        continue;
      }
      if (auto restored = RestoreFile(os_, root_, txn_, change, &touched); !restored) {
        collect(restored.error().message);
      }
    }
    if (auto synced = SyncFolders(os_, root_, touched); !synced) collect(synced.error().message);
    if (collected.empty()) return cause;
    keep_ = true;
    return base::Error{fmt::format(fmt::runtime(kRollbackFailedPattern), txn_.PathOf(kBackupArea),
                                   cause.message + "\n" + collected),
                       cause.code};
  }

 private:
  Os& os_;
  const Dir& root_;
  const Journal& journal_;
  std::string name_;
  Dir txn_;
  bool created_ = false;
  bool keep_ = false;
  // Released only after the destructor has removed the folder, so that no
  // recovery elsewhere can take a finished transaction for an interrupted one.
  std::optional<TransactionLock> lock_;
  std::vector<Change> changes_;
  std::vector<const Change*> applied_;
  std::vector<std::string> touched_;
};

}  // namespace

base::Status Files::Save(const base::Context& context, std::string_view folder, const Json& document,
                         const Journal& journal) {
  TRY(model::Validate(document));
  TRY_ASSIGN(Dir root, localpath::OpenResolved(folder, platform::Create::kYes, kDefaultFolderMode));
  return SaveValidated(context, root, document, journal);
}

base::Status Files::Save(const base::Context& context, const Dir& root, const Json& document,
                         const Journal& journal) {
  TRY(model::Validate(document));
  return SaveValidated(context, root, document, journal);
}

base::Status Files::SaveValidated(const base::Context& context, const Dir& root, const Json& document,
                                  const Journal& journal) {
  Os& os = file_system ? *file_system : platform::RealOs();

  TRY_ASSIGN(FileMap current, ReadWorkspace(root));
  FileMap current_digests;
  for (const auto& [name, bytes] : current) current_digests.emplace(name, Digest(bytes));
  TRY(CheckTarget(*this, root.path(), current_digests));

  TRY_ASSIGN(DesiredFiles desired, BuildDesired(document, current));
  std::size_t total = 0;
  for (const auto& [name, file] : desired) {
    if (file.bytes.size() > kMaxFileBytes) return base::Fail(std::string(kSaveFileTooLargeMessage));
    total += file.bytes.size();
  }
  if (total > kMaxTotalBytes) return base::Fail(std::string(kSaveTotalTooLargeMessage));
  for (const auto& [name, file] : desired) {
    auto old = current_digests.find(name);
    if (old == current_digests.end() || old->second != file.digest) TRY(CheckReadsBack(name, file));
  }
  if (context.Done()) return base::Fail(std::string(kSaveCancelledMessage));

  Transaction txn(os, root, journal);
  TRY(txn.Create());
  TRY(txn.Prepare(current, current_digests, desired));
  TRY_ASSIGN(FileMap prepared, Scan(root));
  if (prepared != current_digests) return base::Fail(std::string(kChangedWhilePreparingMessage));
  if (context.Done()) return base::Fail(std::string(kSaveCancelledMessage));

  // From here on every failure rolls back.
  base::Status applied = txn.Apply();
  base::Result<FileMap> final_scan = base::Fail(std::string());
  if (applied) {
    final_scan = Scan(root);
    if (!final_scan) {
      applied = base::Fail(final_scan.error());
    } else {
      FileMap want;
      for (const auto& [name, file] : desired) want.emplace(name, file.digest);
      if (*final_scan != want) applied = base::Fail(std::string(kChangedWhileApplyingMessage));
    }
  }
  if (!applied) return base::Fail(txn.RollBack(applied.error()));

  directory = root.path();
  baseline = std::move(*final_scan);
  return base::Ok();
}

}  // namespace corvane::workspace
