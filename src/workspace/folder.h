// Bounded, link-refusing reading of a workspace folder: which files belong to
// a workspace, how they are read, and their digests.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/os.h"

namespace corvane::workspace {

inline constexpr std::size_t kMaxFileBytes = 2u << 20;    // 2 MiB
inline constexpr std::size_t kMaxTotalBytes = 32u << 20;  // 32 MiB
inline constexpr std::size_t kMaxEntries = 2000;          // per item folder

inline constexpr std::string_view kWorkspaceFile = "api-workspace.yaml";
inline constexpr std::string_view kGitignoreFile = ".gitignore";
// The item folders, in the order they are read; each is also the document's
// list key.
inline constexpr std::string_view kItemKinds[] = {"requests", "folders", "environments"};
inline constexpr std::string_view kTransactionPrefix = ".corvane-txn-";

// Relative name ("requests/x.yaml") -> content, or -> digest; in byte order.
using FileMap = std::map<std::string, std::string>;

// Refuses a relative name that is absolute or holds "..", a backslash or NUL
// ("파일 경로를 확인하세요"). Every name is checked before it touches the
// disk; links on the way are refused where it is used (beneath the handle).
base::Status CheckName(std::string_view name);

// An error of the OS layer in the workspace's words: a symbolic link met on
// the way becomes "연결된 파일은 공유 작업공간에 사용할 수 없습니다".
base::Error FolderError(base::Error error);

// The content of the regular file `name` beneath `root`, at most `limit`
// bytes, never through a link. Errors of the file system keep their code
// ("ENOENT"...).
base::Result<std::string> ReadBoundedFile(const platform::Dir& root, std::string_view name, std::size_t limit);

// Every workspace file of the folder (item files, api-workspace.yaml,
// .gitignore), within the entry and byte limits.
base::Result<FileMap> ReadWorkspace(const platform::Dir& root);

// ReadWorkspace, with each file's digest in place of its content.
base::Result<FileMap> Scan(const platform::Dir& root);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string Digest(std::string_view bytes);

}  // namespace corvane::workspace
