/*
 * Manages a save's transaction folder: the manifest text, staged and restore copies, checks of
 * target files, roll-back of single files, folder flushes, removal and locking. WriteSync stores
 * bytes in one area of the transaction folder and creates that area's parents through MakeParents.
 * RestoreFile reads a backup, checks it against the recorded digest, copies it into the restore
 * area and renames the copy over the target. It notes each folder whose entries changed, so a
 * caller can pass them to SyncFolders. TransactionLock holds an flock on a descriptor of the
 * transaction folder for as long as the object lives.
 */
#include "workspace/transaction.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>

#include "base/json.h"
#include "localpath/localpath.h"
#include "workspace/folder.h"
#include "workspace/messages.h"

namespace corvane::workspace {
namespace {

using base::Json;
using platform::Dir;
using platform::Os;

// "a/b/c.yaml" gives "a/b"; a name without a slash gives the empty string, which stands for the
// base folder itself.
std::string FolderOf(std::string_view name) {
  auto slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash));
}

// The pattern gets the name first and the inner message second; the inner error's code is kept so
// callers can still test it.
base::Error Wrapped(std::string_view pattern, std::string_view name, const base::Error& error) {
  return base::Error{fmt::format(fmt::runtime(pattern), name, error.message), error.code};
}

// The manifest's writer: JSON with two-space indentation.
void AppendIndented(std::string& out, const Json& value, int depth) {
  // Depth 2 appends a line feed and four spaces.
  auto newline = [&](int d) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(2 * d), ' ');
  };
  // Empty arrays and objects go to the last branch and are written by AppendJson instead of being
  // opened over several lines.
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

}  // namespace

std::string AreaName(std::string_view area, std::string_view name) {
  if (area.empty()) return std::string(name);
  return std::string(area) + "/" + std::string(name);
}

// Every entry carries existed, originalDigest and path. desiredDigest appears only when the save
// writes the file, and "removed": true only when it has no desired digest.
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

base::Status MakeParents(Os& os, const Dir& base, std::string_view name, unsigned mode,
                         std::vector<std::string>* touched) {
  // For "a/b/c.yaml" this examines "a", then "a/b", and returns when no slash is left, so the last
  // component is never created. A created "a/b" puts "a" in `touched`, and a created "a" puts "".
  std::size_t i = 0;
  while (true) {
    std::size_t j = name.find('/', i);
    if (j == std::string_view::npos) return base::Ok();
    std::string folder(name.substr(0, j));
    i = j + 1;
    auto info = platform::Examine(base, folder);
    if (info) {
      if (info->kind != platform::FileInfo::Kind::kFolder) {
        if (info->kind == platform::FileInfo::Kind::kLink) return base::Fail(std::string(kLinkedFileMessage));
        return base::Fail(platform::SystemError("mkdir", base.PathOf(folder), ENOTDIR));
      }
      continue;
    }
    // A failed lookup is a reason to create the folder only when the folder is not found; any
    // other error stops the walk.
    if (info.error().code != platform::kNotFoundCode) return base::Fail(FolderError(info.error()));
    TRY(os.MakeFolder(base, folder, mode));
    if (touched) touched->push_back(FolderOf(folder));
  }
}

base::Status WriteSync(Os& os, const Dir& txn, std::string_view area, const std::string& name,
                       std::string_view bytes, unsigned mode, platform::ModeBits bits) {
  std::string full = AreaName(area, name);
  // Parents inside the transaction folder are owner-only, whatever `mode` the file itself gets.
  TRY(MakeParents(os, txn, full, kPrivateFolderMode, nullptr));
  auto written = os.WriteNew(txn, full, bytes, mode, bits);
  // Failures of the write, flush or close carry kUnwrittenCode and get the disk-write wording with
  // the full path; other failures keep their own message.
  if (!written && written.error().code == platform::kUnwrittenCode) {
    return base::Fail(fmt::format(fmt::runtime(kWriteSyncPattern), txn.PathOf(full), written.error().message));
  }
  if (!written) return base::Fail(FolderError(written.error()));
  return base::Ok();
}

