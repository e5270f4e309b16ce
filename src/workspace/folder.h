// Bounded, link-refusing reading of a workspace folder: which files belong to
// a workspace, how they are read, and their digests.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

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

// root joined with the relative `name`, refusing absolute names, "..",
// backslashes and NUL, and any existing component that is a symbolic link.
base::Result<std::string> SafePath(const std::string& root, std::string_view name);

// The content of the regular file `path`, at most `limit` bytes, checked
// before and after opening so that a file swapped or grown meanwhile is
// refused. Errors of the file system keep their code ("ENOENT"...).
base::Result<std::string> ReadBounded(const std::string& path, std::size_t limit);

// Every workspace file of the folder `root` (item files, api-workspace.yaml,
// .gitignore), within the entry and byte limits.
base::Result<FileMap> ReadWorkspace(const std::string& root);

// ReadWorkspace, with each file's digest in place of its content.
base::Result<FileMap> Scan(const std::string& root);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string Digest(std::string_view bytes);

}  // namespace corvane::workspace
