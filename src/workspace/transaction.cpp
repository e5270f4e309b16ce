#include "workspace/transaction.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/json.h"
#include "base/json_reader.h"
#include "localpath/localpath.h"
#include "workspace/folder.h"
#include "workspace/messages.h"

namespace corvane::workspace {
namespace {

using base::Json;
using localpath::SystemError;

std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

base::Error Wrapped(std::string_view pattern, std::string_view name, const base::Error& error) {
  return base::Error{fmt::format(fmt::runtime(pattern), name, error.message), error.code};
}

// The manifest's writer: JSON with two-space indentation.
void AppendIndented(std::string& out, const Json& value, int depth) {
  auto newline = [&](int d) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(2 * d), ' ');
  };
  if (value.IsArray() && value.size() > 0) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : value.Items()) {
      if (!first) out.push_back(',');
      first = false;
      newline(depth + 1);
      AppendIndented(out, item, depth + 1);
    }
    newline(depth);
    out.push_back(']');
  } else if (value.IsObject() && value.size() > 0) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : value.Members()) {
      if (!first) out.push_back(',');
      first = false;
      newline(depth + 1);
      base::AppendJsonString(out, key);
      out.append(": ");
      AppendIndented(out, member, depth + 1);
    }
    newline(depth);
    out.push_back('}');
  } else {
    base::AppendJson(out, value);
  }
}

// A manifest path the recovery may touch: a workspace file, nothing else.
bool IsWorkspaceFileName(std::string_view path) {
  if (path == kWorkspaceFile || path == kGitignoreFile) return true;
  for (auto kind : kItemKinds) {
    if (path.size() > kind.size() + 1 && path.starts_with(kind) && path[kind.size()] == '/' &&
        path.find('/', kind.size() + 1) == std::string_view::npos && path.ends_with(".yaml")) {
      return true;
    }
  }
  return false;
}

std::optional<std::vector<Change>> ParseManifest(std::string_view text) {
  auto json = base::ReadJson(text);
  if (!json || !json->Get("changes").IsArray()) return std::nullopt;
  std::vector<Change> changes;
  for (const auto& item : json->Get("changes").Items()) {
    Change c;
    c.path = item.Get("path").AsString();
    c.existed = item.Get("existed").AsBool();
    c.original_digest = item.Get("originalDigest").AsString();
    if (item.Get("desiredDigest").IsString()) c.desired_digest = item.Get("desiredDigest").AsString();
    if (!IsWorkspaceFileName(c.path) || c.removed() != item.Get("removed").AsBool()) return std::nullopt;
    changes.push_back(std::move(c));
  }
  return changes;
}

// The digest of the file now at `path`; empty when it does not exist.
base::Result<std::string> CurrentDigest(const std::string& path) {
  auto bytes = ReadBounded(path, kMaxFileBytes);
  if (!bytes) {
    if (bytes.error().code == localpath::kNotFoundCode) return std::string();
    return base::Fail(bytes.error());
  }
  return Digest(*bytes);
}

// Settles one interrupted transaction when that is safe; false otherwise.
// When every listed file already holds its new content the save had
// committed (a power loss can undo the removal of its transaction folder
// after it reported success), so nothing is put back. A mix of old and new
// content is rolled back to the old.
bool Recover(const std::string& root, const std::string& txn, FileSystem& fs) {
  auto manifest = ReadBounded(AreaPath(txn, "", kManifestFile), 16 * kMaxFileBytes);
  if (!manifest) return false;
  auto changes = ParseManifest(*manifest);
  if (!changes) return false;
  std::vector<const Change*> to_restore;
  for (const auto& c : *changes) {
    auto path = SafePath(root, c.path);
    if (!path) return false;
    auto now = CurrentDigest(*path);
    if (!now) return false;
    bool original = c.existed ? *now == c.original_digest : now->empty();
    bool desired = c.removed() ? now->empty() : *now == *c.desired_digest;
    if (original) continue;
    if (!desired) return false;  // changed by someone else: a person decides
    to_restore.push_back(&c);
  }
  if (to_restore.size() == changes->size()) return true;  // committed
  std::vector<std::string> touched;
  for (auto it = to_restore.rbegin(); it != to_restore.rend(); ++it) {
    Change c = **it;
    // A restore copy left by an earlier, interrupted attempt is ours to redo.
    unlink(AreaPath(txn, kRestoreArea, c.path).c_str());
    struct stat st;
    auto path = SafePath(root, c.path);
    if (path && lstat(path->c_str(), &st) == 0) c.original_mode = st.st_mode & 07777;
    if (!RestoreFile(fs, root, txn, c, &touched)) return false;
  }
  return SyncFolders(fs, std::move(touched)).has_value();
}

}  // namespace

std::string AreaPath(const std::string& txn, std::string_view area, std::string_view name) {
  std::string path = txn;
  if (!area.empty()) {
    path.push_back('/');
    path.append(area);
  }
  path.push_back('/');
  path.append(name);
  return path;
}

