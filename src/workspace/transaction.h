// The transaction folder of a save (".corvane-txn-<uuid>" inside the
// workspace): staged new files, backups of old ones, restore copies and the
// manifest, plus putting files back from it, both for a save's own roll-back
// and for an interrupted save of ours. Every name is used beneath the folder
// handles, never through a link.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/os.h"
#include "workspace/workspace.h"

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

// "area/name", or `name` alone for an empty area.
std::string AreaName(std::string_view area, std::string_view name);

// Creates the missing folders between `base` and the file `name` beneath it,
// each with `mode`, noting the folder (relative to `base`) whose entries
// changed for each one created in `touched`.
base::Status MakeParents(platform::Os& os, const platform::Dir& base, std::string_view name, unsigned mode,
                         std::vector<std::string>* touched);

// Creates parents (owner-only) and writes `bytes` to `area/name` of the
// transaction with WriteNew; a failed write, flush or close is worded
// "백업/저장 파일을 디스크에 기록하지 못했습니다 (...)".
base::Status WriteSync(platform::Os& os, const platform::Dir& txn, std::string_view area, const std::string& name,
                       std::string_view bytes, unsigned mode, platform::ModeBits bits);

// Nothing when the file `name` beneath `root` is as expected: holding
// content with `digest` when `existed`, else absent. Otherwise "다른
// 프로그램이 대상 파일을 변경했습니다", or the read's own error.
base::Status ExpectFile(const platform::Dir& root, std::string_view name, std::string_view digest, bool existed);

// Puts one workspace file back as it was before the transaction: the backup
// copied to restore/ and renamed over it, or, for a file the save created,
// removal. Errors carry the roll-back wording. The target's folder goes to
// `touched`.
base::Status RestoreFile(platform::Os& os, const platform::Dir& root, const platform::Dir& txn, const Change& change,
                         std::vector<std::string>* touched);

// Flushes each distinct folder (relative to `root`); the errors joined one
// per line.
base::Status SyncFolders(platform::Os& os, const platform::Dir& root, std::vector<std::string> folders);

// Removes the transaction folder `name` beneath `root`, its manifest first,
// so that an interruption here never leaves a manifest without its backups.
// Errors are ignored.
void RemoveTransaction(const platform::Dir& root, std::string_view name);

// Settles the transaction folders in `root` that no running save holds: one
// that `journal` recorded as started for this folder is rolled back when its
// files each hold their old or new content (or simply removed once finished
// or committed) and its record dropped; anything else is left as it is.
// Returns the message saying what was left alone; empty when nothing was.
std::string RecoverInterruptedSaves(const platform::Dir& root, platform::Os& os, const Journal& journal);

// An exclusive lock on a transaction folder, held by the save that owns it
// for its whole run, so that recovery in another process leaves a live
// transaction alone. Released on destruction, or by the kernel when the
// process dies.
class TransactionLock {
 public:
  TransactionLock() = default;
  // Locks the folder `name` beneath `root`; with `wait` false, gives up when
  // another holds it.
  static std::optional<TransactionLock> Acquire(const platform::Dir& root, std::string_view name, bool wait);
  // Locks the folder at `path` (tests).
  static std::optional<TransactionLock> Acquire(const std::string& path, bool wait);

 private:
  explicit TransactionLock(platform::Fd fd) : fd_(std::move(fd)) {}
  static std::optional<TransactionLock> Lock(platform::Fd fd, bool wait);
  platform::Fd fd_;
};

}  // namespace corvane::workspace
