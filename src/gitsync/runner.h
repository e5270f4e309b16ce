// The one way the Git service runs Git: a sealed environment (no user or
// system configuration, hooks, credential helpers, prompts, or programs chosen
// by a repository), a fixed set of configuration overrides on every command
// line, credentials handed over only through configuration environment
// variables, output capped at 16 MiB per stream, a time limit, secrets removed
// from everything captured, and every failure turned into a coded GitError.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "gitsync/git_error.h"

namespace corvane::gitsync {

// Never serialised, never logged.
struct Credential {
  std::string username;
  std::string password;
};

struct Author {
  std::string name;
  std::string email;
};

// (context, credential key, remote URL) -> the credential saved for it.
using CredentialsCallback =
    std::function<base::Result<Credential>(const base::Context&, std::string_view key, std::string_view url)>;
// (workspace folder) -> ok when the folder loads as a workspace.
using WorkspaceValidator = std::function<base::Status(std::string_view folder)>;
// (managed relative path, file bytes) -> ok when the content is acceptable.
using ContentValidator = std::function<base::Status(std::string_view path, std::string_view content)>;

struct Config {
  // Path of the Git program; empty: `git_directory`/bin/git when that is set,
  // otherwise `git` found on PATH.
  std::string git_executable;
  // Root of a Git folder shipped beside the program; may be empty.
  std::string git_directory;
  // Folder for the service's private files (hooks folder, empty configuration
  // files, merge records). Empty: Corvane/data-git-private under the user's
  // configuration folder.
  std::string private_root;
  CredentialsCallback credentials;
  WorkspaceValidator validate_workspace;
  ContentValidator validate_content;
  // Time limit of each Git command; production keeps 120 s.
  std::chrono::milliseconds time_limit{120'000};
};

inline constexpr std::size_t kOutputLimit = 16 * 1024 * 1024;
// The oldest Git whose features the runner relies on (GIT_CONFIG_COUNT,
// init --initial-branch).
inline constexpr int kMinGitMajor = 2;
inline constexpr int kMinGitMinor = 31;

struct RunRequest {
  std::string folder;  // working folder of the process
  std::vector<std::string> arguments;
  std::string remote_url;      // credentials are looked up only for http(s) URLs
  std::string credential_key;  // empty: the folder
  std::optional<Author> author;
  std::vector<int> accepted_exit_codes;  // empty: only 0
};

struct RunOutput {
  int exit_code = -1;
  std::string out;  // secrets removed
  std::string err;  // secrets removed
};

class Runner {
 public:
  explicit Runner(Config config);

  const Config& config() const { return config_; }
  // Prepares once (first caller's thread); later calls return the same result.
  GitStatus Prepare();
  GitResult<RunOutput> Run(const base::Context& context, const RunRequest& request);

  // The sealed environment (after Prepare), sorted, for tests.
  const std::vector<std::string>& environment() const { return env_; }
  const std::string& binary() const { return binary_; }

 private:
  GitStatus DoPrepare();

  Config config_;
  std::once_flag once_;
  std::optional<GitError> setup_;
  std::string binary_;
  std::vector<std::string> env_;
};

// The four arguments giving the commit identity, after the name and email rules.
GitResult<std::vector<std::string>> AuthorArgs(std::string_view name, std::string_view email);

// The placeholder address used when no email is given.
inline constexpr std::string_view kPlaceholderEmail = "workspace@corvane.invalid";

}  // namespace corvane::gitsync