std::string ManifestJson(const std::string& directory, const std::vector<Change>& changes) {
  std::vector<Json> items;
  items.reserve(changes.size());
  for (const auto& c : changes) {
    std::vector<Json::Member> m = {
        {"existed", Json(c.existed)}, {"originalDigest", Json(c.original_digest)}, {"path", Json(c.path)}};
    if (c.desired_digest) m.emplace_back("desiredDigest", Json(*c.desired_digest));
    if (c.removed()) m.emplace_back("removed", Json(true));
    items.push_back(Json::Object(std::move(m)));
  }
  Json manifest = Json::Object(
      {{"changes", Json::Array(std::move(items))}, {"directory", Json(directory)}, {"schema", Json(1)}});
  std::string out;
  AppendIndented(out, manifest, 0);
  return out;
}

base::Status MakeParents(FileSystem& fs, const std::string& base, std::string_view name, unsigned mode,
                         std::vector<std::string>* touched) {
  std::string path = base;
  std::size_t i = 0;
  while (true) {
    std::size_t j = name.find('/', i);
    if (j == std::string_view::npos) return base::Ok();
    path.push_back('/');
    path.append(name.substr(i, j - i));
    i = j + 1;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return base::Fail(SystemError("mkdir", path, ENOTDIR));
      continue;
    }
    if (errno != ENOENT) return base::Fail(SystemError("lstat", path, errno));
    TRY(fs.MakeFolder(path, mode));
    if (touched) touched->push_back(Parent(path));
  }
}

base::Status WriteSync(FileSystem& fs, const std::string& txn, std::string_view area, const std::string& name,
                       std::string_view bytes, unsigned mode, bool exact_mode) {
  std::string area_root = AreaPath(txn, "", area);
  TRY(MakeParents(fs, area_root, name, kPrivateFolderMode, nullptr));
  return fs.WriteNew(AreaPath(txn, area, name), bytes, mode, exact_mode);
}

base::Status ExpectFile(const std::string& path, std::string_view digest, bool existed) {
  auto bytes = ReadBounded(path, kMaxFileBytes);
  if (!bytes) {
    if (!existed && bytes.error().code == localpath::kNotFoundCode) return base::Ok();
    return base::Fail(bytes.error());
  }
  if (existed && Digest(*bytes) == digest) return base::Ok();
  return base::Fail(std::string(kTargetChangedMessage));
}

base::Status RestoreFile(FileSystem& fs, const std::string& root, const std::string& txn, const Change& change,
                         std::vector<std::string>* touched) {
  const std::string& name = change.path;
  auto target = SafePath(root, name);
  if (!target) return base::Fail(Wrapped(kRollbackPathPattern, name, target.error()));
  touched->push_back(Parent(*target));
  if (!change.existed) {
    if (auto removed = fs.Remove(*target); !removed && removed.error().code != localpath::kNotFoundCode) {
      return base::Fail(Wrapped(kRollbackDeletePattern, name, removed.error()));
    }
    return base::Ok();
  }
  auto backup = ReadBounded(AreaPath(txn, kBackupArea, name), kMaxFileBytes);
  if (!backup) return base::Fail(Wrapped(kRollbackBackupReadPattern, name, backup.error()));
  if (Digest(*backup) != change.original_digest) {
    return base::Fail(fmt::format(fmt::runtime(kRollbackBackupChangedPattern), name));
  }
  auto restored = [&]() -> base::Status {
    TRY(WriteSync(fs, txn, kRestoreArea, name, *backup, change.original_mode.value_or(kDefaultFileMode),
                  change.original_mode.has_value()));
    TRY(MakeParents(fs, root, name, kDefaultFolderMode, touched));
    return fs.Rename(AreaPath(txn, kRestoreArea, name), *target);
  }();
  if (!restored) return base::Fail(Wrapped(kRollbackRestorePattern, name, restored.error()));
  return base::Ok();
}

base::Status SyncFolders(FileSystem& fs, std::vector<std::string> folders) {
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  std::string failures;
  for (const auto& folder : folders) {
    if (auto synced = fs.SyncFolder(folder); !synced) {
      if (!failures.empty()) failures.push_back('\n');
      failures += synced.error().message;
    }
  }
  if (failures.empty()) return base::Ok();
  return base::Fail(failures);
}

void RemoveTransaction(const std::string& txn) {
  unlink(AreaPath(txn, "", kManifestFile).c_str());
  std::error_code ignored;
  std::filesystem::remove_all(txn, ignored);
}

void RecoverInterruptedSaves(const std::string& root, FileSystem& fs) {
  DIR* dir = opendir(root.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> txns;
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name.starts_with(kTransactionPrefix)) txns.push_back(root + "/" + std::string(name));
  }
  closedir(dir);
  std::sort(txns.begin(), txns.end());
  for (const auto& txn : txns) {
    struct stat st;
    if (lstat(txn.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    auto lock = TransactionLock::Acquire(txn, false);
    if (!lock) continue;
    if (Recover(root, txn, fs)) RemoveTransaction(txn);
  }
}

std::optional<TransactionLock> TransactionLock::Acquire(const std::string& txn, bool wait) {
  int fd = open(txn.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  while (flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno == EINTR) continue;
    close(fd);
    return std::nullopt;
  }
  return TransactionLock(fd);
}

TransactionLock& TransactionLock::operator=(TransactionLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

TransactionLock::~TransactionLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace corvane::workspace
