// Commit of workspace data and sync: commit the changed data files (never
// anything else), fetch the shared branch, merge, check the merged folder,
// push, record the remote position. Nothing is ever forced onto user data.
#include <algorithm>
#include <set>

#include "base/utf8.h"
#include "gitsync/internal.h"

namespace corvane::gitsync {
namespace {

constexpr std::size_t kAddBatch = 100;
constexpr std::size_t kMessageLimit = 1000;

RunRequest Request(const std::string& folder, std::vector<std::string> arguments, const Author* author = nullptr,
                   std::vector<int> accepted = {}) {
  RunRequest request;
  request.folder = folder;
  request.arguments = std::move(arguments);
  if (author != nullptr) request.author = *author;
  request.accepted_exit_codes = std::move(accepted);
  return request;
}

GitError Invalid(std::string_view message, const base::Error& cause) {
  return GitError{std::string(kInvalidWorkspace), std::string(message),
                  base::Json::Object({{"cause", base::Json(cause.message)}})};
}

}  // namespace

std::string CutMessage(std::string_view message, std::size_t limit) {
  if (message.size() <= limit) return std::string(message);
  std::size_t end = limit;
  // Step back over continuation bytes to the start of the character that
  // straddles the limit, then keep it only when it fits whole.
  std::size_t start = end;
  while (start > 0 && (static_cast<unsigned char>(message[start]) & 0xC0) == 0x80) --start;
  if (start < end && start + base::Utf8SequenceLength(message.substr(start)) > end) end = start;
  return std::string(message.substr(0, end));
}

GitResult<std::vector<IndexEntry>> UnmanagedIndex(Runner& runner, const base::Context& context,
                                                  const std::string& folder) {
  auto listed = Git(runner, context, folder, {"ls-files", "--stage", "-z"});
  if (!listed) return Propagate(listed.error());
  std::vector<IndexEntry> entries;
  for (IndexEntry& entry : ParseIndex(listed->out)) {
    if (!IsManagedPath(entry.path)) entries.push_back(std::move(entry));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const IndexEntry& a, const IndexEntry& b) { return a.path < b.path; });
  return entries;
}

namespace {

// Whether a status code says the path's index entry differs from HEAD (a
// staged change, or an unmerged entry).
bool Staged(std::string_view code) { return !code.empty() && code[0] != ' ' && code[0] != '?' && code[0] != '!'; }

}  // namespace

GitStatus CommitManaged(Runner& runner, const base::Context& context, const std::string& folder,
                        std::string_view message, const Author& author, Checked checked,
                        const std::vector<Change>* known) {
  if (checked == Checked::kNo) {
    if (auto safe = SafeManaged(runner, context, folder, ""); !safe) return safe;
  }
  if (runner.config().validate_workspace) {
    if (auto valid = runner.config().validate_workspace(folder); !valid) {
      return std::unexpected(Invalid("자료 검증에 실패해 Git 저장을 중단했습니다.", valid.error()));
    }
  }
  const auto unrelated = [] {
    return GitFail(kUnrelatedStagedChanges, "다른 파일이 이미 커밋 대기 중입니다. 기존 Git 작업을 먼저 마무리하세요.");
  };
  std::vector<Change> listed_changes;
  if (known != nullptr) {
    // The status lists every path whose index entry differs from HEAD, with
    // a rename's source beside it: the same paths `diff --cached` names.
    for (const Change& change : *known) {
      if (!Staged(change.status)) continue;
      if (!IsManagedPath(change.path) || (!change.old_path.empty() && !IsManagedPath(change.old_path))) {
        return unrelated();
      }
    }
  } else {
    auto staged = Git(runner, context, folder, {"diff", "--cached", "--name-only", "-z"});
    if (!staged) return Propagate(staged.error());
    std::string_view rest = staged->out;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\0');
      const std::string_view path = rest.substr(0, end);
      if (!path.empty() && !IsManagedPath(path)) return unrelated();
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    auto listed = Git(runner, context, folder, {"status", "--porcelain=v1", "-z", "--untracked-files=all"});
    if (!listed) return Propagate(listed.error());
    listed_changes = ParseChanges(listed->out);
    known = &listed_changes;
  }
  std::set<std::string> paths;
  // Set when adding will surely leave the index differing from HEAD: a path
  // whose index entry matches HEAD while its work-tree file does not.
  bool surely_staged = false;
  for (const Change& change : *known) {
    if (!change.managed) continue;
    static constexpr std::string_view kUnmerged[] = {"DD", "AU", "UD", "UA", "DU", "AA", "UU"};
    if (std::find(std::begin(kUnmerged), std::end(kUnmerged), change.status) != std::end(kUnmerged)) {
      return GitFail(kMergeConflict, "충돌 파일을 먼저 해결하세요.");
    }
    // A path gone from both index and work tree ("D ", or the source of a
    // staged rename) is already staged: naming it to `add` would fail.
    if (change.status != "D ") paths.insert(change.path);
    if (!change.old_path.empty() && IsManagedPath(change.old_path) && change.status[0] != 'R') {
      paths.insert(change.old_path);
    }
    surely_staged = surely_staged || (change.status[0] == ' ' && change.status[1] != ' ');
  }
  std::vector<std::string> sorted(paths.begin(), paths.end());
  for (std::size_t start = 0; start < sorted.size(); start += kAddBatch) {
    std::vector<std::string> args = {"add", "--all", "--"};
    const std::size_t end = std::min(sorted.size(), start + kAddBatch);
    args.insert(args.end(), sorted.begin() + static_cast<std::ptrdiff_t>(start),
                sorted.begin() + static_cast<std::ptrdiff_t>(end));
    auto added = Git(runner, context, folder, std::move(args));
    if (!added) return Propagate(added.error());
  }
  if (!surely_staged) {
    auto quiet = Git(runner, context, folder, {"diff", "--cached", "--quiet"}, {0, 1});
    if (!quiet) return Propagate(quiet.error());
    if (quiet->exit_code == 0) return {};
  }
  if (message.find('\0') != std::string_view::npos) return GitFail(kInvalidMessage, "커밋 메시지를 확인하세요.");
  const std::string text = CutMessage(message.empty() ? std::string_view("Update API workspace") : message,
                                      kMessageLimit);
  auto committed = runner.Run(context, Request(folder, {"commit", "-m", text}, &author));
  if (!committed) return Propagate(committed.error());
  return {};
}

