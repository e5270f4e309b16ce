// Init and clone: attaching a workspace folder to a data repository. Clone
// works in a temporary sibling folder and checks the fetched tree before any
// file is written into a work tree; the target appears only when all passed.
#include <sys/stat.h>

#include <filesystem>

#include "base/crypto.h"
#include "gitsync/internal.h"

namespace corvane::gitsync {
namespace {

namespace fs = std::filesystem;

// Wraps an error in an Outcome whose status is left default-constructed.
Outcome Failed(const GitError& error) {
  Outcome outcome;
  outcome.error = error;
  return outcome;
}

}  // namespace

// All inputs are checked before the workspace lock is taken; after that the folder must not
// already be a repository, then init, optional origin, first commit and status follow in that
// order.
Outcome Service::Init(const base::Context& context, const InitParams& params) {
  auto folder_result = Root(runner_, params.directory, Missing::kRefuse);
  if (!folder_result) return Failed(folder_result.error());
  const std::string folder = *folder_result;
  // An empty branch becomes "main" before validation, so the check sees the name actually passed
  // to `git init`.
  const std::string branch = params.branch.empty() ? "main" : params.branch;
  if (auto valid = ValidateBranch(branch); !valid) return Failed(valid.error());
  // Only the author's validity matters here; the generated arguments are discarded and
  // CommitManaged receives params.author itself.
  if (auto author = AuthorArgs(params.author.name, params.author.email); !author) return Failed(author.error());
  std::string url;
  if (!params.url.empty()) {
    auto remote = ValidateDataRemote(params.url);
    if (!remote) return Failed(remote.error());
    url = *remote;
    // The remote is vetted before anything is locked or written.
    if (auto guard = LocalRemoteGuard(runner_, context, url); !guard) return Failed(guard.error());
  }
  // The lock is kept in a local so it lasts until the function returns.
  auto lock = LockWorkspace(folder);
  if (auto ws = Workspace(folder); !ws) return Failed(ws.error());
  auto is_repo = Repository(runner_, context, folder);
  if (!is_repo) return Failed(is_repo.error());
  // An existing repository is refused rather than re-initialised.
  if (*is_repo) return Failed(GitError{std::string(kAlreadyRepository), "이미 Git 저장소입니다. 기존 연결을 사용하세요.", {}});
  if (auto ran = Git(runner_, context, folder, {"init", "--initial-branch", branch}); !ran) return Failed(ran.error());
  if (!url.empty()) {
    // The `--` ends option parsing, so a URL starting with "-" cannot be read as a Git option.
    if (auto ran = Git(runner_, context, folder, {"remote", "add", "--", "origin", url}); !ran) {
      return Failed(ran.error());
    }
  }
  if (auto committed = CommitManaged(runner_, context, folder, "Create API workspace", params.author); !committed) {
    return Failed(committed.error());
  }
  Outcome outcome;
  // The repository is already created by now, so a status read failure is reported beside the
  // result rather than undoing the earlier steps.
  if (auto read = ReadStatus(runner_, context, folder, outcome.status); !read) outcome.error = read.error();
  return outcome;
}

// Remote and optional branch are validated before the filesystem is touched.
Outcome Service::Clone(const base::Context& context, const CloneParams& params) {
  auto remote = ValidateDataRemote(params.url);
  if (!remote) return Failed(remote.error());
  const std::string url = *remote;
  if (!params.branch.empty()) {
    if (auto valid = ValidateBranch(params.branch); !valid) return Failed(valid.error());
  }
  if (auto guard = LocalRemoteGuard(runner_, context, url); !guard) return Failed(guard.error());
  auto target_result = Root(runner_, params.directory, Missing::kAllow);
  if (!target_result) return Failed(target_result.error());
  const fs::path target = *target_result;
  auto lock = LockWorkspace(target.string());

  std::error_code ec;
  // symlink_status makes a symlink at the target count as existing without following it.
  const bool target_exists = fs::exists(fs::symlink_status(target, ec));
  if (target_exists) {
    // An existing target must be an empty directory; a non-directory makes the iterator fail and
    // ends in EIO.
    fs::directory_iterator it(target, ec);
    if (ec) return Failed(GitError{"EIO", ec.message(), {}});
    if (it != fs::directory_iterator()) return Failed(GitError{std::string(kDirectoryNotEmpty), "비어 있는 새 폴더를 선택하세요.", {}});
  }
  const fs::path parent = target.parent_path();
  fs::create_directories(parent, ec);
  if (ec) return Failed(GitError{"EIO", ec.message(), {}});
  auto random = base::SecureRandomBytes(8);
  if (!random) return Failed(GitError{random.error().code, random.error().message, {}});
  // The hidden sibling sits in the same parent so the final rename stays in one directory; e.g.
  // target /w/data gives /w/.data.api-clone- followed by 16 hex digits from the 8 random bytes.
  const std::string prefix = "." + target.filename().string() + ".api-clone-";
  const fs::path temporary = parent / (prefix + base::HexLower(*random));
  // create_directory returns false when the path already exists, so an existing folder is never
  // adopted as the clone area.
  if (!fs::create_directory(temporary, ec) || ec) return Failed(GitError{"EIO", "임시 폴더를 만들 수 없습니다.", {}});
  ::chmod(temporary.c_str(), 0700);
  // Removed on every way out, but only while it is still our own folder.
  struct Cleanup {
    fs::path path, parent;
    std::string prefix;
    bool keep = false;
    ~Cleanup() {
      std::error_code ignored;
      // The parent and prefix checks keep removal limited to a folder of the temporary's own
      // shape.
      if (!keep && path.parent_path() == parent && path.filename().string().starts_with(prefix)) {
        fs::remove_all(path, ignored);
      }
    }
  } cleanup{temporary, parent, prefix};

  // With --no-checkout no work-tree file is written until the fetched tree has been checked.
  std::vector<std::string> args = {"clone", "--no-checkout", "--no-recurse-submodules"};
  if (!params.branch.empty()) args.insert(args.end(), {"--branch", params.branch});
  args.insert(args.end(), {"--", url, temporary.string()});
  RunRequest request;
  // Git runs from the parent because the temporary folder is the clone destination; credentials
  // are keyed by the final target, not the random name.
  request.folder = parent.string();
  request.arguments = std::move(args);
  request.remote_url = url;
  request.credential_key = target.string();
  if (auto cloned = runner_.Run(context, request); !cloned) return Failed(cloned.error());

  const std::string temp = temporary.string();
  auto is_repo = Repository(runner_, context, temp);
  if (!is_repo) return Failed(is_repo.error());
  auto head = Head(runner_, context, temp, "HEAD");
  if (!head) return Failed(head.error());
  // An empty HEAD means the remote had no commits, so there is nothing to check or check out.
  if (!head->empty()) {
    // The HEAD tree is checked before checkout writes any file.
    if (auto safe = SafeManaged(runner_, context, temp, "HEAD"); !safe) return Failed(safe.error());
    if (auto ran = Git(runner_, context, temp, {"checkout", "--quiet"}); !ran) return Failed(ran.error());
  }
  if (target_exists) {
    // The target is known to be empty here; removing it lets the rename take its place.
    fs::remove(target, ec);
    if (ec) return Failed(GitError{"EIO", ec.message(), {}});
  }
  fs::rename(temporary, target, ec);
  if (ec) return Failed(GitError{"EIO", ec.message(), {}});
  // Set only after the rename, so every earlier return deletes the temporary folder.
  cleanup.keep = true;
  Outcome outcome;
  // The clone stays in place even if reading its status fails; the error is returned with the
  // outcome.
  if (auto read = ReadStatus(runner_, context, target.string(), outcome.status); !read) outcome.error = read.error();
  return outcome;
}

}  // namespace corvane::gitsync
