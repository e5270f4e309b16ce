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

// The status core, without taking the folder lock.
GitStatus ReadStatus(Runner& runner, const base::Context& context, const std::string& folder, Status& status,
                     Checked checked = Checked::kNo);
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
// index under the same lock, and it is not repeated.
GitStatus CommitManaged(Runner& runner, const base::Context& context, const std::string& folder,
                        std::string_view message, const Author& author, Checked checked = Checked::kNo);
// The message cut to at most `limit` bytes, never inside a UTF-8 character.
std::string CutMessage(std::string_view message, std::size_t limit);

inline std::unexpected<GitError> Propagate(const GitError& error) { return std::unexpected<GitError>(error); }

}  // namespace corvane::gitsync