Outcome Service::Sync(const base::Context& context, const SyncParams& params) {
  Outcome outcome;
  const auto fail = [&](const GitError& error) {
    outcome.error = error;
    return outcome;
  };
  auto folder_result = Root(runner_, params.directory, Missing::kRefuse);
  if (!folder_result) return fail(folder_result.error());
  const std::string folder = *folder_result;
  if (auto author = AuthorArgs(params.author.name, params.author.email); !author) return fail(author.error());
  auto lock = LockWorkspace(folder);

  // Nothing but this service changes the repository's configuration while
  // the lock is held: what the check reads here serves the whole sync.
  LocalConfig config;
  auto is_repo = Repository(runner_, context, folder, &config);
  if (!is_repo) return fail(is_repo.error());
  if (!*is_repo) return fail(GitError{std::string(kNotRepository), "먼저 자료 Git 저장소를 연결하세요.", {}});
  if (auto ws = Workspace(folder); !ws) return fail(ws.error());
  if (auto safe = SafeManaged(runner_, context, folder, ""); !safe) return fail(safe.error());

  if (auto read = ReadStatus(runner_, context, folder, outcome.status, Checked::kRepository, &config); !read) {
    return fail(read.error());
  }
  const Status& current = outcome.status;
  const std::string branch = current.branch;
  if (!ValidateBranch(branch)) {
    return fail(GitError{std::string(kDetachedHead), "브랜치를 선택한 저장소를 사용하세요.", {}});
  }
  if (current.remote.empty()) return fail(GitError{std::string(kNoRemote), "자료 저장소 주소가 연결되지 않았습니다.", {}});
  auto remote_result = ValidateDataRemote(current.remote);
  if (!remote_result) return fail(remote_result.error());
  const std::string remote = *remote_result;
  if (auto guard = LocalRemoteGuard(runner_, context, remote); !guard) return fail(guard.error());

  const auto remote_request = [&](std::vector<std::string> args, const Author* author = nullptr,
                                  std::vector<int> accepted = {}) {
    RunRequest request = Request(folder, std::move(args), author, std::move(accepted));
    request.remote_url = remote;
    request.credential_key = folder;
    return request;
  };
  // Whether HEAD names a commit; only a repository without commits whose
  // remote has no branch yet can still lack one after the steps below.
  bool has_head = !current.head.empty();

  if (current.merge_in_progress) {
    if (!current.owned_merge) {
      return fail(GitError{std::string(kExternalMerge),
                           "다른 Git 작업의 병합이 진행 중입니다. 해당 작업을 먼저 마무리하세요.", {}});
    }
    if (!current.conflicts.empty()) return outcome;
    auto record = ReadMarker(runner_, folder);
    if (!record) return fail(record.error());
    auto index = UnmanagedIndex(runner_, context, folder);
    if (!index) return fail(index.error());
    if (!record->has_value() || EncodeIndex(*index) != EncodeIndex((*record)->unmanaged_index)) {
      return fail(GitError{std::string(kUnrelatedStagedChanges),
                           "병합 중 다른 파일의 커밋 대기 상태가 바뀌었습니다. 외부 Git 작업을 확인하세요.", {}});
    }
    if (runner_.config().validate_workspace) {
      if (auto valid = runner_.config().validate_workspace(folder); !valid) {
        return fail(Invalid("병합된 자료 검증에 실패해 원격 공유를 중단했습니다. 병합과 로컬 파일은 유지됩니다.",
                            valid.error()));
      }
    }
    auto committed = runner_.Run(context, Request(folder, {"commit", "--no-edit"}, &params.author));
    if (!committed) return fail(committed.error());
    if (auto cleared = ClearMarker(runner_, folder); !cleared) return fail(cleared.error());
  } else {
    if (auto cleared = ClearMarker(runner_, folder); !cleared) return fail(cleared.error());
    if (auto committed = CommitManaged(runner_, context, folder, params.message, params.author, Checked::kRepository,
                                       &current.changes);
        !committed) {
      return fail(committed.error());
    }
  }

  // The remote-tracking ref alone is forced: after a force-push to the
  // shared branch it still follows; the merge below never overwrites data.
  // The fetch is tried first; only when it fails is the remote asked whether
  // the branch exists at all (a new, empty remote), so that a sync costs one
  // connection to the remote before the push, not two.
  auto fetched = runner_.Run(context, remote_request({"fetch", "--no-tags", "--", remote,
                                                      "+refs/heads/" + branch + ":refs/remotes/origin/" + branch}));
  bool remote_branch = true;
  if (!fetched) {
    if (fetched.error().code != kGitCommand) return fail(fetched.error());
    auto heads = runner_.Run(context, remote_request({"ls-remote", "--heads", "--", remote, "refs/heads/" + branch}));
    if (!heads) return fail(heads.error());
    if (!TrimSpace(heads->out).empty()) return fail(fetched.error());
    remote_branch = false;
  }
  if (remote_branch) {
    has_head = true;
    if (auto safe = SafeManaged(runner_, context, folder, "FETCH_HEAD"); !safe) return fail(safe.error());
    auto merged = runner_.Run(context, Request(folder, {"merge", "--no-edit", "--no-autostash", "FETCH_HEAD"},
                                               &params.author, {0, 1, 128}));
    if (!merged) return fail(merged.error());
    if (merged->exit_code != 0) {
      const std::string merge_head = MergeHead(folder);
      if (merge_head.empty()) {
        const std::string_view err = TrimSpace(merged->err);
        return fail(GitError{std::string(kMergeFailed), std::string(err.empty() ? TrimSpace(merged->out) : err), {}});
      }
      // A merge that stopped on conflicts leaves HEAD where it was.
      auto original = Head(runner_, context, folder, "HEAD");
      if (!original) return fail(original.error());
      auto index = UnmanagedIndex(runner_, context, folder);
      if (!index) return fail(index.error());
      if (auto written = WriteMarker(runner_, MergeRecord{folder, *original, merge_head, branch, *index, ""});
          !written) {
        return fail(written.error());
      }
      Outcome fresh;
      if (auto read = ReadStatus(runner_, context, folder, fresh.status, Checked::kRepository, &config); !read) {
        fresh.error = read.error();
      }
      return fresh;
    }
  }
  if (runner_.config().validate_workspace) {
    if (auto valid = runner_.config().validate_workspace(folder); !valid) {
      return fail(
          Invalid("병합된 자료 검증에 실패해 원격 공유를 중단했습니다. 로컬 파일은 유지됩니다.", valid.error()));
    }
  }
  if (!has_head) {
    auto head = Head(runner_, context, folder, "HEAD");
    if (!head) return fail(head.error());
    has_head = !head->empty();
  }
  if (!has_head) {
    Outcome fresh;
    if (auto read = ReadStatus(runner_, context, folder, fresh.status, Checked::kRepository, &config); !read) {
      fresh.error = read.error();
    }
    fresh.status.reason = "저장할 요청이 없습니다.";
    return fresh;
  }
  auto pushed = runner_.Run(context, remote_request({"push", "--porcelain", "--", remote, "HEAD:refs/heads/" + branch}));
  if (!pushed) return fail(pushed.error());
  if (auto ran = Git(runner_, context, folder, {"update-ref", "refs/remotes/origin/" + branch, "HEAD"}); !ran) {
    return fail(ran.error());
  }
  // The branch tracks the shared branch; written only when not so already.
  const std::pair<std::string, std::string> tracking[] = {{"branch." + branch + ".remote", "origin"},
                                                          {"branch." + branch + ".merge", "refs/heads/" + branch}};
  for (const auto& [key, value] : tracking) {
    if (auto it = config.find(key); it != config.end() && it->second == value) continue;
    auto ran = Git(runner_, context, folder, {"config", "--local", key, value});
    if (!ran) return fail(ran.error());
  }
  Outcome fresh;
  if (auto read = ReadStatus(runner_, context, folder, fresh.status, Checked::kRepository, &config); !read) {
    fresh.error = read.error();
  } else {
    fresh.status.synced = true;
  }
  return fresh;
}

}  // namespace corvane::gitsync