base::Status ExpectFile(const Dir& root, std::string_view name, std::string_view digest, bool existed) {
  auto bytes = ReadBoundedFile(root, name, kMaxFileBytes);
  if (!bytes) {
    // A missing file is expected only when it did not exist before; a file that existed and is now
    // missing returns the read error.
    if (!existed && bytes.error().code == platform::kNotFoundCode) return base::Ok();
    return base::Fail(bytes.error());
  }
  if (existed && Digest(*bytes) == digest) return base::Ok();
  return base::Fail(std::string(kTargetChangedMessage));
}

base::Status RestoreFile(Os& os, const Dir& root, const Dir& txn, const Change& change,
                         std::vector<std::string>* touched) {
  const std::string& name = change.path;
  if (auto checked = CheckName(name); !checked) return base::Fail(Wrapped(kRollbackPathPattern, name, checked.error()));
  // The parent is noted before any change, so it is also flushed when the removal below finds
  // nothing.
  touched->push_back(FolderOf(name));
  if (!change.existed) {
    // Not-found counts as done, so rolling back the same change twice succeeds.
    if (auto removed = os.Remove(root, name); !removed && removed.error().code != platform::kNotFoundCode) {
      return base::Fail(Wrapped(kRollbackDeletePattern, name, FolderError(removed.error())));
    }
    return base::Ok();
  }
  auto backup = ReadBoundedFile(txn, AreaName(kBackupArea, name), kMaxFileBytes);
  if (!backup) return base::Fail(Wrapped(kRollbackBackupReadPattern, name, backup.error()));
  // The target is never overwritten with a backup whose bytes differ from the digest recorded at
  // the start.
  if (Digest(*backup) != change.original_digest) {
    return base::Fail(fmt::format(fmt::runtime(kRollbackBackupChangedPattern), name));
  }
  // The copy is written in full under restore/ first, and one rename then replaces the target, so
  // the target is never left half written. A known mode is applied exactly; otherwise the default
  // less the umask is used.
  auto restored = [&]() -> base::Status {
    TRY(WriteSync(os, txn, kRestoreArea, name, *backup, change.original_mode.value_or(kDefaultFileMode),
                  change.original_mode ? platform::ModeBits::kExact : platform::ModeBits::kLessUmask));
    TRY(MakeParents(os, root, name, kDefaultFolderMode, touched));
    auto renamed = os.Rename(txn, AreaName(kRestoreArea, name), root, name);
    if (!renamed) return base::Fail(FolderError(renamed.error()));
    return base::Ok();
  }();
  if (!restored) return base::Fail(Wrapped(kRollbackRestorePattern, name, restored.error()));
  return base::Ok();
}

base::Status SyncFolders(Os& os, const Dir& root, std::vector<std::string> folders) {
  // Duplicates are dropped so each folder is flushed once. A failure does not stop the loop, and
  // every message is collected.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  std::string failures;
  for (const auto& folder : folders) {
    if (auto synced = os.SyncFolder(root, folder); !synced) {
      if (!failures.empty()) failures.push_back('\n');
      failures += synced.error().message;
    }
  }
  if (failures.empty()) return base::Ok();
  return base::Fail(failures);
}

void RemoveTransaction(const Dir& root, std::string_view name) {
  // When the folder cannot be opened, only the tree removal is attempted.
  if (auto txn = platform::OpenFolderAt(root, name); txn) {
    (void)platform::RealOs().Remove(*txn, kManifestFile);
  }
  platform::RemoveTree(root, name);
}

std::optional<TransactionLock> TransactionLock::Lock(platform::Fd fd, bool wait) {
  if (!fd) return std::nullopt;
  // Without `wait`, LOCK_NB makes a lock held elsewhere fail at once; a wait broken by a signal is
  // retried.
  while (flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno == EINTR) continue;
    return std::nullopt;
  }
  return TransactionLock(std::move(fd));
}

std::optional<TransactionLock> TransactionLock::Acquire(const Dir& root, std::string_view name, bool wait) {
  auto txn = platform::OpenFolderAt(root, name);
  if (!txn) return std::nullopt;
  // The lock lives on a duplicate descriptor, so it stays held after `txn` closes at the end of
  // this call.
  return Lock(platform::Fd(dup(txn->fd())), wait);
}

std::optional<TransactionLock> TransactionLock::Acquire(const std::string& path, bool wait) {
  // O_NOFOLLOW makes a symbolic link at `path` fail to open, so no lock is returned for it.
  return Lock(platform::Fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), wait);
}

}  // namespace corvane::workspace
