// The coded error of the Git service: a stable code for the user interface,
// the user-facing message, and optional details (exitCode, stderr, key, path,
// cause). Every operation of the service fails with one of these.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json.h"

namespace corvane::gitsync {

struct GitError {
  std::string code;
  std::string message;
  base::Json details;  // an object, or null when there are none

  // The plain error (message and code) for callers that do not show details.
  base::Error ToError() const { return base::Error{message, code}; }
  // {"code", "message", "details"?} as sent to the user interface.
  base::Json ToJson() const;
};

template <typename T>
using GitResult = std::expected<T, GitError>;
using GitStatus = GitResult<void>;

inline std::unexpected<GitError> GitFail(std::string_view code, std::string_view message,
                                         base::Json details = base::Json()) {
  return std::unexpected<GitError>(GitError{std::string(code), std::string(message), std::move(details)});
}
// A file-system or other uncoded failure passed up as it is.
inline std::unexpected<GitError> GitFail(const base::Error& error) {
  return std::unexpected<GitError>(GitError{error.code, error.message, base::Json()});
}

// Codes.
inline constexpr std::string_view kGitExecution = "GIT_EXECUTION";
inline constexpr std::string_view kGitAuth = "GIT_AUTH";
inline constexpr std::string_view kInvalidCredential = "INVALID_CREDENTIAL";
inline constexpr std::string_view kInsecureRemote = "INSECURE_REMOTE";
inline constexpr std::string_view kGitOutputLimit = "GIT_OUTPUT_LIMIT";
inline constexpr std::string_view kGitTimeout = "GIT_TIMEOUT";
inline constexpr std::string_view kGitCommand = "GIT_COMMAND";
inline constexpr std::string_view kInvalidAuthor = "INVALID_AUTHOR";
inline constexpr std::string_view kInvalidRemote = "INVALID_REMOTE";
inline constexpr std::string_view kDistributionRepository = "DISTRIBUTION_REPOSITORY";
inline constexpr std::string_view kInvalidBranch = "INVALID_BRANCH";
inline constexpr std::string_view kInvalidDirectory = "INVALID_DIRECTORY";
inline constexpr std::string_view kPrivateRootInRepository = "PRIVATE_ROOT_IN_REPOSITORY";
inline constexpr std::string_view kUnsafeDirectory = "UNSAFE_DIRECTORY";
inline constexpr std::string_view kUnsafeGitDirectory = "UNSAFE_GIT_DIRECTORY";
inline constexpr std::string_view kUnsafeGitConfig = "UNSAFE_GIT_CONFIG";
inline constexpr std::string_view kUnsafeManagedFile = "UNSAFE_MANAGED_FILE";
inline constexpr std::string_view kNotApiWorkspace = "NOT_API_WORKSPACE";
inline constexpr std::string_view kDirectoryNotEmpty = "DIRECTORY_NOT_EMPTY";
inline constexpr std::string_view kAlreadyRepository = "ALREADY_REPOSITORY";
inline constexpr std::string_view kInvalidWorkspace = "INVALID_WORKSPACE";
inline constexpr std::string_view kUnrelatedStagedChanges = "UNRELATED_STAGED_CHANGES";
inline constexpr std::string_view kMergeConflict = "MERGE_CONFLICT";
inline constexpr std::string_view kInvalidMessage = "INVALID_MESSAGE";
inline constexpr std::string_view kNotRepository = "NOT_REPOSITORY";
inline constexpr std::string_view kDetachedHead = "DETACHED_HEAD";
inline constexpr std::string_view kNoRemote = "NO_REMOTE";
inline constexpr std::string_view kExternalMerge = "EXTERNAL_MERGE";
inline constexpr std::string_view kMergeFailed = "MERGE_FAILED";
inline constexpr std::string_view kInvalidResolution = "INVALID_RESOLUTION";
inline constexpr std::string_view kNotConflicted = "NOT_CONFLICTED";
inline constexpr std::string_view kUnsafePath = "UNSAFE_PATH";
inline constexpr std::string_view kInvalidContent = "INVALID_CONTENT";

// Messages shared by more than one place.
inline constexpr std::string_view kNoGitMessage = "앱에 포함된 Git 구성 요소를 찾지 못했습니다.";
inline constexpr std::string_view kCannotRunGitMessage = "Git을 실행할 수 없습니다. 앱의 Git 구성 요소를 확인하세요.";
inline constexpr std::string_view kAuthMessage = "자료 저장소 인증 정보를 불러올 수 없습니다.";
inline constexpr std::string_view kCredentialMessage = "Git 인증 정보를 확인하세요.";
inline constexpr std::string_view kInsecureRemoteMessage =
    "암호화되지 않은 http 주소로는 Git 인증 정보를 보낼 수 없습니다. HTTPS 주소를 사용하세요.";
inline constexpr std::string_view kOutputLimitMessage = "Git 결과가 너무 큽니다. 저장소 범위를 확인하세요.";
inline constexpr std::string_view kTimeoutMessage =
    "Git 작업이 취소되거나 시간이 초과됐습니다. 작업 파일은 유지됩니다.";
inline constexpr std::string_view kAuthorMessage = "커밋 작성자 이름과 이메일을 확인하세요.";

}  // namespace corvane::gitsync
