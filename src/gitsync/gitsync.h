// The Git service: keeps a workspace folder in step with a shared Git
// repository. Every operation checks its folder and repository first, holds
// the folder's lock while Git runs, touches only workspace data files, and
// answers with the repository's fresh status; a failure comes with the status
// read so far and a coded GitError. Safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "gitsync/git_error.h"
#include "gitsync/runner.h"

namespace corvane::gitsync {

struct Change {
  std::string path;      // repository-relative, "/" separators
  std::string status;    // two-letter porcelain code
  bool managed = false;  // IsManagedPath(path)
  std::string old_path;  // source of a rename or copy; empty otherwise
  base::Json ToJson() const;
};

struct Status {
  bool repository = false;
  std::string branch;
  std::string remote;
  bool dirty = false;
  int ahead = 0;
  int behind = 0;
  std::vector<std::string> conflicts;
  std::vector<Change> changes;
  std::vector<Change> managed_changes;
  std::vector<Change> unmanaged_changes;
  bool merge_in_progress = false;
  bool owned_merge = false;
  bool synced = false;
  std::string reason;  // a notice for the user; omitted when empty
  std::string head;    // HEAD's object name, empty before the first commit; not shown
  // The snapshot's `git` member: every key except an empty `reason`.
  base::Json ToJson() const;
};

// What every operation answers: the status, and the error when it failed
// (the status is then what was read before the failure, or blank).
struct Outcome {
  Status status;
  std::optional<GitError> error;
  bool ok() const { return !error; }
};

struct IndexEntry {
  std::string mode;
  std::string oid;
  int stage = 0;
  std::string path;
};

struct InitParams {
  std::string directory;
  std::string url;     // optional
  std::string branch;  // optional: "main"
  Author author;
};
struct CloneParams {
  std::string url;
  std::string directory;
  std::string branch;  // optional
};
struct SyncParams {
  std::string directory;
  std::string message;  // optional
  Author author;
};
enum class Choice { kOurs, kTheirs, kManual };
struct ResolveParams {
  std::string directory;
  std::string path;    // repository-relative with "/"
  std::string choice;  // "ours", "theirs" or "manual"
  std::string content;  // for "manual"
};

class Service {
 public:
  explicit Service(Config config) : runner_(std::move(config)) {}

  Outcome GetStatus(const base::Context& context, const std::string& directory);
  Outcome Init(const base::Context& context, const InitParams& params);
  Outcome Clone(const base::Context& context, const CloneParams& params);
  Outcome Sync(const base::Context& context, const SyncParams& params);
  Outcome Resolve(const base::Context& context, const ResolveParams& params);
  Outcome Abort(const base::Context& context, const std::string& directory);

  Runner& runner() { return runner_; }

 private:
  Runner runner_;
};

// Parsers of Git's NUL-separated listings.
std::vector<Change> ParseChanges(std::string_view text);
std::vector<IndexEntry> ParseIndex(std::string_view text);

}  // namespace corvane::gitsync
