// Which repository paths are workspace data, which remotes and branch names
// are accepted, how a chosen folder and its repository are checked, and the
// per-folder lock that serialises every Git operation on one workspace.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "gitsync/git_error.h"
#include "gitsync/runner.h"

namespace corvane::gitsync {

// A repository-relative "/" path that is workspace data: the workspace file,
// README.md, .gitignore, one data file directly in requests/, environments/
// or folders/, or a .proto file at any depth below protos/.
bool IsManagedPath(std::string_view path);

// The trimmed address, or INVALID_REMOTE / DISTRIBUTION_REPOSITORY.
GitResult<std::string> ValidateDataRemote(std::string_view address);
GitStatus ValidateBranch(std::string_view name);

enum class Missing { kRefuse, kAllow };

// Checks an absolute folder (not a link, not holding the private root) and
// returns its resolved path.
GitResult<std::string> Root(const Runner& runner, std::string_view folder, Missing missing);
// The repository's own configuration as the repository check read it: the
// last value of each key, keys as `git config --list` prints them (section
// and name in lower case, subsection as written). Complete, since a
// repository that includes other configuration files is refused.
using LocalConfig = std::map<std::string, std::string, std::less<>>;

// Whether `folder` is a repository this service may use; refusals are coded.
// When it is and `local_config` is given, that receives its configuration.
GitResult<bool> Repository(Runner& runner, const base::Context& context, const std::string& folder,
                           LocalConfig* local_config = nullptr);
// Refuses a local remote that is itself a clone of the distribution repository.
GitStatus LocalRemoteGuard(Runner& runner, const base::Context& context, std::string_view address);
// A workspace file exists and the managed files are safe.
GitStatus Workspace(const std::string& folder);
// No symbolic link or submodule at a managed path, or at a folder above one,
// in the index (empty revision) or in the tree of `revision`; then SafeWorking.
GitStatus SafeManaged(Runner& runner, const base::Context& context, const std::string& folder,
                      std::string_view revision);
GitStatus SafeWorking(const std::string& folder);

// Locks the process-wide lock of the folder; unlocks when the result goes.
std::unique_lock<std::mutex> LockWorkspace(std::string_view folder);

// Runs one Git command in `folder` (no credentials, no author).
GitResult<RunOutput> Git(Runner& runner, const base::Context& context, const std::string& folder,
                         std::vector<std::string> arguments, std::vector<int> accepted = {});

std::string_view TrimSpace(std::string_view text);

}  // namespace corvane::gitsync
