// Conflict resolution and abort: only on a merge this service started (the
// merge record matches) and only on workspace data files.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/json_reader.h"
#include "gitsync/internal.h"
#include "localpath/localpath.h"

namespace corvane::gitsync {
namespace {

namespace fs = std::filesystem;

// Returns the record only when the repository's pending merge is the recorded one: a record
// exists, MERGE_HEAD exists and equals the record, and HEAD and the current branch equal the saved
// values. Any mismatch, including no record or no pending merge, fails with kExternalMerge.
GitResult<MergeRecord> OwnedMerge(Runner& runner, const base::Context& context, const std::string& folder) {
  auto is_repo = Repository(runner, context, folder);
  if (!is_repo) return Propagate(is_repo.error());
  if (!*is_repo) return GitFail(kNotRepository, "Git 저장소를 확인하세요.");
  auto record = ReadMarker(runner, folder);
  if (!record) return Propagate(record.error());
  auto head = Head(runner, context, folder, "HEAD");
  if (!head) return Propagate(head.error());
  auto merge_head = Head(runner, context, folder, "MERGE_HEAD");
  if (!merge_head) return Propagate(merge_head.error());
  // Exit code 1, given for a detached HEAD, is accepted. Its output is then empty and matches only
  // a record with an empty branch.
  auto branch = Git(runner, context, folder, {"symbolic-ref", "--quiet", "--short", "HEAD"}, {0, 1});
  if (!branch) return Propagate(branch.error());
  if (record->has_value() && !merge_head->empty() && (*record)->merge_head == *merge_head &&
      (*record)->original_head == *head && (*record)->branch == TrimSpace(branch->out)) {
    return **record;
  }
  return GitFail(kExternalMerge, "이 앱에서 시작한 병합만 변경할 수 있습니다.");
}

// The status is blank unless the caller passes the status read so far.
Outcome Failed(const GitError& error, Status status = {}) {
  Outcome outcome;
  outcome.status = std::move(status);
  outcome.error = error;
  return outcome;
}

}  // namespace

Outcome Service::Resolve(const base::Context& context, const ResolveParams& params) {
  auto folder_result = Root(runner_, params.directory, Missing::kRefuse);
  if (!folder_result) return Failed(folder_result.error());
  const std::string folder = *folder_result;
  // Path and choice are checked before the lock is taken, so a bad request fails without running
  // Git.
  const bool known_choice = params.choice == "ours" || params.choice == "theirs" || params.choice == "manual";
  if (!IsManagedPath(params.path) || !known_choice) {
    return Failed(GitError{std::string(kInvalidResolution), "충돌 자료 파일과 해결 방법을 확인하세요.", {}});
  }
  auto lock = LockWorkspace(folder);
  if (auto owned = OwnedMerge(runner_, context, folder); !owned) return Failed(owned.error());
  if (auto safe = SafeManaged(runner_, context, folder, ""); !safe) return Failed(safe.error());
  Status status;
  if (auto read = ReadStatus(runner_, context, folder, status); !read) return Failed(read.error(), status);
  // Only a path listed among the fresh status's conflicts can be resolved; a clean or already
  // resolved file gives kNotConflicted.
  if (std::find(status.conflicts.begin(), status.conflicts.end(), params.path) == status.conflicts.end()) {
    return Failed(GitError{std::string(kNotConflicted), "현재 충돌 중인 파일이 아닙니다.", {}}, status);
  }
  const std::string full = folder + "/" + params.path;
  // Refuses a path that after cleaning lies outside the folder, such as "../x", or that is the
  // folder itself.
  if (!localpath::Contains(folder, localpath::Clean(full)) || localpath::Clean(full) == folder) {
    return Failed(GitError{std::string(kUnsafePath), "작업 폴더 밖의 파일은 변경할 수 없습니다.", {}}, status);
  }
  if (params.choice == "manual") {
    // Manual content is capped at kOutputLimit bytes, and for .json paths it must have JSON
    // syntax. The optional validate_content hook can then refuse it, with its message as the
    // details cause.
    if (params.content.size() > kOutputLimit ||
        (params.path.ends_with(".json") && !base::IsJsonSyntax(params.content))) {
      return Failed(GitError{std::string(kInvalidContent), "자료 파일은 올바른 JSON이어야 하며 최대 16MB입니다.", {}},
                    status);
    }
    if (runner_.config().validate_content) {
      if (auto valid = runner_.config().validate_content(params.path, params.content); !valid) {
        return Failed(GitError{std::string(kInvalidContent), "직접 편집한 자료 내용을 확인하세요.",
                               base::Json::Object({{"cause", base::Json(valid.error().message)}})},
                      status);
      }
    }
    std::error_code ec;
    // Errors from create_directories and remove are not checked here; a failed write shows up in
    // the stream state below.
    fs::create_directories(fs::path(full).parent_path(), ec);
    // A managed path has no link above it (checked just above); the file is
    // replaced, never written through a link.
    fs::remove(full, ec);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << params.content;
    out.close();
    if (!out) return Failed(GitError{"EIO", "파일을 쓸 수 없습니다: " + params.path, {}}, status);
    if (auto ran = Git(runner_, context, folder, {"add", "--", params.path}); !ran) return Failed(ran.error(), status);
  } else {
    // During a merge, index stage 2 holds our side and stage 3 holds theirs.
    const int wanted = params.choice == "ours" ? 2 : 3;
    auto listed = Git(runner_, context, folder, {"ls-files", "--stage", "-z", "--", params.path});
    if (!listed) return Failed(listed.error(), status);
    bool has_side = false;
    for (const IndexEntry& entry : ParseIndex(listed->out)) has_side = has_side || entry.stage == wanted;
    // With an entry at the chosen stage, checkout --ours or --theirs writes that version and add
    // marks it resolved. Without one, that side deleted the file, so choosing it removes the file.
    if (has_side) {
      if (auto ran = Git(runner_, context, folder, {"checkout", "--" + params.choice, "--", params.path}); !ran) {
        return Failed(ran.error(), status);
      }
      if (auto ran = Git(runner_, context, folder, {"add", "--", params.path}); !ran) return Failed(ran.error(), status);
    } else if (auto ran = Git(runner_, context, folder, {"rm", "--quiet", "--", params.path}); !ran) {
      return Failed(ran.error(), status);
    }
  }
  // The managed-file check runs again after the write, because the resolution changed the working
  // tree and the index.
  if (auto safe = SafeManaged(runner_, context, folder, ""); !safe) return Failed(safe.error(), status);
  Outcome outcome;
  // On success the fresh status is returned. If reading the status fails, the error comes back
  // with whatever status was read.
  if (auto read = ReadStatus(runner_, context, folder, outcome.status); !read) outcome.error = read.error();
  return outcome;
}

Outcome Service::Abort(const base::Context& context, const std::string& directory) {
  auto folder_result = Root(runner_, directory, Missing::kRefuse);
  if (!folder_result) return Failed(folder_result.error());
  const std::string folder = *folder_result;
  auto lock = LockWorkspace(folder);
  auto owned = OwnedMerge(runner_, context, folder);
  if (!owned) return Failed(owned.error());
  auto index = UnmanagedIndex(runner_, context, folder);
  if (!index) return Failed(index.error());
  // The staged entries of unmanaged files must equal those saved when the merge began, compared as
  // encoded JSON. Otherwise the abort is refused, since merge --abort resets the index and would
  // drop staging done since.
  if (EncodeIndex(*index) != EncodeIndex(owned->unmanaged_index)) {
    return Failed(GitError{std::string(kUnrelatedStagedChanges),
                           "병합 중 다른 파일의 커밋 대기 상태가 바뀌었습니다. 기존 상태를 정리한 뒤 취소하세요.", {}});
  }
  if (auto ran = Git(runner_, context, folder, {"merge", "--abort"}); !ran) return Failed(ran.error());
  // The record is removed only after Git has aborted. If the abort fails the record stays, so the
  // merge can still be resolved or aborted here.
  if (auto cleared = ClearMarker(runner_, folder); !cleared) return Failed(cleared.error());
  Outcome outcome;
  if (auto read = ReadStatus(runner_, context, folder, outcome.status); !read) outcome.error = read.error();
  return outcome;
}

}  // namespace corvane::gitsync
