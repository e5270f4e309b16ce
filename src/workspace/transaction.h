// The transaction folder of a save (".corvane-txn-<uuid>" inside the
// workspace): staged new files, backups of old ones, restore copies and the
// manifest, plus putting files back from it, both for a save's own roll-back
// and for a save that was interrupted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "workspace/file_system.h"

namespace corvane::workspace {

inline constexpr std::string_view kStagedArea = "staged";
inline constexpr std::string_view kBackupArea = "backup";
inline constexpr std::string_view kRestoreArea = "restore";
inline constexpr std::string_view kManifestFile = "manifest.json";
// Files of the transaction folder that nobody else should read.
inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateFolderMode = 0700;
// New workspace files and folders: the user's defaults, less the umask.
inline constexpr unsigned kDefaultFileMode = 0666;
inline constexpr unsigned kDefaultFolderMode = 0777;

// One changed workspace file of a transaction.
struct Change {
  std::string path;             // relative name, "/" separators
  bool existed = false;         // it existed when the save started
  std::string original_digest;  // empty when it did not exist
  std::optional<std::string> desired_digest;  // absent when the save removes it
  // Its permission bits when it existed and they are known; a restored file
  // without them gets the user's default.
  std::optional<unsigned> original_mode;

  bool removed() const { return !desired_digest.has_value(); }
};

// The manifest: two-space indentation, sorted keys, "<", ">", "&" escaped,
// no line feed after the closing brace. `changes` must be in byte order.
std::string ManifestJson(const std::string& directory, const std::vector<Change>& changes);

// Creates the missing folders between `base` and the file `base/name`, each
// with `mode`, noting every created folder's parent in `touched`.
base::Status MakeParents(FileSystem& fs, const std::string& base, std::string_view name, unsigned mode,
                         std::vector<std::string>* touched);

// Creates parents (owner-only) and writes `bytes` to `txn/area/name` with
// WriteNew.
base::Status WriteSync(FileSystem& fs, const std::string& txn, std::string_view area, const std::string& name,
                       std::string_view bytes, unsigned mode, bool exact_mode);

std::string AreaPath(const std::string& txn, std::string_view area, std::string_view name);

// Nothing when the file at `path` is as expected: holding content with
// `digest` when `existed`, else absent. Otherwise "다른 프로그램이 대상
// 파일을 변경했습니다", or the read's own error.
base::Status ExpectFile(const std::string& path, std::string_view digest, bool existed);

// Puts one workspace file back as it was before the transaction: the backup
// copied to restore/ and renamed over it, or, for a file the save created,
// removal. Errors carry the roll-back wording. The target's folder goes to
// `touched`.
base::Status RestoreFile(FileSystem& fs, const std::string& root, const std::string& txn, const Change& change,
                         std::vector<std::string>* touched);

// Flushes each distinct folder in `folders`; the errors joined one per line.
base::Status SyncFolders(FileSystem& fs, std::vector<std::string> folders);

// Removes a transaction folder, its manifest first, so that an interruption
// here never leaves a manifest without its backups. Errors are ignored.
void RemoveTransaction(const std::string& txn);

// Rolls back every transaction folder in `root` that no running save holds,
// whose manifest reads, and whose listed files each hold either their old or
// their new content; then removes it. Anything else is left as it is.
void RecoverInterruptedSaves(const std::string& root, FileSystem& fs);

}  // namespace corvane::workspace

namespace corvane::workspace {

// An exclusive lock on a transaction folder, held by the save that owns it
// for its whole run, so that recovery in another process leaves a live
// transaction alone. Released on destruction, or by the kernel when the
// process dies.
class TransactionLock {
 public:
  TransactionLock() = default;
  // Locks `txn`; with `wait` false, gives up when another holds it.
  static std::optional<TransactionLock> Acquire(const std::string& txn, bool wait);
  TransactionLock(TransactionLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TransactionLock& operator=(TransactionLock&& other) noexcept;
  ~TransactionLock();

 private:
  explicit TransactionLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace corvane::workspace
