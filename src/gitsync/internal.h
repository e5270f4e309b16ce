// Pieces the service's operations share; not for other modules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gitsync/gitsync.h"
#include "gitsync/safety.h"

namespace corvane::gitsync {

// Whether the caller already ran the repository check under the lock it
// still holds (nothing this service does in between can change its outcome).
enum class Checked { kNo, kRepository };

// The status core, without taking the folder lock. With Checked::kRepository
// the caller ran the repository check under the lock it holds and passes the
// configuration that check read (`config`, required then).
GitStatus ReadStatus(Runner& runner, const base::Context& context, const std::string& folder, Status& status,
                     Checked checked = Checked::kNo, const LocalConfig* config = nullptr);
// The object name MERGE_HEAD holds in the repository of `folder` (whose .git
// folder the repository check has seen), or empty when no merge is pending.
// Read from the file Git keeps it in, whatever its reference storage.
std::string MergeHead(const std::string& folder);
// Porcelain v2 status (`--branch -z`): the changes, and from the headers the
// branch, HEAD, the upstream and ahead/behind counts when Git gave them.
struct PorcelainV2 {
  std::vector<Change> changes;
  std::string branch;    // empty when detached
  std::string head;      // empty before the first commit
  std::string upstream;  // "<remote>/<branch>" short form; empty when none
  bool counted = false;  // whether "branch.ab" was present
  int ahead = 0;
  int behind = 0;
};
PorcelainV2 ParseStatusV2(std::string_view text);
// Object name of `revision`, or empty when it does not exist.
GitResult<std::string> Head(Runner& runner, const base::Context& context, const std::string& folder,
                            std::string_view revision);

struct MergeRecord {
  std::string directory;
  std::string original_head;
  std::string merge_head;
  std::string branch;
  std::vector<IndexEntry> unmanaged_index;
  std::string created_at;
};
std::string MarkerPath(const Runner& runner, std::string_view folder);
GitResult<std::optional<MergeRecord>> ReadMarker(const Runner& runner, std::string_view folder);
GitStatus WriteMarker(const Runner& runner, const MergeRecord& record);
GitStatus ClearMarker(const Runner& runner, std::string_view folder);
std::string EncodeIndex(const std::vector<IndexEntry>& entries);

GitResult<std::vector<IndexEntry>> UnmanagedIndex(Runner& runner, const base::Context& context,
                                                  const std::string& folder);
// With Checked::kRepository the caller has also just run SafeManaged on the
// index under the same lock, and it is not repeated. `changes`, when given,
// is the status the caller read under that lock since; it is not read again.
GitStatus CommitManaged(Runner& runner, const base::Context& context, const std::string& folder,
                        std::string_view message, const Author& author, Checked checked = Checked::kNo,
                        const std::vector<Change>* changes = nullptr);
// The message cut to at most `limit` bytes, never inside a UTF-8 character.
std::string CutMessage(std::string_view message, std::size_t limit);

inline std::unexpected<GitError> Propagate(const GitError& error) { return std::unexpected<GitError>(error); }

}  // namespace corvane::gitsync
